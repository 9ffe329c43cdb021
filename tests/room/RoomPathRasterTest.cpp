// The Room's path rasteriser against the software renderer's own fillPath, shape by shape.

#include "room/RoomPathRaster.h"
#include "support/ImageCompare.h"
#include "support/RenderSupport.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
using namespace kelvra::test;

// Several shapes in the table are sized to cross these edges or to run past them.
constexpr int kWidth = 72, kHeight = 56;

// Both compute area coverage, the rasteriser exactly, the renderer with x rounded to 1/256 of a
// pixel and taken once per step down a row (once a row for a steep edge). Where an edge bends
// within a row (a vertex, a tight curve) the two lie up to 40 levels of 255 apart; elsewhere a
// few. Shapes that are all edge (dashes, slivers) differ by about 4 levels on average.
constexpr int kMaxCoverageDifference = 40;
// This mean is taken over inked pixels only, so large empty areas cannot dilute it.
constexpr double kMaxMeanDifference = 5.0;

// The coverage in all agrees to 4 %, or to 4 levels for a shape smaller than a pixel.
constexpr double kInkTolerance = 0.04;
// The ink bound is the larger of this slack and the relative tolerance: an ink of 50 gives a bound
// of max(4, 2) = 4, and an ink of 1000 gives 40.
constexpr double kInkSlack = 4.0;

// Exact coverage of an axis-aligned rectangle, rounded to a level.
constexpr int kMaxRoundingDifference = 1;

// Vertices alternate between the outer and inner radius, 2 * points of them, each pi / points
// apart. Vertex 0 sits at (centre.x, centre.y - outer), straight above the centre, because sin 0 =
// 0 and cos 0 = 1. With 7 points, there are 14 vertices about 25.7 degrees apart.
juce::Path star (juce::Point<float> centre, float outer, float inner, int points)
{
    juce::Path p;
    for (int i = 0; i < 2 * points; ++i)
    {
        const auto r = i % 2 == 0 ? outer : inner;
        const auto a = juce::MathConstants<float>::pi * (float) i / (float) points;
        const juce::Point<float> v (centre.x + r * std::sin (a), centre.y - r * std::cos (a));
        // Only the first vertex starts the sub-path; every later one adds an edge.
        i == 0 ? p.startNewSubPath (v) : p.lineTo (v);
    }
    p.closeSubPath();
    return p;
}

// The vertices are joined in the order given and then closed, so that order sets the winding; the
// bow tie relies on this to cross itself.
juce::Path polygon (std::initializer_list<juce::Point<float>> points)
{
    juce::Path p;
    for (auto it = points.begin(); it != points.end(); ++it)
        it == points.begin() ? p.startNewSubPath (*it) : p.lineTo (*it);
    p.closeSubPath();
    return p;
}

// Strokes are turned into outlines here, so the rasteriser is only ever given filled paths.
juce::Path stroked (const juce::Path& path, float thickness, juce::PathStrokeType::JointStyle joints = juce::PathStrokeType::mitered)
{
    juce::Path outline;
    juce::PathStrokeType (thickness, joints).createStrokedPath (outline, path);
    return outline;
}

// The transform is handed to both rasterisers rather than baked into the path, so the scaled and
// rotated cases also test how each applies it.
struct ShapeCase
{
    const char* name;
    std::function<juce::Path()> make;
    juce::AffineTransform transform;
};

