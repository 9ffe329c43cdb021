// Gradient and solid fills blended (or, opaque, written) straight into a software target give
// the pixels that the Graphics gives, whatever the target's format, origin, clip, path, gradient
// and colour.

#include "theme/SoftwareTarget.h"

#include "support/RenderSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace
{
// makePath builds each of these shapes from fixed numbers and a fixed seed, so the two fill
// methods always receive the same geometry.
enum class Shape
{
    spectrumArea,   // a curve's area down to a baseline, as the Spectrum fills it
    roundedAndHole, // curves, and a hole cut by a sub-path the other way round
    thinSlivers     // shapes under a pixel high, all partial coverage
};

// The origin is set after the clip, so clip rectangles are given in target pixels and are not
// shifted by the origin.
struct GradientCase
{
    const char* label;
    juce::Image::PixelFormat format;
    int width, height;
    juce::Point<int> origin;
    std::vector<juce::Rectangle<int>> clip;   // empty: the whole target
    Shape shape;
    juce::ColourGradient gradient;
    juce::Colour colour {};   // not transparent: a solid fill in this colour instead of the gradient
};

juce::Path makePath (Shape shape)
{
    juce::Path p;

    if (shape == Shape::spectrumArea)
    {
        // With a fixed seed every call draws the same wobble. The 301 points run from x 10 to 240,
        // and y stays between 18 and 122 (70, plus or minus 40, plus or minus 12) before the path
        // closes down to the baseline at 150.
        std::mt19937 rng (5);
        std::uniform_real_distribution<float> wobble (-12.0f, 12.0f);
        p.startNewSubPath (10.0f, 150.0f);

        for (int i = 0; i <= 300; ++i)
        {
            const auto x = 10.0f + 230.0f * (float) i / 300.0f;
            p.lineTo (x, 70.0f + 40.0f * std::sin ((float) i * 0.05f) + wobble (rng));
        }

        p.lineTo (240.0f, 150.0f);
        p.closeSubPath();
    }
    else if (shape == Shape::roundedAndHole)
    {
        p.addRoundedRectangle (20.3f, 15.7f, 180.0f, 120.0f, 25.0f);
        p.addEllipse (60.5f, 40.25f, 70.0f, 50.0f);
        // Even-odd filling leaves the region that both sub-paths cover unfilled, so the ellipse
        // becomes a hole inside the rounded rectangle.
        p.setUsingNonZeroWinding (false);
    }
    else
    {
        // Heights grow from 0.2 to 0.96 pixel. Each rectangle steps 11.3 right and 6.1 down, so
        // the last one sits at 219.7, 135.9, still inside a 260 by 170 target.
        for (int i = 0; i < 20; ++i)
            p.addRectangle (5.0f + 11.3f * (float) i, 20.0f + 6.1f * (float) i, 9.7f, 0.2f + 0.04f * (float) i);
    }

    return p;
}

juce::Image background (const GradientCase& c)
{
    // Seed 29 gives identical noise on every call, so both fills start from the same pixels and
    // the test can rebuild the untouched image. RGB noise is opaque, while ARGB noise has random
    // alpha.
    return kelvra::test::noiseImage (c.format, c.width, c.height, 29);
}

juce::Image fill (const GradientCase& c, SoftwareTarget::Fill how)
{
    auto target = background (c);
    {
        juce::Graphics g (target);

        kelvra::test::clipTo (g, c.clip);

        g.setOrigin (c.origin);

        // A case that gives only a gradient leaves colour at its default, transparent black, which
        // selects the gradient branch.
        if (c.colour.isTransparent())
        {
            SoftwareTarget::fillPathWithGradient (g, makePath (c.shape), c.gradient, how);
        }
        else
        {
            g.setColour (c.colour);
            SoftwareTarget::fillPath (g, makePath (c.shape), how);
        }
    }
    return target;
}

class SoftwareTargetGradientCases : public ::testing::TestWithParam<GradientCase>
{
};

// Straight and Graphics results must match exactly, with no tolerance. The second check requires
// more than 50 pixels to change from the noise, so a fill that draws nothing in both modes cannot
// pass.
TEST_P (SoftwareTargetGradientCases, StraightFillMatchesTheGraphics)
{
    const auto& c = GetParam();
    const auto straight = fill (c, SoftwareTarget::Fill::fastest);
    const auto drawn = fill (c, SoftwareTarget::Fill::throughGraphics);
    const auto untouched = background (c);

    const auto differing = kelvra::test::differingPixels (straight, drawn);
    const auto changed = kelvra::test::differingPixels (drawn, untouched);

    EXPECT_EQ (differing, 0) << c.label;
    EXPECT_GT (changed, 50) << c.label << ": the fill should show";
}

const juce::Colour teal (0xff00d4aau);

juce::ColourGradient spectrumGradient()
{
    // Both points sit at x 0, so the gradient is vertical and fades from the stronger alpha at y
    // 16 to the fainter one at y 150.
    return { teal.withAlpha ((juce::uint8) 0x52), 0.0f, 16.0f, teal.withAlpha ((juce::uint8) 0x08), 0.0f, 150.0f, false };
}

juce::ColourGradient threeStops()
{
    // This gradient runs upward from y 150 to y 10 and starts with a partly transparent red. The
    // yellow stop at 0.4 lands at y 150 − 0.4 × 140 = 94.
    juce::ColourGradient g (juce::Colours::red.withAlpha (0.9f), 0.0f, 150.0f, juce::Colours::blue, 0.0f, 10.0f, false);
    g.addColour (0.4, juce::Colours::yellow.withAlpha (0.3f));
    return g;
}

// Negative origins push shapes past the left and top edges, and two-rectangle clips split the
// fill. Solid cases pass {} for the gradient, followed by the colour.
INSTANTIATE_TEST_SUITE_P (
    Fills, SoftwareTargetGradientCases,
    ::testing::Values (
        GradientCase { "RGB, the Spectrum's area", juce::Image::RGB, 260, 170, { 0, 0 }, {}, Shape::spectrumArea, spectrumGradient() },
        GradientCase { "ARGB, the Spectrum's area", juce::Image::ARGB, 260, 170, { 0, 0 }, {}, Shape::spectrumArea, spectrumGradient() },
        GradientCase { "RGB, at an origin, clipped to the plot", juce::Image::RGB, 280, 190, { 13, 7 }, { { 30, 20, 200, 130 } },
                       Shape::spectrumArea, spectrumGradient() },
        GradientCase { "RGB, clipped to two rectangles", juce::Image::RGB, 260, 170, { 0, 0 }, { { 0, 0, 77, 170 }, { 120, 40, 61, 90 } },
                       Shape::spectrumArea, threeStops() },
        GradientCase { "ARGB, curves and a hole, off the left and top", juce::Image::ARGB, 200, 130, { -9, -5 }, {},
                       Shape::roundedAndHole, threeStops() },
        GradientCase { "RGB, slivers under a pixel high", juce::Image::RGB, 260, 170, { 0, 0 }, {}, Shape::thinSlivers, threeStops() },
        GradientCase { "RGB, opaque gradient", juce::Image::RGB, 260, 170, { 2, 1 }, {}, Shape::roundedAndHole,
                       juce::ColourGradient (juce::Colours::white, 0.0f, 0.0f, juce::Colours::darkgreen, 0.0f, 170.0f, false) },
        GradientCase { "RGB, a diagonal gradient (the Graphics' own path)", juce::Image::RGB, 260, 170, { 0, 0 }, {},
                       Shape::spectrumArea, juce::ColourGradient (juce::Colours::white, 0.0f, 0.0f, teal, 200.0f, 170.0f, false) },
        GradientCase { "RGB, solid, the corridor's faint white", juce::Image::RGB, 260, 170, { 0, 0 }, {}, Shape::spectrumArea, {},
                       juce::Colours::white.withAlpha ((juce::uint8) 0x12) },
        GradientCase { "ARGB, solid, curves and a hole", juce::Image::ARGB, 200, 130, { 3, -4 }, {}, Shape::roundedAndHole, {},
                       juce::Colour (0x8cf59e0bu) },
        GradientCase { "RGB, solid, clipped, at an origin", juce::Image::RGB, 260, 170, { 7, 5 }, { { 10, 10, 90, 140 }, { 150, 0, 40, 170 } },
                       Shape::roundedAndHole, {}, juce::Colour (0x47ffffffu) },
        GradientCase { "RGB, solid grey (equal components), slivers", juce::Image::RGB, 260, 170, { 0, 0 }, {}, Shape::thinSlivers, {},
                       juce::Colour (0x80808080u) },
        GradientCase { "RGB, solid opaque", juce::Image::RGB, 260, 170, { 0, 0 }, {}, Shape::roundedAndHole, {},
                       juce::Colour (0xff123456u) },
        GradientCase { "ARGB, solid opaque", juce::Image::ARGB, 260, 170, { 1, 2 }, {}, Shape::spectrumArea, {},
                       juce::Colour (0xff654321u) }));

struct OpaqueRectCase
{
    const char* label;
    juce::Image::PixelFormat format;
    juce::Point<int> origin;
    std::vector<juce::Rectangle<int>> clip;   // empty: the whole target
    // The area is given in user coordinates, before the origin and scale apply.
    juce::Rectangle<int> area;
    float scale;
    juce::Colour colour;
};

// fillOpaque and the test's untouched image share this size, because differingPixels returns -1
// for images of different sizes.
constexpr int kOpaqueTargetWidth = 230, kOpaqueTargetHeight = 150;

// Seed 31 must match the untouched image in the test. The 9 by 3 rectangle drawn afterwards, under
// the same transform, makes the colour the fill leaves behind part of the comparison.
juce::Image fillOpaque (const OpaqueRectCase& c, SoftwareTarget::Fill how)
{
    auto target = kelvra::test::noiseImage (c.format, kOpaqueTargetWidth, kOpaqueTargetHeight, 31);
    {
        juce::Graphics g (target);
        kelvra::test::clipTo (g, c.clip);
        g.setOrigin (c.origin);
        g.addTransform (juce::AffineTransform::scale (c.scale));
        g.setColour (juce::Colours::red.withAlpha (0.5f));   // replaced by the fill's own colour
        SoftwareTarget::fillOpaqueRect (g, c.area, c.colour, how);

        // What is drawn next takes the colour the fill left, as after setColour.
        g.fillRect (c.area.getX(), c.area.getY(), 9, 3);
    }
    return target;
}

class SoftwareTargetOpaqueRectCases : public ::testing::TestWithParam<OpaqueRectCase>
{
};

// The straight and Graphics results must match exactly, and at least 21 pixels must differ from
// the noise.
TEST_P (SoftwareTargetOpaqueRectCases, WrittenRectangleMatchesTheGraphics)
{
    const auto& c = GetParam();
    const auto straight = fillOpaque (c, SoftwareTarget::Fill::fastest);
    const auto drawn = fillOpaque (c, SoftwareTarget::Fill::throughGraphics);
    const auto untouched = kelvra::test::noiseImage (c.format, kOpaqueTargetWidth, kOpaqueTargetHeight, 31);

    EXPECT_EQ (kelvra::test::differingPixels (straight, drawn), 0) << c.label;
    EXPECT_GT (kelvra::test::differingPixels (drawn, untouched), 20) << c.label << ": the fill should show";
}

INSTANTIATE_TEST_SUITE_P (
    Fills, SoftwareTargetOpaqueRectCases,
    ::testing::Values (
        OpaqueRectCase { "RGB, the chrome's content band", juce::Image::RGB, { 0, 0 }, {}, { 0, 40, 230, 80 }, 1.0f, juce::Colour (0xff0a0a0du) },
        OpaqueRectCase { "ARGB, the same", juce::Image::ARGB, { 0, 0 }, {}, { 0, 40, 230, 80 }, 1.0f, juce::Colour (0xff0a0a0du) },
        OpaqueRectCase { "RGB, one row", juce::Image::RGB, { 0, 0 }, {}, { 3, 17, 200, 1 }, 1.0f, juce::Colour (0xff1a1a1fu) },
        OpaqueRectCase { "RGB, at an origin, past every edge", juce::Image::RGB, { 11, -6 }, {}, { -30, -10, 400, 300 }, 1.0f,
                         juce::Colour (0xff123456u) },
        OpaqueRectCase { "ARGB, clipped to two rectangles, at an origin", juce::Image::ARGB, { 5, 3 },
                         { { 0, 0, 70, 150 }, { 100, 30, 61, 90 } }, { 10, 10, 180, 120 }, 1.0f, juce::Colour (0xff654321u) },
        OpaqueRectCase { "RGB, clipped, one pixel wide", juce::Image::RGB, { 0, 0 }, { { 20, 20, 100, 100 } }, { 50, 0, 1, 150 }, 1.0f,
                         juce::Colour (0xfffafafau) },
        OpaqueRectCase { "RGB, scaled twice (the Graphics' own path)", juce::Image::RGB, { 0, 0 }, {}, { 7, 9, 60, 40 }, 2.0f,
                         juce::Colour (0xff111114u) },
        OpaqueRectCase { "RGB, scaled by a fraction (the Graphics' own path)", juce::Image::RGB, { 1, 1 }, {}, { 7, 9, 160, 90 }, 0.75f,
                         juce::Colour (0xff0d0d10u) }));
} // namespace
