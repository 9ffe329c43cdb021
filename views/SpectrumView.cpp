/*
 * Draws the engine's spectrum frames as a level curve over a logarithmic 20 Hz to fMax axis.
 * Around it come a dB grid, band names, an optional genre reference corridor, a frozen dashed
 * curve, a peak-hold line, a caption and a hover readout. The timer takes the newest frame, serves
 * freeze and clear requests, glides the corridor and repaints. Painting works from a Geometry that
 * _geometry rebuilds from the size and the engine settings on every call. PointTable keeps the
 * point frequencies until fMax or the point count changes, and the dashed frozen path is kept
 * until anything in its FrozenKey changes.
 */
#include "views/SpectrumView.h"

#include "theme/TavrinLookAndFeel.h"
#include "views/GenreCorridors.h"
#include "theme/SoftwareTarget.h"

#include <cmath>

namespace
{
// Major marks get a line and a frequency label, minor ones only a faint line.
constexpr float kMajorHz[] = { 20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000 };
constexpr float kMinorHz[] = { 30, 40, 60, 70, 80, 90, 300, 400, 600, 700, 800, 900,
                               3000, 4000, 6000, 7000, 8000, 9000 };

// The axis labels write the marks from 1 kHz up as whole kHz.
static_assert ([]
               {
                   for (auto f : kMajorHz)
                       if (f >= 1000.0f && f != 1000.0f * (float) (int) (f / 1000.0f))
                           return false;
                   return true;
               }());

// The names drawn along the top, each centred over its low..high span.
struct Band
{
    const char* label;
    float low, high;
};
constexpr Band kBands[] = { { "SUB", 20, 60 },          { "LOW", 60, 200 },       { "LOW-MID", 200, 500 },
                            { "MID", 500, 2000 },       { "HI-MID", 2000, 5000 }, { "PRESENCE", 5000, 10000 },
                            { "AIR", 10000, 20000 } };

const char* const kNoteNames[] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };

constexpr float kLowHz = 20.0f;
constexpr float kMaxDisplayHz = 20000.0f;
constexpr int kLeftMargin = 34, kTopMargin = 16, kRightMargin = 8, kBottomMargin = 18;
constexpr float kMinPlotSize = 40.0f;
// A frame counts as signal only if some level lies more than this above the axis floor.
constexpr float kSignalMarginDb = 3.0f;

// The widest level axis the view draws; a restored project may carry any floor at all.
constexpr float kMaxRangeDb = 240.0f;
constexpr float kMinRangeDb = 1.0f;
constexpr float kDefaultMinDb = -90.0f;

// Total power is summed over 20 Hz x 2^-1/6 .. 12.5 kHz x 2^1/6, the edges of the bands the
// genre table is normalised to; a third-octave band is 2^(1/6) - 2^(-1/6) of its centre wide.
constexpr double kTotalLowHz = 17.817974362806787;
constexpr double kTotalHighHz = 14030.775603867163;
constexpr double kThirdOctaveWidth = 0.23156333016903374;
// Below this summed power the input is treated as silent and no corridor band is valid.
constexpr double kMinTotalPower = 1.0e-8;
// The fraction of the way each corridor value moves towards its target per timer tick: a 10 dB
// jump moves 0.4 dB in the first tick.
constexpr float kCorridorGlide = 0.04f;

const juce::String kDot (juce::CharPointer_UTF8 ("  \xc2\xb7  "));

int64_t nowMs()
{
    return juce::Time::currentTimeMillis();
}

juce::String slopeText (float slope)
{
    // Whole slopes print without decimals, others with one: 3 gives "3", 4.5 gives "4.5".
    return slope == std::round (slope) ? juce::String (juce::roundToInt (slope)) : juce::String (slope, 1);
}
} // namespace

//==============================================================================
float SpectrumView::Geometry::x (float hz) const noexcept
{
    // 20 Hz sits at left and fMax at left + plotW; with fMax 20 kHz, 632 Hz lies halfway.
    // Frequencies under 1 Hz are taken as 1 Hz so the log stays finite.
    return left + plotW * std::log (juce::jmax (hz, 1.0f) / kLowHz) / std::log (fMax / kLowHz);
}

