/*
 * Checks ScopeView's painting and its static helpers pixel by pixel. The fixture prepares a
 * WaveformCapture at 48 kHz and builds a view over it. Its show method publishes one window
 * free-running and calls timerCallback as the view's timer would, and draw renders the view over
 * the base colour. The fixture tests cover the shown part of the window, time labels, trigger
 * status, persistence, the right channel, display scale, an empty history and views too short for
 * a plot. A second group compares drawTrace with a stroked JUCE path and checks that it blends
 * over a layer and records its touched rows.
 */
#include "theme/TavrinLookAndFeel.h"
#include "support/RenderSupport.h"
#include "support/Signals.h"
#include "views/ScopeView.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
using namespace kelvra::test;

constexpr double kRate = 48000.0;
constexpr int kWindow = tavrin::WaveformFrame::kLength;

// Trace pixels: the left channel's teal at any of the alphas the view draws it with.
bool isTrace (juce::Colour c) { return c.getGreen() > 60 && c.getGreen() > c.getRed() + 40; }

class ScopeViewTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        engine.prepare (kRate);
        view = std::make_unique<ScopeView> (engine);
    }

    /** Publishes exactly this window: free-running, one frame per 2048 samples. Then lets the
        view take it, as its timer would. */
    void show (const std::vector<float>& window)
    {
        // The trigger is switched off just for this window, so it is published whatever the test
        // set; the test's setting is restored afterwards. The right channel is left out.
        const auto wasEnabled = engine.triggerEnabled.load();
        engine.triggerEnabled = false;
        engine.process (window.data(), nullptr, (int) window.size());
        engine.triggerEnabled = wasEnabled;
        view->timerCallback();
    }

    void showConstant (float value) { show (std::vector<float> ((size_t) kWindow, value)); }

    juce::Image draw (int w, int h) { return render (*view, w, h, themeBase); }

    tavrin::WaveformCapture engine;
    std::unique_ptr<ScopeView> view;
};

/** y of a sample value in a view of height h. */
float yOf (float value, float h)
{
    const auto top = std::min (h, 40.0f);
    const auto plotH = h - top;
    return top + plotH * 0.5f - value * plotH * 0.5f;
}

//==============================================================================
TEST_F (ScopeViewTest, TimeScaleShowsTheCentreOfTheWindow)
{
    constexpr int kW = 808, kH = 440;

    struct Case { float timeScale; int shown; };
    // shownSamples is 2048 times the scale: 0.05 gives 102, while 0.001 and 0 both give 8.
    const Case cases[] = { { 0.05f, 102 }, { 0.5f, 1024 }, { 1.0f, 2048 }, { 0.001f, 8 }, { 0.0f, 8 } };

    for (const auto& c : cases)
    {
        EXPECT_EQ (ScopeView::shownSamples (c.timeScale), c.shown) << c.timeScale;

        // Peaks at the first, middle and last shown sample; deep dips just outside them.
        const auto start = (kWindow - c.shown) / 2;
        std::vector<float> window ((size_t) kWindow, 0.0f);
        for (const auto i : { start, start + c.shown / 2, start + c.shown - 1 })
            window[(size_t) i] = 0.9f;
        if (start > 0)
            window[(size_t) (start - 1)] = window[(size_t) (start + c.shown)] = -0.9f;

        show (window);
        view->timeScale = c.timeScale;
        const auto image = draw (kW, kH);
        dumpImage (image, "scope-timescale-" + juce::String (c.shown));

        // The first shown sample is drawn at x 0 and the last at the full width, so the middle
        // sample lands at kW times shown/2 over shown minus 1. With 8 shown, sample 4 lands at
        // about 461.7.
        std::vector<float> peakXs { 0.0f, (float) kW * (float) (c.shown / 2) / (float) (c.shown - 1), (float) kW };
        // yOf(0.9, 440) is 60, so the peaks are looked for in rows 59 to 61.
        const auto peakRow = juce::roundToInt (yOf (0.9f, kH));

        for (const auto x : peakXs)
            EXPECT_GT (countPixels (image, { juce::roundToInt (x) - 3, peakRow - 1, 6, 3 }, isTrace), 0)
                << "shown " << c.shown << ": no peak at x " << x;

        // Nothing reaches the peaks' height between them, and nothing outside the window is drawn.
        const auto between = countPixels (image, { 12, peakRow - 1, juce::roundToInt (peakXs[1]) - 24, 3 }, isTrace)
                             + countPixels (image, { juce::roundToInt (peakXs[1]) + 12, peakRow - 1,
                                                     kW - 24 - juce::roundToInt (peakXs[1]), 3 }, isTrace);
        EXPECT_EQ (between, 0) << "shown " << c.shown;
        // The dips lie at row 420; any trace there means samples outside the shown part were
        // drawn.
        EXPECT_EQ (countPixels (image, { 0, juce::roundToInt (yOf (-0.9f, kH)) - 2, kW, 5 }, isTrace), 0)
            << "shown " << c.shown;
    }
}

