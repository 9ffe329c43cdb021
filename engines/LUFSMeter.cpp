#include "engines/LUFSMeter.h"

#include "engines/SampleGuard.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tavrin
{

namespace
{
    // BS.1770 K-weighting, as analogue prototypes re-derived for any rate: the high shelf ...
    constexpr double kShelfOmega = 5284.078578647624;   // about pi × 1681.97445 Hz
    constexpr double kShelfVh = 1.5848647011302448;
    constexpr double kShelfVb = 1.258720930232585;
    constexpr double kShelfQ = 0.7071752369554193;
    // ... and the high-pass.
    constexpr double kHighPassOmega = 119.80611514566837; // about pi × 38.13547 Hz
    constexpr double kHighPassQ = 0.5003270373253953;

    juce::dsp::IIR::Coefficients<float>::Ptr makeCoefficients (double b0, double b1, double b2, double a1, double a2)
    {
        return new juce::dsp::IIR::Coefficients<float> ((float) b0, (float) b1, (float) b2, 1.0f, (float) a1, (float) a2);
    }
}

void LUFSMeter::prepare (double newSampleRate, int newNumChannels)
{
    sampleRate = newSampleRate;
    numChannels = std::max (0, newNumChannels);
    // A block of time must always end a hop, whatever rate a host reports.
    hopLength = std::max (1, (int) (kHopMilliseconds * sampleRate / 1000.0));

    {
        const auto k = std::tan (kShelfOmega / sampleRate);
        const auto a0 = 1.0 + k / kShelfQ + k * k;
        stageOne = makeCoefficients ((kShelfVh + kShelfVb * k / kShelfQ + k * k) / a0,
                                     2.0 * (k * k - kShelfVh) / a0,
                                     (kShelfVh - kShelfVb * k / kShelfQ + k * k) / a0,
                                     2.0 * (k * k - 1.0) / a0,
                                     (1.0 - k / kShelfQ + k * k) / a0);
    }

    {
        const auto k = std::tan (kHighPassOmega / sampleRate);
        const auto a0 = 1.0 + k / kHighPassQ + k * k;
        stageTwo = makeCoefficients (1.0, -2.0, 1.0, 2.0 * (k * k - 1.0) / a0, (1.0 - k / kHighPassQ + k * k) / a0);
    }

    groups.assign ((size_t) ((numChannels + kLanes - 1) / kLanes), ChannelGroup {});

    for (auto& group : groups)
    {
        for (int lane = 0; lane < kLanes; ++lane)
        {
            group.stageOne.setLane (lane, *stageOne);
            group.stageTwo.setLane (lane, *stageTwo);
        }
    }

    reset();
}

void LUFSMeter::reset()
{
    for (auto& group : groups)
    {
        group.stageOne.resetState();
        group.stageTwo.resetState();
        std::fill (std::begin (group.sums), std::end (group.sums), 0.0f);
    }

    samplesInHop = 0;
    hopRing.fill (0.0);
    ringIndex = 0;
    ringFill = 0;

    // hopFifo and hopWindow belong to the message thread's side too, and an open editor may be
    // polling right now: rather than moving the queue's positions under it, the records queued
    // so far are marked stale, and the poll clears the window when it sees a new generation.
    const auto generation = (resetStamp.load (std::memory_order_relaxed) >> 32) + 1;
    resetStamp.store ((generation << 32) | (uint64_t) hopsQueued, std::memory_order_release);
}

void LUFSMeter::process (const float* const* channels, int numChannelsToMeasure, int numSamples) noexcept
{
    const auto measured = std::clamp (numChannelsToMeasure, 0, numChannels);

    for (int done = 0; done < numSamples;)
    {
        const auto run = std::min ({ numSamples - done, kChunk, hopLength - samplesInHop });

        for (size_t g = 0; g < groups.size(); ++g)
        {
            const auto usedLanes = std::clamp (measured - (int) g * kLanes, 0, kLanes);

            // Channels that are not measured keep their filters and sums as they are.
            if (usedLanes > 0)
                _measureGroup (groups[g], channels + g * kLanes, usedLanes, done, run);
        }

        samplesInHop += run;
        done += run;

        if (samplesInHop == hopLength)
        {
            samplesInHop = 0;
            _onHop();
        }
    }
}

void LUFSMeter::_measureGroup (ChannelGroup& group, const float* const* channels, int usedLanes, int start, int count) noexcept
{
    for (int lane = 0; lane < kLanes; ++lane)
    {
        if (lane < usedLanes)
        {
            const auto* source = channels[lane] + start;
            for (int i = 0; i < count; ++i)
                interleaved[i * kLanes + lane] = finiteOrZero (source[i]);
        }
        else
        {
            for (int i = 0; i < count; ++i)
                interleaved[i * kLanes + lane] = 0.0f;
        }
    }

    // Locals for the run, so the states and sums can stay in registers.
    auto one = group.stageOne;
    auto two = group.stageTwo;
    alignas (16) float sums[kLanes];
    std::copy (std::begin (group.sums), std::end (group.sums), sums);

    for (int i = 0; i < count; ++i)
    {
        alignas (16) float shelved[kLanes], weighted[kLanes];
        one.process (interleaved + i * kLanes, shelved);
        two.process (shelved, weighted);

        for (int k = 0; k < kLanes; ++k)
            sums[k] += weighted[k] * weighted[k];
    }

    // A finite but huge input can still overflow a state or a sum; such a channel starts
    // afresh instead of reading infinity until the next prepare.
    for (int lane = 0; lane < usedLanes; ++lane)
    {
        const float values[] = { one.s1[lane], one.s2[lane], two.s1[lane], two.s2[lane], sums[lane] };

        if (! allFinite (values, (int) std::size (values)))
        {
            one.s1[lane] = one.s2[lane] = two.s1[lane] = two.s2[lane] = 0.0f;
            sums[lane] = 0.0f;
        }
    }

    for (int lane = 0; lane < usedLanes; ++lane)
    {
        group.stageOne.s1[lane] = one.s1[lane];
        group.stageOne.s2[lane] = one.s2[lane];
        group.stageTwo.s1[lane] = two.s1[lane];
        group.stageTwo.s2[lane] = two.s2[lane];
        group.sums[lane] = sums[lane];
    }
}

void LUFSMeter::_onHop() noexcept
{
    double total = 0.0;

    for (auto& group : groups)
    {
        for (auto& sum : group.sums)
        {
            total += (double) sum;
            sum = 0.0f;
        }
    }

    hopRing[(size_t) ringIndex] = total;
    ringIndex = (ringIndex + 1) % kMomentaryHops;
    ringFill = std::min (ringFill + 1, kMomentaryHops);

    auto momentary = kSilenceLufs;

    if (ringFill == kMomentaryHops)
    {
        double sum = 0.0;
        for (const auto power : hopRing)
            sum += power;

        const auto meanSquare = sum / (kMomentaryHops * (double) hopLength);

        if (meanSquare > kMinMeanSquare)
            momentary = (float) (10.0 * std::log10 (meanSquare) + kLoudnessOffset);
    }

    if (hopFifo.push ((float) (total / (double) hopLength)))
        ++hopsQueued;

    if (tapEnabled.load (std::memory_order_acquire) && ringFill == kMomentaryHops)
        tapFifo.push (momentary);
}

bool LUFSMeter::pollHops()
{
    return _drainHops (std::numeric_limits<int>::max()) > 0;
}

bool LUFSMeter::pollOneHop()
{
    return _drainHops (1) > 0;
}

int LUFSMeter::_drainHops (int maxHops)
{
    int taken = 0;

    for (;;)
    {
        std::array<float, kHopQueueSlots> batch;
        int popped = 0;

        while (popped < kHopQueueSlots && popped < maxHops - taken && hopFifo.popOne (batch[(size_t) popped]))
            ++popped;

        // Loaded after the pops: a record queued after a reset can only have been popped once
        // that reset is visible here, so no record of a new run is mistaken for an old one.
        const auto stamp = resetStamp.load (std::memory_order_acquire);

        if (stamp != seenResetStamp)
        {
            seenResetStamp = stamp;
            hopWindow.fill (0.0f);
            windowIndex = 0;
            windowFill = 0;
            taken = 0;   // what an earlier batch took belonged to the previous run
        }

        const auto firstCurrent = (uint32_t) stamp;

        for (int i = 0; i < popped; ++i)
        {
            // Records queued before the last reset belong to the previous run.
            if ((int32_t) (hopsTaken++ - firstCurrent) < 0)
                continue;

            hopWindow[(size_t) windowIndex] = batch[(size_t) i];
            windowIndex = (windowIndex + 1) % kShortTermHops;
            windowFill = std::min (windowFill + 1, kShortTermHops);
            ++taken;
        }

        if (popped == 0 || taken >= maxHops)
            return taken;
    }
}

float LUFSMeter::shortTermLufs() const
{
    if (windowFill == 0)
        return kSilenceLufs;

    double sum = 0.0;
    for (int i = 0; i < windowFill; ++i)
        sum += (double) hopWindow[(size_t) i];

    const auto meanSquare = sum / windowFill;
    return meanSquare < kMinMeanSquare ? kSilenceLufs : (float) (kLoudnessOffset + 10.0 * std::log10 (meanSquare));
}

} // namespace tavrin
