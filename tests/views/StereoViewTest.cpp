/*
 * Tests the stereo view, which draws a Lissajous capture, a stereo analyzer and a mid/side
 * processor into a main area and a side panel. The fixture's feed() pushes both channels through
 * all three engines in 1024-sample blocks and ticks the view after each block. draw() then
 * renders, and tests find the correlation fill, mid/side bars, width rows and Lissajous dots by
 * colour. Mode 0 shows the Lissajous and mode 1 the bars. midShare, formatPeak and sidePanelWidth
 * are static and are checked without a view.
 */
#include "theme/TavrinLookAndFeel.h"
#include "support/Signals.h"
#include "support/RenderSupport.h"
#include "views/StereoView.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
using namespace kelvra::test;

constexpr double kRate = 48000.0;

// A 1000 x 400 view: side panel 250 px from x 750; main area content (8, 8, 734, 384).
constexpr int kW = 1000, kH = 400;
// The main area is inset 8 px on each side: 750 - 16 = 734 and 400 - 16 = 384.
constexpr float kMainW = 750.0f, kIw = 734.0f, kIh = 384.0f;
// The panel content starts 16 px into the 250 px panel, at 766, and is 218 px wide.
constexpr float kPx = kMainW + 16.0f, kPw = 250.0f - 32.0f;
constexpr float kMeterY = 16.0f + 14.0f + 4.0f + 34.0f + 6.0f;   // 74
constexpr float kRowsY = kMeterY + 8.0f + 4.0f + 12.0f + 20.0f + 14.0f + 6.0f;   // 138

// Colours are told apart by channel dominance, with green over blue for isAccent and blue over
// green with low red for isCyan.
bool isAccent (juce::Colour c) { return c.getGreen() > 60 && c.getGreen() > c.getBlue() + 15; }
bool isCyan (juce::Colour c) { return c.getBlue() > 60 && c.getBlue() > c.getGreen() + 10 && c.getRed() < 60; }

class StereoViewTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        lissajous.prepare();
        analyzer.prepare();
        midSide.prepare (kRate);
        view = std::make_unique<StereoView> (lissajous, analyzer, midSide);
    }

    /** Runs both channels through the three engines in blocks of 1024, letting the view take
        the newest records after each block as its timer would. */
    void feed (const std::vector<float>& left, const std::vector<float>& right)
    {
        for (size_t start = 0; start < left.size(); start += 1024)
        {
            // The last block takes whatever remains, so a length that is not a multiple of 1024 is
            // still fed completely.
            const auto n = (int) std::min<size_t> (1024, left.size() - start);
            lissajous.process (left.data() + start, right.data() + start, n);
            analyzer.process (left.data() + start, right.data() + start, n);
            midSide.process (left.data() + start, right.data() + start, n);
            view->timerCallback();
        }
    }

    juce::Image draw (int w = kW, int h = kH) { return render (*view, w, h, themeBase); }

    tavrin::LissajousCapture lissajous;
    tavrin::StereoAnalyzer analyzer;
    tavrin::MidSideProcessor midSide;
    std::unique_ptr<StereoView> view;

    // 16384 samples make 16 full blocks.
    const std::vector<float> noise = whiteNoise (16384, 11, 0.5f);
    const std::vector<float> silence = std::vector<float> (16384, 0.0f);
};

// Negating one channel turns a mono pair into an out-of-phase pair.
std::vector<float> negated (std::vector<float> v)
{
    for (auto& x : v)
        x = -x;
    return v;
}

// Rectified samples are all non-negative, so the Lissajous dots stay on one side of the centre.
std::vector<float> rectified (std::vector<float> v)
{
    for (auto& x : v)
        x = std::abs (x);
    return v;
}

//==============================================================================
TEST (StereoViewFormat, BandValueMapping)
{
    struct Case { float db, mid; };
    // These fit 0.5 + dB / 48 clamped to 0.05..0.95. For example, 12 dB gives 0.75, and the clamp
    // is reached at ±21.6 dB.
    const Case cases[] = { { 80.0f, 0.95f }, { 24.0f, 0.95f }, { 12.0f, 0.75f }, { 0.0f, 0.5f },   { -12.0f, 0.25f },
                           { -24.0f, 0.05f }, { -24.01f, 0.05f }, { -80.0f, 0.05f }, { 21.6f, 0.95f }, { -21.6f, 0.05f } };

    for (const auto& c : cases)
        EXPECT_NEAR (StereoView::midShare (c.db), c.mid, 1.0e-6f) << c.db << " dB";
}

