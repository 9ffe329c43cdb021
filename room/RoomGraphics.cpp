#include "room/RoomGraphics.h"

namespace tavrin::roomgraphics
{

namespace
{
bool resolvesItalic (const juce::Font& font)
{
    auto typeface = font.getTypefacePtr();
    const auto style = typeface != nullptr ? typeface->getStyle() : juce::String();
    return style.containsIgnoreCase ("Italic") || style.containsIgnoreCase ("Oblique");
}
} // namespace

void fillPathTight (juce::Graphics& g, const juce::Path& path)
{
    if (path.isEmpty())
        return;

    juce::Graphics::ScopedSaveState state (g);

    if (g.reduceClipRegion (path.getBounds().getSmallestIntegerContainer().expanded (1)))
        g.fillPath (path);
}

void strokePathTight (juce::Graphics& g, const juce::Path& path, const juce::PathStrokeType& type)
{
    juce::Path stroke;
    type.createStrokedPath (stroke, path, {}, g.getInternalContext().getPhysicalPixelScaleFactor());
    fillPathTight (g, stroke);
}

void strokeLine (juce::Graphics& g, juce::Point<float> a, juce::Point<float> b, float thickness)
{
    juce::Path line;
    line.addLineSegment ({ a, b }, thickness);
    fillPathTight (g, line);
}

void fillRoundedRectangle (juce::Graphics& g, juce::Rectangle<float> r, float cornerSize)
{
    juce::Path p;
    p.addRoundedRectangle (r, cornerSize);
    fillPathTight (g, p);
}

void drawRoundedRectangle (juce::Graphics& g, juce::Rectangle<float> r, float cornerSize, float thickness)
{
    juce::Path p;
    p.addRoundedRectangle (r, cornerSize);
    strokePathTight (g, p, juce::PathStrokeType (thickness));
}

juce::Font italicOf (const juce::Font& font)
{
    auto italic = font.italicised();

    if (! resolvesItalic (italic))
    {
        auto oblique = font.withTypefaceStyle ("Oblique");
        if (resolvesItalic (oblique))
            return oblique;
    }

    return italic;
}

void drawText (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> bounds, const juce::Font& font,
               juce::Colour colour, juce::Justification justification, bool ellipsis)
{
    g.setFont (font);
    g.setColour (colour);

    if (font.isItalic() && ! resolvesItalic (font))
    {
        // No slanted face installed: slant the upright one about the text's middle.
        juce::Graphics::ScopedSaveState state (g);
        const auto cy = bounds.getCentreY();
        g.addTransform (juce::AffineTransform::translation (0.0f, -cy).sheared (-0.2f, 0.0f).translated (0.0f, cy));
        g.drawText (text, bounds, justification, ellipsis);
    }
    else
    {
        g.drawText (text, bounds, justification, ellipsis);
    }
}

void drawFittedText (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> bounds, const juce::Font& font,
                     juce::Colour colour, juce::Justification justification, int maxLines)
{
    g.setFont (font);
    g.setColour (colour);
    g.drawFittedText (text, bounds.toNearestInt(), justification, maxLines, 1.0f);
}

} // namespace tavrin::roomgraphics
