/*
 * Tests LUFSMeter against tabulated K-weighting coefficients, the EBU Tech 3341 sine cases and
 * libebur128, and for edge cases: silence, missing or extra channels, re-preparing, threads, and
 * non-finite or huge samples. Most tests go through MeterRun, which splits a signal into blocks,
 * calls process on each and then drains pollOneHop. Each completed hop therefore adds one
 * shortTermLufs reading to the series. Other tests call process and pollHops directly to control
 * hop boundaries exactly, or read the momentary values that process pushes into tapFifo when
 * tapEnabled is set.
 */
#include "engines/BiquadBank.h"
#include "engines/LUFSMeter.h"
#include "support/Signals.h"

#include <gtest/gtest.h>
#include <ebur128.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

namespace
{
using tavrin::LUFSMeter;

constexpr double kRate = 48000.0;
// Tolerances in LU, by use: full-scale reference tones, the Tech 3341 cases, and comparison with
// libebur128, whose arithmetic differs in detail.
constexpr float kReferenceToleranceLu = 0.02f;
constexpr float kTech3341ToleranceLu = 0.1f;
constexpr double kLibebur128ToleranceLu = 0.05;

/** Amplitude of a sine at a level in dBFS (EBU Tech 3341 gives sine levels as peak values). */
double dbfs (double level) { return std::pow (10.0, level / 20.0); }

/** Feeds a meter block by block and follows the short-term loudness hop by hop. */
struct MeterRun
{
    // The meter is prepared in the constructor, so feed can be called at once.
    explicit MeterRun (int channels, double rate = kRate) : sampleRate (rate) { meter.prepare (rate, channels); }

    /** Returns the short-term loudness after each hop of the signal. */
    std::vector<float> feed (const std::vector<std::vector<float>>& channels, int blockSize = 512)
    {
        std::vector<float> series;
        std::vector<const float*> pointers (channels.size());
        // The length comes from channel 0; an empty channel list gives a length of zero and an
        // empty series.
        const auto length = channels.empty() ? 0 : channels[0].size();

        for (size_t start = 0; start < length; start += (size_t) blockSize)
        {
            // The last block may be short: 48000 samples in 512-sample blocks are 93 full blocks
            // and one of 384.
            const auto n = (int) std::min ((size_t) blockSize, length - start);
            for (size_t c = 0; c < channels.size(); ++c)
                pointers[c] = channels[c].data() + start;

            meter.process (pointers.data(), (int) channels.size(), n);

            // Hops that complete inside this block are drained here, so the series holds one
            // reading per hop of the signal and none is skipped.
            while (meter.pollOneHop())
                series.push_back (meter.shortTermLufs());
        }

        return series;
    }

    double sampleRate;
    LUFSMeter meter;
};

std::vector<float> silence (size_t n) { return std::vector<float> (n, 0.0f); }
}

TEST (LUFSMeter, KWeightingCoefficientsAt48kHzAreTheTabulatedOnes)
{
    LUFSMeter meter;
    meter.prepare (48000.0, 2);
    // The order b0, b1, b2, a1, a2 follows the case names below.
    const auto* one = meter.getStageOneCoefficients()->getRawCoefficients();
    const auto* two = meter.getStageTwoCoefficients()->getRawCoefficients();

    struct Case { const char* name; float actual; double expected; };
    const Case cases[] = {
        { "stage 1 b0", one[0], 1.53512486 },
        { "stage 1 b1", one[1], -2.69169619 },
        { "stage 1 b2", one[2], 1.19839281 },
        { "stage 1 a1", one[3], -1.69065929 },
        { "stage 1 a2", one[4], 0.73248077 },
        { "stage 2 b0", two[0], 1.0 },
        { "stage 2 b1", two[1], -2.0 },
        { "stage 2 b2", two[2], 1.0 },
        { "stage 2 a1", two[3], -1.99004745 },
        { "stage 2 a2", two[4], 0.99007225 },
    };

    // The coefficients are stored as float: equal to the table up to float rounding.
    for (const auto& c : cases)
        EXPECT_NEAR ((double) c.actual, c.expected, 2.0e-7) << c.name;

    // A hop of 4800 samples at 48 kHz is a tenth of a second.
    EXPECT_EQ (meter.getHopLength(), 4800);
}

