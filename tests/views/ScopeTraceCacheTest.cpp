// The Scope keeps each trace's coverage and its layer between paints: whatever happened before,
// a paint shows exactly what a new view shows over the same frames. And the trace coverage's
// vector paths give what its one-at-a-time paths give, bit for bit.

#include "support/RenderSupport.h"
#include "theme/TavrinLookAndFeel.h"
#include "views/ScopeView.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <vector>

namespace
{
using namespace kelvra::test;

// kWindow is one frame's length, so each show call publishes exactly one frame.
constexpr double kRate = 48000.0;
constexpr int kWindow = tavrin::WaveformFrame::kLength;

struct StereoWindow
{
    std::vector<float> left, right;
};

/** A view over its own engine, fed whole stereo windows, free-running. */
struct ScopeRig
{
    // The trigger is switched off and right capture on before the view is built, so every window
    // is taken as it comes and both channels are drawn.
    ScopeRig()
    {
        engine.prepare (kRate);
        engine.triggerEnabled = false;
        engine.captureRight = true;
        view = std::make_unique<ScopeView> (engine);
    }

    // Processing one whole window and then calling timerCallback stands in for the view's timer
    // taking the new frame.
    void show (const StereoWindow& w)
    {
        engine.process (w.left.data(), w.right.data(), kWindow);
        view->timerCallback();
    }

    tavrin::WaveformCapture engine;
    std::unique_ptr<ScopeView> view;
};

/** A noisy sine per channel, different for every seed. */
StereoWindow noisyWindow (unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> noise (-0.25f, 0.25f);
    StereoWindow w { std::vector<float> ((size_t) kWindow), std::vector<float> ((size_t) kWindow) };
    // The frequency repeats every 11 seeds (seed 1 gives 117 Hz, seed 11 gives 80 Hz), but the
    // noise still differs per seed.
    const auto hz = 80.0f + 37.0f * (float) (seed % 11);

    for (int i = 0; i < kWindow; ++i)
    {
        const auto phase = 2.0f * juce::MathConstants<float>::pi * hz * (float) i / (float) kRate;
        w.left[(size_t) i] = 0.6f * std::sin (phase) + noise (rng);
        // The right channel is quieter and 0.7 radians ahead, so the two traces stay apart.
        w.right[(size_t) i] = 0.5f * std::sin (phase + 0.7f) + noise (rng);
    }

    return w;
}

juce::Image paintScaled (ScopeView& view, int w, int h, float scale)
{
    // Bounds stay in logical pixels while the image is sized in physical ones: 500 by 260 at scale
    // 2 gives 1000 by 520.
    view.setBounds (0, 0, w, h);
    juce::Image image (juce::Image::ARGB, juce::roundToInt ((float) w * scale), juce::roundToInt ((float) h * scale), true,
                       juce::SoftwareImageType());
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale (scale));
    // The image starts transparent, so it is filled first to give the view a background to sit on.
    g.fillAll (themeBase);
    view.paintEntireComponent (g, true);
    return image;
}

struct Settings
{
    bool persistence = true;
    float timeScale = 1.0f;
    int width = 640, height = 300;
    float scale = 1.0f;
};

// Each step applies change first, then shows newFrames windows, then paints both views.
struct CacheStep
{
    const char* label;
    std::function<void (Settings&)> change;
    int newFrames;
};

