// The Room's recorded drawing layer against the same steps drawn straight with juce::Graphics, and
// its partial redraws against drawing from scratch.

#include "room/RoomDrawLayer.h"
#include "room/RoomGraphics.h"
#include "support/ImageCompare.h"
#include "theme/TavrinLookAndFeel.h"
#include "support/RenderSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace
{
using namespace kelvra::test;
namespace gfx = tavrin::roomgraphics;

// Logical size of every target image, before the scale is applied.
constexpr int kWidth = 300, kHeight = 200;
const juce::Colour kBackground (0xff0b0b0fu);

// An opaque part on whole pixels at the scale of 1 is copied into place: the same pixels as
// drawing it there. Scaled, or off whole pixels, the part's image is drawn at another offset than
// the target: the renderer's transformed coordinates round otherwise, and the corners of small
// curves come out up to a dozen levels of 255 apart. A transparent part is blended twice (into its
// image, then the image over the target), each rounding: a level or two apart where partly covered.
constexpr int kMaxShiftedDifference = 12;
// Mean difference over inked pixels, in levels of 255, allowed beyond the per-pixel tolerance.
constexpr double kMaxMeanDifference = 0.25;

/** One step, written into a layer or drawn straight. */
struct Step
{
    // clip and unclip must come in pairs, as drawStraight maps them to saveState and restoreState.
    enum Kind { fillRect, fillRounded, drawRounded, text, fittedText, clip, unclip };

    // Text steps also need words, font, justification and ellipsis or maxLines, which the words
    // and fitted helpers fill in.
    Step (Kind k, juce::Rectangle<float> r, juce::Colour c, float cornerSize = 0.0f, float lineThickness = 0.0f)
        : kind (k), area (r), colour (c), corner (cornerSize), thickness (lineThickness)
    {
    }

    Kind kind;
    juce::Rectangle<float> area;
    juce::Colour colour;
    float corner = 0.0f, thickness = 0.0f;
    juce::String words;
    juce::Font font;
    juce::Justification justification = juce::Justification::centredLeft;
    bool ellipsis = false;
    int maxLines = 1;
};

// The layer is cleared first, so each recording holds exactly these steps in this order.
void record (tavrin::RoomDrawLayer& layer, const std::vector<Step>& steps)
{
    layer.clear();

    for (const auto& s : steps)
    {
        switch (s.kind)
        {
            case Step::fillRect:    layer.fillRect (s.area, s.colour); break;
            case Step::fillRounded: layer.fillRounded (s.area, s.corner, s.colour); break;
            case Step::drawRounded: layer.drawRounded (s.area, s.corner, s.thickness, s.colour); break;
            case Step::text:        layer.text (s.words, s.area, s.font, s.colour, s.justification, s.ellipsis); break;
            case Step::fittedText:  layer.fittedText (s.words, s.area, s.font, s.colour, s.justification, s.maxLines); break;
            case Step::clip:        layer.clip (s.area); break;
            case Step::unclip:      layer.unclip(); break;
        }
    }
}

// The reference drawing: the same steps straight through juce::Graphics and the roomgraphics text
// helpers.
void drawStraight (juce::Graphics& g, const std::vector<Step>& steps)
{
    for (const auto& s : steps)
    {
        switch (s.kind)
        {
            case Step::fillRect:    g.setColour (s.colour); g.fillRect (s.area); break;
            case Step::fillRounded: g.setColour (s.colour); g.fillRoundedRectangle (s.area, s.corner); break;
            case Step::drawRounded: g.setColour (s.colour); g.drawRoundedRectangle (s.area, s.corner, s.thickness); break;
            case Step::text:        gfx::drawText (g, s.words, s.area, s.font, s.colour, s.justification, s.ellipsis); break;
            case Step::fittedText:  gfx::drawFittedText (g, s.words, s.area, s.font, s.colour, s.justification, s.maxLines); break;
            // The clip is rounded out to whole pixels before it is applied.
            case Step::clip:        g.saveState(); g.reduceClipRegion (s.area.getSmallestIntegerContainer()); break;
            case Step::unclip:      g.restoreState(); break;
        }
    }
}

Step fill (juce::Rectangle<float> r, juce::uint32 argb) { return { Step::fillRect, r, juce::Colour (argb) }; }
Step rounded (juce::Rectangle<float> r, float corner, juce::uint32 argb) { return { Step::fillRounded, r, juce::Colour (argb), corner }; }
Step outline (juce::Rectangle<float> r, float corner, float thickness, juce::uint32 argb)
{
    return { Step::drawRounded, r, juce::Colour (argb), corner, thickness };
}
Step words (const juce::String& s, juce::Rectangle<float> r, const juce::Font& font, juce::uint32 argb,
            juce::Justification j = juce::Justification::centredLeft, bool ellipsis = false)
{
    Step step { Step::text, r, juce::Colour (argb) };
    step.words = s;
    step.font = font;
    step.justification = j;
    step.ellipsis = ellipsis;
    return step;
}
Step fitted (const juce::String& s, juce::Rectangle<float> r, const juce::Font& font, juce::uint32 argb, int maxLines)
{
    Step step { Step::fittedText, r, juce::Colour (argb) };
    step.words = s;
    step.font = font;
    step.justification = juce::Justification::topLeft;
    step.maxLines = maxLines;
    return step;
}
Step clipTo (juce::Rectangle<float> r) { return { Step::clip, r, {} }; }
Step unclip() { return { Step::unclip, {}, {} }; }

juce::Font mono (float h) { return TavrinLookAndFeel::getMonoFont (h); }
juce::Font ui (float h) { return TavrinLookAndFeel::getUIFont (h); }

/** A side panel: its background, a list clipped to its box, boxes, a button and fitted notes. */
std::vector<Step> panelSteps (juce::Rectangle<float> part, const juce::String& firstName = "KICK", juce::uint32 button = 0x2e8b5cf6u)
{
    // Content is inset 14 on each side. For the panel at x 34, width 266, that gives x0 48 and iw
    // 238.
    const auto x0 = part.getX() + 14.0f;
    const auto iw = part.getWidth() - 28.0f;
    std::vector<Step> s { fill (part, 0xff1a1a1fu), fill ({ part.getX(), part.getY(), 1.0f, part.getHeight() }, 0xff1a1a1fu),
                          words ("SESSION - 4 TRACKS", { x0, 13.0f, iw, 14.0f }, mono (9.5f), 0xff71717au),
                          clipTo ({ x0, 33.0f, iw, 60.0f }) };
    const juce::String names[] = { firstName, "BASS", "VOX BACKING A VERY LONG NAME THAT DOES NOT FIT", "PAD" };

    for (int i = 0; i < 4; ++i)
    {
        // Rows start 22 apart, 5 above the clip. Row 0 at y 28 is cut at the clip's top (33). Row
        // 2 at y 72 is cut at its bottom (93). Row 3 at y 94 falls wholly outside.
        const auto y = 33.0f + 22.0f * (float) i - 5.0f;
        s.push_back (fill ({ x0, y + 4.0f, 4.0f, 14.0f }, 0x80ff6040u));
        s.push_back (rounded ({ x0 + 7.0f, y + 4.0f, 9.0f, 14.0f }, 2.0f, 0xffa070c0u));
        // The third name is italic and far too long, so its ellipsis path is drawn too.
        s.push_back (words (names[i], { x0 + 25.0f, y, iw - 85.0f, 22.0f }, i == 2 ? gfx::italicOf (ui (11.5f)) : ui (11.5f), 0xffa1a1aau,
                            juce::Justification::centredLeft, true));
        s.push_back (words ("-12.5", { x0 + iw - 56.0f, y, 56.0f, 11.0f }, mono (9.5f), 0xff71717au, juce::Justification::centredRight));
    }

    // The clip is lifted before the button and the notes, so they are drawn in full.
    s.push_back (unclip());
    s.push_back (rounded ({ x0, 100.0f, iw, 28.0f }, 5.0f, button));
    s.push_back (outline ({ x0, 100.0f, iw, 28.0f }, 5.0f, 1.0f, 0xff8b5cf6u));
    s.push_back (words (juce::String (juce::CharPointer_UTF8 ("Diagnose in Tavrin \xe2\x86\x92")), { x0, 100.0f, iw, 28.0f }, ui (11.5f),
                        0xffffffffu, juce::Justification::centred));
    // Up to five lines of fitted text in a 60-high box.
    s.push_back (fitted ("LEVEL is a short manual capture, not a gated LUFS-ST reading. Tracks stay distinguishable.",
                         { x0, 134.0f, iw, 60.0f }, mono (9.0f), 0xff52525bu, 5));
    return s;
}

/** A legend over the scene: texts and a tag with nothing under them. */
std::vector<Step> legendSteps (const juce::String& caption = "STUDIO - reference scenography")
{
    return { words ("X PAN - Y FREQUENCY - Z VOLUME", { 12.0f, 8.0f, 200.0f, 12.0f }, mono (9.5f), 0xff71717au),
             words ("size = frequency range", { 12.0f, 22.0f, 200.0f, 12.0f }, mono (9.5f), 0xff3f3f46u),
             rounded ({ 40.5f, 60.25f, 70.0f, 16.0f }, 3.0f, 0xe6141418u),
             outline ({ 40.5f, 60.25f, 70.0f, 16.0f }, 3.0f, 1.0f, 0xfff59e0bu),
             words (juce::String (juce::CharPointer_UTF8 ("52\xe2\x80\x93" "180 Hz")), { 40.5f, 60.25f, 70.0f, 16.0f }, mono (9.5f),
                    0xfff59e0bu, juce::Justification::centred),
             words (caption, { 60.0f, 170.0f, 210.0f, 12.0f }, mono (9.5f), 0xff2e2e35u, juce::Justification::centredRight) };
}

// Covers every legend step: x 8 to 278, y 4 to 184.
juce::Rectangle<float> legendArea() { return { 8.0f, 4.0f, 270.0f, 180.0f }; }

juce::Image target (float scale)
{
    // Image size is rounded from the scale: at 1.5 the target is 450 by 300.
    juce::Image image (juce::Image::RGB, juce::roundToInt (kWidth * scale), juce::roundToInt (kHeight * scale), true,
                       juce::SoftwareImageType());
    image.clear (image.getBounds(), kBackground);
    return image;
}

// The same layer can be passed again, so whatever it kept from the last paint carries into the
// next one.
juce::Image paintedByLayer (tavrin::RoomDrawLayer& layer, const std::vector<Step>& steps, juce::Rectangle<float> area, float scale)
{
    auto image = target (scale);
    juce::Graphics g (image);
    // The scale transform is set before recording and painting, as a host's Graphics would carry
    // it.
    g.addTransform (juce::AffineTransform::scale (scale));
    record (layer, steps);
    layer.paint (g, area);
    return image;
}

juce::Image drawnStraight (const std::vector<Step>& steps, float scale)
{
    auto image = target (scale);
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale (scale));
    drawStraight (g, steps);
    return image;
}