TEST (LUFSMeter, HopLengthIsOneTenthOfTheRateTruncated)
{
    struct Case { double rate; int hop; };
    // 11025 / 10 = 1102.5 truncates to 1102. At 5 Hz truncation would give 0, yet one sample is
    // expected, so the hop is never shorter than one sample.
    for (const auto& c : { Case { 44100.0, 4410 }, Case { 48000.0, 4800 }, Case { 22050.0, 2205 }, Case { 11025.0, 1102 },
                           Case { 96000.0, 9600 }, Case { 5.0, 1 } })
    {
        LUFSMeter meter;
        meter.prepare (c.rate, 2);
        EXPECT_EQ (meter.getHopLength(), c.hop) << c.rate << " Hz";
    }
}

TEST (LUFSMeter, KWeightingComputesExactlyWhatJuceFiltersCompute)
{
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        LUFSMeter meter;
        meter.prepare (rate, 2);
        // Every lane gets the same coefficients, but only lane 0 carries signal; the others are
        // fed zeros.
        tavrin::BiquadBank<4> one, two;
        for (int lane = 0; lane < 4; ++lane)
        {
            one.setLane (lane, *meter.getStageOneCoefficients());
            two.setLane (lane, *meter.getStageTwoCoefficients());
        }

        juce::dsp::IIR::Filter<float> juceOne (meter.getStageOneCoefficients()), juceTwo (meter.getStageTwoCoefficients());
        const auto noise = kelvra::test::whiteNoise (20000, 7u, 0.9f);

        for (size_t i = 0; i < noise.size(); ++i)
        {
            const float in[4] = { noise[i], 0.0f, 0.0f, 0.0f };
            float shelved[4], weighted[4];
            one.process (in, shelved);
            two.process (shelved, weighted);

            // Exact equality, not a tolerance: the bank must do the same float operations in the
            // same order as the JUCE filters, or some sample differs.
            ASSERT_EQ (weighted[0], juceTwo.processSample (juceOne.processSample (noise[i]))) << rate << " Hz, sample " << i;
        }
    }
}

TEST (LUFSMeter, FullScale997HzSineReadsTheReferenceLevels)
{
    // 4 s at 48 kHz is 192000 samples, which is exactly 40 hops of 4800 (checked below).
    const auto tone = kelvra::test::sine (997.0, kRate, (int) (4.0 * kRate));

    struct Case { const char* name; std::vector<std::vector<float>> channels; float expected; };
    // The same tone reads about 3.01 LU lower in one of two channels than in both, since the
    // summed power halves.
    const Case cases[] = {
        { "one channel of two", { tone, silence (tone.size()) }, -3.01f },
        { "both channels", { tone, tone }, 0.0f },
    };

    for (const auto& c : cases)
    {
        MeterRun run (2);
        const auto series = run.feed (c.channels);
        ASSERT_EQ (series.size(), 40u) << c.name;
        // The last reading comes from a window that has been full of tone for many hops.
        EXPECT_NEAR (series.back(), c.expected, kReferenceToleranceLu) << c.name << ": 30 hops of the tone";
    }
}