float SpectrumView::Geometry::y (float db) const noexcept
{
    // Levels are clamped to the axis, maxDb at the top and minDb at the bottom. _geometry keeps
    // maxDb at least kMinRangeDb above minDb, so the divisor is never zero.
    return bottom - plotH * (juce::jlimit (minDb, maxDb, db) - minDb) / (maxDb - minDb);
}

float SpectrumView::Geometry::pointX (int i) const noexcept
{
    // Points are spread evenly across the plot; jmax puts a lone point at left instead of dividing
    // by zero.
    return left + plotW * (float) i / (float) juce::jmax (1, n - 1);
}

float SpectrumView::Geometry::pointHz (int i) const noexcept
{
    return points->hz[(size_t) i];
}

float SpectrumView::Geometry::pointTilt (int i) const noexcept
{
    // The tilt in dB at point i is the slope per octave times the point's octaves from 1 kHz:
    // slope 4.5 at 4 kHz adds 9 dB.
    return slope == 0.0f ? 0.0f : slope * points->octavesFrom1k[(size_t) i];
}

float SpectrumView::Geometry::tilt (float hz) const noexcept
{
    return slope == 0.0f ? 0.0f : slope * std::log2 (hz / 1000.0f);
}

void SpectrumView::PointTable::update (float topHz, int numPoints) noexcept
{
    // A top that is not a number never equals itself: such a table is made again each time,
    // as every point was worked out before.
    if (topHz == fMax && numPoints == n)
        return;

    fMax = topHz;
    n = numPoints;

    // Point i of n lies at 20 Hz x (fMax / 20 Hz)^(i / (n - 1)), worked out in float (the
    // engine's pointFrequency works in double and can differ in the last bit).
    const auto d = n < 3 ? 1.0f : (float) (n - 1);

    // Only the first n entries are written. Later entries keep what an earlier table left, and
    // _geometry clamps n to kNumPoints.
    for (int i = 0; i < juce::jmin (n, kNumPoints); ++i)
    {
        const auto f = kLowHz * std::pow (fMax / kLowHz, juce::jlimit (0.0f, 1.0f, (float) i / d));
        hz[(size_t) i] = f;
        octavesFrom1k[(size_t) i] = std::log2 (f / 1000.0f);
    }
}

//==============================================================================
SpectrumView::SpectrumView (tavrin::FftVisualizer& engineToShow)
    : engine (engineToShow)
{
    startTimer (kTimerIntervalMs);
}

SpectrumView::~SpectrumView()
{
    stopTimer();
}

void SpectrumView::resized() {}

void SpectrumView::mouseMove (const juce::MouseEvent& e)
{
    // Only stored; the timer's next repaint draws the readout at this x.
    hoverX = (float) e.getPosition().x;
}

void SpectrumView::mouseExit (const juce::MouseEvent&)
{
    // -1 lies left of any plot, whose left edge is never below 0, so the readout disappears.
    hoverX = -1.0f;
}

SpectrumView::CorridorBand SpectrumView::getCorridorBand (int band) const noexcept
{
    // An index outside the bands gives a default CorridorBand.
    if (! juce::isPositiveAndBelow (band, kNumBands))
        return {};

    const auto m = (size_t) band;
    return { corridorHz[m], corridorLo[m], corridorMid[m], corridorHi[m], corridorValid[m] };
}

juce::String SpectrumView::noteNameForHz (float hz)
{
    if (! (hz > 0.0f) || ! std::isfinite (hz))
        return {};

    // The nearest MIDI note, with 440 Hz as 69: 440 Hz gives 69, so "A" in octave 4, "A4". The
    // double modulo keeps the name index in 0..11 for notes below 0.
    const auto midi = juce::roundToInt (12.0f * std::log2 (hz / 440.0f) + 69.0f);
    return juce::String (kNoteNames[((midi % 12) + 12) % 12]) + juce::String (midi / 12 - 1);
}

