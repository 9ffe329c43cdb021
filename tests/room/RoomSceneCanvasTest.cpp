// The Room's scene canvas against juce::Graphics drawing the same into the same kind of image.

#include "room/RoomSceneCanvas.h"
#include "support/ImageCompare.h"
#include "support/RenderSupport.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
using namespace kelvra::test;

// Sizes in logical units: blank() multiplies them by the target's scale and rounds, so a scale of
// 1.5 gives a 180 × 135 image.
constexpr int kWidth = 120, kHeight = 90;
// RGB targets are cleared to this colour so that translucent operations blend over the scene's
// backdrop rather than over black. The same colour is also passed to differenceBetween as the
// background.
const juce::Colour kSceneColour (0xff0b0b0fu);

// The canvas fills with exact area coverage, the renderer with x rounded to 1/256 of a pixel and
// taken once per step down a row: where an edge bends within a row the coverage differs by up to
// 40 levels of 255 (see RoomPathRasterTest), elsewhere by a few; shapes that are all edge
// (dashes) by about 4 on average. Gradients are sampled at pixel centres, the renderer's at
// pixel corners: inside a body the colours lie a level or two apart.
constexpr int kMaxEdgeDifference = 40;
// Upper bound for difference.meanOverInk, which must stay below it; the dashes' average of about 4
// passes.
constexpr double kMaxMeanDifference = 5.0;

/** One drawing operation, done by the canvas and by juce::Graphics. */
struct OperationCase
{
    // Used in failure messages and in the names of dumped images.
    const char* name;
    // Draws in logical coordinates, because the canvas is given the scale through setImage.
    std::function<void (tavrin::RoomSceneCanvas&)> canvas;
    // Draws in logical coordinates under a scale transform that the test adds, so both sides see
    // the same geometry at every target scale.
    std::function<void (juce::Graphics&)> graphics;
};

juce::Path ellipse (float x, float y, float w, float h)
{
    juce::Path p;
    p.addEllipse (x, y, w, h);
    return p;
}

// Ten points starting at (6, 70), each 11.3 further right and swinging between y 18.25 and 72.5,
// ending at x 107.7. The steep segments and sharp turns make the stroke's joins bend within single
// pixel rows.
juce::Path zigzag()
{
    juce::Path p;
    p.startNewSubPath (6.0f, 70.0f);
    for (int i = 1; i < 10; ++i)
        p.lineTo (6.0f + 11.3f * (float) i, i % 2 == 0 ? 72.5f : 18.25f);
    return p;
}

// The bottom edge runs from x -10 to 130, past both sides of the 120-pixel image, so the fill is
// clipped at the image edges. The fractional y values put the horizontal edges in the middle of
// pixel rows.
juce::Path floorQuad()
{
    juce::Path p;
    p.startNewSubPath (-10.0f, 85.5f);
    p.lineTo (130.0f, 85.5f);
    p.lineTo (95.3f, 40.2f);
    p.lineTo (24.7f, 40.2f);
    p.closeSubPath();
    return p;
}

/** A node's body as the scene fills it: lighter towards the upper left, darker at the rim. */
juce::ColourGradient bodyGradient (juce::Rectangle<float> box)
{
    // Radial gradient (the final true) centred 34 % across and 28 % down the box, reaching the
    // box's bottom-right corner at the second colour.
    return { juce::Colour (0x94c0a0ffu), box.getX() + 0.34f * box.getWidth(), box.getY() + 0.28f * box.getHeight(),
             juce::Colour (0x1f503070u), box.getRight(), box.getBottom(), true };
}

void fillGradient (juce::Graphics& g, const juce::Path& path, const juce::ColourGradient& gradient)
{
    g.setGradientFill (gradient);
    g.fillPath (path);
}

void fillSolid (juce::Graphics& g, const juce::Path& path, juce::Colour colour)
{
    g.setColour (colour);
    g.fillPath (path);
}

void fillDashes (juce::Graphics& g, const juce::Path& path, float dash, float gap, float thickness, juce::Colour colour)
{
    const float pattern[] = { dash, gap };
    juce::Path dashes;
    juce::PathStrokeType (thickness).createDashedStroke (dashes, path, pattern, 2);
    fillSolid (g, dashes, colour);
}

// A two-point open path, so the dash pattern can be laid along the canvas's dashedLine cases.
juce::Path lineFrom (juce::Point<float> a, juce::Point<float> b)
{
    juce::Path p;
    p.startNewSubPath (a);
    p.lineTo (b);
    return p;
}

