/*
 * Renders the spectrum view into images and checks pixels and text coverage against positions
 * computed on the test's side. The fixture prepares one engine at 48 kHz. settle() feeds it
 * periodic noise until it settles, and the view takes the newest frame only on timerCallback().
 * draw() then paints over the theme's base colour. xOf and yOf reproduce the plot's log-frequency
 * axis and linear dB axis, so every expected row and column comes from the layout constants. Tests
 * that loop over cases call SetUp() again so that each case gets a new view.
 */
#include "theme/TavrinLookAndFeel.h"
#include "views/GenreCorridors.h"
#include "support/RenderSupport.h"
#include "views/SpectrumView.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace
{
using namespace kelvra::test;

constexpr double kRate = 48000.0;
constexpr int kHop = 1024;        // order 12: the periodic signals repeat once per analysis hop
constexpr int kW = 600, kH = 400; // plot (34, 16) .. (592, 382)
constexpr float kLeft = 34.0f, kTop = 16.0f, kRight = 592.0f, kBottom = 382.0f;
// The plot spans 558 x 366 px, leaving margins of 34 left, 16 top, 8 right and 18 bottom inside
// the 600 x 400 view.
constexpr float kPlotW = kRight - kLeft, kPlotH = kBottom - kTop;

float xOf (float hz, double rate = kRate)
{
    // The top is half the rate, capped at 20 kHz. At 32 kHz it is 16 kHz, so 20 kHz would fall
    // past kRight, which is why that case expects no label.
    const auto fMax = (float) std::min (rate * 0.5, 20000.0);
    return kLeft + kPlotW * std::log (hz / 20.0f) / std::log (fMax / 20.0f);
}

// Puts 0 dB on kTop and minDb on kBottom, clamping the value first. For example, -45 dB with minDb
// -90 gives 382 - 366 * 45 / 90 = 199.
float yOf (float db, float minDb)
{
    return kBottom - kPlotH * (juce::jlimit (minDb, 0.0f, db) - minDb) / (0.0f - minDb);
}

// The signal is taken by value, so the fixture's pink and white buffers are never altered.
std::vector<float> scaled (std::vector<float> signal, float gain)
{
    for (auto& s : signal)
        s *= gain;
    return signal;
}

// Amber, also under the curve's translucent teal fill; neither the teal curve nor the grey
// corridor nor the grid qualifies.
bool isAmber (juce::Colour c)   { return c.getRed() > 45 && c.getRed() > c.getBlue() + 25; }
// Near-neutral pixels whose channels lie within 12 of each other and whose red exceeds 55. Columns
// near 10 kHz use this to find the frozen curve's dashes.
bool isGrey (juce::Colour c)
{
    return c.getRed() > 55 && std::abs (c.getRed() - c.getGreen()) < 12 && std::abs (c.getGreen() - c.getBlue()) < 12;
}

class SpectrumViewTest : public ::testing::Test
{
protected:
    // Called again at the start of each case in several tests. The view is replaced, but the
    // engine object is not, so earlier settings persist unless prepare() resets them.
    void SetUp() override
    {
        engine.prepare (kRate);
        view = std::make_unique<SpectrumView> (engine);
        // Gives the view the 600 x 400 size that all the plot constants assume.
        view->setBounds (0, 0, kW, kH);
    }

    /** Feeds the signal long enough for the ballistics to settle and lets the view take the frame. */
    void settle (const std::vector<float>& period, double seconds = 3.0)
    {
        feed (engine, period, seconds);
        // Audio alone does not reach the view. Only this tick copies the engine's newest frame, so
        // a paint without a tick still shows the previous one.
        view->timerCallback();
    }

    juce::Image draw (int w = kW, int h = kH) { return render (*view, w, h, themeBase); }

    // A y of 100 keeps the pointer inside the plot's rows, so only x decides whether a readout
    // exists.
    void hoverAt (float x) { view->mouseMove (mouseAt (*view, x, 100.0f)); }

    tavrin::FftVisualizer engine;
    std::unique_ptr<SpectrumView> view;
    // Both signals are one hop long, so feeding them repeats the same period. They differ only in
    // the third argument.
    const std::vector<float> pink = periodicNoise (kHop, kRate, -3.0f, 0.5f);
    const std::vector<float> white = periodicNoise (kHop, kRate, 0.0f, 0.5f);
};

//==============================================================================
TEST_F (SpectrumViewTest, PlotSmallerThanFortyPixelsDrawsNothing)
{
    // A settled frame means a blank image can only come from the size check, not from missing
    // data.
    settle (pink);

    struct Case { int w, h; bool blank; };
    // With the 34 + 8 and 16 + 18 margins, each pair straddles a 40 px plot side: 39 px paints
    // nothing and 40 px paints.
    const Case cases[] = {
        { 34 + 39 + 8, 200, true },  { 34 + 40 + 8, 200, false },   // plot width 39 / 40
        { 300, 16 + 39 + 18, true }, { 300, 16 + 40 + 18, false },  // plot height 39 / 40
        { 20, 20, true },            { 0, 0, true },
    };

    for (const auto& c : cases)
    {
        view->setBounds (0, 0, c.w, c.h);
        // Clamped to 1 px so the image always has a positive size, even for the 0 x 0 case.
        juce::Image image (juce::Image::ARGB, std::max (1, c.w), std::max (1, c.h), true);
        juce::Graphics g (image);
        // Painted directly with no background fill, so isBlank is true only if the view itself
        // drew nothing.
        view->paintEntireComponent (g, true);
        EXPECT_EQ (isBlank (image), c.blank) << c.w << " x " << c.h;
    }
}

TEST_F (SpectrumViewTest, GridStepsFollowTheRange)
{
    struct Case { float minDb; std::vector<int> levels; };
    const Case cases[] = {
        { -120.0f, { 0, -20, -40, -60, -80, -100, -120 } },
        { -90.0f,  { 0, -10, -20, -30, -40, -50, -60, -70, -80, -90 } },
        { -60.0f,  { 0, -10, -20, -30, -40, -50, -60 } },
    };

    for (const auto& c : cases)
    {
        engine.minDb = c.minDb;
        const auto image = draw();
        dumpImage (image, "grid" + juce::String ((int) -c.minDb));

        // A column between the 20 Hz and 30 Hz lines crosses nothing but the level lines.
        std::set<int> rows;
        // Column 40 lies between the 20 Hz line at 34 and the 30 Hz line near 67. The scan runs 2
        // px past each plot edge, so the outer level lines are included.
        for (int y = (int) kTop - 2; y <= (int) kBottom + 1; ++y)
            if (image.getPixelAt (40, y) != themeBase)
                rows.insert (y);

        std::set<int> expected;
        // For example, at range 90 the -10 dB line rounds to row 382 - 366 * 80 / 90 = 56.7, so
        // row 57.
        for (auto v : c.levels)
            expected.insert (juce::roundToInt (yOf ((float) v, c.minDb)));

        // Set equality requires each level line to occupy exactly one row in this column, with no
        // other drawing in it.
        EXPECT_EQ (rows, expected) << "range " << -c.minDb;

        for (auto v : c.levels)
        {
            const auto y = yOf ((float) v, c.minDb);
            // Each label is right-aligned in the 28 px gutter and centred vertically on its line.
            EXPECT_GT (textCoverage (image, TavrinLookAndFeel::getMonoFont (9.0f), juce::String (v), { 0.0f, y - 6.0f, 28.0f, 12.0f },
                                     juce::Justification::centredRight, themeMuted, themeBase),
                       0.9f)
                << "label " << v << " at range " << -c.minDb;
        }
    }
}

TEST_F (SpectrumViewTest, FrequencyLabelsStayInsideTheView)
{
    struct Case { double rate; float hz; const char* label; bool rightAligned; bool drawn; };
    const Case cases[] = {
        { 48000.0, 20000.0f, "20k", true, true },   // on the plot's right edge, 8 px from the view's
        { 44100.0, 20000.0f, "20k", true, true },
        { 48000.0, 10000.0f, "10k", false, true },
        { 48000.0, 1000.0f, "1k", false, true },
        { 48000.0, 50.0f, "50", false, true },
        { 32000.0, 10000.0f, "10k", false, true },
        { 32000.0, 20000.0f, "20k", false, false }, // beyond 16 kHz: no line, no label
    };

    for (const auto& c : cases)
    {
        engine.prepare (c.rate);
        const auto image = draw();
        const auto x = c.drawn ? xOf (c.hz, c.rate) : 0.0f;
        const auto labelRows = juce::Rectangle<int> (0, (int) kBottom + 3, kW, 12);
        // A red channel above 60 separates label text from the dark base.
        const auto textPixel = [] (juce::Colour p) { return p.getRed() > 60; };

        if (! c.drawn)
        {
            // For a label that should be absent, the last 30 px of the plot and the margin beyond
            // must hold no text pixels.
            EXPECT_EQ (countPixels (image, labelRows.withLeft ((int) kRight - 30), textPixel), 0) << c.label << " at " << c.rate;
            continue;
        }

        // A right-aligned label ends on its line; any other label is centred in a 40 px box around
        // it.
        const juce::Rectangle<float> box (c.rightAligned ? x - 40.0f : x - 20.0f, kBottom + 3.0f, 40.0f, 12.0f);
        EXPECT_GT (textCoverage (image, TavrinLookAndFeel::getMonoFont (9.0f), c.label, box,
                                 c.rightAligned ? juce::Justification::centredRight : juce::Justification::centred, themeMuted, themeBase),
                   0.9f)
            << c.label << " at " << c.rate;

        // Measures the label's actual extent in an 80 px window centred on its line.
        const auto extent = extentOf (image, labelRows.withX (juce::roundToInt (x) - 40).withWidth (80), textPixel);
        EXPECT_LE (extent.getRight(), kW) << c.label;

        if (c.rightAligned)
            EXPECT_LE (extent.getRight(), juce::roundToInt (x) + 1) << c.label << " at " << c.rate;
        else
            EXPECT_GT (extent.getRight(), juce::roundToInt (x) + 2) << c.label << " at " << c.rate;
    }
}

// The expected text coverage and curve-pixel count depend only on whether the curve rises above
// the floor.
TEST_F (SpectrumViewTest, WaitingForSignalUntilTheCurveRisesAboveTheFloor)
{
    struct Case { const char* name; float gain; bool feedAudio; bool waiting; };
    const Case cases[] = {
        { "no frame yet", 1.0f, false, true },
        { "silence", 0.0f, true, true },
        { "just above the floor everywhere but below floor + 3 dB", 1.0e-5f, true, true },
        { "pink noise", 1.0f, true, false },
    };

    for (const auto& c : cases)
    {
        SetUp();

        if (c.feedAudio)
            settle (scaled (pink, c.gain));
        else
            view->timerCallback();

        const auto image = draw();
        const auto waitingText = textCoverage (image, TavrinLookAndFeel::getUIFont (13.0f), "Waiting for signal...",
                                               { kLeft, kTop, kPlotW, kPlotH }, juce::Justification::centred, themeMuted, themeBase);
        // The curve is counted by nearness to the bright accent colour, tolerance 10, inside the
        // plot.
        const auto curvePixels = countPixels (image, { (int) kLeft, (int) kTop, (int) kPlotW, (int) kPlotH },
                                              [] (juce::Colour p) { return nearColour (p, themeAccentBright, 10); });

        if (c.waiting)
        {
            EXPECT_GT (waitingText, 0.9f) << c.name;
            EXPECT_EQ (curvePixels, 0) << c.name;
        }
        else
        {
            EXPECT_LT (waitingText, 0.5f) << c.name;
            EXPECT_GT (curvePixels, 200) << c.name;
        }
    }
}

//==============================================================================
TEST_F (SpectrumViewTest, CorridorAndExcessMarkersWhereTheCurveLeavesIt)
{
    // White noise against the pink-ish genre balance: too much top, too little bottom.
    struct Case { int genre; bool corridor; };
    // Genre -1 is off. Genre 7 is also expected to draw no corridor and to report -1.
    const Case cases[] = { { -1, false }, { 4, true }, { 0, true }, { 7, false } };

    for (const auto& c : cases)
    {
        SetUp();
        engine.peakHold = false;
        engine.refGenre = c.genre;
        settle (white);
        const auto image = draw();
        dumpImage (image, "corridor" + juce::String (c.genre));

        const juce::Rectangle<int> plot ((int) kLeft, (int) kTop, (int) kPlotW, (int) kPlotH);
        const auto amber = countPixels (image, plot, isAmber);

        if (! c.corridor)
        {
            EXPECT_EQ (amber, 0) << "genre " << c.genre;
            EXPECT_EQ (view->getCorridorGenre(), -1);
            continue;
        }

        // The caption is assembled from the corridor table's label and reference count, top-left
        // inside the plot's 6 px by 4 px inset.
        const auto& reference = kelvra::kGenreCorridors[(size_t) c.genre];
        EXPECT_GT (textCoverage (image, TavrinLookAndFeel::getMonoFont (9.0f),
                                 "REF " + juce::String (reference.label) + juce::String (juce::CharPointer_UTF8 ("  \xc2\xb7  "))
                                     + juce::String (reference.referenceCount) + " references"
                                     + juce::String (juce::CharPointer_UTF8 ("  \xc2\xb7  p10\xe2\x80\x93p90")),
                                 { kLeft + 6.0f, kTop + 4.0f, kPlotW - 12.0f, kPlotH - 8.0f }, juce::Justification::topLeft, themeMuted, themeBase),
                   0.9f);

        // Markers above the corridor at the top end, below it at the bottom end, none in between
        // where white noise crosses the corridor.
        const auto highs = plot.withLeft (juce::roundToInt (xOf (8000.0f)));
        // xOf(60) is about 123 and xOf(8000) about 518, so these strips cover the plot's two ends.
        const auto lows = plot.withRight (juce::roundToInt (xOf (60.0f)));
        EXPECT_GT (countPixels (image, highs, isAmber), 200) << "genre " << c.genre;
        EXPECT_GT (countPixels (image, lows, isAmber), 50) << "genre " << c.genre;

        // Each marker runs from the corridor's edge to the curve: one of its ends touches the
        // curve (or the plot's floor, where the curve is clamped).
        int columnsChecked = 0, columnsTouching = 0;
        // A span end counts as touching within 3 px of the floor or 2 px of the top, where the
        // curve is clamped. Otherwise it must have an accent pixel in the 3 x 9 neighbourhood
        // around it, at tolerance 40.
        const auto touchesCurve = [&] (int x, int y)
        {
            if (y >= (int) kBottom - 3 || y <= (int) kTop + 2)
                return true;

            for (int dx = -1; dx <= 1; ++dx)
                for (int dy = -4; dy <= 4; ++dy)
                    if (nearColour (image.getPixelAt (x + dx, y + dy), themeAccentBright, 40))
                        return true;

            return false;
        };

        for (int x = (int) kLeft; x < (int) kRight; ++x)
        {
            int top = -1, bottom = -1;

            for (int y = (int) kTop; y < (int) kBottom; ++y)
                if (isAmber (image.getPixelAt (x, y)))
                {
                    if (top < 0)
                        top = y;
                    bottom = y;
                }

            // Spans shorter than 6 rows are skipped, so stray anti-aliased pixels do not count as
            // markers.
            if (top < 0 || bottom - top < 6)
                continue;

            ++columnsChecked;
            if (touchesCurve (x, top) || touchesCurve (x, bottom))
                ++columnsTouching;
        }

        // Integer arithmetic: 45 checked columns require 40 touching ones.
        EXPECT_GE (columnsTouching, columnsChecked * 9 / 10) << "genre " << c.genre;
        EXPECT_GT (columnsChecked, 20);
    }
}

TEST_F (SpectrumViewTest, CorridorGlidesWhileTheGenreIsKeptAndJumpsWhenItChanges)
{
    // A second engine and view fed the same audio show where a fresh corridor lands.
    const auto target = [this] (const std::vector<float>& signal, int genre)
    {
        // A separate engine and view fed the same audio give corridor values that do not depend on
        // the view under test.
        tavrin::FftVisualizer other;
        other.prepare (kRate);
        other.refGenre = genre;
        SpectrumView fresh (other);
        feed (other, signal, 3.0);
        fresh.timerCallback();
        std::vector<SpectrumView::CorridorBand> bands;
        for (int m = 0; m < SpectrumView::kNumBands; ++m)
            bands.push_back (fresh.getCorridorBand (m));
        return bands;
    };

    const auto louder = scaled (pink, 2.0f);   // +6 dB moves the whole corridor up by 6 dB
    engine.refGenre = 2;
    settle (pink);

    const auto start = target (pink, 2);
    const auto moved = target (louder, 2);
    const auto otherGenre = target (louder, 3);

    for (int m = 0; m < SpectrumView::kNumBands; ++m)
        EXPECT_NEAR (view->getCorridorBand (m).mid, start[(size_t) m].mid, 1.0e-3f) << "band " << m;

    // Band 30 has no reference, so the glide checks below stop at band 29.
    EXPECT_FALSE (view->getCorridorBand (30).valid) << "20 kHz has no reference";
    EXPECT_TRUE (view->getCorridorBand (0).valid);

    // Same genre, louder input: 4 % of the way per frame.
    settle (louder);

    for (int m = 0; m < 30; ++m)
    {
        const auto band = view->getCorridorBand (m);
        const auto& from = start[(size_t) m];
        const auto& to = moved[(size_t) m];
        EXPECT_NEAR (to.mid - from.mid, 20.0f * std::log10 (2.0f), 0.05f) << "band " << m;
        // For example, a mid going from -40 toward -34 sits at -39.76 after one frame.
        EXPECT_NEAR (band.lo, from.lo + 0.04f * (to.lo - from.lo), 1.0e-3f) << "band " << m;
        EXPECT_NEAR (band.mid, from.mid + 0.04f * (to.mid - from.mid), 1.0e-3f) << "band " << m;
        EXPECT_NEAR (band.hi, from.hi + 0.04f * (to.hi - from.hi), 1.0e-3f) << "band " << m;
    }

    // Extra paints do not move it: only frames do.
    for (int i = 0; i < 5; ++i)
        draw();

    EXPECT_NEAR (view->getCorridorBand (10).mid, start[10].mid + 0.04f * (moved[10].mid - start[10].mid), 1.0e-3f);

    // A new genre lands at once.
    engine.refGenre = 3;
    // A genre change replaces the corridor in this single tick rather than gliding.
    view->timerCallback();

    for (int m = 0; m < 30; ++m)
        EXPECT_NEAR (view->getCorridorBand (m).mid, otherGenre[(size_t) m].mid, 1.0e-3f) << "band " << m;

    // Off, then the same genre again: lands at once too.
    engine.refGenre = -1;
    view->timerCallback();
    EXPECT_EQ (view->getCorridorGenre(), -1);
    engine.refGenre = 2;
    // The engine now carries the louder audio, so the corridor lands on the louder target, not on
    // the first one.
    view->timerCallback();

    for (int m = 0; m < 30; ++m)
        EXPECT_NEAR (view->getCorridorBand (m).mid, moved[(size_t) m].mid, 1.0e-3f) << "band " << m;
}

//==============================================================================
TEST_F (SpectrumViewTest, NoteNames)
{
    struct Case { float hz; const char* name; };
    // 1000 Hz is nearer B5 (about 988 Hz) than C6 (about 1047 Hz). 7.5 Hz shows that octaves go
    // negative. Non-positive input gives an empty name.
    const Case cases[] = { { 440.0f, "A4" },   { 261.6f, "C4" },  { 1250.0f, "D#6" }, { 1000.0f, "B5" },
                           { 27.5f, "A0" },    { 20.0f, "D#0" },  { 16.35f, "C0" },   { 7.5f, "B-1" },
                           { 20000.0f, "D#10" }, { 0.0f, "" },     { -50.0f, "" } };

    for (const auto& c : cases)
        EXPECT_EQ (SpectrumView::noteNameForHz (c.hz), juce::String (c.name)) << c.hz << " Hz";
}

TEST_F (SpectrumViewTest, PointerReadoutShowsFrequencyNoteAndLevel)
{
    // A 750 Hz tone: a level near the tone, and nothing but the floor far above it.
    settle (periodicNoise (kHop, kRate, 0.0f, 0.5f, 700.0, 800.0));

    // Snaps a frequency to the nearest of 512 log-spaced points from 20 Hz to 20 kHz. For 750 Hz,
    // i = round(511 * 0.5247) = 268, and x = 34 + 558 * 268 / 511 = 326.6.
    const auto pointNearest = [] (float hz)
    {
        const auto i = juce::roundToInt (511.0f * std::log (hz / 20.0f) / std::log (1000.0f));
        return kLeft + kPlotW * (float) i / 511.0f;
    };

    struct Case { float x; juce::String startsWith; juce::String endsWith; };
    // 1250 and 15000 Hz sit far above the 700 to 800 Hz band, so their level reads as below range.
    // The empty suffix for kLeft accepts any ending.
    const Case cases[] = {
        { pointNearest (750.0f), "7", " dB" },
        { pointNearest (1250.0f), "1.25 kHz   D#6   ", "   below range" },
        { pointNearest (15000.0f), "15.0", "   below range" },
        { kRight, "20.00 kHz   D#10   ", "below range" },
        { kLeft, "20 Hz   D#0   ", "" },
    };

    for (const auto& c : cases)
    {
        hoverAt (c.x);
        const auto text = view->getReadoutText();
        EXPECT_TRUE (text.startsWith (c.startsWith)) << text << " at x " << c.x;
        EXPECT_TRUE (text.endsWith (c.endsWith)) << text << " at x " << c.x;
        EXPECT_FALSE (text.contains (juce::CharPointer_UTF8 ("\xce\x94"))) << "no frozen curve, no difference";
    }

    // Over the axis labels, or after the pointer left: no readout.
    hoverAt (kLeft - 1.0f);
    EXPECT_TRUE (view->getReadoutText().isEmpty());
    hoverAt (kRight + 1.0f);
    EXPECT_TRUE (view->getReadoutText().isEmpty());
    hoverAt (300.0f);
    // Leaving the view clears the readout even though the last position was inside the plot.
    view->mouseExit (mouseAt (*view, -1.0f, -1.0f));
    EXPECT_TRUE (view->getReadoutText().isEmpty());

    // The box sits right of the line, and flips to its left near the right edge.
    for (const auto x : { 200.0f, 560.0f })
    {
        hoverAt (x);
        const auto image = draw();
        // The readout box colour is the panel colour at alpha 0xeb over the base.
        const auto panel = over (themeBase, withAlphaByte (themePanel, 0xeb));
        const auto boxPixels = [&] (juce::Rectangle<int> area)
        { return countPixels (image, area, [&] (juce::Colour p) { return nearColour (p, panel, 4); }); };
        // Sample boxes 12 px right of and 32 px left of the pointer line. The box is expected on
        // the left once x passes 500.
        const juce::Rectangle<int> rightSide ((int) x + 12, (int) kTop + 8, 20, 16);
        const juce::Rectangle<int> leftSide ((int) x - 32, (int) kTop + 8, 20, 16);
        const auto flipped = x > 500.0f;
        EXPECT_GT (boxPixels (flipped ? leftSide : rightSide), 100) << "x " << x;
        EXPECT_LT (boxPixels (flipped ? rightSide : leftSide), 20) << "x " << x;
    }
}

TEST_F (SpectrumViewTest, FrozenCurveFollowsTheSlopeAndTheDifferenceStays)
{
    engine.peakHold = false;
    engine.slope = 4.5f;
    settle (pink);

    // FREEZE before any frame would be dropped; here the current curve is kept.
    engine.freezeRequest = 1;
    view->timerCallback();
    EXPECT_TRUE (view->hasFrozenCurve());
    // The view consumes the request, resetting it to 0.
    EXPECT_EQ (engine.freezeRequest.load(), 0);

    // 20 dB quieter: the live curve drops below the frozen one.
    settle (scaled (pink, 0.1f));

    const auto x10k = xOf (10000.0f);
    hoverAt (x10k);
    const auto before = view->getReadoutText();
    const auto delta = before.fromFirstOccurrenceOf (juce::CharPointer_UTF8 ("\xce\x94"), true, false);
    // A gain of 0.1 is -20 dB, so the first decimal may round either way.
    EXPECT_TRUE (delta.startsWith (juce::CharPointer_UTF8 ("\xce\x94 -20.0 dB")) || delta.startsWith (juce::CharPointer_UTF8 ("\xce\x94 -19.9 dB")))
        << before;

    // Where the dashed grey curve crosses the columns around 10 kHz.
    const auto frozenRow = [&]
    {
        // The pointer leaves before painting so the readout box does not cover the columns being
        // measured.
        view->mouseExit (mouseAt (*view, -1.0f, -1.0f));
        const auto image = draw();
        dumpImage (image, "frozen" + juce::String (engine.slope.load()));
        double sum = 0.0;
        int count = 0;

        // The scan covers 21 columns around 10 kHz and skips 30 rows at the top and bottom. The
        // function returns the mean row of the grey pixels.
        for (int x = juce::roundToInt (x10k) - 10; x <= juce::roundToInt (x10k) + 10; ++x)
            for (int y = (int) kTop + 30; y < (int) kBottom - 30; ++y)
                if (isGrey (image.getPixelAt (x, y)))
                {
                    sum += y;
                    ++count;
                }

        EXPECT_GT (count, 5);
        return count > 0 ? sum / count : 0.0;
    };

    const auto tiltedRow = frozenRow();
    // The 400 px tolerance is wider than the plot, so this only records the row; the real check is
    // the count inside frozenRow.
    EXPECT_NEAR (tiltedRow, yOf (0.0f, -90.0f), 400.0);   // sanity: found

    engine.slope = 0.0f;
    // A new frame is needed for the slope change to reach the view.
    settle (scaled (pink, 0.1f));
    const auto flatRow = frozenRow();

    // 4.5 dB/oct at 10 kHz is +14.9 dB: untilted, the frozen curve sits that much lower.
    const auto expectedShift = kPlotH * 4.5f * std::log2 (10.0f) / 90.0f;
    EXPECT_NEAR (flatRow - tiltedRow, expectedShift, 3.0);

    hoverAt (x10k);
    const auto after = view->getReadoutText();
    // Both curves are drawn under the same slope, so the test expects their difference at 10 kHz
    // to stay unchanged.
    EXPECT_EQ (after.fromFirstOccurrenceOf (juce::CharPointer_UTF8 ("\xce\x94"), true, false), delta) << before << " / " << after;

    // CLEAR removes the curve and the difference.
    engine.freezeRequest = 2;
    view->timerCallback();
    EXPECT_FALSE (view->hasFrozenCurve());
    EXPECT_FALSE (view->getReadoutText().contains (juce::CharPointer_UTF8 ("\xce\x94")));
    view->mouseExit (mouseAt (*view, -1.0f, -1.0f));
    const auto cleared = draw();
    // After CLEAR, no grey pixels may remain in the strip where the frozen curve was measured.
    EXPECT_EQ (countPixels (cleared, { juce::roundToInt (x10k) - 10, (int) kTop + 30, 21, (int) kPlotH - 60 }, isGrey), 0);
}

TEST_F (SpectrumViewTest, FreezeBeforeAnyFrameIsDropped)
{
    engine.freezeRequest = 1;
    view->timerCallback();
    // A freeze with no frame to keep is still consumed, so it cannot fire later once audio
    // arrives.
    EXPECT_EQ (engine.freezeRequest.load(), 0);
    settle (pink);
    EXPECT_FALSE (view->hasFrozenCurve());
}

TEST_F (SpectrumViewTest, StatusCaptionNamesSmoothingSlopeAndResolution)
{
    struct Case { float smoothing; float slope; int order; const char* text; };
    const Case cases[] = {
        { 1.0f / 6.0f, 4.5f, 12, "1/6 oct  \xc2\xb7  slope 4.5 dB/oct  \xc2\xb7  res 11.7 Hz" },
        { 1.0f / 12.0f, 3.0f, 11, "1/12 oct  \xc2\xb7  slope 3 dB/oct  \xc2\xb7  res 23.4 Hz" },
        { 0.0f, 0.0f, 10, "no smoothing  \xc2\xb7  res 46.9 Hz" },
    };

    for (const auto& c : cases)
    {
        SetUp();
        engine.smoothing = c.smoothing;
        engine.slope = c.slope;
        engine.fftOrder = c.order;
        settle (pink);
        const auto image = draw();
        EXPECT_GT (textCoverage (image, TavrinLookAndFeel::getMonoFont (9.0f), juce::CharPointer_UTF8 (c.text),
                                 { kLeft + 6.0f, kTop + 4.0f, kPlotW - 12.0f, kPlotH - 8.0f }, juce::Justification::bottomRight,
                                 themeDim, themeBase),
                   0.8f)
            << c.text;
    }
}

TEST_F (SpectrumViewTest, UnreasonableStoredRangeStillDraws)
{
    // A restored project may carry any floor: the view neither hangs nor divides by zero.
    for (const auto minDb : { 0.0f, 5.0f, -1.0e30f, std::numeric_limits<float>::quiet_NaN() })
    {
        engine.minDb = minDb;
        engine.slope = std::numeric_limits<float>::infinity();
        settle (pink, 0.2);
        hoverAt (300.0f);
        const auto image = draw();
        EXPECT_FALSE (isBlank (image)) << minDb;
        EXPECT_FALSE (view->getReadoutText().isEmpty()) << minDb;
    }
}

} // namespace