//==============================================================================
void SpectrumView::timerCallback()
{
    // hasFrame stays true once any frame has arrived, and frame keeps the last one when no new one
    // is ready.
    if (engine.readLatest (frame))
        hasFrame = true;

    // exchange takes the request and resets it, so each click is served once. A freeze asked for
    // before any frame has arrived is dropped.
    const auto request = engine.freezeRequest.exchange (0);

    if (request == 2)
    {
        frozenCount = 0;
    }
    else if (request == 1 && hasFrame)
    {
        // The copy is of rawLevels, the untilted values, so the frozen curve is drawn with the
        // slope of the moment and compared with the live raw levels in the readout. The generation
        // bump makes _paintFrozen rebuild its path.
        std::copy (std::begin (frame.rawLevels), std::end (frame.rawLevels), frozen.begin());
        frozenCount = frame.count;
        frozenAtMs = nowMs();
        ++frozenGeneration;
    }

    // The corridor glides once per frame, however often the view is painted.
    _updateCorridor();

    repaint();
}

SpectrumView::Geometry SpectrumView::_geometry() const
{
    Geometry geo;
    const auto W = getWidth();
    const auto H = getHeight();

    // Each margin is cut to what is left, so a view smaller than its margins gets a zero-sized
    // plot, which paint skips, rather than a negative one. Width 30 gives left 30 and plotW 0.
    const auto left = juce::jmin (W, kLeftMargin);
    const auto top = juce::jmin (H, kTopMargin);
    const auto plotW = W - left - juce::jmin (W - left, kRightMargin);
    const auto plotH = H - top - juce::jmin (H - top, kBottomMargin);

    geo.left = (float) left;
    geo.top = (float) top;
    geo.plotW = (float) plotW;
    geo.plotH = (float) plotH;
    geo.right = (float) (left + plotW);
    geo.bottom = (float) (top + plotH);

    // Settings as stored; a restored project may hold any floor or slope, so keep them finite
    // and the axis between kMinRangeDb and kMaxRangeDb tall.
    auto maxDb = engine.maxDb.load();
    auto minDb = engine.minDb.load();

    if (! std::isfinite (maxDb))
        maxDb = 0.0f;

    if (! std::isfinite (minDb))
        minDb = maxDb + kDefaultMinDb;

    geo.maxDb = maxDb;
    // With maxDb 0, a floor of -500 is drawn as -240 and a floor of 0 as -1; a floor that is not a
    // number becomes 90 dB below the top.
    geo.minDb = juce::jlimit (maxDb - kMaxRangeDb, maxDb - kMinRangeDb, minDb);

    const auto slope = engine.slope.load();
    geo.slope = std::isfinite (slope) ? slope : 0.0f;

    geo.sampleRate = engine.sampleRate;
    // Half the sample rate, at most 20 kHz: at 44.1 kHz the axis ends at 20 kHz, at 22.05 kHz at
    // 11.025 kHz. A sample rate of 0 gives fMax 0, which paint skips.
    geo.fMax = (float) juce::jmin (0.5 * geo.sampleRate, (double) kMaxDisplayHz);
    geo.n = juce::jlimit (0, kNumPoints, (int) frame.count);

    // update returns at once unless fMax or n changed, so calling it on every paint costs little.
    points.update (geo.fMax, geo.n);
    geo.points = &points;
    return geo;
}

bool SpectrumView::_hasSignal (const Geometry& geo) const noexcept
{
    if (geo.n < 2 || ! hasFrame)
        return false;

    for (int i = 0; i < geo.n; ++i)
        if (frame.levels[i] > geo.minDb + kSignalMarginDb)
            return true;

    return false;
}