TEST_F (ScopeViewTest, TimeLabelsGiveMillisecondsPerDivision)
{
    constexpr int kW = 800, kH = 400;

    struct Case { double rate; float timeScale; std::vector<const char*> labels; };
    // At 48 kHz the full 2048 samples last 42.67 ms, or 5.33 ms for each of eight divisions, so
    // division k reads k times 5.33 rounded to one place. 102 samples last 2.125 ms, 0.266 ms a
    // division. At 44.1 kHz a full-window division is 5.80 ms.
    const Case cases[] = {
        { 48000.0, 1.0f, { "5.3", "10.7", "16.0", "21.3", "26.7", "32.0", "37.3" } },
        { 48000.0, 0.05f, { "0.3", "0.5", "0.8", "1.1", "1.3", "1.6", "1.9" } },
        { 44100.0, 1.0f, { "5.8", "11.6", "17.4", "23.2", "29.0", "34.8", "40.6" } },
    };

    const auto font = TavrinLookAndFeel::getMonoFont (9.0f);

    for (const auto& c : cases)
    {
        // Preparing the same engine at a new rate, with no new view, is enough to change the
        // labels.
        engine.prepare (c.rate);
        view->timeScale = c.timeScale;
        const auto image = draw (kW, kH);

        for (int k = 1; k <= 7; ++k)
        {
            // Each label is centred on the k-th of eight divisions, in a 40 by 11 box along the
            // bottom edge.
            const juce::Rectangle<float> box ((float) kW * (float) k / 8.0f - 20.0f, kH - 12.0f, 40.0f, 11.0f);
            EXPECT_GT (textCoverage (image, font, c.labels[(size_t) k - 1], box, juce::Justification::centred, themeMuted, themeBase),
                       0.95f)
                << c.rate << " Hz, scale " << c.timeScale << ", division " << k;
        }

        EXPECT_GT (textCoverage (image, font, "ms", { kW - 32.0f, kH - 12.0f, 30.0f, 11.0f }, juce::Justification::centredRight,
                                 themeMuted, themeBase),
                   0.95f);
    }

    // The check tells neighbouring labels apart.
    engine.prepare (48000.0);
    view->timeScale = 1.0f;
    EXPECT_LT (textCoverage (draw (kW, kH), font, "5.4", { 80.0f, kH - 12.0f, 40.0f, 11.0f }, juce::Justification::centred,
                             themeMuted, themeBase),
               0.9f);
}

