/*
 * Drives the FFT spectrum engine with synthetic tones, silence and non-finite samples and checks
 * the frames it publishes. The tests cover calibration, the default tilt, fractional-octave
 * smoothing, attack and release, peak hold, resolution changes, the display frequency grid and the
 * tap FIFO. EngineRun wraps one engine: it prepares it for a rate, pushes signals through process
 * in blocks and keeps the latest frame from readLatest, so assertions read the state after the
 * last completed hop. Tones carry a running sample position, so consecutive tones continue in
 * phase. Settings are changed through the engine's public fields between feeds.
 */
#include "engines/FftVisualizer.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using tavrin::FftFrame;
using tavrin::FftVisualizer;

// Allowed error of a level reading against its expected dB value.
constexpr float kCalibrationToleranceDb = 0.5f;
// Allowed error of the tilt offset, which compares two readings of the same point.
constexpr float kTiltToleranceDb = 0.05f;

/** Feeds an engine block by block, keeping every frame it publishes (one per hop). */
struct EngineRun
{
    // prepare must run before process, so the engine is ready as soon as the wrapper exists.
    explicit EngineRun (double rate) : sampleRate (rate) { engine.prepare (rate); }

    /** Returns the number of frames that came out. */
    int feed (const std::vector<float>& signal, int blockSize = 256)
    {
        // Counts blocks after which readLatest yielded a frame; last keeps only the newest one.
        int frames = 0;
        for (size_t start = 0; start < signal.size(); start += (size_t) blockSize)
        {
            // The final block may be shorter: 1000 samples in blocks of 256 end with a block of
            // 232.
            const auto n = (int) std::min ((size_t) blockSize, signal.size() - start);
            engine.process (signal.data() + start, n);
            if (engine.readLatest (last))
                ++frames;
        }
        return frames;
    }

    void feedTone (double hz, double seconds, double amplitude = 1.0)
    {
        const auto n = (int) (seconds * sampleRate);
        // Starting the sine at position keeps its phase continuous with the previous feedTone
        // call.
        feed (kelvra::test::sine (hz, sampleRate, n, amplitude, position));
        position += n;
    }

    // Picks the display point closest to hz on a log scale by comparing |ln(f / hz)|; on a tie the
    // lower index wins.
    int nearestPoint (float hz) const
    {
        int best = 0;
        for (int j = 0; j < FftFrame::kNumPoints; ++j)
            if (std::abs (std::log (FftVisualizer::pointFrequency (j, sampleRate) / hz))
                < std::abs (std::log (FftVisualizer::pointFrequency (best, sampleRate) / hz)))
                best = j;
        return best;
    }

    double sampleRate;
    FftVisualizer engine;
    FftFrame last;
    int64_t position = 0;
};
}

TEST (FftVisualizer, FullScaleSineReadsZeroDbWithoutSmoothing)
{
    EngineRun run (44100.0);
    // Zero smoothing keeps the full-scale sine's energy from spreading over neighbouring points.
    run.engine.smoothing = 0.0f;
    run.feedTone (1000.0, 2.0);

    const auto j = run.nearestPoint (1000.0f);
    EXPECT_NEAR (run.last.rawLevels[j], 0.0f, kCalibrationToleranceDb) << "1 kHz at point " << j;
    EXPECT_NEAR (run.last.levels[j], 0.0f, kCalibrationToleranceDb) << "the tilt pivots at 1 kHz";
}

TEST (FftVisualizer, DefaultTiltLifts4kHzByNineDb)
{
    EngineRun run (44100.0);
    run.feedTone (4000.0, 1.5);

    const auto j = run.nearestPoint (4000.0f);
    // 4.5 dB per octave above the 1 kHz pivot: two octaves to 4 kHz give 9 dB. The point's own
    // frequency is used because it is not exactly 4000 Hz.
    const auto expectedTilt = 4.5f * std::log2 (FftVisualizer::pointFrequency (j, 44100.0) / 1000.0f);
    EXPECT_NEAR (expectedTilt, 9.0f, 0.05f);
    EXPECT_NEAR (run.last.levels[j] - run.last.rawLevels[j], expectedTilt, kTiltToleranceDb);
    EXPECT_NEAR (run.last.peaks[j] - run.last.levels[j], 0.0f, 0.01f) << "a steady tone holds its own peak";
}

TEST (FftVisualizer, SixthOctaveSmoothingSpreadsTheSineSeveralDbLower)
{
    EngineRun run (44100.0);
    // With the default smoothing the sine's energy is spread, so its nearest point reads below -3
    // dB yet above -20 dB.
    run.feedTone (1000.0, 2.0);

    const auto level = run.last.rawLevels[run.nearestPoint (1000.0f)];
    EXPECT_LT (level, -3.0f);
    EXPECT_GT (level, -20.0f);
}