TEST (LUFSMeter, EbuTech3341ShortTermCases)
{
    // Case 9 alternates 1.34 s at -20 dBFS with 1.66 s at -30 dBFS: a 3 s window always holds
    // one whole period, so the short-term loudness is constant once the window is full.
    std::vector<float> alternating;
    // Each period lasts 64320 + 79680 = 144000 samples, exactly 3 s or 30 hops, so every full
    // window holds one whole period.
    for (int period = 0; period < 6; ++period)
    {
        // Passing the sample offset keeps the sine's phase continuous across segments.
        const auto start = (int64_t) alternating.size();
        const auto loud = kelvra::test::sine (1000.0, kRate, (int) (1.34 * kRate), dbfs (-20.0), start);
        alternating.insert (alternating.end(), loud.begin(), loud.end());
        const auto quiet = kelvra::test::sine (1000.0, kRate, (int) (1.66 * kRate), dbfs (-30.0), start + (int64_t) loud.size());
        alternating.insert (alternating.end(), quiet.begin(), quiet.end());
    }

    struct Case { const char* name; std::vector<float> signal; float expected; };
    const Case cases[] = {
        { "case 1: 1 kHz at -23 dBFS", kelvra::test::sine (1000.0, kRate, (int) (20.0 * kRate), dbfs (-23.0)), -23.0f },
        { "case 2: 1 kHz at -33 dBFS", kelvra::test::sine (1000.0, kRate, (int) (20.0 * kRate), dbfs (-33.0)), -33.0f },
        { "case 9: -20 / -30 dBFS alternating", alternating, -23.0f },
    };

    for (const auto& c : cases)
    {
        MeterRun run (2);
        const auto series = run.feed ({ c.signal, c.signal });
        // 20 s gives 200 hops and 18 s gives 180, well past the 40 required.
        ASSERT_GT (series.size(), 40u) << c.name;

        // Only hops after the window has filled are checked, so the ramp-up from an empty window
        // is not tested against the level.
        for (size_t hop = 30; hop < series.size(); ++hop)
            ASSERT_NEAR (series[hop], c.expected, kTech3341ToleranceLu) << c.name << ", hop " << hop;
    }
}

TEST (LUFSMeter, ShortTermAgreesWithLibebur128)
{
    const auto makeSweep = [] (double rate, double seconds, double amplitude, double phase)
    {
        // Logarithmic sweep from 20 Hz to 20 kHz.
        std::vector<float> out ((size_t) (seconds * rate));
        // With k = ln(1000) / seconds, exp(k t) rises from 1 to 1000 over the run. The phase
        // 2π·20·(exp(k t) − 1)/k is the integral of 20·exp(k t) Hz, so the frequency sweeps 20 Hz
        // to 20 kHz.
        const auto k = std::log (1000.0) / seconds;
        for (size_t i = 0; i < out.size(); ++i)
        {
            const auto t = (double) i / rate;
            out[i] = (float) (amplitude * std::sin (kelvra::test::kTwoPi * 20.0 * (std::exp (k * t) - 1.0) / k + phase));
        }
        return out;
    };

    for (const double rate : { 44100.0, 48000.0 })
    {
        const auto seconds = 12.0;
        const auto n = (int) (seconds * rate);

        struct Case { const char* name; std::vector<float> left, right; };
        const Case cases[] = {
            { "independent noise", kelvra::test::whiteNoise (n, 101u, 0.3f), kelvra::test::whiteNoise (n, 102u, 0.1f) },
            { "tone sweep", makeSweep (rate, seconds, 0.5, 0.0), makeSweep (rate, seconds, 0.25, 1.0) },
        };

        for (const auto& c : cases)
        {
            LUFSMeter meter;
            meter.prepare (rate, 2);
            // Short-term mode is needed for ebur128_loudness_shortterm below.
            auto* reference = ebur128_init (2, (unsigned long) rate, EBUR128_MODE_S);
            // libebur128 takes interleaved frames, L R L R.
            std::vector<float> interleaved (2 * (size_t) n);
            for (size_t i = 0; i < (size_t) n; ++i)
            {
                interleaved[2 * i] = c.left[i];
                interleaved[2 * i + 1] = c.right[i];
            }

            // Both meters step through the same 100 ms hops; compare from the first full 3 s.
            const auto hop = meter.getHopLength();
            int compared = 0;

            // Each call feeds exactly one hop. hopIndex is the number of hops fed so far, counted
            // from 1.
            for (int start = 0, hopIndex = 1; start + hop <= n; start += hop, ++hopIndex)
            {
                const float* channels[] = { c.left.data() + start, c.right.data() + start };
                meter.process (channels, 2, hop);
                // A hop-sized block must complete a hop, or the two meters would fall out of step.
                ASSERT_TRUE (meter.pollHops());
                ebur128_add_frames_float (reference, interleaved.data() + 2 * (size_t) start, (size_t) hop);

                // Readings are compared only once kShortTermHops hops fill the window, because
                // before that libebur128 and the meter may treat a partly empty window
                // differently.
                if (hopIndex < LUFSMeter::kShortTermHops)
                    continue;

                double expected = 0.0;
                ASSERT_EQ (ebur128_loudness_shortterm (reference, &expected), EBUR128_SUCCESS);
                ASSERT_NEAR ((double) meter.shortTermLufs(), expected, kLibebur128ToleranceLu)
                    << c.name << " at " << rate << " Hz, hop " << hopIndex;
                ++compared;
            }

            ebur128_destroy (&reference);
            // 12 s is 120 hops at either rate; with a 30-hop window that leaves 91 comparisons.
            EXPECT_GT (compared, 80) << c.name;
        }
    }
}

