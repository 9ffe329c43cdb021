/*
 * Tests feed WaveformCapture one sample at a time through ScopeRun, which notes the index at which
 * each 2048-sample frame becomes readable and whether it was triggered, then compare those
 * positions with expected periods. Cases cover rising-edge triggering with holdoff, a timeout when
 * no crossing arrives, free-running capture, a strict comparison against the level, optional
 * right-channel capture, block-size independence, non-finite input and a sample count beyond 2^31.
 * Trigger settings are assigned before prepare; captureRight is set after it.
 */
#include "engines/WaveformCapture.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{
using tavrin::WaveformCapture;
using tavrin::WaveformFrame;

constexpr double kRate = 48000.0;

/** Feeds a capture one sample at a time and notes where every frame came out. */
struct ScopeRun
{
    explicit ScopeRun (bool trigger, float level = 0.0f)
    {
        capture.triggerEnabled = trigger;
        capture.triggerLevel = level;
        capture.prepare (kRate);
    }

    void feed (const std::vector<float>& left, const std::vector<float>* right = nullptr)
    {
        for (size_t i = 0; i < left.size(); ++i)
        {
            // One-sample calls pin each readLatest success to the exact sample that completed the
            // frame; a null right pointer makes a one-channel block.
            capture.process (left.data() + i, right != nullptr ? right->data() + i : nullptr, 1);

            if (capture.readLatest (last))
            {
                // position is the sample just processed, so each entry is the index of that
                // frame's last sample.
                frameEnds.push_back (position);
                // Read right after the frame is taken, so the flag describes that frame.
                triggered.push_back (capture.lastTriggered.load());
            }

            ++position;
        }
    }

    WaveformCapture capture;
    WaveformFrame last;
    std::vector<int64_t> frameEnds;   // index of the last sample of each frame
    std::vector<bool> triggered;
    int64_t position = 0;
};
}

TEST (WaveformCapture, FramePeriodsForTriggerTimeoutAndFreeRun)
{
    struct Case
    {
        const char* name;
        bool trigger;
        std::vector<float> signal;
        int64_t firstEnd;
        int64_t period;
        bool triggered;
    };

    // Crossings half-way between samples, so no sample sits on the level by rounding.
    const auto halfSample = -kelvra::test::kTwoPi * 100.0 * 0.5 / kRate;

    // Silence never crosses, so frames come only from the timeout: every 24000 samples, half a
    // second at 48 kHz, the first ending at 23999. Free running emits back-to-back windows ending
    // at 2047, 4095 and so on.
    const Case cases[] = {
        // A frame at the first rising crossing, then every fifth period: 2048 samples of
        // holdoff and the wait for the next crossing.
        { "100 Hz sine, trigger at 0", true, kelvra::test::sine (100.0, kRate, 30000, 1.0, 0, halfSample), 1, 2400, true },
        { "silence, trigger at 0", true, std::vector<float> (80000, 0.0f), 23999, 24000, false },
        { "100 Hz sine, free-running", false, kelvra::test::sine (100.0, kRate, 30000), 2047, 2048, false },
    };

    for (const auto& c : cases)
    {
        ScopeRun run (c.trigger);
        run.feed (c.signal);

        // At least three frames, so at least two periods are compared.
        ASSERT_GE (run.frameEnds.size(), 3u) << c.name;
        EXPECT_EQ (run.frameEnds[0], c.firstEnd) << c.name;

        for (size_t f = 1; f < run.frameEnds.size(); ++f)
            EXPECT_EQ (run.frameEnds[f] - run.frameEnds[f - 1], c.period) << c.name << ", frame " << f;

        for (size_t f = 0; f < run.triggered.size(); ++f)
            EXPECT_EQ (run.triggered[f], c.triggered) << c.name << ", frame " << f;
    }
}

