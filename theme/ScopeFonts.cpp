#include "theme/ScopeFonts.h"

#include "theme/FontOptions.h"

#include <KelvraFontData.h>

namespace kelvra
{

namespace
{
juce::Typeface::Ptr loadEmbeddedTypeface (const char* fileName)
{
    size_t size = 0;

    if (const auto* data = ScopeFonts::getResource (fileName, size))
        return juce::Typeface::createSystemTypefaceFor (data, size);

    jassertfalse;   // the font files are part of the build
    return {};
}

juce::Font fontFrom (const juce::Typeface::Ptr& typeface, float height)
{
    if (typeface == nullptr)
        return FontOptions (juce::Font::getDefaultSansSerifFontName(), height, juce::Font::plain);

    return FontOptions (typeface).withHeight (height);
}
} // namespace

const void* ScopeFonts::getResource (const juce::String& fileName, size_t& sizeInBytes)
{
    sizeInBytes = 0;

    for (int i = 0; i < KelvraFontData::namedResourceListSize; ++i)
    {
        if (fileName == KelvraFontData::originalFilenames[i])
        {
            int size = 0;
            const auto* data = KelvraFontData::getNamedResource (KelvraFontData::namedResourceList[i], size);
            sizeInBytes = (size_t) juce::jmax (0, size);
            return data;
        }
    }

    return nullptr;
}

/** The three embedded typefaces, made on first use. They live until JUCE shuts down rather
    than until the process exits, so none outlives the JUCE instance that drew with it (JUCE's
    leak detector reports typefaces and glyphs still alive after its shutdown); if JUCE starts
    again in the same process they are made again. */
class EmbeddedTypefaces : public juce::DeletedAtShutdown
{
public:
    EmbeddedTypefaces()
        : body (loadEmbeddedTypeface ("Inter-SemiBold.ttf")),
          mono (loadEmbeddedTypeface ("JetBrainsMono-Regular.ttf")),
          display (loadEmbeddedTypeface ("PlusJakartaSans-Bold.ttf"))
    {
    }

    ~EmbeddedTypefaces() override { clearSingletonInstance(); }

    const juce::Typeface::Ptr body, mono, display;

    JUCE_DECLARE_SINGLETON (EmbeddedTypefaces, false)
};

JUCE_IMPLEMENT_SINGLETON (EmbeddedTypefaces)

juce::Font ScopeFonts::body (float height)
{
    return fontFrom (EmbeddedTypefaces::getInstance()->body, height);
}

juce::Font ScopeFonts::mono (float height)
{
    return fontFrom (EmbeddedTypefaces::getInstance()->mono, height);
}

juce::Font ScopeFonts::display (float height)
{
    return fontFrom (EmbeddedTypefaces::getInstance()->display, height);
}

float ScopeFonts::stringWidth (const juce::Font& font, const juce::String& text)
{
    juce::GlyphArrangement glyphs;
    glyphs.addCurtailedLineOfText (font, text, 0.0f, 0.0f, 1.0e10f, false);
    return glyphs.getBoundingBox (0, -1, true).getWidth();
}

} // namespace kelvra