//==============================================================================
struct PartCase
{
    const char* name;
    bool opaque;
    std::vector<Step> steps;
    juce::Rectangle<float> area;
    float scale;
    int tolerance;
};

TEST (RoomDrawLayer, DrawsWhatGraphicsDraws)
{
    const juce::Rectangle<float> panel { 34.0f, 0.0f, 266.0f, 200.0f };
    // Same size as panel, but 0.4 to the left of a whole pixel.
    const juce::Rectangle<float> offPixels { 33.6f, 0.0f, 266.0f, 200.0f };

    // Only the whole-pixel case at scale 1 is held to exact pixels.
    const PartCase cases[] = {
        { "opaque panel on whole pixels", true, panelSteps (panel), panel, 1.0f, 0 },
        { "opaque panel at twice the scale", true, panelSteps (panel), panel, 2.0f, kMaxShiftedDifference },
        { "opaque panel between pixels", true, panelSteps (offPixels), offPixels, 1.0f, kMaxShiftedDifference },
        { "opaque panel at a scale of 1.5", true, panelSteps (offPixels), offPixels, 1.5f, kMaxShiftedDifference },
        { "transparent legend", false, legendSteps(), legendArea(), 1.0f, kMaxShiftedDifference },
        { "transparent legend at twice the scale", false, legendSteps(), legendArea(), 2.0f, kMaxShiftedDifference },
    };

    for (const auto& c : cases)
    {
        tavrin::RoomDrawLayer layer (c.opaque);
        const auto actual = paintedByLayer (layer, c.steps, c.area, c.scale);
        const auto expected = drawnStraight (c.steps, c.scale);
        dumpImage (actual, juce::String ("layer-") + c.name);

        // The background is passed with the tolerance. beyond counts pixels outside the tolerance,
        // and inked counts pixels carrying ink.
        const auto difference = differenceBetween (expected, actual, c.tolerance, kBackground);
        EXPECT_EQ (difference.beyond, 0) << c.name << ": " << difference;
        EXPECT_LT (difference.meanOverInk, kMaxMeanDifference) << c.name << ": " << difference;
        // At least 1000 inked pixels, so two empty images cannot pass.
        EXPECT_GT (difference.inked, 1000) << c.name;

        // Painted again with nothing changed, from the image it kept.
        const auto again = paintedByLayer (layer, c.steps, c.area, c.scale);
        // The repaint must match the first paint pixel for pixel.
        EXPECT_EQ (differenceBetween (actual, again).differing, 0) << c.name;
    }
}

