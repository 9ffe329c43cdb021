/*
 * Drives a KelvraAudioProcessor with synthetic signals and checks what each analysis engine
 * publishes, not the audio passing through. Each test prepares a processor, sets engine options
 * through their public fields, and hands whole channel vectors to run. run slices them into
 * blocks, calls processBlock, and drains every engine's output after each block into a Published
 * record. The checks then count records to pin each engine's publishing period, compare runs fed
 * different inputs for exact equality, or read the last value to confirm a level, correlation or
 * finiteness.
 */
#include "plugin/ScopeProcessor.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace
{
// Every count below is worked from these: one second at 48 kHz is 100 blocks of 480 samples.
constexpr double kRate = 48000.0;
constexpr int kBlock = 480;

/** Everything the engines published during a run, drained after every block. */
struct Published
{
    // Spectra, waveforms, Lissajous frames, correlations and mid/side records are taken with
    // readLatest, so each gets at most one entry per block, the newest.
    std::vector<tavrin::FftFrame> spectra;
    std::vector<tavrin::WaveformFrame> waveforms;
    std::vector<tavrin::LissajousFrame> lissajous;
    std::vector<float> correlations;
    std::vector<tavrin::MidSideData> midSide;
    // One entry per hop drained through pollOneHop, so none is lost even when several hops finish
    // within one block.
    std::vector<float> shortTerm;
    std::vector<float> momentary;
    // One record per processed block, popped from the tap until it is empty.
    std::vector<BlockSums> sums;
};

/** Runs a processor over channel vectors of equal length, block by block. */
Published run (KelvraAudioProcessor& processor, const std::vector<std::vector<float>>& channels, int blockSize = kBlock)
{
    Published out;
    // Length comes from channel 0 alone; every other vector must be at least as long.
    const auto length = channels[0].size();
    // One buffer is reused for every block. Its channel count is the number of vectors passed, so
    // one vector gives a mono block and four give a four-channel block.
    juce::AudioBuffer<float> buffer ((int) channels.size(), blockSize);
    juce::MidiBuffer midi;

    // Only whole blocks run and a trailing remainder shorter than blockSize is dropped; for
    // example, 48000 samples in 480-sample blocks give exactly 100 blocks with nothing left over.
    for (size_t start = 0; start + (size_t) blockSize <= length; start += (size_t) blockSize)
    {
        for (size_t c = 0; c < channels.size(); ++c)
            buffer.copyFrom ((int) c, 0, channels[c].data() + start, blockSize);

        processor.processBlock (buffer, midi);

        // readLatest keeps only the newest frame and empties that engine's queue, so any frames
        // published earlier in the same block are lost.
        tavrin::FftFrame spectrum;
        if (processor.fftVisualizer.readLatest (spectrum))
            out.spectra.push_back (spectrum);

        tavrin::WaveformFrame waveform;
        if (processor.waveformCapture.readLatest (waveform))
            out.waveforms.push_back (waveform);

        tavrin::LissajousFrame lissajous;
        if (processor.lissajousCapture.readLatest (lissajous))
            out.lissajous.push_back (lissajous);

        tavrin::StereoSnapshot snapshot;
        if (processor.stereoAnalyzer.readLatest (snapshot))
            out.correlations.push_back (snapshot.correlation);

        tavrin::MidSideData data;
        if (processor.midSideProcessor.readLatest (data))
            out.midSide.push_back (data);

        // The short-term value is read right after each successful poll, so each entry belongs to
        // the hop just consumed.
        while (processor.lufsMeter.pollOneHop())
            out.shortTerm.push_back (processor.lufsMeter.shortTermLufs());

        float momentary = 0.0f;
        // Tap queues are popped until empty, so every queued record is kept, unlike the readLatest
        // engines above.
        while (processor.lufsMeter.tapFifo.popOne (momentary))
            out.momentary.push_back (momentary);

        BlockSums sums;
        while (processor.blockSumsTap.popOne (sums))
            out.sums.push_back (sums);
    }

    return out;
}

// memcmp compares bit patterns. Two NaNs with the same bits therefore match, which floating-point
// equality would never allow, and +0 and -0 are told apart.
bool sameFloats (const float* a, const float* b, size_t n) { return std::memcmp (a, b, n * sizeof (float)) == 0; }
}

