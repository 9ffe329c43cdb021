#pragma once

#include "engines/BiquadBank.h"
#include "engines/StereoBands.h"
#include "engines/SnapshotFifo.h"

#include <juce_dsp/juce_dsp.h>

#include <array>

namespace tavrin
{

/** One mid/side result over 2048 stereo samples. */
struct MidSideData
{
    /** Per band, 20 log10 (mid RMS / side RMS): +80 where the side is silent, -80 where the mid is. */
    float bandMidSideDb[kNumBands] {};

    /** Largest absolute value of both channels, estimated between samples too, dBFS; -80 below 1e-8. */
    float truePeakDb = -80.0f;
};

/** Splits mid and side into the seven bands of kBandEdges, and estimates the inter-sample peak
    of both channels with a four-phase interpolator. Publishes one MidSideData every 2048
    stereo samples.
*/
class MidSideProcessor
{
public:
    static constexpr int kWindow = 2048;
    static constexpr int kHistory = 8;
    static constexpr float kLimitDb = 80.0f;
    static constexpr float kMinLevel = 1.0e-8f;

    MidSideProcessor() = default;

    void prepare (double sampleRate);

    /** Audio thread: both channels of a stereo block. */
    void process (const float* left, const float* right, int numSamples) noexcept;

    /** Message thread: the newest result, if one arrived since the last call. */
    bool readLatest (MidSideData& destination) noexcept { return displayFifo.readLatest (destination); }

    /** The band-pass coefficients that both filters of a band run with; null for a band whose
        centre is not below half the sample rate (such a band is not filtered and reads silent). */
    juce::dsp::IIR::Coefficients<float>::Ptr getBandCoefficients (int band) const { return bandCoefficients[(size_t) band]; }

    /** The band's centre and Q as the filters are built: sqrt (low × high) and fc / max (high - low, 1). */
    static float bandCentre (int band) noexcept;
    static float bandQ (int band) noexcept;

private:
    static constexpr int kLanes = 8;   // seven bands and a silent lane, so the bank fills whole vectors
    static constexpr int kChunk = 256;

    void _filterRun (const float* left, const float* right, int count) noexcept;
    float _peakRun (const float* left, const float* right, int count) const noexcept;
    void _publish() noexcept;

    std::array<juce::dsp::IIR::Coefficients<float>::Ptr, kNumBands> bandCoefficients;
    BiquadBank<kLanes> midFilters;
    BiquadBank<kLanes> sideFilters;
    alignas (64) float midSums[kLanes] {};
    alignas (64) float sideSums[kLanes] {};

    // The last eight samples of each channel, oldest first, kept in front of the chunk being
    // analysed so the peak interpolator reads one contiguous run.
    alignas (64) float leftRun[kHistory + kChunk] {};
    alignas (64) float rightRun[kHistory + kChunk] {};

    float peak = 0.0f;
    int count = 0;
    SnapshotFifo<MidSideData, 4> displayFifo;

    JUCE_DECLARE_NON_COPYABLE (MidSideProcessor)
};

} // namespace tavrin
