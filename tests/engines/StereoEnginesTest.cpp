/*
 * Tests drive the stereo engines through their process-then-readLatest cycle on synthetic noise,
 * sines, silence and hostile samples, feeding blocks smaller than each engine's output window and
 * collecting what each block publishes. StereoAnalyzer is checked for one correlation per 4096
 * samples and for its smoothed step response. MidSideProcessor is checked for one record per 2048
 * samples, per-band mid/side ratios, true-peak values, bit-exact band filters and recovery from
 * non-finite or huge input. LissajousCapture is checked for verbatim 512-sample frames. Each case
 * builds a fresh engine and calls prepare before any processing.
 */
#include "engines/BiquadBank.h"
#include "engines/LissajousCapture.h"
#include "engines/MidSideProcessor.h"
#include "engines/StereoAnalyzer.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
using tavrin::MidSideData;
using tavrin::MidSideProcessor;
using tavrin::StereoAnalyzer;
using tavrin::StereoSnapshot;

constexpr double kRate = 48000.0;
constexpr float kCorrelationTolerance = 1.0e-4f;
constexpr float kPeakToleranceDb = 0.01f;

// Takes the vector by value so the caller's copy stays intact; used to build an exactly
// anti-correlated right channel.
std::vector<float> negated (std::vector<float> x)
{
    for (auto& v : x)
        v = -v;
    return x;
}

/** Every correlation result of a run, drained one at a time. */
std::vector<float> correlations (StereoAnalyzer& analyzer, const std::vector<float>& left, const std::vector<float>& right,
                                 int blockSize = 480)
{
    std::vector<float> results;
    StereoSnapshot snapshot;

    for (size_t start = 0; start < left.size(); start += (size_t) blockSize)
    {
        // The last block may be short: 4096*8 samples in blocks of 480 leave 4096*8 - 68*480 = 128
        // samples for the final call.
        const auto n = (int) std::min ((size_t) blockSize, left.size() - start);
        analyzer.process (left.data() + start, right.data() + start, n);
        // Drains in a loop so a block that completes several windows would still yield every
        // result, in order.
        while (analyzer.readLatest (snapshot))
            results.push_back (snapshot.correlation);
    }

    return results;
}

/** Every mid/side record of a run. */
std::vector<MidSideData> midSideRecords (MidSideProcessor& engine, const std::vector<float>& left,
                                         const std::vector<float>& right, int blockSize = 512)
{
    std::vector<MidSideData> records;
    MidSideData data;

    for (size_t start = 0; start < left.size(); start += (size_t) blockSize)
    {
        const auto n = (int) std::min ((size_t) blockSize, left.size() - start);
        engine.process (left.data() + start, right.data() + start, n);
        // One read per block: with the default 512-sample blocks and one record per 2048 samples,
        // as asserted below, no block finishes two records.
        if (engine.readLatest (data))
            records.push_back (data);
    }

    return records;
}
}

TEST (StereoAnalyzer, CorrelationOfIdenticalInvertedAndIndependentChannels)
{
    // 4096*8 samples give eight analyzer windows per case.
    const auto noise = kelvra::test::whiteNoise (4096 * 8, 11u, 0.5f);
    const auto other = kelvra::test::whiteNoise (4096 * 8, 12u, 0.5f);
    const auto tone = kelvra::test::sine (440.0, kRate, 4096 * 8, 0.5);

    // Exact relationships use a tight tolerance; independent noise only needs to land near zero,
    // since finite random windows keep a small residual correlation.
    struct Case { const char* name; std::vector<float> left, right; float expected; float tolerance; };
    // Silence and the opposite-sign constant pair both demand exactly 1.0 with zero tolerance, so
    // a window with no variation reports full correlation whatever the signs.
    const Case cases[] = {
        { "identical noise", noise, noise, 1.0f, kCorrelationTolerance },
        { "inverted noise", noise, negated (noise), -1.0f, kCorrelationTolerance },
        { "identical tone", tone, tone, 1.0f, kCorrelationTolerance },
        { "independent noise", noise, other, 0.0f, 0.05f },
        { "silence", std::vector<float> (4096 * 2, 0.0f), std::vector<float> (4096 * 2, 0.0f), 1.0f, 0.0f },
        { "constant", std::vector<float> (4096 * 2, 0.5f), std::vector<float> (4096 * 2, -0.5f), 1.0f, 0.0f },
    };

    for (const auto& c : cases)
    {
        StereoAnalyzer analyzer;
        analyzer.prepare();
        const auto results = correlations (analyzer, c.left, c.right);

        ASSERT_EQ (results.size(), c.left.size() / 4096) << c.name << ": one result per 4096 samples";
        for (size_t r = 0; r < results.size(); ++r)
            EXPECT_NEAR (results[r], c.expected, c.tolerance) << c.name << ", result " << r;
    }
}