TEST (LUFSMeter, MomentaryTapStartsAtTheFourthHopAndCarriesSilence)
{
    struct Case { const char* name; std::vector<float> signal; float expected; };
    const Case cases[] = {
        { "full-scale 997 Hz in both channels", kelvra::test::sine (997.0, kRate, 48000), 0.0f },
        { "silence", silence (48000), -70.0f },
    };

    for (const auto& c : cases)
    {
        LUFSMeter meter;
        meter.prepare (kRate, 2);
        // The tap is off unless this is set before processing (see ClosedTapReceivesNothing).
        meter.tapEnabled = true;
        std::vector<int> pendingAfterHop;

        for (int hop = 0; hop < 10; ++hop)
        {
            // Both channels read the same buffer, at the start of each 4800-sample hop.
            const float* channels[] = { c.signal.data() + hop * 4800, c.signal.data() + hop * 4800 };
            meter.process (channels, 2, 4800);
            pendingAfterHop.push_back (meter.tapFifo.getNumPending());
        }

        // The first momentary value arrives when four hops have been processed. Nothing is popped,
        // so each later hop adds one more. No poll is made, so values are pushed from process
        // itself.
        EXPECT_EQ (pendingAfterHop, (std::vector<int> { 0, 0, 0, 1, 2, 3, 4, 5, 6, 7 })) << c.name;

        float momentary = 0.0f;
        // Draining the FIFO leaves the newest momentary value in momentary.
        while (meter.tapFifo.popOne (momentary)) {}
        EXPECT_NEAR (momentary, c.expected, kReferenceToleranceLu) << c.name;
    }
}

TEST (LUFSMeter, ClosedTapReceivesNothing)
{
    LUFSMeter meter;
    meter.prepare (kRate, 2);
    const auto tone = kelvra::test::sine (997.0, kRate, 48000);
    const float* channels[] = { tone.data(), tone.data() };
    meter.process (channels, 2, 48000);
    EXPECT_EQ (meter.tapFifo.getNumPending(), 0);
}

TEST (LUFSMeter, SilenceAndAnEmptyWindowRead70Below)
{
    LUFSMeter meter;
    meter.prepare (kRate, 2);
    // The -70 floor holds even before any audio has been processed.
    EXPECT_EQ (meter.shortTermLufs(), -70.0f) << "before any hop";

    MeterRun run (2);
    const auto series = run.feed ({ silence (48000), silence (48000) });
    ASSERT_EQ (series.size(), 10u);
    for (const auto value : series)
        EXPECT_EQ (value, -70.0f);
}