// Each entry draws the same thing both ways. The "transparent colour" case draws nothing on the
// Graphics side, so the canvas must leave its image equal to blank(). "nearly flat line" and the
// second gradient body reach past the image's edges to test clipping.
const OperationCase kOperations[] = {
    { "opaque ellipse", [] (auto& c) { c.fill (ellipse (10.3f, 12.7f, 70.0f, 50.5f), juce::Colour (0xff8b5cf6u)); },
      [] (auto& g) { fillSolid (g, ellipse (10.3f, 12.7f, 70.0f, 50.5f), juce::Colour (0xff8b5cf6u)); } },
    { "translucent floor crossing the edges", [] (auto& c) { c.fill (floorQuad(), juce::Colour (0x2600d4aau)); },
      [] (auto& g) { fillSolid (g, floorQuad(), juce::Colour (0x2600d4aau)); } },
    { "faint shadow", [] (auto& c) { c.fill (ellipse (30.0f, 60.0f, 60.0f, 14.0f), juce::Colour (0x66000000u)); },
      [] (auto& g) { fillSolid (g, ellipse (30.0f, 60.0f, 60.0f, 14.0f), juce::Colour (0x66000000u)); } },
    { "transparent colour draws nothing", [] (auto& c) { c.fill (ellipse (10.0f, 10.0f, 60.0f, 60.0f), juce::Colours::transparentWhite); },
      [] (auto&) {} },
    { "radial gradient body", [] (auto& c) {
          // The gradient is derived from the path's own bounds, so the canvas and Graphics sides
          // get identical colour stops.
          const auto body = ellipse (14.6f, 9.2f, 82.0f, 64.5f);
          c.fill (body, bodyGradient (body.getBounds())); },
      [] (auto& g) {
          const auto body = ellipse (14.6f, 9.2f, 82.0f, 64.5f);
          fillGradient (g, body, bodyGradient (body.getBounds())); } },
    { "radial gradient past the image's edge", [] (auto& c) {
          const auto body = ellipse (70.0f, 40.0f, 80.0f, 70.0f);
          c.fill (body, bodyGradient (body.getBounds())); },
      [] (auto& g) {
          const auto body = ellipse (70.0f, 40.0f, 80.0f, 70.0f);
          fillGradient (g, body, bodyGradient (body.getBounds())); } },
    { "stroked outline", [] (auto& c) { c.stroke (ellipse (12.5f, 10.5f, 90.0f, 60.0f), juce::PathStrokeType (1.0f), juce::Colour (0x8cd0a040u)); },
      [] (auto& g) { g.setColour (juce::Colour (0x8cd0a040u)); g.strokePath (ellipse (12.5f, 10.5f, 90.0f, 60.0f), juce::PathStrokeType (1.0f)); } },
    { "stroked zigzag", [] (auto& c) { c.stroke (zigzag(), juce::PathStrokeType (1.5f), juce::Colour (0xffffffffu)); },
      [] (auto& g) { g.setColour (juce::Colours::white); g.strokePath (zigzag(), juce::PathStrokeType (1.5f)); } },
    { "thin line", [] (auto& c) { c.line ({ 3.0f, 80.0f }, { 117.0f, 30.3f }, 1.0f, juce::Colour (0x2900d4aau)); },
      [] (auto& g) { g.setColour (juce::Colour (0x2900d4aau)); g.drawLine ({ 3.0f, 80.0f, 117.0f, 30.3f }, 1.0f); } },
    { "nearly flat line", [] (auto& c) { c.line ({ -5.0f, 44.2f }, { 125.0f, 45.1f }, 1.0f, juce::Colour (0xffffffffu)); },
      [] (auto& g) { g.setColour (juce::Colours::white); g.drawLine ({ -5.0f, 44.2f, 125.0f, 45.1f }, 1.0f); } },
    { "thick bar", [] (auto& c) { c.line ({ 20.5f, 85.0f }, { 24.0f, 8.0f }, 8.0f, juce::Colour (0x12ffffffu)); },
      [] (auto& g) { g.setColour (juce::Colour (0x12ffffffu)); g.drawLine ({ 20.5f, 85.0f, 24.0f, 8.0f }, 8.0f); } },
    { "dashed stem", [] (auto& c) { c.dashedLine ({ 60.3f, 20.0f }, { 61.0f, 86.0f }, 2.0f, 3.0f, 1.0f, juce::Colour (0x40a0c0ffu)); },
      [] (auto& g) { fillDashes (g, lineFrom ({ 60.3f, 20.0f }, { 61.0f, 86.0f }), 2.0f, 3.0f, 1.0f, juce::Colour (0x40a0c0ffu)); } },
    { "dashed link", [] (auto& c) { c.dashedLine ({ 8.0f, 12.0f }, { 110.0f, 77.0f }, 3.0f, 4.0f, 1.5f, juce::Colour (0xd9f59e0bu)); },
      [] (auto& g) { fillDashes (g, lineFrom ({ 8.0f, 12.0f }, { 110.0f, 77.0f }), 3.0f, 4.0f, 1.5f, juce::Colour (0xd9f59e0bu)); } },
    { "dashed ring", [] (auto& c) { c.dashed (ellipse (15.0f, 15.0f, 85.0f, 55.0f), 4.0f, 3.0f, 1.5f, juce::Colour (0xd9ef4444u)); },
      [] (auto& g) { fillDashes (g, ellipse (15.0f, 15.0f, 85.0f, 55.0f), 4.0f, 3.0f, 1.5f, juce::Colour (0xd9ef4444u)); } },
};