TEST (StereoAnalyzer, SmoothedStepPassesMinusPointNineAtTheFiftyNinthResult)
{
    StereoAnalyzer analyzer;
    // The expected 59 matches a smoother moving 5% of the remaining gap per result: 1 - 2(1 -
    // 0.95^n) first drops below -0.9 when 0.95^n < 0.05, and 0.95^58 ≈ 0.051 while 0.95^59 ≈
    // 0.048.
    analyzer.response = 0.05f;
    analyzer.prepare();

    const auto noise = kelvra::test::whiteNoise (4096 * 70, 21u, 0.5f);
    // Two windows of identical channels settle the value at 1; the same analyzer is then reused,
    // so the step starts from that state.
    std::vector<float> before (noise.begin(), noise.begin() + 4096 * 2);
    const auto settled = correlations (analyzer, before, before);
    ASSERT_EQ (settled.size(), 2u);
    EXPECT_NEAR (settled.back(), 1.0f, kCorrelationTolerance);

    std::vector<float> after (noise.begin() + 4096 * 2, noise.end());
    // The remaining 68 windows have the right channel inverted from their first sample.
    const auto results = correlations (analyzer, after, negated (after));
    const auto firstPast = std::find_if (results.begin(), results.end(), [] (float c) { return c < -0.9f; });

    ASSERT_NE (firstPast, results.end());
    EXPECT_EQ (firstPast - results.begin() + 1, 59) << "results are counted from the first after the step";
}

TEST (StereoAnalyzer, ResponseOneGivesTheRawCorrelationOfEachWindow)
{
    StereoAnalyzer analyzer;
    analyzer.prepare();

    const auto noise = kelvra::test::whiteNoise (4096 * 3, 31u, 0.5f);
    // Only the middle window, samples 4096 to 8191, is inverted, so without setting response each
    // result must follow its own window (1, -1, 1) with nothing carried across.
    auto right = noise;
    for (size_t i = 4096; i < 8192; ++i)
        right[i] = -right[i];

    const auto results = correlations (analyzer, noise, right);
    ASSERT_EQ (results.size(), 3u);
    EXPECT_NEAR (results[0], 1.0f, kCorrelationTolerance);
    EXPECT_NEAR (results[1], -1.0f, kCorrelationTolerance);
    EXPECT_NEAR (results[2], 1.0f, kCorrelationTolerance);
}

TEST (MidSideProcessor, BandRatiosOfIdenticalInvertedAndIndependentChannels)
{
    constexpr int kLength = 2048 * 200;
    const auto noise = kelvra::test::whiteNoise (kLength, 41u, 0.5f);
    const auto other = kelvra::test::whiteNoise (kLength, 42u, 0.5f);

    struct Case { const char* name; std::vector<float> left, right; float expected; float tolerance; };
    // Identical channels have no side and inverted ones no mid, so both must hit the ±80 dB ends
    // exactly; independent noise has equal mid and side power on average, giving about 0 dB.
    const Case cases[] = {
        { "identical", noise, noise, 80.0f, 0.0f },
        { "inverted", noise, negated (noise), -80.0f, 0.0f },
        { "independent", noise, other, 0.0f, 0.5f },   // mean over the records
    };

    for (const auto& c : cases)
    {
        MidSideProcessor engine;
        engine.prepare (kRate);
        const auto records = midSideRecords (engine, c.left, c.right);
        ASSERT_EQ (records.size(), (size_t) (kLength / 2048)) << c.name;

        for (int b = 0; b < tavrin::kNumBands; ++b)
        {
            // Skip the filters' settling in the first records.
            double mean = 0.0;
            // Records 10 onward: 190 of the 200 records enter each band's mean.
            for (size_t r = 10; r < records.size(); ++r)
                mean += records[r].bandMidSideDb[b];
            mean /= (double) (records.size() - 10);

            EXPECT_NEAR (mean, c.expected, c.tolerance) << c.name << ", band " << tavrin::kBandNames[(size_t) b];
        }
    }
}