TEST (ProcessorEngines, StereoBlocksFeedEveryEngineAtItsOwnPeriod)
{
    KelvraAudioProcessor processor;
    processor.prepareToPlay (kRate, kBlock);
    // Capture runs without a trigger, so waveform frames arrive at a fixed period of 2048 samples,
    // as the count below expects.
    processor.waveformCapture.triggerEnabled = false;
    processor.waveformCapture.captureRight = true;
    processor.lufsMeter.tapEnabled = true;

    const auto left = kelvra::test::whiteNoise (48000, 1u, 0.5f);
    const auto published = run (processor, { left, left });

    EXPECT_FALSE (published.spectra.empty());
    // 48000 / 2048 = 23 in integer division; the partial 24th frame never completes.
    EXPECT_EQ (published.waveforms.size(), 48000u / 2048);
    EXPECT_TRUE (published.waveforms.back().hasRight);
    // 48000 / 512 = 93. A 480-sample block is shorter than the 512-sample period, so no block
    // completes two frames and readLatest drops none.
    EXPECT_EQ (published.lissajous.size(), 48000u / 512 / 1) << "one per 512 samples, drained after every block";
    // 48000 / 4096 = 11 correlation snapshots.
    EXPECT_EQ (published.correlations.size(), 48000u / 4096);
    EXPECT_EQ (published.midSide.size(), 48000u / 2048);
    // Ten hops in one second, one per tenth of a second: 4800 samples here, 4410 at 44.1 kHz in
    // the last test.
    EXPECT_EQ (published.shortTerm.size(), 10u);
    // Seven momentary values from ten hops: the first three hops put nothing on the tap.
    EXPECT_EQ (published.momentary.size(), 7u) << "from the fourth hop on";
    // 48000 / 480 = 100 blocks, each pushing one sums record.
    EXPECT_EQ (published.sums.size(), 48000u / kBlock);

    // Both channels carry the same noise, so the correlation converges to 1.
    EXPECT_NEAR (published.correlations.back(), 1.0f, 1.0e-4f);
    for (const auto db : published.midSide.back().bandMidSideDb)
        EXPECT_EQ (db, 80.0f) << "identical channels have no side";
}

TEST (ProcessorEngines, MonoBlocksSkipTheStereoEnginesAndMeasureChannelZero)
{
    KelvraAudioProcessor processor;
    processor.prepareToPlay (kRate, kBlock);
    processor.waveformCapture.triggerEnabled = false;
    // Right-channel capture is requested, yet with only one channel the frame must still report
    // hasRight as false.
    processor.waveformCapture.captureRight = true;

    const auto tone = kelvra::test::sine (997.0, kRate, 4 * 48000);
    const auto published = run (processor, { tone });

    ASSERT_FALSE (published.waveforms.empty());
    EXPECT_FALSE (published.waveforms.back().hasRight);
    // Lissajous, correlation and mid/side all need two channels and publish nothing for a mono
    // block.
    EXPECT_TRUE (published.lissajous.empty());
    EXPECT_TRUE (published.correlations.empty());
    EXPECT_TRUE (published.midSide.empty());
    ASSERT_FALSE (published.shortTerm.empty());
    // The next test reads this same tone in both channels near 0 LUFS, so channel 0 measured alone
    // is expected about 3.01 dB lower.
    EXPECT_NEAR (published.shortTerm.back(), -3.01f, 0.02f) << "a stereo meter measures channel 0 of a mono block";
}