TEST_F (ScopeViewTest, TriggerStatusShowsTheThreeStates)
{
    constexpr int kW = 600, kH = 300;
    const juce::Rectangle<float> mainLine (kW - 200 + 6, 4, 188, 20), secondLine (kW - 200 + 6, 24, 188, 12);

    struct Case { bool enabled, triggered; const char* main; const char* detail; juce::Colour colour; };
    // With the trigger disabled, lastTriggered does not change the status. Only a locked trigger
    // draws in the accent.
    const Case cases[] = {
        { false, false, "FREE-RUN", "TRIGGER - OFF", themeMuted },
        { false, true, "FREE-RUN", "TRIGGER - OFF", themeMuted },
        { true, true, "LOCKED", "TRIGGER - RISING EDGE", themeAccent },
        { true, false, "NO TRIGGER", "TRIGGER - LEVEL NOT REACHED", themeMuted },
    };

    const auto big = TavrinLookAndFeel::getMonoFont (16.0f);
    const auto small = TavrinLookAndFeel::getMonoFont (9.5f);

    for (const auto& c : cases)
    {
        engine.triggerEnabled = c.enabled;
        // No frame is shown; the status is read straight from the engine's flags.
        engine.lastTriggered = c.triggered;
        EXPECT_EQ (view->getStatusText(), c.main);
        EXPECT_EQ (view->getStatusDetailText(), c.detail);

        const auto image = draw (kW, kH);
        dumpImage (image, juce::String ("scope-status-") + c.main);
        EXPECT_GT (textCoverage (image, big, c.main, mainLine, juce::Justification::centredRight, c.colour, themeBase), 0.95f)
            << c.main;
        EXPECT_GT (textCoverage (image, small, c.detail, secondLine, juce::Justification::centredRight, themeMuted, themeBase),
                   0.95f)
            << c.detail;

        for (const auto* other : { "FREE-RUN", "LOCKED", "NO TRIGGER" })
        {
            if (juce::String (other) != c.main)
            {
                // Every other status must cover under half, so a status drawn over another would
                // be caught.
                EXPECT_LT (textCoverage (image, big, other, mainLine, juce::Justification::centredRight, c.colour, themeBase),
                           0.5f)
                    << other << " drawn for " << c.main;
            }
        }
    }
}

TEST_F (ScopeViewTest, PersistenceFadesTheLastEightFrames)
{
    constexpr int kW = 800, kH = 440, kColumn = 150;
    // Frame j of ten lies at -0.85 + 0.2 j, from -0.85 up to 0.95. At height 440, frame 0 lies at
    // row 410.
    const auto levelOf = [] (int j) { return -0.85f + 0.2f * (float) j; };   // frame j of 10: rows clear of the grid
    const auto rowOf = [&] (int j) { return juce::roundToInt (yOf (levelOf (j), kH)); };
    const auto greenAbove = [&] (const juce::Image& image, int j)
    {
        // Green above the background in one column, at a frame's row, measures how much of that
        // frame shows.
        return (float) (image.getPixelAt (kColumn, rowOf (j)).getGreen() - themeBase.getGreen());
    };

    // One frame: persistence on draws it exactly as persistence off does (full alpha, glow).
    showConstant (levelOf (0));
    view->persistence = false;
    const auto single = draw (kW, kH);
    view->persistence = true;
    const auto singleWithPersistence = draw (kW, kH);

    auto differing = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            differing += single.getPixelAt (x, y) != singleWithPersistence.getPixelAt (x, y) ? 1 : 0;
    EXPECT_EQ (differing, 0);
    // At full alpha the frame shows more than 100 of green above the background.
    EXPECT_GT (greenAbove (single, 0), 100.0f);

    // Ten frames, the first two while persistence is off: the last eight are kept.
    view->persistence = false;
    // Frames 1 to 9 bring the total to ten. The history keeps the newest eight, frames 2 to 9,
    // even with persistence off.
    for (int j = 1; j < 10; ++j)
        showConstant (levelOf (j));
    EXPECT_EQ (view->getHistoryCount(), 8);

    const auto newestOnly = draw (kW, kH);
    view->persistence = true;
    const auto faded = draw (kW, kH);
    dumpImage (faded, "scope-persistence");

    for (int j = 0; j < 9; ++j)
        EXPECT_LT (greenAbove (newestOnly, j), 12.0f) << "frame " << j << " drawn without persistence";

    EXPECT_LT (greenAbove (faded, 0), 12.0f) << "the oldest of ten frames has left the history";
    EXPECT_LT (greenAbove (faded, 1), 12.0f);

    // Frames 2..8 carry alphas 0.15 .. 0.88 without glow: the same stroke, so brightness goes
    // with alpha. The newest (9) is drawn like the single frame.
    const auto reference = greenAbove (faded, 8);
    for (int j = 2; j < 9; ++j)
    {
        // Frame j's alpha runs from 0.15 at frame 2 to 0.879 at frame 8. Frame 5, at 0.514, should
        // show about 0.585 of frame 8's green.
        const auto alpha = 0.15f + 0.85f * (float) (j - 2) / 7.0f;
        EXPECT_NEAR (greenAbove (faded, j) / reference, alpha / (0.15f + 0.85f * 6.0f / 7.0f), 0.04f) << "frame " << j;
    }

    // The newest frame is drawn pixel for pixel as it is without persistence.
    EXPECT_EQ (faded.getPixelAt (kColumn, rowOf (9)), newestOnly.getPixelAt (kColumn, rowOf (9)));
}

