#include "engines/MidSideProcessor.h"

#include "engines/SampleGuard.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tavrin
{

float MidSideProcessor::bandCentre (int band) noexcept
{
    const auto [low, high] = kBandEdges[(size_t) band];
    return std::sqrt (low * high);
}

float MidSideProcessor::bandQ (int band) noexcept
{
    const auto [low, high] = kBandEdges[(size_t) band];
    return bandCentre (band) / std::max (high - low, 1.0f);
}

void MidSideProcessor::prepare (double sampleRate)
{
    for (int b = 0; b < kLanes; ++b)
    {
        midFilters.clearLane (b);
        sideFilters.clearLane (b);
    }

    for (int b = 0; b < kNumBands; ++b)
    {
        const auto centre = bandCentre (b);

        // Above Nyquist the band-pass design has its poles outside the unit circle and the
        // band would read inf or NaN: such a band stays unfiltered, so it reads silent.
        if ((double) centre >= 0.5 * sampleRate)
        {
            bandCoefficients[(size_t) b] = nullptr;
            continue;
        }

        bandCoefficients[(size_t) b] = juce::dsp::IIR::Coefficients<float>::makeBandPass (sampleRate, centre, bandQ (b));
        midFilters.setLane (b, *bandCoefficients[(size_t) b]);
        sideFilters.setLane (b, *bandCoefficients[(size_t) b]);
    }

    midFilters.resetState();
    sideFilters.resetState();
    std::fill (std::begin (midSums), std::end (midSums), 0.0f);
    std::fill (std::begin (sideSums), std::end (sideSums), 0.0f);
    std::fill (std::begin (leftRun), std::end (leftRun), 0.0f);
    std::fill (std::begin (rightRun), std::end (rightRun), 0.0f);
    peak = 0.0f;
    count = 0;
    displayFifo.requestReset();   // a view may be reading: it drops the older records itself
}

void MidSideProcessor::process (const float* left, const float* right, int numSamples) noexcept
{
    for (int done = 0; done < numSamples;)
    {
        const auto run = std::min ({ numSamples - done, kChunk, kWindow - count });

        copyFinite (left + done, leftRun + kHistory, run);
        copyFinite (right + done, rightRun + kHistory, run);

        _filterRun (leftRun + kHistory, rightRun + kHistory, run);
        peak = std::max (peak, _peakRun (leftRun, rightRun, run));

        // The newest eight samples become the history in front of the next run.
        std::copy (leftRun + run, leftRun + run + kHistory, leftRun);
        std::copy (rightRun + run, rightRun + run + kHistory, rightRun);

        count += run;
        done += run;

        if (count == kWindow)
            _publish();
    }
}

void MidSideProcessor::_filterRun (const float* left, const float* right, int n) noexcept
{
    // The filter states and the sums live in locals for the run, so they can stay in registers.
    auto mid = midFilters;
    auto side = sideFilters;
    alignas (64) float midAcc[kLanes], sideAcc[kLanes];
    std::copy (std::begin (midSums), std::end (midSums), midAcc);
    std::copy (std::begin (sideSums), std::end (sideSums), sideAcc);
    alignas (64) float m[kLanes], s[kLanes];

    for (int i = 0; i < n; ++i)
    {
        mid.processBroadcast (0.5f * (left[i] + right[i]), m);
        side.processBroadcast (0.5f * (left[i] - right[i]), s);

        for (int k = 0; k < kLanes; ++k)
        {
            midAcc[k] += m[k] * m[k];
            sideAcc[k] += s[k] * s[k];
        }
    }

    // A finite but huge input can still overflow a state or a sum; start those afresh rather
    // than letting an infinity latch the band for good.
    if (! (allFinite (mid.s1, kLanes) && allFinite (mid.s2, kLanes) && allFinite (midAcc, kLanes)))
    {
        mid.resetState();
        std::fill (std::begin (midAcc), std::end (midAcc), 0.0f);
    }

    if (! (allFinite (side.s1, kLanes) && allFinite (side.s2, kLanes) && allFinite (sideAcc, kLanes)))
    {
        side.resetState();
        std::fill (std::begin (sideAcc), std::end (sideAcc), 0.0f);
    }

    midFilters = mid;
    sideFilters = side;
    std::copy (std::begin (midAcc), std::end (midAcc), midSums);
    std::copy (std::begin (sideAcc), std::end (sideAcc), sideSums);
}

float MidSideProcessor::_peakRun (const float* left, const float* right, int n) const noexcept
{
    // Four phases of an interpolator over x0..x7, the newest eight samples of a channel; the
    // sample at index i of the run is x7 of the window that starts at i + 1. The fourth phase of
    // a window is the second of the next one (the same taps, in the same order), so within the
    // run it is taken once, for the last window. The inputs are finite, so no phase is NaN and
    // the order of the maxima does not matter.
    const auto phase1 = [] (const float* x) noexcept
    {
        return -0.0095f * x[0] + 0.1281f * x[2] + 0.7935f * x[3] + 0.1281f * x[4] - 0.0095f * x[6];
    };

    const auto phasesAt = [phase1] (const float* x) noexcept
    {
        const auto p2 = -0.019f * x[0] + 0.2929f * x[2] + 0.5f * x[3] + 0.2929f * x[4] - 0.019f * x[6];
        return std::max (std::max (std::abs (x[3]), std::abs (phase1 (x))), std::abs (p2));
    };

    // Eight running maxima, so the loop vectorises without reordering a float reduction.
    constexpr int kStride = 8;
    float most[kStride] {};
    int i = 0;

    for (; i + kStride <= n; i += kStride)
        for (int k = 0; k < kStride; ++k)
            most[k] = std::max (most[k], std::max (phasesAt (left + i + k + 1), phasesAt (right + i + k + 1)));

    for (; i < n; ++i)
        most[0] = std::max (most[0], std::max (phasesAt (left + i + 1), phasesAt (right + i + 1)));

    // The last window's fourth phase: the second phase of the window one sample on.
    most[0] = std::max (most[0], std::max (std::abs (phase1 (left + n + 1)), std::abs (phase1 (right + n + 1))));

    return *std::max_element (std::begin (most), std::end (most));
}

void MidSideProcessor::_publish() noexcept
{
    MidSideData data;

    for (int b = 0; b < kNumBands; ++b)
    {
        const auto midRms = std::sqrt (midSums[b] / (float) kWindow);
        const auto sideRms = std::sqrt (sideSums[b] / (float) kWindow);

        if (midRms > kMinLevel && sideRms > kMinLevel)
            data.bandMidSideDb[b] = 20.0f * std::log10 (midRms / sideRms);
        else
            data.bandMidSideDb[b] = midRms > kMinLevel ? kLimitDb : -kLimitDb;
    }

    // The interpolator can overflow to infinity on samples near the largest float.
    const auto largest = std::min (peak, std::numeric_limits<float>::max());
    data.truePeakDb = largest > kMinLevel ? 20.0f * std::log10 (largest) : -kLimitDb;
    displayFifo.push (data);

    std::fill (std::begin (midSums), std::end (midSums), 0.0f);
    std::fill (std::begin (sideSums), std::end (sideSums), 0.0f);
    peak = 0.0f;
    count = 0;
}

} // namespace tavrin