TEST (FftVisualizer, AttackReachesTheToneInAFewHopsAndReleaseFollowsItsTimeConstant)
{
    EngineRun run (44100.0);
    run.engine.smoothing = 0.0f;
    const auto j = run.nearestPoint (1000.0f);
    // Feeding whole hops gives exactly one new frame per feed; at the default resolution a hop is
    // 1024 samples, as the tap test's three frames from 3 x 1024 samples also show.
    constexpr int kHop = 1024;

    // Settle on the tone, then note where each hop lands.
    std::vector<float> curve;
    auto tone = kelvra::test::sine (1000.0, 44100.0, 12 * kHop);
    for (int hop = 0; hop < 12; ++hop)
    {
        std::vector<float> part (tone.begin() + hop * kHop, tone.begin() + (hop + 1) * kHop);
        run.feed (part, kHop);
        curve.push_back (run.last.rawLevels[j]);
    }

    EXPECT_NEAR (curve[7], curve.back(), 1.0f) << "within 1 dB of the tone after 8 hops";
    EXPECT_LT (curve[0], curve.back() - 20.0f) << "the first hop is still far below";

    // Silence: once the ring holds no tone, every hop closes 1 - exp(-dt/0.30) of the gap to -120.
    std::vector<float> silence ((size_t) kHop, 0.0f);
    std::vector<float> decay;
    for (int hop = 0; hop < 10; ++hop)
    {
        run.feed (silence, kHop);
        decay.push_back (run.last.rawLevels[j]);
    }

    // Per-hop release factor: exp(-1024 / 44100 / 0.30) ≈ 0.926, so each hop keeps about 92.6% of
    // the distance above -120 dB.
    const auto r = std::exp (-(float) kHop / 44100.0f / 0.30f);
    // Starting at hop 5 keeps the first silent hops, whose windows still hold tone, out of the
    // ratio check.
    for (int hop = 5; hop < 9; ++hop)
        EXPECT_NEAR ((decay[(size_t) hop + 1] + 120.0f) / (decay[(size_t) hop] + 120.0f), r, 1.0e-3f) << "hop " << hop;
}

TEST (FftVisualizer, HeldPeakFallsTwelveDbPerSecondThenPeakHoldOffFollowsLevels)
{
    EngineRun run (44100.0);
    run.feedTone (1000.0, 1.0);
    const auto j = run.nearestPoint (1000.0f);
    constexpr int kHop = 1024;
    std::vector<float> silence ((size_t) kHop, 0.0f);

    // The first silent hops still hold most of the tone; from then on the smoothed curve
    // falls faster than the held peak, which drops by exactly 12 dB per second.
    std::vector<float> peaks;
    for (int hop = 0; hop < 10; ++hop)
    {
        run.feed (silence, kHop);
        peaks.push_back (run.last.peaks[j]);
        if (hop >= 3)
        {
            // From the fourth silent hop on, the held peak must stay above the smoothed level.
            ASSERT_GT (run.last.peaks[j], run.last.levels[j]) << "hop " << hop;
        }
    }

    // 12 dB per second over one hop: 12 * 1024 / 44100 ≈ 0.279 dB.
    const auto fallPerHop = 12.0f * (float) kHop / 44100.0f;
    // Differences start at hop 4, where the peak is already falling at the steady rate.
    for (size_t hop = 4; hop < peaks.size(); ++hop)
        EXPECT_NEAR (peaks[hop - 1] - peaks[hop], fallPerHop, 1.0e-3f) << "hop " << hop;

    // With peak hold off, the very next frame must report peaks equal to levels at every point.
    run.engine.peakHold = false;
    run.feed (silence, kHop);
    for (int k = 0; k < FftFrame::kNumPoints; ++k)
        ASSERT_EQ (run.last.peaks[k], run.last.levels[k]) << "point " << k;
}

TEST (FftVisualizer, OrderSwitchRestartsTheRingWithoutAJumpInTheCurve)
{
    EngineRun run (44100.0);
    run.engine.smoothing = 0.0f;
    run.feedTone (1000.0, 1.0);
    const auto j = run.nearestPoint (1000.0f);
    const auto before = run.last.rawLevels[j];

    // Order 10 means a 1024-point FFT; the next frame needs 256 fresh samples, a quarter of that
    // size.
    run.engine.fftOrder = 10;
    // Starting at position continues the tone without a phase jump across the switch.
    auto tone = kelvra::test::sine (1000.0, 44100.0, 256, 1.0, run.position);

    // 255 samples, one short of a hop.
    run.engine.process (tone.data(), 255);
    FftFrame frame;
    EXPECT_FALSE (run.engine.readLatest (frame)) << "no frame before 256 new samples";
    run.engine.process (tone.data() + 255, 1);
    ASSERT_TRUE (run.engine.readLatest (frame)) << "a frame after exactly 256 samples at order 10";
    EXPECT_EQ (run.engine.fftSize.load(), 1024);
    EXPECT_NEAR (frame.rawLevels[j], before, 1.0f) << "the smoothed curve continues across the switch";
}