TEST (WaveformCapture, TriggeredFrameEndsOnTheFirstSampleAboveTheLevel)
{
    ScopeRun run (true);
    const auto signal = kelvra::test::sine (100.0, kRate, 10000);
    run.feed (signal);

    ASSERT_FALSE (run.frameEnds.empty());
    // The last frame must end on the first sample above the level: its final sample is positive
    // and the one before it at or below zero.
    const auto end = (size_t) run.frameEnds.back();
    EXPECT_GT (run.last.left[2047], 0.0f);
    EXPECT_LE (signal[end - 1], 0.0f);

    // The frame is the 2048 samples ending at end, copied unaltered.
    for (int k = 0; k < WaveformFrame::kLength; ++k)
        ASSERT_EQ (run.last.left[k], signal[end - 2047 + (size_t) k]) << "sample " << k << " of the window";
}

TEST (WaveformCapture, SampleEqualToTheLevelDoesNotFire)
{
    struct Case
    {
        const char* name;
        std::vector<float> tail;     // after a quiet lead-in longer than the holdoff
        int expectedFrames;
        float lastSample;
    };

    // Only a sample strictly above 0.5 fires: a plateau at exactly 0.5 does nothing, and the frame
    // then ends on the first sample past the level.
    const Case cases[] = {
        { "rise to the level only", { 0.2f, 0.5f, 0.5f, 0.3f }, 0, 0.0f },
        { "rise to the level, then above it", { 0.2f, 0.5f, 0.7f }, 1, 0.7f },
        { "straight above the level", { 0.2f, 0.6f }, 1, 0.6f },
    };

    for (const auto& c : cases)
    {
        ScopeRun run (true, 0.5f);
        // 3000 quiet samples outlast the 2048-sample holdoff but stay well short of the
        // 24000-sample timeout, so any frame here comes from the trigger alone.
        std::vector<float> signal (3000, 0.1f);
        signal.insert (signal.end(), c.tail.begin(), c.tail.end());
        run.feed (signal);

        EXPECT_EQ ((int) run.frameEnds.size(), c.expectedFrames) << c.name;

        if (c.expectedFrames > 0)
        {
            EXPECT_EQ (run.last.left[2047], c.lastSample) << c.name;
            EXPECT_TRUE (run.triggered.back()) << c.name;
        }
    }
}

TEST (WaveformCapture, RightChannelOnlyWhenRequestedAndPresent)
{
    const auto left = kelvra::test::sine (440.0, kRate, 4096);
    const auto right = kelvra::test::sine (440.0, kRate, 4096, 0.25);

    struct Case { const char* name; bool captureRight; bool stereo; bool hasRight; };
    const Case cases[] = {
        { "stereo block, right requested", true, true, true },
        { "stereo block, right not requested", false, true, false },
        { "one-channel block, right requested", true, false, false },
    };

    for (const auto& c : cases)
    {
        ScopeRun run (false);
        // Changed after prepare; the cases show process honours the new value.
        run.capture.captureRight = c.captureRight;
        run.feed (left, c.stereo ? &right : nullptr);

        // 4096 free-running samples give exactly two frames; the last covers samples 2048 to 4095,
        // hence right[2048 + k].
        ASSERT_EQ (run.frameEnds.size(), 2u) << c.name;
        EXPECT_EQ (run.last.hasRight, c.hasRight) << c.name;

        if (c.hasRight)
        {
            for (int k = 0; k < WaveformFrame::kLength; ++k)
                ASSERT_EQ (run.last.right[k], right[2048 + (size_t) k]) << c.name << ", sample " << k;
        }
    }
}