TEST_F (ScopeViewTest, RightChannelIsDrawnBehindTheLeft)
{
    constexpr int kW = 800, kH = 440;
    engine.captureRight = true;
    engine.triggerEnabled = false;

    // Constant windows at +0.55 and -0.55 put the two traces in separate rows, so neither hides
    // the other.
    const std::vector<float> left ((size_t) kWindow, 0.55f), right ((size_t) kWindow, -0.55f);
    engine.process (left.data(), right.data(), kWindow);
    view->timerCallback();

    const auto image = draw (kW, kH);
    // Both traces are sampled at column 150 of 800. Each must show, and the left must be greener
    // than the right by more than 20.
    const auto deep = image.getPixelAt (kW * 3 / 16, juce::roundToInt (yOf (-0.55f, kH)));
    const auto teal = image.getPixelAt (kW * 3 / 16, juce::roundToInt (yOf (0.55f, kH)));
    EXPECT_TRUE (isTrace (deep));
    EXPECT_TRUE (isTrace (teal));
    EXPECT_GT (teal.getGreen(), deep.getGreen() + 20) << "left in the accent, right in the deeper accent";
}

TEST_F (ScopeViewTest, TracesFollowTheDisplayScale)
{
    constexpr int kW = 400, kH = 240, kColumn = 150;
    showConstant (0.3f);

    const auto drawScaled = [this] (float scale)
    {
        // As in the trace-cache tests, bounds are in logical pixels and the image in physical
        // ones, with a scale transform set before painting.
        view->setBounds (0, 0, kW, kH);
        juce::Image image (juce::Image::ARGB, juce::roundToInt (kW * scale), juce::roundToInt (kH * scale), true,
                           juce::SoftwareImageType());
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (scale));
        g.fillAll (themeBase);
        view->paintEntireComponent (g, true);
        return image;
    };

    // Ink of the trace (green above the background) near the row it should be on in one
    // column, and its centre row. The trigger line lies 30 rows lower.
    const auto traceInColumn = [] (const juce::Image& image, int x, float scale)
    {
        // yOf(0.3, 240) is 110, so at scale 2 the trace is expected near row 220. Rows within 10
        // logical rows either side are summed.
        const auto expected = scale * yOf (0.3f, kH);
        double ink = 0.0, weightedRow = 0.0;
        for (int y = juce::roundToInt (expected - 10.0f * scale); y < juce::roundToInt (expected + 10.0f * scale); ++y)
        {
            const auto c = image.getPixelAt (x, y);
            if (isTrace (c))
            {
                const auto g = (double) (c.getGreen() - themeBase.getGreen());
                ink += g;
                // Each row is weighted at its centre, y + 0.5, so the centre comes out in the same
                // units as yOf.
                weightedRow += g * ((double) y + 0.5);
            }
        }
        return std::make_pair (ink, ink > 0.0 ? weightedRow / ink : -1.0);
    };

    // Persistence and the redrawn traces reuse one layer: a second paint draws the same.
    const auto once = drawScaled (1.0f);
    const auto again = drawScaled (1.0f);
    for (int y = 0; y < kH; ++y)
        ASSERT_EQ (once.getPixelAt (kColumn, y), again.getPixelAt (kColumn, y)) << y;

    const auto [ink1, centre1] = traceInColumn (once, kColumn, 1.0f);
    const auto doubled = drawScaled (2.0f);
    dumpImage (doubled, "scope-scale-2");
    const auto [ink2, centre2] = traceInColumn (doubled, 2 * kColumn, 2.0f);

    EXPECT_NEAR (centre1, yOf (0.3f, kH), 0.6);
    EXPECT_NEAR (centre2, 2.0 * yOf (0.3f, kH), 0.6) << "the trace sits where the scaled view has it";
    // Twice the thickness in physical pixels puts twice the ink in a column, within 0.25.
    EXPECT_NEAR (ink2 / ink1, 2.0, 0.25) << "strokes twice as thick in physical pixels";

    // The 1.5-pixel line centred on a pixel edge covers no row whole at 1x; drawn in physical
    // pixels at 2x (not scaled up from 1x) its 3 pixels cover two rows whole.
    const auto solidRows = [] (const juce::Image& image, int x)
    {
        return countPixels (image, { x, 0, 1, image.getHeight() }, [] (juce::Colour c) { return c == themeAccent; });
    };
    // At 1x the 1.5-pixel line centred on row edge 110 covers 109.25 to 110.75, no row whole. At
    // 2x it covers 218.5 to 221.5, so rows 219 and 220 are whole.
    EXPECT_EQ (solidRows (once, kColumn), 0);
    EXPECT_EQ (solidRows (doubled, 2 * kColumn), 2);

    // Back at 1x the layer is rebuilt at the view's size.
    const auto back = drawScaled (1.0f);
    // After a 2x paint in between, the pixel on the trace's row matches the first 1x paint.
    EXPECT_EQ (back.getPixelAt (kColumn, juce::roundToInt (yOf (0.3f, kH))), once.getPixelAt (kColumn, juce::roundToInt (yOf (0.3f, kH))));
}

