#pragma once

#include <juce_graphics/juce_graphics.h>

namespace kelvra
{

/** Text styles built from the fonts embedded in the plug-in, the same whatever is installed.
    The chrome draws with them. The views and the Room draw with TavrinLookAndFeel::getMonoFont
    and getUIFont, which take the installed families first; the mono one falls back to mono()
    here. Each typeface is made once per process.
*/
struct ScopeFonts
{
    /** Inter SemiBold. */
    static juce::Font body (float height);

    /** JetBrains Mono Regular. */
    static juce::Font mono (float height);

    /** Plus Jakarta Sans Bold. */
    static juce::Font display (float height);

    /** Width of the text laid out on one line, whitespace included. */
    static float stringWidth (const juce::Font& font, const juce::String& text);

    /** The bytes of an embedded resource by its file name ("Inter-SemiBold.ttf"); null and a
        size of 0 when there is no such resource. */
    static const void* getResource (const juce::String& fileName, size_t& sizeInBytes);
};

} // namespace kelvra
