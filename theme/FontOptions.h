#pragma once

#include <juce_graphics/juce_graphics.h>

namespace kelvra
{

/** The font description that JUCE 8 calls juce::FontOptions, for JUCE 7: either a family name
    with a style, or a typeface, plus a height. It converts to the juce::Font that JUCE 8's
    Font (FontOptions) would give.
*/
class FontOptions
{
public:
    FontOptions (const juce::String& familyName, float heightInPixels, int styleFlags)
        : family (familyName), height (heightInPixels), style (styleFlags)
    {
    }

    explicit FontOptions (juce::Typeface::Ptr typefaceToUse)
        : typeface (std::move (typefaceToUse))
    {
    }

    FontOptions withHeight (float newHeight) const
    {
        auto copy = *this;
        copy.height = newHeight;
        return copy;
    }

    float getHeight() const noexcept { return height; }

    juce::Font toFont() const
    {
        if (typeface != nullptr)
            return juce::Font (typeface).withHeight (height);

        return juce::Font (family, height, style);
    }

    operator juce::Font() const { return toFont(); }

private:
    juce::String family;
    juce::Typeface::Ptr typeface;
    float height = 14.0f;
    int style = juce::Font::plain;
};

} // namespace kelvra