TEST (StereoViewFormat, PeakReadout)
{
    struct Case { float db; const char* text; };
    // One decimal, a plus sign above zero, and no sign for 0: -0.26 shows as -0.3.
    const Case cases[] = { { 0.0f, "0.0" },   { 1.26f, "+1.3" },  { 0.39f, "+0.4" },    { -3.2f, "-3.2" },
                           { -80.0f, "-80.0" }, { -70.0f, "-70.0" }, { 12.04f, "+12.0" }, { -0.26f, "-0.3" } };

    for (const auto& c : cases)
        EXPECT_EQ (StereoView::formatPeak (c.db), c.text) << c.db;
}

TEST (StereoViewFormat, SidePanelIsAThirdOfTheWidthUpTo250)
{
    struct Case { float width, panel; };
    // These fit 0.35 of the width capped at 250: 400 gives 140, and 715 gives 250.25, which is
    // capped to 250.
    const Case cases[] = { { 400.0f, 140.0f }, { 700.0f, 245.0f }, { 714.0f, 249.9f }, { 715.0f, 250.0f },
                           { 1080.0f, 250.0f }, { 20.0f, 7.0f }, { 0.0f, 0.0f } };

    for (const auto& c : cases)
        EXPECT_NEAR (StereoView::sidePanelWidth (c.width), c.panel, 1.0e-3f) << c.width;
}

//==============================================================================
TEST_F (StereoViewTest, SidePanelStartsWhereTheWidthRuleSays)
{
    feed (noise, noise);

    struct Case { int width, panelLeft; };
    // panelLeft is width minus panel width. For example, 700 - 245 = 455 and 200 - 70 = 130.
    const Case cases[] = { { 400, 260 }, { 700, 455 }, { 720, 470 }, { 1080, 830 }, { 200, 130 } };

    for (const auto& c : cases)
    {
        const auto image = draw (c.width, kH);
        // Its left edge is stroked in its own colour, half a pixel either side of the edge.
        EXPECT_EQ (image.getPixelAt (c.panelLeft - 2, kH - 4), themeBase) << c.width;
        // The stroke on the edge pixel blends, so only a near match is required.
        EXPECT_TRUE (nearColour (image.getPixelAt (c.panelLeft, kH - 4), themePopup, 2)) << c.width;
        EXPECT_EQ (image.getPixelAt (c.panelLeft + 1, kH - 4), themePopup) << c.width;
        EXPECT_EQ (image.getPixelAt (c.width - 1, kH - 4), themePopup) << c.width;
    }
}

TEST_F (StereoViewTest, BarsAndWidthRowsFollowTheMidSideBalance)
{
    view->mode = 1;

    // Slots: s = (734 - 8 - 96) / 7 = 90, bars b = 43 wide and bh = 366 high, slot i at 12 + 106 i.
    constexpr float s = 90.0f, b = 43.0f, bh = 366.0f;
    // The width track is the panel width minus the 52 px name column, the 34 px value column and
    // an 8 px gap, which is 124 px, starting at 822.
    constexpr float bw = kPw - 52.0f - 34.0f - 8.0f, bx = kPx + 52.0f + 4.0f;

    struct Case { const char* name; std::vector<float> left, right; float mid; };
    const Case cases[] = {
        { "mono", noise, noise, 0.95f },                      // side silent: +80 dB in every band
        { "left only", noise, silence, 0.5f },               // mid and side identical: 0 dB
        { "out of phase", noise, negated (noise), 0.05f },   // mid silent: -80 dB
    };

    for (const auto& c : cases)
    {
        SetUp();
        view->mode = 1;
        feed (c.left, c.right);
        // Without the mid/side display the pixel checks below would be meaningless, so the case
        // stops here.
        ASSERT_TRUE (view->showsMidSide()) << c.name;

        const auto image = draw();
        dumpImage (image, juce::String ("stereo-bars-") + c.name);

        // Bands 1..6 (the legend covers the top of band 0): fill tops of both bars.
        for (int i = 1; i < 7; ++i)
        {
            const auto x = 12.0f + (float) i * (s + 16.0f);
            // One-pixel columns through the middle of the mid bar and of the side bar, which sits
            // b + 4 px to its right.
            const auto midFill = extentOf (image, { juce::roundToInt (x + b / 2), 9, 1, (int) bh - 2 }, isAccent);
            const auto sideFill = extentOf (image, { juce::roundToInt (x + b + 4 + b / 2), 9, 1, (int) bh - 2 }, isCyan);

            // For the left-only case the mid share is 0.5, so both bar tops sit at 8 + 183 = 191.
            EXPECT_NEAR ((float) midFill.getY(), 8.0f + bh * (1.0f - c.mid), 2.0f) << c.name << " band " << i;
            EXPECT_NEAR ((float) sideFill.getY(), 8.0f + bh * c.mid, 2.0f) << c.name << " band " << i;
            EXPECT_NEAR ((float) midFill.getBottom(), 8.0f + bh, 2.0f) << c.name << " band " << i;

            EXPECT_GT (textCoverage (image, TavrinLookAndFeel::getMonoFont (9.0f), tavrin::kBandNames[(size_t) i],
                                     { x, bh + 10.0f, s, 14.0f }, juce::Justification::centred, themeMuted, themeBase),
                       0.9f);
        }

        // Width rows: the cyan track fill is the side share of the track.
        for (int i = 0; i < 7; ++i)
        {
            const auto rowY = kRowsY + 16.0f * (float) i;
            const auto fill = extentOf (image, { (int) bx, juce::roundToInt (rowY + 8.0f), (int) bw + 4, 1 }, isCyan);
            // The fill ends at the side share of the track. For mono that is 822 + 124 * 0.05 =
            // 828.2.
            EXPECT_NEAR ((float) fill.getRight(), bx + bw * (1.0f - c.mid), 1.5f) << c.name << " row " << i;

            EXPECT_GT (textCoverage (image, TavrinLookAndFeel::getMonoFont (9.5f), juce::String (1.0f - c.mid, 2),
                                     { kPx + kPw - 34.0f, rowY, 34.0f, 16.0f }, juce::Justification::centredRight,
                                     themeMuted, themePopup),
                       0.9f)
                << c.name << " row " << i;
            EXPECT_GT (textCoverage (image, TavrinLookAndFeel::getMonoFont (9.5f), tavrin::kBandNames[(size_t) i],
                                     { kPx, rowY, 52.0f, 16.0f }, juce::Justification::centredLeft, themeSoft, themePopup),
                       0.9f);
        }
    }
}