//==============================================================================
void SpectrumView::_updateCorridor()
{
    const auto geo = _geometry();

    // The corridor only moves while a curve is drawn.
    if (! _hasSignal (geo))
        return;

    const auto genre = engine.refGenre.load();

    if (! juce::isPositiveAndBelow (genre, kelvra::kNumGenres))
    {
        // Forgetting the genre makes the next valid one start its bands at their targets instead
        // of gliding.
        corridorGenre = -1;
        return;
    }

    const auto& reference = kelvra::kGenreCorridors[(size_t) genre];
    const auto binHz = geo.sampleRate / (double) juce::jmax (engine.fftSize.load(), 1);
    auto total = 0.0;

    if (binHz > 0.0 && geo.n >= 2 && geo.fMax > kLowHz)
    {
        // delta is the spacing of the points in octaves, the same for every pair since they are
        // spaced logarithmically. k x f is then the width in Hz of the cell around point f, and
        // dividing by binHz turns a per-bin level into that cell's power.
        const auto delta = std::log2 ((double) geo.pointHz (1) / (double) geo.pointHz (0));
        const auto k = std::pow (2.0, delta / 2.0) - std::pow (2.0, -delta / 2.0);

        for (int i = 0; i < geo.n; ++i)
        {
            const auto f = (double) geo.pointHz (i);

            if (f >= kTotalLowHz && f <= kTotalHighHz)
                total += std::pow (10.0, (double) frame.rawLevels[i] / 10.0) * k * f / binHz;
        }
    }

    const auto anyValid = binHz > 0.0 && total >= kMinTotalPower;
    const auto T = anyValid ? 10.0 * std::log10 (total) : 0.0;

    for (size_t m = 0; m < (size_t) kNumBands; ++m)
    {
        const auto p10 = reference.p10[m], median = reference.median[m], p90 = reference.p90[m];

        if (! anyValid || std::isnan (p10) || std::isnan (median) || std::isnan (p90))
        {
            corridorValid[m] = false;
            continue;
        }

        const auto centre = (double) kelvra::kCorridorCentersHz[m];
        // B is, in dB, a third-octave band's width counted in bins: 1 kHz with a 23.4 Hz bin gives
        // 10 log10 (231.6 / 23.4), about 9.95 dB. Adding the table's levels to T and subtracting B
        // puts the corridor on the curve's per-bin scale.
        const auto B = 10.0 * std::log10 (centre * kThirdOctaveWidth / binHz);
        const auto lo = (float) (T + (double) p10 - B);
        const auto mid = (float) (T + (double) median - B);
        const auto hi = (float) (T + (double) p90 - B);

        // A band glides only when the genre is unchanged and the band was valid; otherwise it
        // jumps straight to its target.
        const auto a = (genre == corridorGenre && corridorValid[m]) ? kCorridorGlide : 1.0f;
        corridorHz[m] = (float) centre;
        corridorLo[m] += a * (lo - corridorLo[m]);
        corridorMid[m] += a * (mid - corridorMid[m]);
        corridorHi[m] += a * (hi - corridorHi[m]);
        corridorValid[m] = true;
    }

    corridorGenre = genre;
}

//==============================================================================
void SpectrumView::paint (juce::Graphics& g)
{
    const auto geo = _geometry();

    // Below 40 pixels a side, or with no range above 20 Hz, nothing is drawn at all, not even the
    // grid.
    if (geo.plotW < kMinPlotSize || geo.plotH < kMinPlotSize || geo.fMax <= kLowHz)
        return;

    _paintGrid (g, geo);

    if (! _hasSignal (geo))
    {
        g.setFont (TavrinLookAndFeel::getUIFont (13.0f));
        g.setColour (themeMuted);
        g.drawText ("Waiting for signal...", juce::Rectangle<float> (geo.left, geo.top, geo.plotW, geo.plotH),
                    juce::Justification::centred, false);
        return;
    }

    const auto genre = engine.refGenre.load();

    // corridorGenre matches only after a tick with signal has worked out the corridor for this
    // genre, so a newly chosen genre appears from the next such tick.
    if (juce::isPositiveAndBelow (genre, kelvra::kNumGenres) && genre == corridorGenre)
        _paintCorridor (g, geo, genre);

    if (hasFrozenCurve())
        _paintFrozen (g, geo);

    _paintLiveCurve (g, geo);
    _paintCaption (g, geo);

    // The hover x is kept across frames, and the readout shows while it lies within the plot.
    if (hoverX >= geo.left && hoverX <= geo.right)
        _paintReadout (g, geo);
}

