#include "engines/FftVisualizer.h"

#include "engines/SampleGuard.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tavrin
{

namespace
{
    constexpr float kMinPowerForDb = 1.0e-12f;
    constexpr double kCollapsedBandHalfWidthBins = 0.001;
    constexpr float kCollapsedBandWidth = 1.0e-6f;

    /** 10 log10 (x) for normal positive floats, without a library call so the loop over the
        512 points vectorises. log2 of the mantissa comes from the atanh series in
        t = (m - 1) / (m + 1), |t| < 0.172; the error is below 1e-6 dB. */
    inline float tenLog10 (float x) noexcept
    {
        constexpr float kDbPerOctave = 3.0102999566398120f;   // 10 log10 (2)
        uint32_t bits;
        std::memcpy (&bits, &x, sizeof (bits));
        const auto exponent = (int32_t) ((bits >> 23) & 0xff) - 127;
        bits = (bits & 0x007fffffu) | 0x3f800000u;            // mantissa in [1, 2)
        float m;
        std::memcpy (&m, &bits, sizeof (m));

        // Centre the mantissa on 1 so t stays small: m in [0.707, 1.414).
        const auto high = m > 1.41421356f;
        m = high ? m * 0.5f : m;
        const auto e = (float) (exponent + (high ? 1 : 0));

        const auto t = (m - 1.0f) / (m + 1.0f);
        const auto t2 = t * t;
        // log2 (m) = 2 / ln 2 * atanh (t) = t * (c1 + c3 t^2 + c5 t^4 + c7 t^6 + c9 t^8)
        const auto poly = 2.8853900817779268f
                        + t2 * (0.96179669392597560f
                        + t2 * (0.57707801635558540f
                        + t2 * (0.41219858311113240f
                        + t2 * 0.32059889797532520f)));
        return kDbPerOctave * (e + t * poly);
    }

    inline float powerToDb (float power) noexcept
    {
        // Written as selects on values so the loop over the points stays branch-free.
        const auto clamped = power > kMinPowerForDb ? power : kMinPowerForDb;
        const auto db = tenLog10 (clamped);
        return ((power > kMinPowerForDb) & (db > FftVisualizer::kFloorDb)) ? db : FftVisualizer::kFloorDb;
    }
}

FftVisualizer::FftVisualizer() = default;
FftVisualizer::~FftVisualizer() = default;

float FftVisualizer::pointFrequency (int pointIndex, double rate, int numPoints) noexcept
{
    const auto top = std::min (rate * 0.5, 20000.0) / 20.0;
    const auto d = numPoints > 1 ? (double) (numPoints - 1) : 1.0;
    return (float) (20.0 * std::pow (top, (double) pointIndex / d));
}

void FftVisualizer::prepare (double newSampleRate)
{
    rate = newSampleRate;
    sampleRate.store (newSampleRate, std::memory_order_release);

    for (int i = 0; i < 3; ++i)
    {
        const auto order = kMinOrder + i;
        plans[(size_t) i] = std::make_unique<RealFft> (order);
        windows[(size_t) i] = std::make_unique<juce::dsp::WindowingFunction<float>> (
            (size_t) (1 << order), juce::dsp::WindowingFunction<float>::hann, true);
    }

    const auto top = std::min (rate * 0.5, 20000.0) / 20.0;
    pointHalfWidth = (float) (0.5 * std::log2 (top) / (kNumPoints - 1));

    for (int j = 0; j < kNumPoints; ++j)
    {
        pointHz[(size_t) j] = pointFrequency (j, rate);
        pointOctavesFrom1k[(size_t) j] = std::log2 (pointHz[(size_t) j] / 1000.0f);
    }

    _refreshTilt (slope.load (std::memory_order_relaxed));

    // fftOrder is deliberately kept: a resolution chosen in the UI or restored from a project
    // survives the host preparing again. process() switches to it at its first call.
    _selectOrder (kMaxOrder);

    smoothed.fill (kFloorDb);
    held.fill (kFloorDb);
    displayFifo.requestReset();   // a view may be reading: it drops the older records itself
}

void FftVisualizer::_selectOrder (int order) noexcept
{
    currentOrder = order;
    fftN = 1 << order;
    hop = fftN / 4;
    fftSize.store (fftN, std::memory_order_release);

    ring.fill (0.0f);
    writePos = 0;
    samplesSinceHop = 0;

    for (int j = 0; j < kNumPoints; ++j)
        tapSpans[(size_t) j] = _bandSpan (pointHz[(size_t) j], pointHalfWidth, kTapSmoothingOctaves);

    displaySpansOrder = 0; // recomputed at the next hop
}

void FftVisualizer::process (const float* samples, int numSamples) noexcept
{
    if (currentOrder == 0)
        return;

    const auto requested = juce::jlimit (kMinOrder, kMaxOrder, fftOrder.load (std::memory_order_relaxed));

    if (requested != currentOrder)
        _selectOrder (requested);

    // Copy in runs that end at a hop or at the end of the ring, so the per-sample work is
    // a plain (vectorisable) copy.
    int done = 0;

    while (done < numSamples)
    {
        const auto run = std::min ({ numSamples - done, hop - samplesSinceHop, fftN - writePos });
        auto* dest = ring.data() + writePos;
        const auto* src = samples + done;

        // A non-finite sample would poison the curves until the next prepare: analyse it as silence.
        copyFinite (src, dest, run);

        done += run;
        writePos = (writePos + run) & (fftN - 1);
        samplesSinceHop += run;

        if (samplesSinceHop >= hop)
        {
            samplesSinceHop = 0;
            _analyse();
        }
    }
}

void FftVisualizer::_refreshDisplaySpans (float smoothingOctaves) noexcept
{
    for (int j = 0; j < kNumPoints; ++j)
        displaySpans[(size_t) j] = _bandSpan (pointHz[(size_t) j], pointHalfWidth, smoothingOctaves);

    displaySpansOrder = currentOrder;
    displaySpansSmoothing = smoothingOctaves;
}

void FftVisualizer::_refreshTilt (float slopeDbPerOctave) noexcept
{
    for (size_t j = 0; j < (size_t) kNumPoints; ++j)
        tiltDb[j] = slopeDbPerOctave != 0.0f ? slopeDbPerOctave * pointOctavesFrom1k[j] : 0.0f;

    tiltSlope = slopeDbPerOctave;
}

void FftVisualizer::_analyse() noexcept
{
    const auto n = (size_t) fftN;
    const auto oldest = (size_t) writePos;
    const auto planIndex = (size_t) (currentOrder - kMinOrder);
    auto& plan = *plans[planIndex];
    auto* input = plan.input();

    std::copy (ring.begin() + (std::ptrdiff_t) oldest, ring.begin() + (std::ptrdiff_t) n, input);
    std::copy (ring.begin(), ring.begin() + (std::ptrdiff_t) oldest, input + (n - oldest));
    windows[planIndex]->multiplyWithWindowingTable (input, n);
    plan.perform();

    const auto* bins = plan.output();
    const auto half = fftN / 2;
    const auto scale = 2.0f / (float) fftN;
    const auto powerScale = scale * scale;

    for (int k = 0; k <= half; ++k)
        power[(size_t) k] = powerScale * std::norm (bins[k]);

    integral[0] = 0.0;
    for (int k = 1; k <= half; ++k)
        integral[(size_t) k] = integral[(size_t) k - 1] + 0.5 * ((double) power[(size_t) k - 1] + (double) power[(size_t) k]);

    // Settings, each read once per hop.
    const auto dt = (float) hop / (float) rate;
    const auto speedIndex = juce::jlimit (0, 2, speed.load (std::memory_order_relaxed));
    const auto attackCoeff = std::exp (-dt / kSpeedTaus[speedIndex][0]);
    const auto releaseCoeff = std::exp (-dt / kSpeedTaus[speedIndex][1]);
    const auto fallPerHop = dt * kPeakFallDbPerSecond;
    const auto smoothingOctaves = smoothing.load (std::memory_order_relaxed);
    const auto slopeDbPerOctave = slope.load (std::memory_order_relaxed);
    const auto holdPeaks = peakHold.load (std::memory_order_relaxed);

    if (displaySpansOrder != currentOrder || displaySpansSmoothing != smoothingOctaves)
        _refreshDisplaySpans (smoothingOctaves);

    if (tiltSlope != slopeDbPerOctave)
        _refreshTilt (slopeDbPerOctave);

    // Separate passes over the 512 points keep the arithmetic free of calls and branches.
    for (size_t j = 0; j < (size_t) kNumPoints; ++j)
        levelScratch[j] = _bandPower (displaySpans[j]);

    for (size_t j = 0; j < (size_t) kNumPoints; ++j)
        levelScratch[j] = powerToDb (levelScratch[j]);

    for (size_t j = 0; j < (size_t) kNumPoints; ++j)
    {
        const auto level = levelScratch[j];
        const auto s = smoothed[j];
        const auto next = s + (1.0f - (level > s ? attackCoeff : releaseCoeff)) * (level - s);
        smoothed[j] = next;

        const auto h = held[j];
        held[j] = (! holdPeaks || next >= h) ? next : std::max (next, h - fallPerHop);

        frame.rawLevels[j] = next;
        frame.levels[j] = next + tiltDb[j];
        frame.peaks[j] = held[j] + tiltDb[j];
    }

    frame.count = kNumPoints;
    displayFifo.push (frame);

    if (tapEnabled.load (std::memory_order_acquire))
    {
        for (size_t j = 0; j < (size_t) kNumPoints; ++j)
            levelScratch[j] = _bandPower (tapSpans[j]);

        for (size_t j = 0; j < (size_t) kNumPoints; ++j)
        {
            const auto level = powerToDb (levelScratch[j]);
            frame.levels[j] = level;
            frame.peaks[j] = level;
            frame.rawLevels[j] = level;
        }

        tapFifo.push (frame);
    }
}

void FftVisualizer::_locate (double position, int& index, float& fraction) const noexcept
{
    const auto lastBin = fftN / 2;
    const auto x = juce::jlimit (0.0, (double) lastBin, position);
    index = std::min (lastBin - 1, (int) x);
    fraction = (float) (x - (double) index);
}

FftVisualizer::BandSpan FftVisualizer::_bandSpan (float frequencyHz, float halfWidthOctaves, float smoothingOctaves) const noexcept
{
    const auto binHz = (float) (rate / (double) fftN);
    const auto lastBin = fftN / 2;
    const auto w = smoothingOctaves > 0.0f ? smoothingOctaves * 0.5f : halfWidthOctaves;
    const auto lo = juce::jlimit (0.0f, (float) lastBin, std::exp2 (-w) * frequencyHz / binHz);
    const auto hi = juce::jlimit (0.0f, (float) lastBin, std::exp2 (w) * frequencyHz / binHz);
    const auto width = hi - lo;

    BandSpan span;

    if (smoothingOctaves <= 0.0f && width >= 1.0f)
    {
        span.peakPick = true;
        span.firstBin = juce::jlimit (0, lastBin, (int) std::ceil (lo));
        span.lastBin = juce::jlimit (0, lastBin, (int) std::floor (hi));
        return span;
    }

    if (width < kCollapsedBandWidth)
    {
        // The band collapsed at the clamp edge or the smoothing vanished: a tiny band around f.
        const auto centre = (double) (frequencyHz / binHz);
        _locate (centre - kCollapsedBandHalfWidthBins, span.loIndex, span.loFraction);
        _locate (centre + kCollapsedBandHalfWidthBins, span.hiIndex, span.hiFraction);
        span.invWidth = (float) (1.0 / (2.0 * kCollapsedBandHalfWidthBins));
        return span;
    }

    _locate (lo, span.loIndex, span.loFraction);
    _locate (hi, span.hiIndex, span.hiFraction);
    span.invWidth = 1.0f / width;
    return span;
}

double FftVisualizer::_integralAt (int index, float fraction) const noexcept
{
    // The exact integral of the power spectrum interpolated linearly between bins.
    const auto u = (double) fraction;
    const auto p0 = (double) power[(size_t) index];
    const auto p1 = (double) power[(size_t) index + 1];
    return integral[(size_t) index] + u * p0 + 0.5 * u * u * (p1 - p0);
}

float FftVisualizer::_bandPower (const BandSpan& span) const noexcept
{
    if (span.peakPick)
    {
        auto best = 0.0f;
        for (int k = span.firstBin; k <= span.lastBin; ++k)
            best = std::max (best, power[(size_t) k]);
        return best;
    }

    return (float) ((_integralAt (span.hiIndex, span.hiFraction) - _integralAt (span.loIndex, span.loFraction))
                    * (double) span.invWidth);
}

float FftVisualizer::_powerAt (float frequencyHz, float halfWidthOctaves, float smoothingOctaves) const noexcept
{
    return _bandPower (_bandSpan (frequencyHz, halfWidthOctaves, smoothingOctaves));
}

} // namespace tavrin