TEST (ProcessorEngines, FourChannelsUseTheFirstTwoAndTheMetersChannelCount)
{
    const auto tone = kelvra::test::sine (997.0, kRate, 4 * 48000);
    // Channels 2 and 3 get noise unlike the tone, so any use of them would change the records
    // compared below.
    const auto other = kelvra::test::whiteNoise (4 * 48000, 3u, 0.5f);

    KelvraAudioProcessor stereo, four;
    stereo.prepareToPlay (kRate, kBlock);
    four.prepareToPlay (kRate, kBlock);

    const auto a = run (stereo, { tone, tone });
    const auto b = run (four, { tone, tone, other, other });

    ASSERT_EQ (a.midSide.size(), b.midSide.size());
    // Whole records are compared byte for byte, so the four-channel run must match the stereo run
    // exactly, not just closely.
    for (size_t r = 0; r < a.midSide.size(); ++r)
        EXPECT_EQ (std::memcmp (&a.midSide[r], &b.midSide[r], sizeof (tavrin::MidSideData)), 0) << "record " << r;
    EXPECT_EQ (a.correlations, b.correlations);
    EXPECT_EQ (a.shortTerm, b.shortTerm) << "the meter was prepared for the processor's two input channels";
    EXPECT_NEAR (b.shortTerm.back(), 0.0f, 0.02f);
}

TEST (ProcessorEngines, NonFiniteBurstIsAnalysedAsSilenceByEveryEngine)
{
    // The same run twice: once with a burst of NaN and infinities, once with zeros in its place.
    // Every record of every engine, and every tap, must come out identical; after one analysis
    // window of clean signal the meters read that signal again.
    constexpr int kLength = 6 * 48000;
    // Amplitude 0.5 is about -6.02 dBFS, the level checked once the signal is clean again.
    const auto tone = kelvra::test::sine (997.0, kRate, kLength, 0.5);
    auto hostile = tone, zeroed = tone;

    // 3000 samples from the one-second mark, with i % 3 cycling through the values; i = 48000 is
    // NaN, 48001 is +infinity and 48002 is -infinity.
    for (size_t i = 48000; i < 48000 + 3000; ++i)
    {
        hostile[i] = (i % 3 == 0) ? std::numeric_limits<float>::quiet_NaN()
                   : (i % 3 == 1) ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
        zeroed[i] = 0.0f;
    }

    KelvraAudioProcessor a, b;
    for (auto* p : { &a, &b })
    {
        // Both processors get identical settings, so any difference between x and y can only come
        // from the burst.
        p->prepareToPlay (kRate, kBlock);
        p->waveformCapture.triggerEnabled = false;
        p->waveformCapture.captureRight = true;
        p->fftVisualizer.tapEnabled = true;
        p->lufsMeter.tapEnabled = true;
    }

    const auto x = run (a, { hostile, hostile });
    const auto y = run (b, { zeroed, zeroed });

    ASSERT_EQ (x.spectra.size(), y.spectra.size());
    for (size_t f = 0; f < x.spectra.size(); ++f)
        ASSERT_TRUE (sameFloats (x.spectra[f].levels, y.spectra[f].levels, 512)
                     && sameFloats (x.spectra[f].peaks, y.spectra[f].peaks, 512)) << "spectrum frame " << f;

    ASSERT_EQ (x.waveforms.size(), y.waveforms.size());
    for (size_t f = 0; f < x.waveforms.size(); ++f)
        ASSERT_TRUE (sameFloats (x.waveforms[f].left, y.waveforms[f].left, 2048)
                     && sameFloats (x.waveforms[f].right, y.waveforms[f].right, 2048)) << "waveform frame " << f;

    ASSERT_EQ (x.lissajous.size(), y.lissajous.size());
    for (size_t f = 0; f < x.lissajous.size(); ++f)
        ASSERT_TRUE (sameFloats (x.lissajous[f].left, y.lissajous[f].left, 512)) << "Lissajous frame " << f;

    EXPECT_EQ (x.correlations, y.correlations);
    ASSERT_EQ (x.midSide.size(), y.midSide.size());
    for (size_t r = 0; r < x.midSide.size(); ++r)
        ASSERT_EQ (std::memcmp (&x.midSide[r], &y.midSide[r], sizeof (tavrin::MidSideData)), 0) << "mid/side record " << r;
    EXPECT_EQ (x.shortTerm, y.shortTerm);
    EXPECT_EQ (x.momentary, y.momentary);

    ASSERT_EQ (x.sums.size(), y.sums.size());
    for (size_t s = 0; s < x.sums.size(); ++s)
        ASSERT_TRUE (x.sums[s].sumLL == y.sums[s].sumLL && x.sums[s].sumLR == y.sums[s].sumLR) << "block sums " << s;

    // Clean again: the tone at -6 dBFS in both channels reads about -6 LUFS, correlation 1.
    EXPECT_NEAR (x.shortTerm.back(), -6.02f, 0.05f);
    EXPECT_NEAR (x.correlations.back(), 1.0f, 1.0e-4f);
    EXPECT_NEAR (x.midSide.back().truePeakDb, -6.02f + 0.39f, 0.05f);
    // Nearly five seconds after the burst, every display point of the last spectrum must be
    // finite.
    for (int j = 0; j < 512; ++j)
        ASSERT_TRUE (std::isfinite (x.spectra.back().levels[j])) << "point " << j;
}