const ShapeCase kShapes[] = {
    { "rectangle on whole pixels", [] { juce::Path p; p.addRectangle (10.0f, 8.0f, 30.0f, 20.0f); return p; }, {} },
    { "rectangle at sub-pixel positions", [] { juce::Path p; p.addRectangle (10.3f, 7.6f, 20.45f, 13.2f); return p; }, {} },
    { "ellipse", [] { juce::Path p; p.addEllipse (8.2f, 6.7f, 41.5f, 29.3f); return p; }, {} },
    { "rounded rectangle", [] { juce::Path p; p.addRoundedRectangle (6.5f, 9.25f, 50.0f, 18.0f, 5.0f); return p; }, {} },
    { "thin sliver, nearly flat", [] { return polygon ({ { 2.0f, 20.0f }, { 68.0f, 24.5f }, { 2.0f, 20.6f } }); }, {} },
    { "thin sliver, nearly upright", [] { return polygon ({ { 30.0f, 1.0f }, { 33.3f, 54.0f }, { 30.5f, 1.0f } }); }, {} },
    { "hair-thin horizontal bar", [] { juce::Path p; p.addRectangle (3.0f, 30.4f, 60.0f, 0.2f); return p; }, {} },
    { "square smaller than a pixel", [] { juce::Path p; p.addRectangle (20.35f, 20.35f, 0.3f, 0.3f); return p; }, {} },
    { "concave star", [] { return star ({ 36.0f, 28.0f }, 25.0f, 9.5f, 7); }, {} },
    { "self-intersecting pentagram", [] {
          juce::Path p;
          for (int i = 0; i < 5; ++i)
          {
              // The index (2 * i) % 5 visits pentagon corners 0, 2, 4, 1, 3, so each edge skips a
              // corner and the edges cross. The centre is then wound twice, and Path's default
              // non-zero winding fills it.
              const auto a = juce::MathConstants<float>::twoPi * (float) ((2 * i) % 5) / 5.0f;
              const juce::Point<float> v (36.0f + 24.0f * std::sin (a), 29.0f - 24.0f * std::cos (a));
              i == 0 ? p.startNewSubPath (v) : p.lineTo (v);
          }
          p.closeSubPath();
          return p; }, {} },
    { "bow tie, opposite windings", [] { return polygon ({ { 6.0f, 6.0f }, { 64.0f, 48.0f }, { 64.0f, 6.0f }, { 6.0f, 48.0f } }); }, {} },
    { "two overlapping circles", [] { juce::Path p; p.addEllipse (6.0f, 8.0f, 36.0f, 36.0f); p.addEllipse (24.5f, 10.5f, 36.0f, 36.0f); return p; }, {} },
    { "crossing the left and top edges", [] { juce::Path p; p.addEllipse (-14.3f, -9.6f, 40.0f, 34.0f); return p; }, {} },
    { "crossing the right and bottom edges", [] { juce::Path p; p.addEllipse (50.2f, 30.7f, 40.0f, 34.0f); return p; }, {} },
    { "wider than the image", [] { return polygon ({ { -30.0f, 10.0f }, { 100.0f, 14.0f }, { 90.0f, 40.0f }, { -20.0f, 50.0f } }); }, {} },
    { "stroked zigzag, mitered", [] {
          juce::Path p;
          p.startNewSubPath (4.0f, 40.0f);
          for (int i = 1; i < 9; ++i)
              p.lineTo (4.0f + 7.8f * (float) i, i % 2 == 0 ? 40.0f : 12.3f);
          return stroked (p, 1.5f); }, {} },
    { "stroked ring, hollow", [] { juce::Path p; p.addEllipse (10.0f, 8.0f, 50.0f, 38.0f); return stroked (p, 1.0f); }, {} },
    { "stroked curve, round joints", [] {
          juce::Path p;
          p.startNewSubPath (5.0f, 50.0f);
          p.cubicTo (20.0f, -10.0f, 50.0f, 70.0f, 68.0f, 6.0f);
          return stroked (p, 3.0f, juce::PathStrokeType::curved); }, {} },
    { "dashes", [] {
          juce::Path line, dashes;
          line.startNewSubPath (3.5f, 5.0f);
          line.lineTo (66.0f, 51.0f);
          const float pattern[] = { 3.0f, 4.0f };
          // A 3-on, 4-off pattern at 1.5 thick along a line about 78 pixels long gives about a
          // dozen short dashes, each all edge.
          juce::PathStrokeType (1.5f).createDashedStroke (dashes, line, pattern, 2);
          return dashes; }, {} },
    { "ellipse at twice the scale", [] { juce::Path p; p.addEllipse (4.1f, 3.3f, 26.0f, 20.0f); return p; }, juce::AffineTransform::scale (2.0f) },
    { "star at a scale of 1.5", [] { return star ({ 24.0f, 18.0f }, 16.0f, 7.0f, 5); }, juce::AffineTransform::scale (1.5f) },
    { "rotated rectangle", [] { juce::Path p; p.addRectangle (20.0f, 20.0f, 34.0f, 11.0f); return p; },
      juce::AffineTransform::rotation (0.4f, 36.0f, 28.0f) },
};