TEST (MidSideProcessor, TruePeakEstimates)
{
    constexpr int kLength = 2048 * 4;
    const auto pi = juce::MathConstants<double>::pi;

    struct Case { const char* name; std::vector<float> signal; float expectedDb; };
    // At 12 kHz and 48 kHz there are four samples per cycle: a phase of pi/2 puts samples on ±1 (0
    // dB), pi/4 puts them at ±0.707, and -3.01 dB is 20·log10(0.707), that sample peak itself.
    // Silence reads the -80 dB floor.
    const Case cases[] = {
        { "1 kHz full scale", kelvra::test::sine (1000.0, kRate, kLength), 0.39f },
        { "5 kHz full scale", kelvra::test::sine (5000.0, kRate, kLength), 0.03f },
        { "12 kHz on its crests", kelvra::test::sine (12000.0, kRate, kLength, 1.0, 0, pi / 2.0), 0.0f },
        { "12 kHz 45 degrees off its crests", kelvra::test::sine (12000.0, kRate, kLength, 1.0, 0, pi / 4.0), -3.01f },
        { "constant full scale", std::vector<float> ((size_t) kLength, 1.0f), 0.41f },
        { "silence", std::vector<float> ((size_t) kLength, 0.0f), -80.0f },
    };

    for (const auto& c : cases)
    {
        MidSideProcessor engine;
        engine.prepare (kRate);
        // The same signal on both channels, so either channel's peak is the record's peak.
        const auto records = midSideRecords (engine, c.signal, c.signal);
        ASSERT_EQ (records.size(), 4u) << c.name;
        // The fourth record is read after the estimator has already seen 6144 samples.
        EXPECT_NEAR (records.back().truePeakDb, c.expectedDb, kPeakToleranceDb) << c.name;
    }
}

TEST (MidSideProcessor, TruePeakTakesTheLouderChannel)
{
    const auto loud = kelvra::test::sine (1000.0, kRate, 2048 * 2);
    const auto quiet = kelvra::test::sine (1000.0, kRate, 2048 * 2, 0.1);

    // Both orders must give the loud channel's 1 kHz value, so the larger channel peak is reported
    // whichever side it is on.
    for (const bool loudOnLeft : { true, false })
    {
        MidSideProcessor engine;
        engine.prepare (kRate);
        const auto records = loudOnLeft ? midSideRecords (engine, loud, quiet) : midSideRecords (engine, quiet, loud);
        ASSERT_EQ (records.size(), 2u);
        EXPECT_NEAR (records.back().truePeakDb, 0.39f, kPeakToleranceDb) << (loudOnLeft ? "left" : "right") << " louder";
    }
}

TEST (MidSideProcessor, BandFiltersComputeExactlyWhatJuceFiltersCompute)
{
    MidSideProcessor engine;
    engine.prepare (kRate);
    const auto noise = kelvra::test::whiteNoise (20000, 51u, 0.8f);

    // Each band's lane gets exactly the coefficients the engine uses, and a juce filter built from
    // the same pointer runs alongside it.
    tavrin::BiquadBank<8> bank;
    std::vector<juce::dsp::IIR::Filter<float>> filters;

    for (int b = 0; b < tavrin::kNumBands; ++b)
    {
        const auto coefficients = engine.getBandCoefficients (b);
        ASSERT_NE (coefficients, nullptr) << "band " << b;
        bank.setLane (b, *coefficients);
        filters.emplace_back (coefficients);
    }

    float out[8];
    for (size_t i = 0; i < noise.size(); ++i)
    {
        // processBroadcast feeds one input sample to every lane; ASSERT_EQ compares bit for bit,
        // so the bank must round exactly as juce's filter does.
        bank.processBroadcast (noise[i], out);

        for (int b = 0; b < tavrin::kNumBands; ++b)
            ASSERT_EQ (out[b], filters[(size_t) b].processSample (noise[i])) << "band " << b << ", sample " << i;

        // This holds only while the band loop leaves lane 7 without coefficients.
        ASSERT_EQ (out[7], 0.0f) << "a lane without coefficients";
    }
}