TEST (ScopeTraceCache, EveryPaintShowsWhatANewViewShows)
{
    // By the end 17 frames have been shown. Each step changes one thing (persistence, zoom, size
    // or scale), with or without a new frame, so every such change is followed by a paint that
    // must still match.
    const std::vector<CacheStep> steps {
        { "first frame", [] (Settings&) {}, 1 },
        { "history filling", [] (Settings&) {}, 3 },
        { "repaint without a frame", [] (Settings&) {}, 0 },
        { "history full and rolling", [] (Settings&) {}, 7 },
        { "persistence off", [] (Settings& s) { s.persistence = false; }, 0 },
        { "a frame without persistence", [] (Settings&) {}, 1 },
        { "persistence on again", [] (Settings& s) { s.persistence = true; }, 0 },
        { "zoomed in", [] (Settings& s) { s.timeScale = 0.25f; }, 0 },
        { "zoomed, a new frame", [] (Settings&) {}, 1 },
        { "smaller view", [] (Settings& s) { s.width = 500; s.height = 260; }, 1 },
        { "display scale 2", [] (Settings& s) { s.scale = 2.0f; }, 0 },
        { "scale 2, new frames", [] (Settings&) {}, 2 },
        { "back to scale 1, full window", [] (Settings& s) { s.scale = 1.0f; s.timeScale = 1.0f; }, 1 },
    };

    ScopeRig live;
    // Every window shown to the live view is kept in order, so a fresh view can replay them.
    std::vector<StereoWindow> shown;
    Settings settings;
    // The seed is incremented per frame, so no two frames repeat.
    unsigned seed = 1;

    for (const auto& step : steps)
    {
        step.change (settings);

        for (int i = 0; i < step.newFrames; ++i)
        {
            shown.push_back (noisyWindow (seed++));
            live.show (shown.back());
        }

        live.view->persistence = settings.persistence;
        live.view->timeScale = settings.timeScale;
        const auto kept = paintScaled (*live.view, settings.width, settings.height, settings.scale);

        // A new view over a new engine replays the same windows with no earlier paints to reuse,
        // so it serves as the reference.
        ScopeRig fresh;
        for (const auto& w : shown)
            fresh.show (w);
        fresh.view->persistence = settings.persistence;
        fresh.view->timeScale = settings.timeScale;
        const auto reference = paintScaled (*fresh.view, settings.width, settings.height, settings.scale);

        // The kept and reference paints must agree on every pixel, not just nearly.
        EXPECT_EQ (differingPixels (kept, reference), 0) << step.label;

        // Painted again without a change, the kept layer is composited on its own; a layer
        // just drawn is composited block by block as it is drawn.
        const auto again = paintScaled (*live.view, settings.width, settings.height, settings.scale);
        EXPECT_EQ (differingPixels (again, kept), 0) << step.label << ", painted again";
    }
}

//==============================================================================
struct CoverageCase
{
    // n points are drawn over a layer of width by height. amplitude and noise are shares of the
    // height, and widthShare is the share of the width the line spans.
    const char* label;
    int n, width, height;
    float thickness;
    int slices;
    float amplitude, noise, widthShare;
};

class ScopeTraceCoverageCases : public ::testing::TestWithParam<CoverageCase>
{
};