struct Target
{
    const char* name;
    juce::Image::PixelFormat format;
    float scale;
};

// Covers both pixel formats, and a non-integer scale of 1.5 at which logical edges no longer fall
// on the pixel grid.
const Target kTargets[] = { { "opaque", juce::Image::RGB, 1.0f },
                            { "transparent", juce::Image::ARGB, 1.0f },
                            { "opaque at twice the scale", juce::Image::RGB, 2.0f },
                            { "transparent at a scale of 1.5", juce::Image::ARGB, 1.5f } };

juce::Image blank (const Target& t)
{
    // The true argument clears the pixels, leaving ARGB images fully transparent.
    // SoftwareImageType keeps the pixels in memory, where the canvas and the comparisons read them
    // directly.
    juce::Image image (t.format, juce::roundToInt (kWidth * t.scale), juce::roundToInt (kHeight * t.scale), true, juce::SoftwareImageType());

    // Only RGB gets the scene colour; ARGB stays transparent so that its alpha blending is tested
    // against zero alpha.
    if (t.format == juce::Image::RGB)
        image.clear (image.getBounds(), kSceneColour);

    return image;
}

//==============================================================================
TEST (RoomSceneCanvas, DrawsWhatGraphicsDraws)
{
    // One canvas serves every case. The test relies on setImage fully rebinding it to each new
    // image and scale.
    tavrin::RoomSceneCanvas canvas;

    for (const auto& t : kTargets)
    {
        for (const auto& c : kOperations)
        {
            auto expected = blank (t);
            {
                // The Graphics lives only inside this block, so its drawing is finished before the
                // images are compared.
                juce::Graphics g (expected);
                g.addTransform (juce::AffineTransform::scale (t.scale));
                c.graphics (g);
            }

            const auto actual = blank (t);
            canvas.setImage (actual, t.scale);
            c.canvas (canvas);
            dumpImage (actual, juce::String ("canvas-") + t.name + "-" + c.name);

            // Tells differenceBetween which pixel value counts as untouched, matching what blank()
            // filled.
            const auto background = t.format == juce::Image::RGB ? kSceneColour : juce::Colours::transparentBlack;
            const auto difference = differenceBetween (expected, actual, kMaxEdgeDifference, background);
            // No pixel may differ by more than kMaxEdgeDifference levels, and the mean over drawn
            // pixels must stay below kMaxMeanDifference.
            EXPECT_EQ (difference.beyond, 0) << c.name << ", " << t.name << ": " << difference;
            EXPECT_LT (difference.meanOverInk, kMaxMeanDifference) << c.name << ", " << t.name << ": " << difference;
        }
    }
}