TEST (LUFSMeter, MeasuresAsManyChannelsAsTheSmallerCount)
{
    const auto tone = kelvra::test::sine (997.0, kRate, 4 * 48000);

    struct Case { const char* name; int prepared; std::vector<std::vector<float>> block; float expected; };
    const Case cases[] = {
        // A mono buffer on a stereo meter measures channel 0 only.
        { "mono buffer, stereo meter", 2, { tone }, -3.01f },
        // Four channels on a stereo meter: the last two are not measured.
        { "four channels, stereo meter", 2, { tone, tone, tone, tone }, 0.0f },
        { "four channels, four-channel meter", 4, { tone, tone, tone, tone }, 3.01f },
        { "six channels, six-channel meter", 6, { tone, tone, tone, tone, tone, tone }, 4.77f },
        { "three channels of a six-channel meter", 6, { tone, tone, tone }, 1.76f },
    };

    for (const auto& c : cases)
    {
        MeterRun run (c.prepared);
        const auto series = run.feed (c.block);
        ASSERT_FALSE (series.empty()) << c.name;
        EXPECT_NEAR (series.back(), c.expected, kReferenceToleranceLu) << c.name;
    }
}

TEST (LUFSMeter, BlockWithoutChannelsStillAdvancesTime)
{
    LUFSMeter meter;
    meter.prepare (kRate, 2);
    // 14400 samples are three hops, counted even though there are no channel pointers.
    meter.process (nullptr, 0, 4800 * 3);
    EXPECT_TRUE (meter.pollHops());
    EXPECT_EQ (meter.shortTermLufs(), -70.0f);

    LUFSMeter noInputs;
    // Zero prepared channels means the supplied channel is ignored. The reading stays at the floor
    // while hops still complete.
    noInputs.prepare (kRate, 0);
    const auto tone = kelvra::test::sine (997.0, kRate, 4800);
    const float* channels[] = { tone.data() };
    noInputs.process (channels, 1, 4800);
    EXPECT_TRUE (noInputs.pollHops()) << "a meter without channels still has hops";
    EXPECT_EQ (noInputs.shortTermLufs(), -70.0f);
}

TEST (LUFSMeter, ReadoutFallsGraduallyAndReaches70BelowAfterThirtySilentHops)
{
    MeterRun run (2);
    const auto tone = kelvra::test::sine (997.0, kRate, 3 * 48000);
    run.feed ({ tone, tone });
    // 4 s of silence is 40 hops, and each silent hop pushes one tone hop out of the 30-hop window.
    const auto series = run.feed ({ silence (4 * 48000), silence (4 * 48000) });

    ASSERT_EQ (series.size(), 40u);
    for (size_t hop = 1; hop < 28; ++hop)
        EXPECT_LT (series[hop], series[hop - 1]) << "hop " << hop;
    // At index 28 one tone hop is still in the window; by index 30 none is left.
    EXPECT_GT (series[28], -70.0f);
    EXPECT_EQ (series[30], -70.0f);
}

TEST (LUFSMeter, PrepareClearsTheWindowAndSkipsHopsQueuedBeforeIt)
{
    LUFSMeter meter;
    meter.prepare (kRate, 2);
    const auto loud = kelvra::test::sine (997.0, kRate, 2 * 48000);
    const auto quiet = kelvra::test::sine (997.0, kRate, 48000, dbfs (-40.0));

    const float* loudChannels[] = { loud.data(), loud.data() };
    // Two seconds, or 20 hops, are processed in one call; the pollHops below takes them all.
    meter.process (loudChannels, 2, (int) loud.size());
    meter.pollHops();
    EXPECT_NEAR (meter.shortTermLufs(), 0.0f, 0.05f);

    // Twenty loud hops queued and not polled, then a prepare and ten quiet hops.
    meter.process (loudChannels, 2, (int) loud.size());
    // The 20 loud hops queued just before this prepare must not reach the window.
    meter.prepare (kRate, 2);
    const float* quietChannels[] = { quiet.data(), quiet.data() };
    meter.process (quietChannels, 2, (int) quiet.size());

    EXPECT_TRUE (meter.pollHops());
    // A -40 dBFS tone in both channels reads about -40 LUFS, since full scale reads 0.
    EXPECT_NEAR (meter.shortTermLufs(), -40.0f, 0.05f) << "only hops of the new run are in the window";

    meter.prepare (kRate, 2);
    EXPECT_FALSE (meter.pollHops()) << "nothing new since the prepare";
    // The reading after the poll shows the window was emptied, even though that poll found no hop.
    EXPECT_EQ (meter.shortTermLufs(), -70.0f) << "the window is cleared by the poll after a prepare";
}