/** The coverage the rasteriser gives each pixel, as the alpha of white. */
juce::Image rasterised (tavrin::RoomPathRaster& raster, const juce::Path& path, const juce::AffineTransform& transform)
{
    // The image is cleared so that pixels the rasteriser never hands over stay at alpha 0, as
    // untouched pixels do in filledByJuce's image.
    juce::Image image (juce::Image::ARGB, kWidth, kHeight, true, juce::SoftwareImageType());

    // When set returns false, the path has nothing inside the bounds and the image is returned
    // clear.
    if (raster.set (path, transform, image.getBounds()))
    {
        const juce::Image::BitmapData data (image, juce::Image::BitmapData::readWrite);
        // Writing the level into all four channels gives premultiplied white at that coverage,
        // which is what a white fillPath leaves, so alpha alone can be compared.
        raster.fill<juce::PixelARGB> (data, [] (juce::PixelARGB* pixel, int count, int, int, int level)
        {
            for (int i = 0; i < count; ++i)
                pixel[i].setARGB ((juce::uint8) level, (juce::uint8) level, (juce::uint8) level, (juce::uint8) level);
        });
    }

    return image;
}

juce::Image filledByJuce (const juce::Path& path, const juce::AffineTransform& transform)
{
    juce::Image image (juce::Image::ARGB, kWidth, kHeight, true, juce::SoftwareImageType());
    juce::Graphics g (image);
    g.setColour (juce::Colours::white);
    g.fillPath (path, transform);
    return image;
}

//==============================================================================
TEST (RoomPathRaster, CoversWhatFillPathCovers)
{
    // One rasteriser for the whole table, as the scene uses it: every shape must come out as
    // if it were the first.
    tavrin::RoomPathRaster raster;

    // One rasteriser serves every shape, so state left over from one shape would show up in the
    // next.
    for (const auto& c : kShapes)
    {
        const auto path = c.make();
        const auto expected = filledByJuce (path, c.transform);
        const auto actual = rasterised (raster, path, c.transform);
        dumpImage (actual, juce::String ("raster-") + c.name);

        // Pixels more than 40 levels apart are counted in beyond, and none may be.
        const auto difference = differenceBetween (expected, actual, kMaxCoverageDifference);
        EXPECT_EQ (difference.beyond, 0) << c.name << ": " << difference;
        EXPECT_LT (difference.meanOverInk, kMaxMeanDifference) << c.name << ": " << difference;
        // Every shape must leave some ink, so the ink comparison below is not empty; the sub-pixel
        // square, for example, has 0.3 * 0.3 * 255, about 23 levels.
        ASSERT_GT (inkOf (expected), 0.0) << c.name;
        EXPECT_NEAR (inkOf (actual), inkOf (expected), std::max (kInkSlack, kInkTolerance * inkOf (expected))) << c.name;
    }
}

TEST (RoomPathRaster, RectanglesGetTheirExactArea)
{
    struct Case { const char* name; juce::Rectangle<float> box; };
    const Case cases[] = {
        { "whole pixels", { 10.0f, 8.0f, 30.0f, 20.0f } },
        { "sub-pixel edges", { 10.3f, 7.6f, 20.45f, 13.2f } },
        { "thinner than a pixel across", { 20.25f, 4.5f, 0.5f, 30.0f } },
        { "thinner than a pixel down", { 3.7f, 30.4f, 60.0f, 0.2f } },
        { "within one pixel", { 20.35f, 20.35f, 0.3f, 0.3f } },
        { "across the top left corner", { -3.4f, -2.2f, 10.1f, 9.9f } },
        { "across the bottom right corner", { 66.6f, 50.3f, 20.0f, 20.0f } },
    };

    tavrin::RoomPathRaster raster;

    for (const auto& c : cases)
    {
        juce::Path p;
        p.addRectangle (c.box);
        const auto image = rasterised (raster, p, {});

        for (int y = 0; y < kHeight; ++y)
        {
            for (int x = 0; x < kWidth; ++x)
            {
                // The exact coverage of pixel (x, y) is the area of the box inside its unit
                // square. For the box that lies within one pixel, pixel (20, 20) gets 0.09 * 255 =
                // 22.95, rounded to 23, and every other pixel gets an empty intersection, so 0.
                const auto covered = c.box.getIntersection ({ (float) x, (float) y, 1.0f, 1.0f });
                const auto exact = juce::roundToInt (covered.getWidth() * covered.getHeight() * 255.0f);
                // A half-covered column in the thin upright bar comes to 127.5 levels; the
                // one-level allowance absorbs the way that value rounds.
                ASSERT_NEAR (image.getPixelAt (x, y).getAlpha(), exact, kMaxRoundingDifference) << c.name << " at " << x << ", " << y;
            }
        }
    }
}