TEST (ProcessorEngines, LowSampleRatesGiveFiniteValuesInEveryBand)
{
    for (const double rate : { 22050.0, 16000.0, 8000.0 })
    {
        KelvraAudioProcessor processor;
        processor.prepareToPlay (rate, kBlock);
        // Two seconds of noise per channel at each rate, with seeds 5 and 6, so left and right
        // differ.
        const auto left = kelvra::test::whiteNoise ((int) rate * 2, 5u, 0.5f);
        const auto right = kelvra::test::whiteNoise ((int) rate * 2, 6u, 0.5f);
        const auto published = run (processor, { left, right });

        ASSERT_FALSE (published.midSide.empty()) << rate;
        for (const auto& record : published.midSide)
        {
            ASSERT_TRUE (std::isfinite (record.truePeakDb)) << rate;
            // Every band is checked at every rate, and a failure names the band through
            // kBandNames.
            for (int b = 0; b < tavrin::kNumBands; ++b)
                ASSERT_TRUE (std::isfinite (record.bandMidSideDb[b])) << rate << " Hz, band " << tavrin::kBandNames[(size_t) b];
        }

        ASSERT_FALSE (published.shortTerm.empty()) << rate;
        EXPECT_TRUE (std::isfinite (published.shortTerm.back())) << rate;
    }
}

TEST (ProcessorEngines, SecondPrepareClearsTheAnalysisButKeepsTheSettings)
{
    KelvraAudioProcessor processor;
    processor.prepareToPlay (kRate, kBlock);
    // Options changed between the two prepares; each must survive the second prepareToPlay.
    processor.waveformCapture.triggerLevel = 0.3f;
    processor.waveformCapture.captureRight = true;
    processor.stereoAnalyzer.response = 0.2f;
    processor.lufsMeter.tapEnabled = true;

    const auto tone = kelvra::test::sine (997.0, kRate, 48000);
    run (processor, { tone, tone });

    // New rate and block size. The hop length must follow the new rate: 44100 / 10 = 4410.
    processor.prepareToPlay (44100.0, 256);
    EXPECT_EQ (processor.waveformCapture.triggerLevel.load(), 0.3f);
    EXPECT_TRUE (processor.waveformCapture.captureRight.load());
    EXPECT_EQ (processor.stereoAnalyzer.response.load(), 0.2f);
    EXPECT_TRUE (processor.lufsMeter.tapEnabled.load());
    EXPECT_EQ (processor.lufsMeter.getHopLength(), 4410);
    // Hops finished in the first run must be discarded, and the short-term reading returns to -70.
    EXPECT_FALSE (processor.lufsMeter.pollHops()) << "hops of the first run are gone";
    EXPECT_EQ (processor.lufsMeter.shortTermLufs(), -70.0f);
}