TEST_F (StereoViewTest, CorrelationMeterFillsFromTheCentre)
{
    // Four rows in the middle of the meter, 2 px wider on each side than the panel content, so
    // fill at either end is caught.
    const auto meterRow = juce::Rectangle<int> ((int) kPx - 2, (int) kMeterY + 2, (int) kPw + 4, 4);
    // The meter centre is 766 + 109 = 875. Positive correlation fills to its right and negative to
    // its left.
    const auto centre = kPx + kPw / 2.0f;
    const auto valueBox = juce::Rectangle<float> (kPx, 34.0f, kPw, 34.0f);
    const auto valueFont = TavrinLookAndFeel::getMonoFont (28.0f);

    // Before any result: "--" and no fill.
    {
        const auto image = draw();
        EXPECT_EQ (view->getCorrelationText(), "--");
        EXPECT_GT (textCoverage (image, valueFont, "--", valueBox, juce::Justification::centredLeft, themeCyan, themePopup), 0.95f);
        EXPECT_TRUE (extentOf (image, meterRow, isCyan).isEmpty());
    }

    // 750 Hz fits 64 whole periods into each 4096-sample result, so sine against cosine is 0.
    const auto sine750 = sine (750.0, kRate, 16384, 0.5);
    const auto cosine750 = sine (750.0, kRate, 16384, 0.5, 0, juce::MathConstants<double>::halfPi);

    struct Case { const char* name; std::vector<float> left, right; const char* text; float from, to; };
    const Case cases[] = {
        { "+1", noise, noise, "1.00", centre, kPx + kPw },
        { "-1", noise, negated (noise), "-1.00", kPx, centre },
        { "0", sine750, cosine750, "0.00", 0.0f, 0.0f },
    };

    for (const auto& c : cases)
    {
        SetUp();
        feed (c.left, c.right);
        const auto image = draw();
        dumpImage (image, juce::String ("stereo-correlation") + c.name);

        EXPECT_EQ (view->getCorrelationText(), c.text);
        EXPECT_GT (textCoverage (image, valueFont, c.text, valueBox, juce::Justification::centredLeft, themeCyan, themePopup), 0.95f)
            << c.name;

        const auto fill = extentOf (image, meterRow, isCyan);

        // Equal ends mean zero correlation, which must draw no fill at all.
        if (c.from == c.to)
        {
            EXPECT_TRUE (fill.isEmpty()) << c.name << ": " << fill.toString();
        }
        else
        {
            EXPECT_NEAR ((float) fill.getX(), c.from, 1.5f) << c.name;
            EXPECT_NEAR ((float) fill.getRight(), c.to, 1.5f) << c.name;
        }
    }
}