TEST_P (ScopeTraceCoverageCases, VectorPathsMatchTheScalarOnes)
{
    const auto& c = GetParam();
    // The seed depends on n and slices, so each case gets its own noise, the same on every run.
    std::mt19937 rng ((unsigned) c.n * 31u + (unsigned) c.slices);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    std::vector<float> y ((size_t) c.n);

    for (int i = 0; i < c.n; ++i)
        y[(size_t) i] = (float) c.height * (0.5f + c.amplitude * std::sin (0.05f * (float) i) + c.noise * noise (rng));

    // 1.3 of 300 gives 390, past the right edge; 0.9989 of 321 gives about 320.65, short of the
    // last column's edge.
    const auto lineWidth = c.widthShare * (float) c.width;
    ScopeTraceCoverage fast, scalar;
    fast.compute (y.data(), c.n, lineWidth, c.thickness, c.slices, c.width, c.height);
    // The same input through the one-slice-at-a-time method is the reference for the default
    // method.
    scalar.compute (y.data(), c.n, lineWidth, c.thickness, c.slices, c.width, c.height,
                    ScopeTraceCoverage::Method::oneSliceAtATime);

    ASSERT_EQ (fast.getNumColumns(), scalar.getNumColumns()) << c.label;
    for (int x = 0; x < fast.getNumColumns(); ++x)
    {
        ASSERT_EQ (fast.getTop (x), scalar.getTop (x)) << c.label << ", column " << x;
        ASSERT_EQ (fast.getBottom (x), scalar.getBottom (x)) << c.label << ", column " << x;
        // Each column holds a list of runs. The run counts, and each run's top, end and level,
        // must match exactly.
        ASSERT_EQ (fast.columnEnd (x) - fast.columnBegin (x), scalar.columnEnd (x) - scalar.columnBegin (x)) << c.label << ", column " << x;

        for (auto *a = fast.columnBegin (x), *b = scalar.columnBegin (x); a != fast.columnEnd (x); ++a, ++b)
            ASSERT_TRUE (a->top == b->top && a->end == b->end && a->level == b->level) << c.label << ", column " << x;
    }

    // Two translucent colours blended into a block held column by column give the pixels that
    // blending them into the layer pixel by pixel gives.
    const auto first = juce::Colour (0xff00d4aau).withAlpha ((juce::uint8) 0x5a);
    const auto second = juce::Colour (0xff3a8f80u).withAlpha ((juce::uint8) 0xe1);
    juce::Image layer (juce::Image::ARGB, c.width, c.height, true, juce::SoftwareImageType());
    fast.blendInto (layer, first, nullptr);
    fast.blendInto (layer, second, nullptr);

    const juce::Image::BitmapData data (layer, juce::Image::BitmapData::readOnly);

    for (const auto how : { ScopeTraceCoverage::Blend::fastest, ScopeTraceCoverage::Blend::runByRun })
    {
        const auto* const method = how == ScopeTraceCoverage::Blend::fastest ? "fastest" : "run by run";
        // Blocks are column-major, with a column's rows together. Pixel x, y sits at x times
        // height plus y, so pixel 3, 7 in a 300-row block is at index 907.
        std::vector<juce::PixelARGB> block ((size_t) (c.width * c.height), juce::PixelARGB (0, 0, 0, 0));
        // The arguments are the block, first column, column count, first row and row count; here
        // the block is the whole layer from 0, 0.
        fast.blendIntoBlock (block.data(), 0, c.width, 0, c.height, first.getPixelARGB(), how);
        fast.blendIntoBlock (block.data(), 0, c.width, 0, c.height, second.getPixelARGB(), how);

        for (int yy = 0; yy < c.height; ++yy)
            for (int x = 0; x < c.width; ++x)
            {
                const auto* p = reinterpret_cast<const juce::PixelARGB*> (data.getPixelPointer (x, yy));
                ASSERT_EQ (p->getNativeARGB(), block[(size_t) (x * c.height + yy)].getNativeARGB())
                    << c.label << ", " << method << ", at " << x << ", " << yy;
            }

        // A band of columns over just the rows they touch, as the view composes its layer.
        constexpr int bandX = 5, bandColumns = 16;
        // top starts at the height and bottom at 0. If no column in the band touches a row, bottom
        // stays at or below top and the band is skipped.
        auto top = c.height, bottom = 0;

        for (int x = bandX; x < juce::jmin (fast.getNumColumns(), bandX + bandColumns); ++x)
        {
            // Touched rows may lie outside the layer, so each is clamped to 0 and to the height
            // first.
            top = juce::jmin (top, juce::jmax (0, fast.getTop (x)));
            bottom = juce::jmax (bottom, juce::jmin (c.height, fast.getBottom (x)));
        }

        if (bottom <= top)
            continue;

        const auto rows = bottom - top;
        std::vector<juce::PixelARGB> band ((size_t) (bandColumns * rows), juce::PixelARGB (0, 0, 0, 0));
        // The band starts at column 5 and the topmost touched row. Its index is the column within
        // the band times rows, plus the row within the band.
        fast.blendIntoBlock (band.data(), bandX, bandColumns, top, rows, first.getPixelARGB(), how);
        fast.blendIntoBlock (band.data(), bandX, bandColumns, top, rows, second.getPixelARGB(), how);

        for (int x = bandX; x < juce::jmin (c.width, bandX + bandColumns); ++x)
            for (int yy = top; yy < bottom; ++yy)
            {
                const auto* p = reinterpret_cast<const juce::PixelARGB*> (data.getPixelPointer (x, yy));
                ASSERT_EQ (p->getNativeARGB(), band[(size_t) ((x - bandX) * rows + yy - top)].getNativeARGB())
                    << c.label << ", " << method << ", band at " << x << ", " << yy;
            }
    }
}

// The cases span dense and zoomed windows, thin and thick lines, 1 to 8 slices a pixel, lines past
// the layer's edges or short of its width, and a line of two points.
INSTANTIATE_TEST_SUITE_P (
    Lines, ScopeTraceCoverageCases,
    ::testing::Values (CoverageCase { "dense noisy window", 2048, 640, 300, 1.5f, 2, 0.3f, 0.1f, 1.0f },
                       CoverageCase { "dense glow", 2048, 640, 300, 4.0f, 2, 0.3f, 0.1f, 1.0f },
                       CoverageCase { "zoomed, steep", 512, 640, 300, 1.5f, 4, 0.45f, 0.2f, 1.0f },
                       CoverageCase { "past the top and bottom", 700, 400, 200, 2.0f, 4, 0.8f, 0.1f, 1.0f },
                       CoverageCase { "wider than the layer", 300, 300, 160, 3.0f, 3, 0.2f, 0.05f, 1.3f },
                       CoverageCase { "a fraction of a pixel short", 900, 321, 180, 1.5f, 2, 0.3f, 0.0f, 0.9989f },
                       CoverageCase { "two points", 2, 120, 80, 2.5f, 8, 0.3f, 0.0f, 1.0f },
                       CoverageCase { "one slice a pixel", 1500, 500, 240, 1.0f, 1, 0.35f, 0.15f, 1.0f }));
} // namespace