void SpectrumView::_paintGrid (juce::Graphics& g, const Geometry& geo) const
{
    const auto labelFont = TavrinLookAndFeel::getMonoFont (9.0f);
    g.setFont (labelFont);

    // Level lines, every 20 dB on a tall axis and every 10 dB otherwise.
    const auto step = geo.maxDb - geo.minDb > 100.0f ? 20.0f : 10.0f;
    auto first = true;

    for (auto v = geo.maxDb; v >= geo.minDb - 0.01f; v -= step)
    {
        const auto y = geo.y (v);
        // The top line is drawn brighter than the rest.
        g.setColour (withAlphaByte (themeLine, first ? 0xe6 : 0x8c));
        g.drawHorizontalLine (juce::roundToInt (y), geo.left, geo.right);
        g.setColour (themeMuted);
        g.drawText (juce::String (juce::roundToInt (v)), juce::Rectangle<float> (0.0f, y - 6.0f, 28.0f, 12.0f),
                    juce::Justification::centredRight, false);
        first = false;
    }

    g.setColour (withAlphaByte (themeLine, 0x40));

    for (auto f : kMinorHz)
        g.drawVerticalLine (juce::roundToInt (geo.x (f)), geo.top, geo.bottom);

    const auto W = (float) getWidth();

    for (auto f : kMajorHz)
    {
        const auto x = geo.x (f);

        // Marks above fMax are skipped; the half pixel lets the mark at fMax itself through.
        if (x > geo.right + 0.5f)
            continue;

        g.setColour (withAlphaByte (themeLine, 0xb2));
        g.drawVerticalLine (juce::roundToInt (x), geo.top, geo.bottom);

        // Every mark from 1 kHz up is a whole number of kHz: "1k", "2k", "5k", "10k", "20k".
        const auto label = f >= 1000.0f ? juce::String (juce::roundToInt (f / 1000.0f)) + "k"
                                        : juce::String (juce::roundToInt (f));

        // Centred under the line, unless that would run past the view's right edge.
        const auto overflows = x + 20.0f > W;
        g.setColour (themeMuted);
        g.drawText (label, juce::Rectangle<float> (overflows ? x - 40.0f : x - 20.0f, geo.bottom + 3.0f, 40.0f, 12.0f),
                    overflows ? juce::Justification::centredRight : juce::Justification::centred, false);
    }

    g.setFont (TavrinLookAndFeel::getMonoFont (8.5f));
    g.setColour (themeDim);

    for (const auto& band : kBands)
    {
        const auto x0 = geo.x (band.low);
        // A band's label space stops at the plot's right edge, and a band narrower than 24 pixels
        // there gets no label.
        const auto w = juce::jmin (geo.x (band.high), geo.right) - x0;

        if (w >= 24.0f)
            g.drawText (band.label, juce::Rectangle<float> (x0, 2.0f, w, 12.0f), juce::Justification::centred, false);
    }
}