struct ChangeCase
{
    const char* name;
    bool opaque;
    std::vector<Step> before, after;
    juce::Rectangle<float> areaBefore, areaAfter;
    float scaleBefore, scaleAfter;
};

TEST (RoomDrawLayer, ARedrawMatchesAFirstDrawing)
{
    const juce::Rectangle<float> panel { 34.0f, 0.0f, 266.0f, 200.0f };
    auto withScroll = panelSteps (panel);
    // Step 3 of panelSteps is the list's clip, and it is replaced by a different box.
    withScroll[3] = clipTo ({ 48.0f, 40.0f, 238.0f, 50.0f });
    auto withExtraStep = panelSteps (panel);
    withExtraStep.push_back (words ("TIP", { 60.0f, 180.0f, 100.0f, 12.0f }, mono (9.0f), 0xffa1a1aau));
    // Glyphs reach past a box lower than the font; what they covered must be cleared too.
    auto squeezed = legendSteps();
    // A box only 5 high under an 11.5 font, so glyphs reach outside the box.
    squeezed.push_back (words ("SQUEEZED", { 150.0f, 120.0f, 120.0f, 5.0f }, ui (11.5f), 0xfffafafau));
    auto squeezedOther = squeezed;
    squeezedOther.back().words = "OTHER";
    auto longer = legendSteps();
    // Step 4 of legendSteps is the tag's text, widened to fit the longer range.
    longer[4].words = juce::String (juce::CharPointer_UTF8 ("52\xe2\x80\x93" "1.8k Hz"));
    longer[4].area = longer[4].area.withWidth (95.0f);

    const ChangeCase cases[] = {
        { "a name in the list", true, panelSteps (panel), panelSteps (panel, "BIG KICK"), panel, panel, 1.0f, 1.0f },
        { "the button lit", true, panelSteps (panel), panelSteps (panel, "KICK", 0x4c8b5cf6u), panel, panel, 1.0f, 1.0f },
        { "the list's clip moved", true, panelSteps (panel), withScroll, panel, panel, 1.0f, 1.0f },
        { "a step more", true, panelSteps (panel), withExtraStep, panel, panel, 1.0f, 1.0f },
        { "the part moved", true, panelSteps (panel), panelSteps (panel.translated (-6.0f, 0.0f)), panel, panel.translated (-6.0f, 0.0f),
          1.0f, 1.0f },
        { "the scale changed", true, panelSteps (panel), panelSteps (panel), panel, panel, 1.0f, 2.0f },
        { "a caption on a transparent part", false, legendSteps(), legendSteps ("CLUB - reference scenography"), legendArea(),
          legendArea(), 1.0f, 1.0f },
        { "a wider tag on a transparent part", false, legendSteps(), longer, legendArea(), legendArea(), 1.0f, 1.0f },
        { "a text taller than its box", false, squeezed, squeezedOther, legendArea(), legendArea(), 1.0f, 1.0f },
    };

    for (const auto& c : cases)
    {
        tavrin::RoomDrawLayer layer (c.opaque);
        // The first paint fills what the layer keeps. The second paint must then equal what a new
        // layer draws from scratch, with no tolerance at all.
        paintedByLayer (layer, c.before, c.areaBefore, c.scaleBefore);
        const auto redrawn = paintedByLayer (layer, c.after, c.areaAfter, c.scaleAfter);

        tavrin::RoomDrawLayer fresh (c.opaque);
        const auto firstDrawing = paintedByLayer (fresh, c.after, c.areaAfter, c.scaleAfter);
        dumpImage (redrawn, juce::String ("layer-redrawn-") + c.name);

        const auto difference = differenceBetween (firstDrawing, redrawn);
        EXPECT_EQ (difference.differing, 0) << c.name << ": " << difference;

        // And the change shows.
        if (c.scaleBefore == c.scaleAfter)
        {
            // fresh paints the old steps at the new scale. That picture must differ from the
            // redraw, so the exact match above is not just two identical pictures.
            const auto before = paintedByLayer (fresh, c.before, c.areaBefore, c.scaleAfter);
            EXPECT_GT (differenceBetween (before, redrawn).differing, 0) << c.name;
        }
    }
}
} // namespace