TEST (RoomPathRaster, ReportsAPathOutsideTheImage)
{
    tavrin::RoomPathRaster raster;
    const juce::Rectangle<int> image (0, 0, kWidth, kHeight);

    struct Case { const char* name; juce::Rectangle<float> box; bool visible; };
    const Case cases[] = {
        { "left of it", { -30.0f, 10.0f, 20.0f, 20.0f }, false },
        { "below it", { 10.0f, 60.0f, 20.0f, 20.0f }, false },
        { "touching its right edge from outside", { (float) kWidth, 10.0f, 5.0f, 5.0f }, false },
        { "overlapping its corner", { -5.0f, -5.0f, 6.0f, 6.0f }, true },
    };

    for (const auto& c : cases)
    {
        juce::Path p;
        p.addRectangle (c.box);
        EXPECT_EQ (raster.set (p, {}, image), c.visible) << c.name;
    }

    // An empty path covers nothing.
    EXPECT_FALSE (raster.set (juce::Path(), {}, image));

    // After a path that was not visible, the next one still fills whole.
    juce::Path ellipse;
    ellipse.addEllipse (8.0f, 8.0f, 40.0f, 30.0f);
    // The invisible and empty paths set just before must leave no state that changes this fill.
    const auto difference = differenceBetween (filledByJuce (ellipse, {}), rasterised (raster, ellipse, {}), kMaxCoverageDifference);
    EXPECT_EQ (difference.beyond, 0) << difference;
}

TEST (RoomPathRaster, RunsShareOneCoverage)
{
    // A run of pixels handed to the shade has one coverage and lies within one row of the area.
    tavrin::RoomPathRaster raster;
    juce::Image image (juce::Image::ARGB, kWidth, kHeight, true, juce::SoftwareImageType());
    const auto reference = filledByJuce (star ({ 36.0f, 28.0f }, 25.0f, 9.5f, 7), {});

    ASSERT_TRUE (raster.set (star ({ 36.0f, 28.0f }, 25.0f, 9.5f, 7), {}, image.getBounds()));
    // The area bounds the pixels the fill will visit; each run handed to the shade below must lie
    // inside it.
    const auto area = raster.getArea();
    const juce::Image::BitmapData data (image, juce::Image::BitmapData::readWrite);
    int runs = 0, longRuns = 0;

    raster.fill<juce::PixelARGB> (data, [&] (juce::PixelARGB* pixel, int count, int x, int y, int level)
    {
        ++runs;
        longRuns += count > 4 ? 1 : 0;
        EXPECT_TRUE (area.contains (juce::Rectangle<int> (x, y, count, 1))) << x << ", " << y << " + " << count;
        // The pointer must be the bitmap's own pixel at (x, y), so a shade can write straight
        // through it.
        EXPECT_EQ ((void*) pixel, (void*) data.getPixelPointer (x, y));
        // Level 0 runs are never handed over, and the level never exceeds a full 255.
        EXPECT_GE (level, 1);
        EXPECT_LE (level, 255);

        for (int i = 0; i < count; ++i)
            EXPECT_NEAR (reference.getPixelAt (x + i, y).getAlpha(), level, kMaxCoverageDifference) << x + i << ", " << y;
    });

    // More than ten runs longer than four pixels shows that the star's inside comes in spans
    // rather than pixel by pixel.
    EXPECT_GT (longRuns, 10) << "the inside of the star comes in runs, " << runs << " in all";
}

} // namespace