void SpectrumView::_paintCorridor (juce::Graphics& g, const Geometry& geo, int genre) const
{
    juce::Path upper, median;
    juce::Array<juce::Point<float>> lower;

    for (size_t m = 0; m < (size_t) kNumBands; ++m)
    {
        const auto hz = corridorHz[m];

        if (! corridorValid[m] || hz < kLowHz || hz > geo.fMax)
            continue;

        const auto x = geo.x (hz);
        const auto t = geo.tilt (hz);
        const juce::Point<float> hi (x, geo.y (corridorHi[m] + t));
        const juce::Point<float> mid (x, geo.y (corridorMid[m] + t));

        // An empty lower list marks the first valid band, where both paths start.
        if (lower.isEmpty())
        {
            upper.startNewSubPath (hi);
            median.startNewSubPath (mid);
        }
        else
        {
            upper.lineTo (hi);
            median.lineTo (mid);
        }

        lower.add ({ x, geo.y (corridorLo[m] + t) });
    }

    if (lower.size() < 2)
        return;

    // Runs back along the p10 points from right to left, so upper closes into the band's outline.
    for (int i = lower.size(); --i >= 0;)
        upper.lineTo (lower.getReference (i));

    upper.closeSubPath();

    g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x12));
    SoftwareTarget::fillPath (g, upper);
    g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x2e));
    g.strokePath (upper, juce::PathStrokeType (1.0f));

    juce::Path dashedMedian;
    const float dashes[] = { 3.0f, 4.0f };
    juce::PathStrokeType (1.0f).createDashedStroke (dashedMedian, median, dashes, 2);
    g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x47));
    g.fillPath (dashedMedian);

    // Excess markers: where the untilted curve leaves the p10..p90 band, drawn tilted.
    juce::RectangleList<float> markers;

    for (int i = 0; i < geo.n; i += 2)
    {
        const auto f = geo.pointHz (i);

        // Finds the first pair of adjacent valid bands whose centres enclose the point and
        // interpolates p10 and p90 between them in log frequency. Points outside every such pair
        // get no marker.
        for (size_t d = 0; d + 1 < (size_t) kNumBands; ++d)
        {
            if (! corridorValid[d] || ! corridorValid[d + 1] || f < corridorHz[d] || f > corridorHz[d + 1])
                continue;

            const auto t = std::log (f / corridorHz[d]) / std::log (corridorHz[d + 1] / corridorHz[d]);
            const auto p10 = corridorLo[d] + t * (corridorLo[d + 1] - corridorLo[d]);
            const auto p90 = corridorHi[d] + t * (corridorHi[d + 1] - corridorHi[d]);
            const auto level = frame.rawLevels[i];
            const auto tilt = geo.pointTilt (i);
            const auto x = geo.pointX (i);

            if (level > p90)
            {
                const auto y0 = geo.y (level + tilt), y1 = geo.y (p90 + tilt);
                // A one-pixel bar from the level to p90. The higher level has the smaller y, so
                // the height is positive.
                markers.addWithoutMerging ({ x - 0.5f, y0, 1.0f, y1 - y0 });
            }
            else if (level < p10)
            {
                const auto y0 = geo.y (p10 + tilt), y1 = geo.y (level + tilt);
                markers.addWithoutMerging ({ x - 0.5f, y0, 1.0f, y1 - y0 });
            }

            break;
        }
    }

    g.setColour (withAlphaByte (themeAmber, 0x8c));
    g.fillRectList (markers);

    const auto& reference = kelvra::kGenreCorridors[(size_t) genre];
    g.setFont (TavrinLookAndFeel::getMonoFont (9.0f));
    g.setColour (themeMuted);
    g.drawText ("REF " + juce::String (reference.label) + kDot + juce::String (reference.referenceCount)
                    + " references" + kDot + juce::String (juce::CharPointer_UTF8 ("p10\xe2\x80\x93p90")),
                juce::Rectangle<float> (geo.left + 6.0f, geo.top + 4.0f, juce::jmax (geo.plotW - 12.0f, 0.0f),
                                        juce::jmax (geo.plotH - 8.0f, 0.0f)),
                juce::Justification::topLeft, false);
}

bool SpectrumView::FrozenKey::operator== (const FrozenKey& other) const noexcept
{
    // Floats are compared exactly, so any change of plot, axis, slope, fMax, point count or frozen
    // curve rebuilds the dashed path.
    return generation == other.generation && left == other.left && top == other.top && plotW == other.plotW
           && plotH == other.plotH && minDb == other.minDb && maxDb == other.maxDb && slope == other.slope
           && fMax == other.fMax && n == other.n;
}