TEST_F (ScopeViewTest, EmptyHistoryStillDrawsTheFrame)
{
    constexpr int kW = 600, kH = 300;
    // No frame has been shown, so the history is empty. A level of +1 puts the trigger line at the
    // plot's top.
    engine.triggerLevel = 1.0f;
    const auto image = draw (kW, kH);
    dumpImage (image, "scope-waiting");

    EXPECT_GT (textCoverage (image, TavrinLookAndFeel::getUIFont (14.0f), "Waiting for signal...",
                             { 0.0f, 40.0f, (float) kW, kH - 40.0f }, juce::Justification::centred, themeMuted, themeBase),
               0.9f) << "crossed by the centre line";
    EXPECT_GT (textCoverage (image, TavrinLookAndFeel::getMonoFont (16.0f), "NO TRIGGER", { kW - 194.0f, 4, 188, 20 },
                             juce::Justification::centredRight, themeMuted, themeBase),
               0.95f);

    // The trigger level at +1 lies on the top reference line, dashed: 3 on, 3 off.
    const auto dashRow = juce::roundToInt (yOf (1.0f, kH) - 0.5f);
    // Dashes of 3 on and 3 off cover about half of the 540 pixels from x 60. A solid line or a
    // missing one falls outside the bounds of a third and two thirds.
    const auto dashes = countPixels (image, { 60, dashRow, kW - 60, 1 }, [] (juce::Colour c) { return c.getGreen() > c.getRed() + 30; });
    EXPECT_GT (dashes, (kW - 60) / 3);
    EXPECT_LT (dashes, (kW - 60) * 2 / 3);

    // Every amplitude label stays readable next to "TRIG", wherever the level is.
    for (const auto level : { 1.0f, 0.0f, -0.5f, -1.0f })
    {
        engine.triggerLevel = level;
        const auto labelled = draw (kW, kH);

        for (const auto v : { -1.0f, -0.5f, 0.0f, 0.5f, 1.0f })
            EXPECT_GT (textCoverage (labelled, TavrinLookAndFeel::getMonoFont (9.0f), juce::String (v, 1),
                                     { 2.0f, yOf (v, kH) - 12.0f, 40.0f, 11.0f }, juce::Justification::centredLeft,
                                     themeMuted, themeBase),
                       0.9f)
                << "label " << v << ", level " << level;

        EXPECT_GT (textCoverage (labelled, TavrinLookAndFeel::getMonoFont (9.0f), "TRIG",
                                 { 34.0f, yOf (level, kH) - 14.0f, 40.0f, 11.0f }, juce::Justification::centredLeft,
                                 themeAccentDeep, themeBase),
                   0.9f)
            << "level " << level;
    }

    // Rows 50 to 279 hold no trace pixels.
    EXPECT_EQ (countPixels (image, { 0, 50, kW, kH - 70 }, isTrace), 0) << "no trace";
}