TEST (LUFSMeter, PreparesOnAHostThreadNeverMixRunsInTheMessageThreadWindow)
{
    // A host thread prepares again and again, each run with a tone of its own level, while this
    // thread polls as the editor does. Every reading must be the level of one run: a window
    // mixing runs (or a torn queue) shows up as a level in between.
    LUFSMeter meter;
    meter.prepare (kRate, 2);
    // Each run is three hops of one tone, fed in blocks of 480 samples, ten per hop.
    const auto loud = kelvra::test::sine (997.0, kRate, 4800 * 3);
    const auto quiet = kelvra::test::sine (997.0, kRate, 4800 * 3, dbfs (-30.0));
    std::atomic<bool> done { false };

    std::thread host ([&]
    {
        for (int run = 0; run < 2000; ++run)
        {
            // Pauses of varying length give the poll every kind of overlap with a prepare.
            std::this_thread::sleep_for (std::chrono::microseconds ((run * 37) % 120));

            meter.prepare (kRate, 2);
            const auto& tone = (run % 2 == 0) ? loud : quiet;
            const float* channels[] = { tone.data(), tone.data() };

            for (int start = 0; start < (int) tone.size(); start += 480)
            {
                const float* block[] = { channels[0] + start, channels[1] + start };
                meter.process (block, 2, 480);
            }
        }

        done = true;
    });

    int readings = 0;
    std::vector<float> mixed;
    while (! done.load())
    {
        if (meter.pollHops())
        {
            const auto value = meter.shortTermLufs();
            ++readings;
            // A reading counts as one run's level only within 0.1 LU of 0 or of -30.
            if (! (std::abs (value - 0.0f) < 0.1f || std::abs (value + 30.0f) < 0.1f))
                mixed.push_back (value);
        }
    }

    host.join();
    EXPECT_GT (readings, 0);
    EXPECT_TRUE (mixed.empty()) << mixed.size() << " of " << readings << " readings between the runs' levels, first "
                                << (mixed.empty() ? 0.0f : mixed.front());
}

TEST (LUFSMeter, NonFiniteSamplesAreMeasuredAsSilence)
{
    const auto tone = kelvra::test::sine (997.0, kRate, 6 * 48000, dbfs (-20.0));
    auto hostile = tone, zeroed = tone;
    for (size_t i = 20000; i < 30000; ++i)
    {
        // Samples 20000 to 29999 of the left channel alternate NaN and -infinity. Without them
        // being treated as zeros, NaN would stay in the recursive filter state and spoil every
        // later reading.
        hostile[i] = (i % 2 == 0) ? std::numeric_limits<float>::quiet_NaN() : -std::numeric_limits<float>::infinity();
        zeroed[i] = 0.0f;
    }

    MeterRun a (2), b (2);
    const auto withBurst = a.feed ({ hostile, tone });
    const auto withZeros = b.feed ({ zeroed, tone });
    // Exact equality of the two series: the burst must read exactly like zeros.
    ASSERT_EQ (withBurst, withZeros);
    // The burst ends before 1 s, so the last window, from 3 s to 6 s, is clean. Both channels at
    // -20 dBFS give -20 LUFS.
    EXPECT_NEAR (withBurst.back(), -20.0f, kReferenceToleranceLu) << "the clean signal again, one window later";
}

TEST (LUFSMeter, HugeFiniteSamplesDoNotLatchTheMeter)
{
    auto tone = kelvra::test::sine (997.0, kRate, 8 * 48000, dbfs (-20.0));
    for (size_t i = 1000; i < 1010; ++i)
        tone[i] = (i % 2 == 0) ? 3.0e38f : -3.0e38f;

    MeterRun run (2);
    const auto series = run.feed ({ tone, tone });
    EXPECT_NEAR (series.back(), -20.0f, kReferenceToleranceLu);
}