void SpectrumView::_paintFrozen (juce::Graphics& g, const Geometry& geo)
{
    const FrozenKey key { frozenGeneration, geo.left, geo.top, geo.plotW, geo.plotH, geo.minDb, geo.maxDb, geo.slope, geo.fMax, geo.n };

    if (! hasDashedFrozen || ! (key == dashedFrozenKey))
    {
        juce::Path path;
        path.preallocateSpace (3 * geo.n + 3);

        for (int i = 0; i < geo.n; ++i)
        {
            // Frozen levels are untilted, so the current slope is added here. The key holds the
            // slope, so a slope change rebuilds the path.
            const juce::Point<float> p (geo.pointX (i), geo.y (frozen[(size_t) i] + geo.pointTilt (i)));

            if (i == 0)
                path.startNewSubPath (p);
            else
                path.lineTo (p);
        }

        dashedFrozen.clear();
        const float dashes[] = { 2.0f, 3.0f };
        juce::PathStrokeType (1.3f).createDashedStroke (dashedFrozen, path, dashes, 2);
        dashedFrozenKey = key;
        hasDashedFrozen = true;
    }

    const auto colour = withAlphaByte (themeText, 0xb2);
    g.setColour (colour);
    g.fillPath (dashedFrozen);

    // Whole seconds, rounded down by the integer division.
    const auto seconds = (nowMs() - frozenAtMs) / 1000;
    g.setFont (TavrinLookAndFeel::getMonoFont (9.0f));
    g.drawText ("FROZEN " + juce::String (seconds) + "s ago",
                juce::Rectangle<float> (geo.left + 6.0f, geo.top + 16.0f, juce::jmax (geo.plotW - 12.0f, 0.0f),
                                        juce::jmax (geo.plotH - 32.0f, 0.0f)),
                juce::Justification::topLeft, false);
}

void SpectrumView::_paintLiveCurve (juce::Graphics& g, const Geometry& geo) const
{
    juce::Graphics::ScopedSaveState saved (g);
    // Clipped so the wide strokes and the fill stay inside the plot.
    g.reduceClipRegion (juce::Rectangle<float> (geo.left, geo.top, geo.plotW, geo.plotH).toNearestInt());

    juce::Path curve;
    curve.preallocateSpace (3 * geo.n + 3);

    for (int i = 0; i < geo.n; ++i)
    {
        const juce::Point<float> p (geo.pointX (i), geo.y (frame.levels[i]));

        if (i == 0)
            curve.startNewSubPath (p);
        else
            curve.lineTo (p);
    }

    juce::Path fill;
    fill.preallocateSpace (3 * geo.n + 12);
    // The fill runs up from the bottom at the first point, along the curve and down to the bottom
    // right corner, which with two or more points lies under the last point.
    fill.startNewSubPath (geo.pointX (0), geo.bottom);
    fill.lineTo (geo.pointX (0), geo.y (frame.levels[0]));

    for (int i = 0; i < geo.n; ++i)
        fill.lineTo (geo.pointX (i), geo.y (frame.levels[i]));

    fill.lineTo (geo.right, geo.bottom);
    fill.closeSubPath();

    SoftwareTarget::fillPathWithGradient (g, fill,
                                          juce::ColourGradient (withAlphaByte (themeAccent, 0x52), 0.0f, geo.top,
                                                                withAlphaByte (themeAccent, 0x08), 0.0f, geo.bottom, false));

    if (engine.peakHold.load())
    {
        juce::Path peaks;
        peaks.preallocateSpace (3 * geo.n + 3);

        for (int i = 0; i < geo.n; ++i)
        {
            const juce::Point<float> p (geo.pointX (i), geo.y (frame.peaks[i]));

            if (i == 0)
                peaks.startNewSubPath (p);
            else
                peaks.lineTo (p);
        }

        g.setColour (withAlphaByte (themeSoft, 0x8c));
        g.strokePath (peaks, juce::PathStrokeType (1.0f));
    }

    // A wide faint stroke under the narrow bright one gives the curve its glow. Both come after
    // the fill and the peak line, so they are drawn on top.
    g.setColour (withAlphaByte (themeAccentBright, 0x38));
    g.strokePath (curve, juce::PathStrokeType (4.0f, juce::PathStrokeType::curved));
    g.setColour (themeAccentBright);
    g.strokePath (curve, juce::PathStrokeType (1.5f, juce::PathStrokeType::curved));
}