TEST (MidSideProcessor, BandsAtOrAboveNyquistAreSilentAndEveryValueIsFinite)
{
    for (const double rate : { 8000.0, 11025.0, 16000.0, 22050.0, 32000.0, 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        MidSideProcessor engine;
        engine.prepare (rate);
        const auto left = kelvra::test::whiteNoise (2048 * 8, 61u, 0.5f);
        const auto right = kelvra::test::whiteNoise (2048 * 8, 62u, 0.5f);
        const auto records = midSideRecords (engine, left, right);
        ASSERT_EQ (records.size(), 8u) << rate;

        for (int b = 0; b < tavrin::kNumBands; ++b)
        {
            // E.g. at 8000 Hz Nyquist is 4000 Hz, so every band centred at 4000 Hz or higher must
            // have no coefficients and read -80 dB in every record.
            const auto aboveNyquist = (double) MidSideProcessor::bandCentre (b) >= rate / 2.0;
            EXPECT_EQ (engine.getBandCoefficients (b) == nullptr, aboveNyquist) << rate << " Hz, band " << b;

            for (const auto& record : records)
            {
                ASSERT_TRUE (std::isfinite (record.bandMidSideDb[b])) << rate << " Hz, band " << b;
                // Bands that do run see two independent noises, so their ratio must stay within 20
                // dB of zero.
                if (aboveNyquist)
                    ASSERT_EQ (record.bandMidSideDb[b], -80.0f) << rate << " Hz, band " << b;
                else
                    ASSERT_LT (std::abs (record.bandMidSideDb[b]), 20.0f) << rate << " Hz, band " << b;
            }
        }
    }
}

TEST (MidSideProcessor, NonFiniteBurstAnalysesAsSilenceAndTheNextWindowIsClean)
{
    constexpr int kLength = 2048 * 12;
    const auto left = kelvra::test::whiteNoise (kLength, 71u, 0.5f);
    const auto right = kelvra::test::whiteNoise (kLength, 72u, 0.5f);

    // The same run with a burst of NaN and infinities, and with zeros in its place.
    auto hostileLeft = left, hostileRight = right, zeroLeft = left, zeroRight = right;
    // The burst covers samples 6244 to 7043, inside record 3 (6144 to 8191): left alternates +inf
    // and NaN, right stays at -inf.
    for (size_t i = 2048 * 3 + 100; i < 2048 * 3 + 900; ++i)
    {
        hostileLeft[i] = (i % 3 == 0) ? std::numeric_limits<float>::infinity() : std::numeric_limits<float>::quiet_NaN();
        hostileRight[i] = -std::numeric_limits<float>::infinity();
        zeroLeft[i] = zeroRight[i] = 0.0f;
    }

    MidSideProcessor hostile, zeroed;
    hostile.prepare (kRate);
    zeroed.prepare (kRate);
    const auto a = midSideRecords (hostile, hostileLeft, hostileRight);
    const auto b = midSideRecords (zeroed, zeroLeft, zeroRight);
    ASSERT_EQ (a.size(), b.size());

    // Exact equality in every record, including those after the burst, means non-finite input
    // leaves the same state zeros would.
    for (size_t r = 0; r < a.size(); ++r)
    {
        EXPECT_EQ (a[r].truePeakDb, b[r].truePeakDb) << "record " << r;
        for (int band = 0; band < tavrin::kNumBands; ++band)
            EXPECT_EQ (a[r].bandMidSideDb[band], b[r].bandMidSideDb[band]) << "record " << r << ", band " << band;
    }

    // The last record, record 11, lies eight records past the burst.
    EXPECT_LT (std::abs (a.back().bandMidSideDb[3]), 6.0f) << "the Mid band reads the clean noise again";
}

TEST (MidSideProcessor, HugeFiniteSamplesDoNotLatchTheBands)
{
    constexpr int kLength = 2048 * 10;
    auto left = kelvra::test::whiteNoise (kLength, 81u, 0.5f);
    auto right = kelvra::test::whiteNoise (kLength, 82u, 0.5f);
    // 100 samples alternating ±3.0e38, near the float maximum, inside record 1 (2048 to 4095); the
    // square of such a value exceeds the float range.
    for (size_t i = 3000; i < 3100; ++i)
        left[i] = right[i] = (i % 2 == 0 ? 3.0e38f : -3.0e38f);

    MidSideProcessor engine;
    engine.prepare (kRate);
    const auto records = midSideRecords (engine, left, right);

    for (size_t r = 0; r < records.size(); ++r)
    {
        ASSERT_TRUE (std::isfinite (records[r].truePeakDb)) << "record " << r;
        for (int band = 0; band < tavrin::kNumBands; ++band)
            ASSERT_TRUE (std::isfinite (records[r].bandMidSideDb[band])) << "record " << r << ", band " << band;
    }

    // Band 0 is left out of the recovery check; bands 1 upward must read the noise within 6 dB
    // again by the last record.
    for (int band = 1; band < tavrin::kNumBands; ++band)
        EXPECT_LT (std::abs (records.back().bandMidSideDb[band]), 6.0f) << "band " << band << " reads the noise again";
}

TEST (LissajousCapture, PublishesConsecutiveStretchesOf512)
{
    const auto left = kelvra::test::whiteNoise (512 * 3 + 100, 91u);
    const auto right = kelvra::test::whiteNoise (512 * 3 + 100, 92u);

    // Block sizes below, at and above 512, and one covering the whole 1636-sample input at once.
    for (const int blockSize : { 1, 100, 512, 700, 2000 })
    {
        tavrin::LissajousCapture capture;
        capture.prepare();
        tavrin::LissajousFrame frame;
        int lastFrame = -1;

        for (size_t start = 0; start < left.size(); start += (size_t) blockSize)
        {
            const auto n = (int) std::min ((size_t) blockSize, left.size() - start);
            capture.process (left.data() + start, right.data() + start, n);

            // The newest frame is the last whole stretch of 512 fed so far.
            if (capture.readLatest (frame))
            {
                // With blocks of 700 the second block ends at 1400, so stretch = 1400/512 - 1 = 1;
                // a block of 2000 ends at 1636, giving stretch 2 directly, since only the newest
                // frame is read.
                const auto stretch = (int) ((start + (size_t) n) / 512) - 1;
                // Strictly increasing, so no frame is read twice.
                ASSERT_GT (stretch, lastFrame) << "block size " << blockSize;
                lastFrame = stretch;

                for (int k = 0; k < 512; ++k)
                {
                    ASSERT_EQ (frame.left[k], left[(size_t) (stretch * 512 + k)]) << "block size " << blockSize;
                    ASSERT_EQ (frame.right[k], right[(size_t) (stretch * 512 + k)]) << "block size " << blockSize;
                }
            }
        }

        // 1636 samples hold three whole stretches (0, 1, 2); the trailing 100 never form a frame.
        EXPECT_EQ (lastFrame, 2) << "block size " << blockSize;
    }
}

TEST (LissajousCapture, NonFiniteSamplesBecomeZero)
{
    // Exactly one stretch of 512, so a single process call publishes one frame.
    std::vector<float> left (512, 0.5f), right (512, -0.5f);
    left[3] = std::numeric_limits<float>::quiet_NaN();
    right[4] = std::numeric_limits<float>::infinity();

    tavrin::LissajousCapture capture;
    capture.prepare();
    capture.process (left.data(), right.data(), 512);
    tavrin::LissajousFrame frame;
    ASSERT_TRUE (capture.readLatest (frame));
    EXPECT_EQ (frame.left[3], 0.0f);
    EXPECT_EQ (frame.right[4], 0.0f);
    // left[4] shows zeroing is per sample and per channel: only right[4] is infinite there.
    EXPECT_EQ (frame.left[4], 0.5f);
}