TEST_F (ScopeViewTest, ViewWithoutAPlotShowsOnlyTheStatus)
{
    constexpr int kW = 400;
    showConstant (0.5f);
    engine.triggerEnabled = false;

    // The view keeps min(h, 40) rows for the status, so heights 40 and 24 leave no plot and 41
    // leaves one row.
    for (const auto h : { 40, 24, 41 })
    {
        const auto image = draw (kW, h);
        dumpImage (image, "scope-height-" + juce::String (h));
        // This counts pixels left of the status area that differ from the background. The status
        // box shrinks with the height, to 16 rows at h 24.
        const auto elsewhere = countPixels (image, { 0, 0, kW - 200, h }, [] (juce::Colour c) { return c != themeBase; });

        EXPECT_GT (textCoverage (image, TavrinLookAndFeel::getMonoFont (16.0f), "FREE-RUN",
                                 { kW - 194.0f, 4.0f, 188.0f, std::min (std::max (h - 8.0f, 0.0f), 20.0f) },
                                 juce::Justification::centredRight, themeMuted, themeBase),
                   0.95f)
            << h;

        if (h <= 40)
        {
            EXPECT_EQ (elsewhere, 0) << "height " << h;
        }
        else
        {
            EXPECT_GT (elsewhere, 0) << "a one-pixel plot is drawn";
        }
    }
}

} // namespace

namespace
{
/** A line through points, drawn once as a stroke and once slice by slice into a layer. */
struct TwoRenderings
{
    // stroked holds JUCE's path stroke and drawn holds drawTrace's output, both white on
    // transparent and the same size.
    juce::Image stroked, drawn;

    TwoRenderings (const std::vector<float>& y, int width, int height, float thickness, int slicesPerPixel)
        : stroked (juce::Image::ARGB, width, height, true, juce::SoftwareImageType()),
          drawn (juce::Image::ARGB, width, height, true, juce::SoftwareImageType())
    {
        const auto n = (int) y.size();
        juce::Path path;
        // Point i lies at width times i over n minus 1, so the first point is at x 0 and the last
        // at the full width that drawTrace is given.
        path.startNewSubPath (0.0f, y[0]);
        for (int i = 1; i < n; ++i)
            path.lineTo ((float) width * (float) i / (float) (n - 1), y[(size_t) i]);

        {
            juce::Graphics g (stroked);
            g.setColour (juce::Colours::white);
            g.strokePath (path, juce::PathStrokeType (thickness, juce::PathStrokeType::curved));
        }

        ScopeView::drawTrace (drawn, y.data(), n, (float) width, thickness, juce::Colours::white, slicesPerPixel);
    }

    /** Of the pixels one rendering covers at least half, the share the other covers at all. */
    static float agreement (const juce::Image& a, const juce::Image& b)
    {
        // The measure is not symmetric. The test calls it both ways, so neither rendering may
        // leave out the other's solid pixels.
        int solid = 0, matched = 0;
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                if (a.getPixelAt (x, y).getAlpha() >= 128)
                {
                    ++solid;
                    matched += b.getPixelAt (x, y).getAlpha() > 0 ? 1 : 0;
                }
        // An image with no solid pixels scores 0, so an empty rendering fails.
        return solid == 0 ? 0.0f : (float) matched / (float) solid;
    }

    static double ink (const juce::Image& image)
    {
        double sum = 0.0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                sum += image.getPixelAt (x, y).getAlpha();
        return sum;
    }

