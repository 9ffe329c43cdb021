// The Scope's trace layer drawn straight into a software target's pixels gives the pixels that
// drawing it with drawImage gives, whatever the target's format, origin and clip.

#include "views/ScopeView.h"

#include "support/RenderSupport.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace
{
// The layer is 203 by 97. The 240 by 120 targets at origin 0, 0 hold all of it; the 150 by 60
// target and the negative origin push parts of it past the edges.
constexpr int kLayerW = 203, kLayerH = 97;

struct CompositeCase
{
    const char* label;
    juce::Image::PixelFormat format;
    int targetW, targetH;
    juce::Point<int> origin;
    std::vector<juce::Rectangle<int>> clip;   // empty: the whole target
};

/** A layer as traces leave it: premultiplied pixels, transparent outside each column's touched
    rows and often inside them, some opaque, the rest partly covered. */
juce::Image layerWithTraces (ScopeView::TouchedRows& touched)
{
    // A fixed seed gives the same layer on every run, so a failing case can be repeated.
    std::mt19937 rng (11);
    juce::Image layer (juce::Image::ARGB, kLayerW, kLayerH, true, juce::SoftwareImageType());
    touched.reset (kLayerW);

    for (int x = 0; x < kLayerW; ++x)
    {
        // Columns 5, 42, 79, 116, 153 and 190 get no rows and keep whatever reset gave them.
        if (x % 37 == 5)
            continue;   // a column no trace reached

        // top runs from -3 to 44, so some columns start above the layer. touched keeps that raw
        // value, while the pixel loop below clamps it to row 0.
        const auto top = (int) (rng() % (kLayerH / 2)) - 3;
        // bottom lies 1 to 54 rows below top, up to 98, past the last row. Every drawn column
        // spans at least one row, and some run off the bottom.
        const auto bottom = top + 1 + (int) (rng() % (kLayerH / 2 + 6));
        touched.top[(size_t) x] = top;
        touched.bottom[(size_t) x] = bottom;

        for (int y = juce::jmax (0, top); y < juce::jmin (kLayerH, bottom); ++y)
        {
            // About a quarter of the touched pixels stay transparent, a quarter are opaque and
            // half get a random alpha.
            const auto kind = rng() % 4;

            if (kind == 0)
                continue;

            const auto alpha = kind == 1 ? (juce::uint8) 255 : (juce::uint8) (rng() % 256);
            const auto colour = juce::Colour ((juce::uint8) (rng() % 256), (juce::uint8) (rng() % 256), (juce::uint8) (rng() % 256), alpha);
            layer.setPixelAt (x, y, colour);
        }
    }

    return layer;
}

juce::Image background (const CompositeCase& c)
{
    // Each call uses the same seed, so the two composites and the untouched copy start from
    // identical pixels.
    return kelvra::test::noiseImage (c.format, c.targetW, c.targetH, 23);
}

juce::Image composite (const CompositeCase& c, const juce::Image& layer, const ScopeView::TouchedRows& touched,
                       ScopeView::Composite how)
{
    auto target = background (c);
    {
        juce::Graphics g (target);

        // The clip is set before the origin, so its rectangles are in target coordinates.
        kelvra::test::clipTo (g, c.clip);

        g.setOrigin (c.origin);
        // Opacity is 1 in both calls; only the Composite method differs.
        ScopeView::compositeTraceLayer (g, layer, touched, 1.0f, how);
    }
    return target;
}

class ScopeCompositeCases : public ::testing::TestWithParam<CompositeCase>
{
};

TEST_P (ScopeCompositeCases, StraightIntoTheTargetMatchesDrawImage)
{
    const auto& c = GetParam();
    ScopeView::TouchedRows touched;
    const auto layer = layerWithTraces (touched);

    const auto straight = composite (c, layer, touched, ScopeView::Composite::fastest);
    const auto drawn = composite (c, layer, touched, ScopeView::Composite::throughDrawImage);
    const auto untouched = background (c);

    const auto differing = kelvra::test::differingPixels (straight, drawn);
    // Without this check, a layer clipped or shifted wholly away would leave both composites equal
    // to the background, and the test would pass trivially.
    const auto changed = kelvra::test::differingPixels (drawn, untouched);

    EXPECT_EQ (differing, 0) << c.label;
    EXPECT_GT (changed, 100) << c.label << ": the layer should show";
}

// The cases cover both target formats, positive and negative origins, layers cut by the target's
// edges, clips of several rectangles and a target six pixels wide.
INSTANTIATE_TEST_SUITE_P (
    Targets, ScopeCompositeCases,
    ::testing::Values (
        CompositeCase { "RGB target, whole", juce::Image::RGB, 240, 120, { 0, 0 }, {} },
        CompositeCase { "ARGB target, whole", juce::Image::ARGB, 240, 120, { 0, 0 }, {} },
        CompositeCase { "RGB target, view at an origin", juce::Image::RGB, 260, 140, { 17, 9 }, {} },
        CompositeCase { "RGB target, layer past the right and bottom edges", juce::Image::RGB, 150, 60, { 5, 3 }, {} },
        CompositeCase { "ARGB target, layer past the left and top edges", juce::Image::ARGB, 240, 120, { -13, -7 }, {} },
        CompositeCase { "RGB target, clipped to two rectangles", juce::Image::RGB, 240, 120, { 4, 2 },
                        { { 0, 0, 61, 120 }, { 90, 30, 77, 50 } } },
        CompositeCase { "ARGB target, clipped to odd columns", juce::Image::ARGB, 240, 120, { 0, 0 },
                        { { 3, 0, 1, 120 }, { 7, 10, 5, 90 }, { 150, 0, 3, 120 } } },
        CompositeCase { "RGB target, six pixels wide", juce::Image::RGB, 6, 120, { 0, 0 }, {} }));
} // namespace