// Only the opaque target at scale 1 is used, so each layer blends over the result of the one drawn
// before it, and errors would add up if the blends differed.
TEST (RoomSceneCanvas, LayersBlendInOrder)
{
    // A node as the scene draws it, shadow to dot, over the floor: the canvas's blends match the
    // renderer's step after step, so nothing drifts when one layer lies over another.
    const auto body = ellipse (22.4f, 14.1f, 64.0f, 52.0f);
    juce::Path dot;
    // A 5 × 5 dot centred on the body's bounding box, drawn last on top of everything.
    dot.addEllipse (juce::Rectangle<float> (5.0f, 5.0f).withCentre (body.getBounds().getCentre()));

    tavrin::RoomSceneCanvas canvas;
    auto actual = blank (kTargets[0]);
    canvas.setImage (actual, 1.0f);
    canvas.fill (floorQuad(), juce::Colour (0x2600d4aau));
    canvas.fill (ellipse (25.0f, 70.0f, 60.0f, 12.0f), juce::Colour (0x66000000u));
    canvas.fill (body, bodyGradient (body.getBounds()));
    canvas.stroke (body, juce::PathStrokeType (1.0f), juce::Colour (0x8cd0a040u));
    canvas.dashed (body, 4.0f, 3.0f, 1.5f, juce::Colour (0xd9ef4444u));
    canvas.fill (dot, juce::Colour (0xffe0d0ffu));

    auto expected = blank (kTargets[0]);
    {
        juce::Graphics g (expected);
        fillSolid (g, floorQuad(), juce::Colour (0x2600d4aau));
        fillSolid (g, ellipse (25.0f, 70.0f, 60.0f, 12.0f), juce::Colour (0x66000000u));
        fillGradient (g, body, bodyGradient (body.getBounds()));
        g.setColour (juce::Colour (0x8cd0a040u));
        g.strokePath (body, juce::PathStrokeType (1.0f));
        fillDashes (g, body, 4.0f, 3.0f, 1.5f, juce::Colour (0xd9ef4444u));
        fillSolid (g, dot, juce::Colour (0xffe0d0ffu));
    }

    const auto difference = differenceBetween (expected, actual, kMaxEdgeDifference, kSceneColour);
    EXPECT_EQ (difference.beyond, 0) << difference;
    EXPECT_LT (difference.meanOverInk, kMaxMeanDifference) << difference;
}

TEST (RoomSceneCanvas, AnOpaqueImageTakesTheBytesOfAnOpaqueArgbImage)
{
    // The opaque image's blends (whole runs a block at a time, gradient bodies four pixels to a
    // vector where the processor allows) against the transparent image's pixel by pixel, over a
    // background that differs from pixel to pixel.
    auto backgroundOf = [] (juce::Image::PixelFormat format)
    {
        // Each pixel gets its own opaque colour from its position. The uint8 casts wrap: at x 119,
        // y 89 the red channel is 327 - 256 = 71, and green is 255 - 178 = 77.
        juce::Image image (format, kWidth, kHeight, true, juce::SoftwareImageType());

        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                image.setPixelAt (x, y, juce::Colour ((juce::uint8) (x * 2 + y), (juce::uint8) (255 - y * 2), (juce::uint8) ((x * y) & 0xff)));

        return image;
    };

    tavrin::RoomSceneCanvas canvas;

    for (const auto& c : kOperations)
    {
        // Fresh backgrounds are made for each case because the canvas draws in place. Both images
        // take the same operation, and every pixel must come out equal.
        const auto opaque = backgroundOf (juce::Image::RGB);
        canvas.setImage (opaque, 1.0f);
        c.canvas (canvas);

        const auto reference = backgroundOf (juce::Image::ARGB);
        canvas.setImage (reference, 1.0f);
        c.canvas (canvas);

        const auto difference = differenceBetween (opaque, reference);
        EXPECT_EQ (difference.differing, 0) << c.name << ": " << difference;
    }
}