    /** The mean difference of alpha over the pixels either rendering touches, 0..255. */
    static double meanDifference (const juce::Image& a, const juce::Image& b)
    {
        double sum = 0.0;
        int touched = 0;
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
            {
                const auto p = a.getPixelAt (x, y).getAlpha(), q = b.getPixelAt (x, y).getAlpha();
                if (p > 0 || q > 0)
                {
                    ++touched;
                    sum += std::abs (p - q);
                }
            }
        // Averaging only over touched pixels keeps the large empty area from diluting the
        // difference.
        return touched == 0 ? 0.0 : sum / touched;
    }
};

TEST (ScopeTrace, CoversWhatTheStrokeCovers)
{
    constexpr int kW = 1080, kH = 400;
    // All cases share 2048 samples of noise from seed 17; cases with fewer points use its start.
    const auto noise = whiteNoise (2048, 17, 1.0f);

    // The view uses 2 slices a pixel up to two pixels a point, 4 beyond. The mean difference
    // (of 255, over the pixels either touches) is what the slices' steps leave on steep sides.
    struct Case { const char* name; int points; float noiseAmount; float thickness; int slices; double maxMeanDifference; };
    const Case cases[] = {
        { "tone with noise, 2048 points", 2048, 0.2f, 1.5f, 2, 20.0 },
        { "tone with noise, glow", 2048, 0.2f, 4.0f, 2, 8.0 },
        { "clean tone", 2048, 0.0f, 1.5f, 2, 8.0 },
        { "noise, two pixels a point", 541, 1.0f, 1.5f, 2, 30.0 },
        { "loud noise", 2048, 1.0f, 1.5f, 2, 22.0 },
        { "noise, quarter window", 512, 0.2f, 1.5f, 4, 10.0 },
        { "noise, quarter window, glow", 512, 0.2f, 4.0f, 4, 6.0 },
        { "loud noise, ten pixels a point", 102, 1.0f, 1.5f, 4, 10.0 },
        { "clean tone, ten pixels a point", 102, 0.0f, 1.5f, 4, 10.0 },
    };

    for (const auto& c : cases)
    {
        std::vector<float> y ((size_t) c.points);
        for (int i = 0; i < c.points; ++i)
            y[(size_t) i] = 200.0f - 150.0f * (0.6f * std::sin ((float) i * 20.0f / (float) c.points) + c.noiseAmount * 0.4f * noise[(size_t) i]);

        const TwoRenderings r (y, kW, kH, c.thickness, c.slices);
        dumpImage (r.stroked, juce::String ("trace-stroked-") + c.name);
        dumpImage (r.drawn, juce::String ("trace-drawn-") + c.name);
        const auto strokeInk = TwoRenderings::ink (r.stroked), drawnInk = TwoRenderings::ink (r.drawn);

        EXPECT_GT (TwoRenderings::agreement (r.stroked, r.drawn), 0.99f) << c.name;
        EXPECT_GT (TwoRenderings::agreement (r.drawn, r.stroked), 0.99f) << c.name;
        // Total ink must match within 3 percent: the drawn trace is neither heavier nor lighter
        // than the stroke overall.
        EXPECT_NEAR (drawnInk / strokeInk, 1.0, 0.03) << c.name;
        EXPECT_LT (TwoRenderings::meanDifference (r.stroked, r.drawn), c.maxMeanDifference) << c.name;
    }
}

TEST (ScopeTrace, BlendsOverWhatTheLayerHolds)
{
    // A flat line at a whole row drawn twice at half alpha: coverage 1 blends like a fill.
    juce::Image layer (juce::Image::ARGB, 40, 20, true, juce::SoftwareImageType());
    // Eight points all lie at row 10, and thickness 2 covers rows 9 and 10 whole, like the
    // reference rectangle.
    const std::vector<float> y (8, 10.0f);
    const auto colour = juce::Colours::white.withAlpha ((juce::uint8) 0x80);

    ScopeView::TouchedRows touched;
    touched.reset (layer.getWidth());
    ScopeView::drawTrace (layer, y.data(), (int) y.size(), 40.0f, 2.0f, colour, 2, &touched);

    juce::Image reference (juce::Image::ARGB, 40, 20, true, juce::SoftwareImageType());
    {
        juce::Graphics g (reference);
        g.setColour (colour);
        g.fillRect (0, 9, 40, 2);
    }

    // Only columns 2 to 37 are checked, away from the line's ends. Rows 8 to 11 include one clear
    // row on each side.
    for (int x = 2; x < 38; ++x)
        for (int row = 8; row < 12; ++row)
            EXPECT_EQ (layer.getPixelAt (x, row).getARGB(), reference.getPixelAt (x, row).getARGB()) << x << ", " << row;

    // bottom is exclusive, so 9 to 11 means exactly the two covered rows.
    EXPECT_EQ (touched.top[20], 9);
    EXPECT_EQ (touched.bottom[20], 11);

    // Drawn again on the same layer, the second half-alpha pass blends over the first, as a second
    // fill of the reference does. Alpha goes from about half to about three quarters.
    ScopeView::drawTrace (layer, y.data(), (int) y.size(), 40.0f, 2.0f, colour, 2, &touched);
    {
        juce::Graphics g (reference);
        g.setColour (colour);
        g.fillRect (0, 9, 40, 2);
    }
    EXPECT_EQ (layer.getPixelAt (20, 10).getARGB(), reference.getPixelAt (20, 10).getARGB());
    // Row 5 lies away from the line and stays transparent.
    EXPECT_EQ (layer.getPixelAt (20, 5).getAlpha(), 0);
}
} // namespace