TEST (FftVisualizer, PreparingAgainKeepsTheChosenResolution)
{
    FftVisualizer engine;
    engine.prepare (48000.0);
    // Set between two prepare calls to show that the second call does not reset it.
    engine.fftOrder = 11;
    engine.prepare (44100.0);
    EXPECT_EQ (engine.fftOrder.load(), 11);

    std::vector<float> silence (512, 0.0f);
    FftFrame frame;
    // 511 samples fall one short; the single extra sample completes the hop.
    engine.process (silence.data(), 511);
    EXPECT_FALSE (engine.readLatest (frame));
    engine.process (silence.data(), 1);
    EXPECT_TRUE (engine.readLatest (frame)) << "order 11 hops every 512 samples";
}

TEST (FftVisualizer, DisplayPointsSpan20HzToTheLowerOfNyquistAnd20kHz)
{
    struct Case { double rate; float top; };
    // The top point is the lower of 20 kHz and Nyquist, so 32 kHz gives 16 kHz.
    for (const auto c : { Case { 44100.0, 20000.0f }, Case { 48000.0, 20000.0f }, Case { 32000.0, 16000.0f } })
    {
        EXPECT_NEAR (FftVisualizer::pointFrequency (0, c.rate), 20.0f, 1.0e-3f) << c.rate;
        EXPECT_NEAR (FftVisualizer::pointFrequency (511, c.rate), c.top, 0.05f) << c.rate;
    }

    // The last point answers a tone just below 16 kHz at 32 kHz.
    EngineRun run (32000.0);
    run.feedTone (15900.0, 1.0);
    // A tone 100 Hz below Nyquist at 32 kHz must still read above -20 dB at the top point, 511.
    EXPECT_GT (run.last.rawLevels[511], -20.0f);
}

TEST (FftVisualizer, SilenceFloorsAtMinus120)
{
    EngineRun run (48000.0);
    // One second of zeros; every point must equal the floor exactly, not merely approach it.
    run.feed (std::vector<float> (48000, 0.0f));
    for (int j = 0; j < FftFrame::kNumPoints; ++j)
        ASSERT_EQ (run.last.rawLevels[j], FftVisualizer::kFloorDb) << "point " << j;
}

TEST (FftVisualizer, NonFiniteSamplesAreAnalysedAsSilence)
{
    EngineRun run (48000.0);
    // NaNs with one infinity, then a clean tone; the later readings show the bad samples left no
    // lasting trace.
    std::vector<float> burst (4096, std::numeric_limits<float>::quiet_NaN());
    burst[10] = std::numeric_limits<float>::infinity();
    run.feed (burst);
    run.feedTone (1000.0, 1.0);

    const auto j = run.nearestPoint (1000.0f);
    for (int k = 0; k < FftFrame::kNumPoints; ++k)
        ASSERT_TRUE (std::isfinite (run.last.levels[k]) && std::isfinite (run.last.peaks[k])) << "point " << k;
    EXPECT_GT (run.last.rawLevels[j], -12.0f);
}

TEST (FftVisualizer, TapCarriesOneUntiltedSixthOctaveFramePerHopOnlyWhenEnabled)
{
    EngineRun run (44100.0);
    run.engine.smoothing = 0.0f;
    // A nonzero slope, to show that the tap ignores the tilt.
    run.engine.slope = 3.0f;
    run.feedTone (1000.0, 0.5);
    EXPECT_EQ (run.engine.tapFifo.getNumPending(), 0) << "the gate is closed by default";

    // The release store opens the gate; from here each hop also pushes one frame into tapFifo.
    run.engine.tapEnabled.store (true, std::memory_order_release);
    std::vector<float> tone = kelvra::test::sine (1000.0, 44100.0, 3 * 1024, 1.0, run.position);
    run.engine.process (tone.data(), (int) tone.size());
    EXPECT_EQ (run.engine.tapFifo.getNumPending(), 3) << "one frame per hop";

    FftFrame tap;
    ASSERT_TRUE (run.engine.tapFifo.popOne (tap));
    EXPECT_EQ (tap.count, 512);
    const auto j = run.nearestPoint (1000.0f);
    for (int k = 0; k < FftFrame::kNumPoints; ++k)
        ASSERT_TRUE (tap.levels[k] == tap.rawLevels[k] && tap.peaks[k] == tap.rawLevels[k]) << "point " << k;
    EXPECT_LT (tap.rawLevels[j], -3.0f) << "1/6-octave band whatever the display smoothing says";

    std::vector<float> more = kelvra::test::sine (1000.0, 44100.0, 40 * 1024);
    run.engine.process (more.data(), (int) more.size());
    // 40 more hops arrive with nothing popped, yet only 15 frames stay pending; the rest are
    // dropped.
    EXPECT_EQ (run.engine.tapFifo.getNumPending(), 15) << "a full tap holds 15 and drops the rest";
}