void SpectrumView::_paintCaption (juce::Graphics& g, const Geometry& geo) const
{
    const auto smoothing = engine.smoothing.load();
    // Smoothing 1/3 reads "1/3 oct".
    juce::String text = smoothing > 0.0f ? "1/" + juce::String (juce::roundToInt (1.0f / smoothing)) + " oct"
                                         : juce::String ("no smoothing");

    if (geo.slope != 0.0f)
        text << kDot << "slope " << slopeText (geo.slope) << " dB/oct";

    // The bin width: 48 kHz over an FFT of 2048 reads "res 23.4 Hz".
    text << kDot << "res " << juce::String (geo.sampleRate / (double) juce::jmax (engine.fftSize.load(), 1), 1) << " Hz";

    g.setFont (TavrinLookAndFeel::getMonoFont (9.0f));
    g.setColour (themeDim);
    g.drawText (text, juce::Rectangle<float> (geo.left + 6.0f, geo.top + 4.0f, juce::jmax (geo.plotW - 12.0f, 0.0f),
                                              juce::jmax (geo.plotH - 8.0f, 0.0f)),
                juce::Justification::bottomRight, false);
}

int SpectrumView::_readoutIndex (const Geometry& geo) const noexcept
{
    // Maps the hover x to the nearest point, clamped to the table: with plotW 600 and 301 points,
    // 300 pixels in gives point 150.
    return juce::jlimit (0, geo.n - 1, juce::roundToInt ((hoverX - geo.left) / geo.plotW * (float) (geo.n - 1)));
}

juce::String SpectrumView::_readoutText (const Geometry& geo, int idx) const
{
    const auto f = geo.pointHz (idx);
    const auto level = frame.levels[idx];

    // 1500 Hz reads "1.50 kHz" and 440 Hz reads "440 Hz"; a level at or below the floor reads
    // "below range".
    juce::String text = f >= 1000.0f ? juce::String (f / 1000.0f, 2) + " kHz" : juce::String (juce::roundToInt (f)) + " Hz";
    text << "   " << noteNameForHz (f) << "   ";
    text << (level <= geo.minDb ? juce::String ("below range") : juce::String (level, 1) + " dB");

    if (hasFrozenCurve())
    {
        // A difference of untilted levels, so it does not depend on the slope; a non-negative
        // difference gets a "+".
        const auto diff = frame.rawLevels[idx] - frozen[(size_t) idx];
        text << "   " << juce::String (juce::CharPointer_UTF8 ("\xce\x94 ")) << (diff >= 0.0f ? "+" : "")
             << juce::String (diff, 1) << " dB";
    }

    return text;
}

juce::String SpectrumView::getReadoutText() const
{
    const auto geo = _geometry();

    // The same conditions under which paint draws the readout, so the text is empty whenever none
    // is shown.
    if (geo.plotW < kMinPlotSize || geo.plotH < kMinPlotSize || geo.fMax <= kLowHz || ! _hasSignal (geo)
        || hoverX < geo.left || hoverX > geo.right)
        return {};

    return _readoutText (geo, _readoutIndex (geo));
}

void SpectrumView::_paintReadout (juce::Graphics& g, const Geometry& geo) const
{
    const auto idx = _readoutIndex (geo);
    const auto x = geo.pointX (idx);
    const auto level = frame.levels[idx];

    g.setColour (withAlphaByte (themeMuted, 0xcc));
    g.drawVerticalLine (juce::roundToInt (x), geo.top, geo.bottom);
    g.setColour (themeAccentBright);
    g.fillEllipse (x - 3.0f, geo.y (level) - 3.0f, 6.0f, 6.0f);

    const auto text = _readoutText (geo, idx);
    const auto font = TavrinLookAndFeel::getMonoFont (11.0f);
    const auto width = std::ceil (font.getStringWidthFloat (text)) + 16.0f;
    // The box sits 10 pixels right of the point, or flips to its left when it would run past the
    // plot's right edge.
    const auto boxX = x + 10.0f + width > geo.right ? x - 10.0f - width : x + 10.0f;
    const juce::Rectangle<float> box (boxX, geo.top + 6.0f, width, 20.0f);

    g.setColour (withAlphaByte (themePanel, 0xeb));
    g.fillRoundedRectangle (box, 4.0f);
    g.setColour (themeLine);
    g.drawRoundedRectangle (box, 4.0f, 1.0f);
    g.setFont (font);
    g.setColour (themeTextBright);
    g.drawText (text, box, juce::Justification::centred, false);
}