TEST_F (StereoViewTest, LissajousLeansTowardsTheLouderChannel)
{
    // Centre (375, 200), radius 0.48 x 384.
    constexpr float cx = 8.0f + kIw / 2.0f, cy = 8.0f + kIh / 2.0f, R = 0.48f * kIh;
    const auto positive = rectified (noise);
    const auto area = juce::Rectangle<int> (0, 0, (int) kMainW, kH);

    struct Case { const char* name; std::vector<float> left, right; juce::Rectangle<float> expected; };
    const Case cases[] = {
        // Positive samples only: left towards the upper left ("L" side), right towards the upper right.
        { "left", positive, silence, { cx - R / 4.0f, cy - R / 4.0f, R / 4.0f, R / 4.0f } },
        { "right", silence, positive, { cx, cy - R / 4.0f, R / 4.0f, R / 4.0f } },
        { "mono", positive, positive, { cx, cy - R / 2.0f, 0.0f, R / 2.0f } },
        { "out of phase", positive, negated (positive), { cx - R / 2.0f, cy, R / 2.0f, 0.0f } },
        { "silence", silence, silence, { cx, cy, 0.0f, 0.0f } },
    };

    for (const auto& c : cases)
    {
        SetUp();
        feed (c.left, c.right);
        ASSERT_TRUE (view->hasLissajousData());
        const auto image = draw();
        dumpImage (image, juce::String ("stereo-lissajous-") + c.name);

        const auto dots = extentOf (image, area, isCyan).toFloat();
        // Even silence must leave dots, at the centre.
        ASSERT_FALSE (dots.isEmpty()) << c.name;
        EXPECT_NEAR (dots.getX(), c.expected.getX(), 3.0f) << c.name;
        EXPECT_NEAR (dots.getY(), c.expected.getY(), 3.0f) << c.name;
        EXPECT_NEAR (dots.getRight(), c.expected.getRight(), 3.0f) << c.name;
        EXPECT_NEAR (dots.getBottom(), c.expected.getBottom(), 3.0f) << c.name;
    }
}

TEST_F (StereoViewTest, MidSideWaitsWhileThePeakIsAtOrBelowMinus60)
{
    view->mode = 1;
    const auto waitingInMain = [&] (const juce::Image& image)
    {
        return textCoverage (image, TavrinLookAndFeel::getUIFont (14.0f), "Waiting for signal...", { 8.0f, 8.0f, kIw, kIh },
                             juce::Justification::centred, themeMuted, themeBase);
    };
    const auto barPixels = [&] (const juce::Image& image)
    {
        return countPixels (image, { 0, 0, (int) kMainW, kH }, [] (juce::Colour c) { return isAccent (c) || isCyan (c); });
    };

    // With no record the main area shows the waiting text.
    EXPECT_GT (waitingInMain (draw()), 0.95f) << "no record yet";

    feed (noise, noise);
    const auto loud = draw();
    EXPECT_LT (waitingInMain (loud), 0.5f);
    EXPECT_GT (barPixels (loud), 1000);

    // A signal that fades to -70 dBFS: the last record is at or below -60.
    std::vector<float> quiet (noise);
    for (auto& x : quiet)
        x *= 0.0006f;
    feed (quiet, quiet);
    // The waiting state is tied to the true peak, which must be at or below -60 here.
    EXPECT_LE (view->getTruePeakDb(), -60.0f);
    const auto faded = draw();
    dumpImage (faded, "stereo-midside-waiting");
    EXPECT_GT (waitingInMain (faded), 0.95f);
    EXPECT_EQ (barPixels (faded), 0);
    // The width rows in the side panel show their own waiting line instead of values.
    EXPECT_GT (textCoverage (faded, TavrinLookAndFeel::getMonoFont (9.5f), "Waiting for signal...", { kPx, kRowsY, kPw, 16.0f },
                             juce::Justification::topLeft, themeDim, themePopup),
               0.9f);
}

TEST_F (StereoViewTest, NarrowMainAreaDrawsNoBars)
{
    view->mode = 1;
    feed (noise, noise);

    // Main area width W - 0.35 W: bars need (mw - 24 - 96) / 7 > 4, i.e. more than 148 px.
    struct Case { int width; bool bars; };
    // Below 715 px the main area is 0.65 of the width: 226 gives 146.9 px, too narrow for bars,
    // while 240 gives 156.
    const Case cases[] = { { 80, false }, { 160, false }, { 185, false }, { 226, false }, { 240, true }, { 400, true } };

    for (const auto& c : cases)
    {
        const auto image = draw (c.width, 300);
        // The panel's edge line reaches half a pixel into the main area.
        const auto mainWidth = (int) std::floor ((float) c.width - StereoView::sidePanelWidth ((float) c.width) - 0.5f);
        const auto drawn = countPixels (image, { 0, 0, mainWidth, 300 }, [] (juce::Colour p) { return p != themeBase; });

        if (c.bars)
        {
            EXPECT_GT (drawn, 100) << c.width;
        }
        else
        {
            EXPECT_EQ (drawn, 0) << c.width;
        }
    }

    // Degenerate sizes paint without trouble.
    for (const auto size : { 0, 1, 8, 16, 17 })
    {
        // Both modes are painted at each tiny size, including zero.
        draw (size, size);
        view->mode = 0;
        draw (size, size);
        view->mode = 1;
    }
}

} // namespace