TEST (RoomSceneCanvas, FillsAsTheRasterisersCoverageBlendedPixelByPixel)
{
    // The canvas blends runs and the pixels along edges its own ways; each pixel must come out
    // as the renderer's blend of the colour at the rasteriser's coverage makes it.
    juce::Path thinLine, outline;
    // A 1-pixel band that falls 2.9 pixels over 130, running past both image edges, so every row
    // holds a long, thin partial-coverage run.
    thinLine.addLineSegment ({ -5.0f, 44.2f, 125.0f, 47.1f }, 1.0f);
    // The ellipse's 1-pixel stroke as a path to be filled, giving two close, nearly parallel
    // edges.
    juce::PathStrokeType (1.0f).createStrokedPath (outline, ellipse (12.5f, 10.5f, 90.0f, 60.0f));

    const std::pair<const char*, juce::Path> paths[] = { { "ellipse", ellipse (10.3f, 12.7f, 70.0f, 50.5f) },
                                                         { "floor", floorQuad() },
                                                         { "thin line", thinLine },
                                                         { "stroke outline", outline } };
    const juce::Colour colours[] = { juce::Colour (0x2600d4aau), juce::Colour (0xff8b5cf6u), juce::Colour (0x8cd0a040u) };
    const Target targets[] = { { "opaque", juce::Image::RGB, 1.0f }, { "transparent", juce::Image::ARGB, 1.0f },
                               { "transparent at a scale of 1.5", juce::Image::ARGB, 1.5f } };

    tavrin::RoomSceneCanvas canvas;
    tavrin::RoomPathRaster raster;

    for (const auto& t : targets)
    {
        const auto w = juce::roundToInt (kWidth * t.scale), h = juce::roundToInt (kHeight * t.scale);

        for (const auto& [name, path] : paths)
        {
            for (auto colour : colours)
            {
                // The expected image is made by the same call with the same arguments, because the
                // exact comparison below needs both images to start identical.
                const auto actual = noiseImage (t.format, w, h, 3);
                canvas.setImage (actual, t.scale);
                canvas.fill (path, colour);

                auto expected = noiseImage (t.format, w, h, 3);
                // The raster gets the same scale as the canvas, clipped to the expected image's
                // bounds, and must accept the path before fill is called.
                ASSERT_TRUE (raster.set (path, juce::AffineTransform::scale (t.scale), expected.getBounds()));
                const juce::Image::BitmapData data (expected, juce::Image::BitmapData::readWrite);
                const auto source = colour.getPixelARGB();

                // Called for each run of pixels with a coverage level. At 255 or more the colour
                // is blended at full strength; below that, its alpha is scaled by the level, so
                // 128 blends roughly half of it. The three unnamed ints are not needed here.
                auto blendAll = [&source] (auto* pixel, int count, int, int, int level)
                {
                    for (int i = 0; i < count; ++i)
                    {
                        if (level >= 255)
                            pixel[i].blend (source);
                        else
                            pixel[i].blend (source, (juce::uint32) level);
                    }
                };

                // The pixel type has to match the image's format, because the callback writes
                // straight into the BitmapData.
                if (t.format == juce::Image::RGB)
                    raster.fill<juce::PixelRGB> (data, blendAll);
                else
                    raster.fill<juce::PixelARGB> (data, blendAll);

                EXPECT_EQ (differingPixels (expected, actual), 0) << name << ", " << t.name << ", " << colour.toDisplayString (true);
            }
        }
    }
}

TEST (RoomSceneCanvas, CopiesABackdropAsItsImage)
{
    // Rows of one colour, rows that end in another, rows of noise.
    auto source = noiseImage (juce::Image::ARGB, kWidth, kHeight, 5);
    // Rows 0–29 are one colour. Rows 30–49 are a second colour except the last column, which gets
    // a third. Rows 50–89 keep the noise, so every kind of row a backdrop might store is present.
    source.clear ({ 0, 0, kWidth, 30 }, juce::Colour (0xff0b0b0fu));
    source.clear ({ 0, 30, kWidth - 1, 20 }, juce::Colour (0xff0a0a0du));
    source.clear ({ kWidth - 1, 30, 1, 20 }, juce::Colour (0xff060608u));
    const tavrin::RoomSceneCanvas::Backdrop backdrop (source);

    tavrin::RoomSceneCanvas canvas;
    // The target's noise comes from a different seed, so any pixel that copyFrom misses shows up
    // as a difference.
    const auto target = noiseImage (juce::Image::ARGB, kWidth, kHeight, 6);
    canvas.setImage (target, 1.0f);
    canvas.copyFrom (backdrop);

    EXPECT_EQ (differingPixels (source, target), 0);
}

TEST (RoomSceneCanvas, CopiesAnImageWhole)
{
    auto source = blank (kTargets[0]);
    {
        juce::Graphics g (source);
        fillSolid (g, ellipse (10.0f, 10.0f, 50.0f, 40.0f), juce::Colours::orange);
    }

    tavrin::RoomSceneCanvas canvas;
    auto target = blank (kTargets[0]);
    // The white clear means any pixel left uncopied would differ from the source.
    target.clear (target.getBounds(), juce::Colours::white);
    canvas.setImage (target, 1.0f);
    canvas.copyFrom (source);

    EXPECT_EQ (differenceBetween (source, target).differing, 0);
    // Comparing pixel-data pointers proves that getImage returns the very image that was passed to
    // setImage, not a copy.
    EXPECT_EQ (canvas.getImage().getPixelData(), target.getPixelData()) << "the canvas draws into the image it was given";
}
} // namespace
