/*
 * Records a view part's drawing steps on each paint, then replays them into a cached software
 * image in physical pixels and draws that image in the part's place. The adders append an Op
 * through _add, and paint compares the new list with the one last drawn to choose a full rebuild,
 * a redraw of only the changed pixels, or plain reuse. After drawing it swaps the two lists, so
 * drawnOps always matches the image and ops holds stale steps until clear(). _replay runs the
 * steps in order, and clip and unclip must pair up.
 */
#include "room/RoomDrawLayer.h"

#include "room/RoomGraphics.h"

namespace tavrin
{

void RoomDrawLayer::drawRounded (juce::Rectangle<float> r, float corner, float thickness, juce::Colour c)
{
    auto& op = _add (Kind::drawRounded, r, c);
    op.corner = corner;
    op.thickness = thickness;
}

void RoomDrawLayer::text (const juce::String& text, juce::Rectangle<float> r, const juce::Font& font, juce::Colour c,
                          juce::Justification justification, bool ellipsis)
{
    auto& op = _add (Kind::text, r, c);
    op.text = text;
    op.font = font;
    op.justification = justification;
    op.ellipsis = ellipsis;
}

void RoomDrawLayer::fittedText (const juce::String& text, juce::Rectangle<float> r, const juce::Font& font, juce::Colour c,
                                juce::Justification justification, int maxLines)
{
    auto& op = _add (Kind::fittedText, r, c);
    op.text = text;
    op.font = font;
    op.justification = justification;
    op.maxLines = maxLines;
}

void RoomDrawLayer::paint (juce::Graphics& g, juce::Rectangle<float> area)
{
    // The scale is never below 1, so the image is never coarser than logical pixels.
    const auto scale = std::max (1.0f, g.getInternalContext().getPhysicalPixelScaleFactor());
    const auto scaled = area.transformedBy (juce::AffineTransform::scale (scale));
    // A transparent part grows by 4 logical pixels to leave room for glyphs that reach past their
    // boxes; an opaque part keeps its exact bounds.
    const auto pixels = (opaque ? scaled : scaled.expanded (4.0f * scale)).getSmallestIntegerContainer();

    if (pixels.isEmpty())
        return;

    const auto toImage = juce::AffineTransform::scale (scale).translated ((float) -pixels.getX(), (float) -pixels.getY());
    // RGB is used only when the scaled area lies on whole pixels. For example, an area 10.5 wide
    // at scale 1 fills an 11-pixel container, so it gets ARGB because its edge pixels are only
    // partly covered.
    const auto format = opaque && pixels.toFloat() == scaled ? juce::Image::RGB : juce::Image::ARGB;

    // A change of format, pixel rectangle or scale invalidates the whole image, so it is rebuilt
    // and every step is replayed.
    if (! image.isValid() || image.getFormat() != format || pixels != drawnPixels || scale != drawnScale)
    {
        // A part that covers its own pixels whole needs no alpha.
        image = juce::Image (format, pixels.getWidth(), pixels.getHeight(), true, juce::SoftwareImageType());
        juce::Graphics ig (image);
        ig.addTransform (toImage);
        _replay (ig);

        std::swap (ops, drawnOps);
        drawnPixels = pixels;
        drawnScale = scale;
    }
    else if (ops != drawnOps)
    {
        // Only where steps differ is the image drawn again: every step, clipped there.
        const auto changed = _changedArea();
        // The changed area is moved into image pixels, grown by one pixel for antialiased edges
        // and clamped to the image. If there is no changed area, the whole image is redrawn.
        const auto region = changed.has_value() ? changed->transformedBy (toImage).getSmallestIntegerContainer().expanded (1)
                                                      .getIntersection (image.getBounds())
                                                : image.getBounds();

        // When every step matches, the changed area is empty, so nothing is drawn and only the
        // lists are swapped.
        if (! region.isEmpty())
        {
            // The region is cleared first because the replay blends over existing pixels.
            image.clear (region);
            juce::Graphics ig (image);
            ig.reduceClipRegion (region);
            ig.addTransform (toImage);
            _replay (ig);
        }

        std::swap (ops, drawnOps);
    }

    g.setColour (juce::Colours::black);
    // This is the inverse of toImage: it moves the image's pixel origin back into the view's
    // logical coordinates.
    const auto toView = juce::AffineTransform::translation ((float) pixels.getX(), (float) pixels.getY()).scaled (1.0f / scale);

    if (image.getFormat() == juce::Image::RGB)
        roomgraphics::drawOpaqueImage (g, image, toView);
    else
        g.drawImageTransformed (image, toView);
}

RoomDrawLayer::Op& RoomDrawLayer::_add (Kind kind, juce::Rectangle<float> area, juce::Colour colour)
{
    auto& op = ops.emplace_back();
    op.kind = kind;
    op.area = area;
    op.colour = colour;
    return op;
}

std::optional<juce::Rectangle<float>> RoomDrawLayer::_changedArea() const
{
    if (ops.size() != drawnOps.size())
        return {};

    juce::Rectangle<float> area;

    for (size_t i = 0; i < ops.size(); ++i)
    {
        const auto& now = ops[i];
        const auto& before = drawnOps[i];

        if (now == before)
            continue;

        // A changed clip alters what every later step covers, so a bounded area cannot describe
        // the change.
        if (now.kind == Kind::clip || now.kind == Kind::unclip || before.kind == Kind::clip || before.kind == Kind::unclip)
            return {};

        const auto reach = [] (const Op& op)
        {
            // A stroke's reach is its thickness plus 1. For example, a drawRounded of thickness 2
            // at (0,0,10,10) reaches (-3,-3,16,16).
            return op.kind == Kind::text || op.kind == Kind::fittedText ? op.area.expanded (kTextReach)
                                                                          : op.area.expanded (op.thickness + 1.0f);
        };

        area = area.isEmpty() ? reach (now).getUnion (reach (before)) : area.getUnion (reach (now)).getUnion (reach (before));
    }

    return area;
}

void RoomDrawLayer::_replay (juce::Graphics& g) const
{
    for (const auto& op : ops)
    {
        switch (op.kind)
        {
            case Kind::fillRect:
                g.setColour (op.colour);
                g.fillRect (op.area);
                break;

            case Kind::fillRounded:
                g.setColour (op.colour);
                roomgraphics::fillRoundedRectangle (g, op.area, op.corner);
                break;

            case Kind::drawRounded:
                g.setColour (op.colour);
                roomgraphics::drawRoundedRectangle (g, op.area, op.corner, op.thickness);
                break;

            case Kind::text:
                roomgraphics::drawText (g, op.text, op.area, op.font, op.colour, op.justification, op.ellipsis);
                break;

            case Kind::fittedText:
                roomgraphics::drawFittedText (g, op.text, op.area, op.font, op.colour, op.justification, op.maxLines);
                break;

            case Kind::clip:
                // This saveState is undone only by an unclip step's restoreState.
                g.saveState();
                g.reduceClipRegion (op.area.getSmallestIntegerContainer());
                break;

            case Kind::unclip:
                g.restoreState();
                break;
        }
    }
}

} // namespace tavrin
