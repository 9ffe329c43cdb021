#pragma once

#include <juce_graphics/juce_graphics.h>

#include <optional>
#include <vector>

namespace tavrin
{

/** A part of a view drawn as a list of steps: each paint writes the steps down, and they are
    drawn again (into an image the size of the part, in physical pixels) only when they or the
    display's scale differ from the last ones drawn, and then only where they differ. The image
    is then drawn in their place.

    Use, at every paint: clear(), the steps, then paint() with an area that holds them all.
*/
class RoomDrawLayer
{
public:
    /** opaque: the first step fills the whole part with an opaque colour, so the part's image
        needs no alpha when its area lies on whole pixels. */
    explicit RoomDrawLayer (bool opaqueBackground) : opaque (opaqueBackground) {}

    /** Forgets the steps written down; the image of the last ones drawn stays. */
    void clear() { ops.clear(); }

    void fillRect (juce::Rectangle<float> r, juce::Colour c) { _add (Kind::fillRect, r, c); }
    void fillRounded (juce::Rectangle<float> r, float corner, juce::Colour c) { _add (Kind::fillRounded, r, c).corner = corner; }
    void drawRounded (juce::Rectangle<float> r, float corner, float thickness, juce::Colour c);

    /** A text as roomgraphics::drawText draws it. */
    void text (const juce::String& text, juce::Rectangle<float> r, const juce::Font& font, juce::Colour c,
               juce::Justification justification, bool ellipsis);

    /** A text as roomgraphics::drawFittedText draws it. */
    void fittedText (const juce::String& text, juce::Rectangle<float> r, const juce::Font& font, juce::Colour c,
                     juce::Justification justification, int maxLines);

    /** Until unclip, the steps are clipped to r. */
    void clip (juce::Rectangle<float> r) { _add (Kind::clip, r, {}); }
    void unclip() { _add (Kind::unclip, {}, {}); }

    /** Draws the steps written down since clear(); area holds them all (texts may reach a few
        pixels past their boxes, which a transparent part allows for). */
    void paint (juce::Graphics& g, juce::Rectangle<float> area);

private:
    enum class Kind
    {
        fillRect,
        fillRounded,
        drawRounded,
        text,
        fittedText,
        clip,
        unclip
    };

    struct Op
    {
        Kind kind = Kind::fillRect;
        juce::Rectangle<float> area;
        juce::Colour colour;
        float corner = 0.0f, thickness = 0.0f;
        juce::String text;
        juce::Font font;
        juce::Justification justification { juce::Justification::left };
        bool ellipsis = false;
        int maxLines = 0;

        bool operator== (const Op& o) const
        {
            return kind == o.kind && area == o.area && colour == o.colour && corner == o.corner && thickness == o.thickness
                   && text == o.text && font == o.font && justification == o.justification && ellipsis == o.ellipsis
                   && maxLines == o.maxLines;
        }

        bool operator!= (const Op& o) const { return ! operator== (o); }
    };

    Op& _add (Kind kind, juce::Rectangle<float> area, juce::Colour colour);

    /** Where this paint's steps differ from the last drawn (with a margin for texts that reach
        past their boxes); nothing when the steps themselves were added or removed, or a clip
        changed, which changes what the others cover. */
    std::optional<juce::Rectangle<float>> _changedArea() const;

    void _replay (juce::Graphics& g) const;

    static constexpr float kTextReach = 4.0f;   // how far glyphs may reach past a text's box

    const bool opaque;
    std::vector<Op> ops, drawnOps;
    juce::Image image;
    juce::Rectangle<int> drawnPixels;
    float drawnScale = 0.0f;
};

} // namespace tavrin