TEST (WaveformCapture, LongBlocksGiveTheSameFramesAsSingleSamples)
{
    // Several frames per block: the display queue keeps only the first, so compare the frames
    // that come out when the queue is drained after each block of either size.
    auto signal = kelvra::test::sine (137.0, kRate, 60000);
    const auto noise = kelvra::test::whiteNoise (60000, 5u, 0.1f);
    for (size_t i = 0; i < signal.size(); ++i)
        signal[i] += noise[i];

    for (const int blockSize : { 1, 7, 256, 300, 2047 })
    {
        ScopeRun single (true, 0.3f);
        single.feed (signal);

        WaveformCapture blocked;
        // triggerEnabled is left as constructed, and the match against the triggered single-sample
        // run relies on that default.
        blocked.triggerLevel = 0.3f;
        blocked.prepare (kRate);
        WaveformFrame frame;
        size_t matched = 0;

        for (size_t start = 0; start < signal.size(); start += (size_t) blockSize)
        {
            const auto n = (int) std::min ((size_t) blockSize, signal.size() - start);
            blocked.process (signal.data() + start, nullptr, n);

            if (blocked.readLatest (frame))
            {
                // The first frame published inside this block is the one the queue kept.
                const auto blockEnd = (int64_t) (start + (size_t) n);
                // lower_bound finds the first single-sample frame ending at or after this block's
                // start; it must also end inside the block, since that is the first frame the
                // block published.
                auto it = std::lower_bound (single.frameEnds.begin(), single.frameEnds.end(), (int64_t) start);
                ASSERT_TRUE (it != single.frameEnds.end() && *it < blockEnd) << "block size " << blockSize;
                const auto end = (size_t) *it;
                ASSERT_EQ (frame.left[2047], signal[end]) << "block size " << blockSize << ", frame ending at " << end;
                // A frame ending before index 2047 begins ahead of the signal, so its first sample
                // has no counterpart to compare.
                if (end >= 2047)
                {
                    ASSERT_EQ (frame.left[0], signal[end - 2047]) << "block size " << blockSize;
                }
                ++matched;
            }
        }

        // More than ten matches ensures the comparison actually ran for each block size, 2047
        // included.
        EXPECT_GT (matched, 10u) << "block size " << blockSize;
    }
}

TEST (WaveformCapture, NonFiniteSamplesAreCapturedAsSilence)
{
    ScopeRun run (false);
    std::vector<float> signal (2048, 0.25f);
    signal[100] = std::numeric_limits<float>::quiet_NaN();
    signal[200] = std::numeric_limits<float>::infinity();
    signal[300] = -std::numeric_limits<float>::infinity();
    run.feed (signal);

    // 2048 free-running samples produce exactly one frame, spanning the whole signal.
    ASSERT_EQ (run.frameEnds.size(), 1u);
    EXPECT_EQ (run.last.left[100], 0.0f);
    EXPECT_EQ (run.last.left[200], 0.0f);
    EXPECT_EQ (run.last.left[300], 0.0f);
    // left[301] shows only the bad samples themselves are zeroed.
    EXPECT_EQ (run.last.left[301], 0.25f);
}

TEST (WaveformCapture, FreeRunningForHoursStillTimesOutAtOnceInTriggerMode)
{
    // More than 2^31 samples (12.4 hours at 48 kHz) free-running: the count of samples since
    // the last triggered frame must not wrap, or trigger mode would wait hours for a timeout.
    WaveformCapture capture;
    capture.triggerEnabled = false;
    capture.prepare (kRate);
    const std::vector<float> silence (1 << 20, 0.0f);

    // fed runs from 0 to 2^31 + 2^20 inclusive in steps of 2^20: 2050 blocks, about 2.150e9
    // samples, just past 2^31 ≈ 2.147e9.
    for (int64_t fed = 0; fed <= ((int64_t) 1 << 31) + (1 << 20); fed += (int64_t) silence.size())
        capture.process (silence.data(), nullptr, (int) silence.size());

    WaveformFrame frame;
    // Drains the pending free-running frame so the next readLatest can only see one from the
    // single trigger-mode sample.
    capture.readLatest (frame);
    capture.triggerEnabled = true;
    const float quiet = 0.0f;
    capture.process (&quiet, nullptr, 1);

    EXPECT_TRUE (capture.readLatest (frame)) << "a long wait in free-running mode times out at once";
    // The frame comes from the timeout, not a crossing, so it is marked untriggered.
    EXPECT_FALSE (capture.lastTriggered.load());
}
