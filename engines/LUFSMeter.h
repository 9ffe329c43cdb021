#pragma once

#include "engines/BiquadBank.h"
#include "engines/SnapshotFifo.h"

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

namespace tavrin
{

/** Loudness after ITU-R BS.1770: K-weighting on every channel, weighted power integrated in
    hops of 100 ms.

    The audio thread computes the momentary loudness (the last 4 hops) for the loudness tap and
    queues each hop's mean square; the message thread collects those in a 30-hop window and
    reads the short-term loudness (3 s) from it.
*/
class LUFSMeter
{
public:
    static constexpr int kMomentaryHops = 4;
    static constexpr int kShortTermHops = 30;
    static constexpr int kHopQueueSlots = 64;
    static constexpr int kTapSlots = 64;
    static constexpr int kHopMilliseconds = 100;
    static constexpr float kSilenceLufs = -70.0f;
    static constexpr double kMinMeanSquare = 1.0e-10;
    static constexpr double kLoudnessOffset = -0.691;

    LUFSMeter() = default;

    /** The loudness tap of a room capture: one momentary loudness (LUFS) per hop while enabled,
        once four hops are in (see CaptureTaps). */
    std::atomic<bool> tapEnabled { false };
    SnapshotFifo<float, kTapSlots> tapFifo;

    /** Sizes everything for the channel count, designs the K-weighting for the rate and resets. */
    void prepare (double sampleRate, int numChannels);

    /** Clears the filters, the sums, the hop ring and the hop queue. Runs on a host thread while
        no block is processed; the message thread's window is cleared at its next poll. */
    void reset();

    /** Audio thread: measures the first numChannels channels (at most the prepared count).
        Time runs on for a block without channels too. */
    void process (const float* const* channels, int numChannels, int numSamples) noexcept;

    /** Message thread: moves every queued hop into the short-term window. True when there was one. */
    bool pollHops();

    /** Message thread: moves at most one queued hop into the window, for callers that follow the
        loudness hop by hop. True when there was one. */
    bool pollOneHop();

    /** Message thread: mean loudness of the window (the last 30 hops), -70 when silent or empty. */
    float shortTermLufs() const;

    int getNumChannels() const noexcept { return numChannels; }
    int getHopLength() const noexcept { return hopLength; }

    /** The K-weighting stages every channel runs: the high shelf, then the high-pass. */
    juce::dsp::IIR::Coefficients<float>::Ptr getStageOneCoefficients() const { return stageOne; }
    juce::dsp::IIR::Coefficients<float>::Ptr getStageTwoCoefficients() const { return stageTwo; }

private:
    static constexpr int kLanes = 4;   // channels filtered side by side
    static constexpr int kChunk = 256;

    /** Up to four channels: both filter stages and the hop sums. */
    struct ChannelGroup
    {
        BiquadBank<kLanes> stageOne, stageTwo;
        alignas (16) float sums[kLanes] {};
    };

    void _onHop() noexcept;
    void _measureGroup (ChannelGroup& group, const float* const* channels, int usedLanes, int start, int count) noexcept;
    int _drainHops (int maxHops);

    // Audio thread (and prepare / reset, while no block runs).
    double sampleRate = 48000.0;
    int numChannels = 0;
    int hopLength = 4800;
    juce::dsp::IIR::Coefficients<float>::Ptr stageOne, stageTwo;
    std::vector<ChannelGroup> groups;
    int samplesInHop = 0;
    std::array<double, kMomentaryHops> hopRing {};
    int ringIndex = 0;
    int ringFill = 0;
    alignas (64) float interleaved[kChunk * kLanes] {};

    SnapshotFifo<float, kHopQueueSlots> hopFifo;
    uint32_t hopsQueued = 0;   // records that entered hopFifo since construction

    // Hand-off of a reset to the message thread: a generation count in the high half, and in
    // the low half the number of records queued before the reset, which the poll skips.
    std::atomic<uint64_t> resetStamp { 0 };

    // Message thread.
    std::array<float, kShortTermHops> hopWindow {};
    int windowIndex = 0;
    int windowFill = 0;
    uint64_t seenResetStamp = 0;
    uint32_t hopsTaken = 0;    // records taken out of hopFifo since construction

    JUCE_DECLARE_NON_COPYABLE (LUFSMeter)
};

} // namespace tavrin
