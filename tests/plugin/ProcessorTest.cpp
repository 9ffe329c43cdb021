/*
 * Checks the processor's contract with the host. Audio passes through bit for bit whatever the
 * layout or content. Block sums are published once per block in double precision. Empty and
 * unprepared blocks publish nothing, blocks longer than prepared are analysed in full, and the
 * fixed host queries give fixed answers. Tests build buffers directly, call processBlock, then
 * compare the output buffer or pop from blockSumsTap and fftVisualizer; hostileBuffer supplies
 * input laced with non-finite and denormal values.
 */
#include "plugin/ScopeProcessor.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <random>

namespace
{
constexpr double kRate = 48000.0;
// The block size passed to prepareToPlay; several cases then send blocks of other sizes.
constexpr int kPreparedBlock = 512;

/** Random samples with NaNs, infinities and denormals mixed in, as a host might deliver. */
juce::AudioBuffer<float> hostileBuffer (int channels, int samples, uint32_t seed)
{
    juce::AudioBuffer<float> buffer (channels, samples);
    // A seeded generator gives the same buffer for a seed on every run. Channels draw in turn from
    // one generator, so they differ.
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-1.5f, 1.5f);
    const float specials[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                               -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::denorm_min(),
                               -1.0e-40f, 0.0f, -0.0f };

    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            buffer.setSample (c, i, (i % 37 == 5) ? specials[(size_t) (i / 37) % std::size (specials)] : dist (rng));

    return buffer;
}

// Compares bytes with memcmp, so NaN samples, which never compare equal as floats, still match
// when their bits do.
bool bitIdentical (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return false;

    for (int c = 0; c < a.getNumChannels(); ++c)
        if (std::memcmp (a.getReadPointer (c), b.getReadPointer (c), sizeof (float) * (size_t) a.getNumSamples()) != 0)
            return false;

    return true;
}
}

TEST (Processor, OutputIsBitIdenticalToInputForEveryLayout)
{
    struct Case { int channels; int samples; };
    // Covers mono, stereo and four channels, a single sample, a length that is not a multiple of
    // the prepared 512, and blocks eight times longer than prepared.
    const Case cases[] = { { 1, 512 }, { 2, 512 }, { 4, 512 }, { 2, 1 }, { 2, 3001 }, { 4, 4096 } };

    for (const auto& c : cases)
    {
        KelvraAudioProcessor processor;
        processor.prepareToPlay (kRate, kPreparedBlock);

        // Twenty blocks per case, so state left by earlier hostile blocks is exercised too. Seed
        // block * 7 + channels changes the content on every block.
        for (int block = 0; block < 20; ++block)
        {
            auto buffer = hostileBuffer (c.channels, c.samples, (uint32_t) (block * 7 + c.channels));
            const auto original = buffer;
            juce::MidiBuffer midi;
            processor.processBlock (buffer, midi);
            ASSERT_TRUE (bitIdentical (buffer, original))
                << c.channels << " channels, " << c.samples << " samples, block " << block;
        }
    }
}

TEST (Processor, MonoBlockPushesThreeEqualSums)
{
    KelvraAudioProcessor processor;
    processor.prepareToPlay (kRate, kPreparedBlock);

    auto signal = kelvra::test::sine (440.0, kRate, 256, 0.5);
    juce::AudioBuffer<float> buffer (1, 256);
    buffer.copyFrom (0, 0, signal.data(), 256);
    juce::MidiBuffer midi;
    // Empties any record already queued, so the pop below reads this block's sums.
    processor.blockSumsTap.discardAll();
    processor.processBlock (buffer, midi);

    BlockSums sums;
    ASSERT_TRUE (processor.blockSumsTap.popOne (sums));
    EXPECT_EQ (sums.numSamples, 256);
    EXPECT_GT (sums.sumLL, 0.0);
    // With one channel the same samples serve as left and right, so all three sums must be exactly
    // equal.
    EXPECT_EQ (sums.sumLL, sums.sumRR);
    EXPECT_EQ (sums.sumLL, sums.sumLR);
}

TEST (Processor, StereoBlockSumsAreWidenedToDouble)
{
    KelvraAudioProcessor processor;
    processor.prepareToPlay (kRate, kPreparedBlock);

    std::vector<float> left { 0.5f, -0.25f, 1.0f }, right { 0.1f, 0.2f, -0.3f };
    auto buffer = kelvra::test::stereoBuffer (left, right);
    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi);

    BlockSums sums;
    ASSERT_TRUE (processor.blockSumsTap.popOne (sums));
    // Reference products are widened to double before summing. EXPECT_DOUBLE_EQ allows only a few
    // units in the last place, so the processor must produce the same double products.
    double ll = 0, rr = 0, lr = 0;
    for (size_t i = 0; i < 3; ++i)
    {
        ll += (double) left[i] * left[i];
        rr += (double) right[i] * right[i];
        lr += (double) left[i] * right[i];
    }
    EXPECT_DOUBLE_EQ (sums.sumLL, ll);
    EXPECT_DOUBLE_EQ (sums.sumRR, rr);
    EXPECT_DOUBLE_EQ (sums.sumLR, lr);
    EXPECT_EQ (sums.numSamples, 3);
}

TEST (Processor, UndrainedBlockSumsTapHolds127Records)
{
    KelvraAudioProcessor processor;
    processor.prepareToPlay (kRate, 64);
    juce::AudioBuffer<float> buffer (2, 64);
    buffer.clear();
    juce::MidiBuffer midi;

    // 300 blocks, far more than the tap's slots, with nothing popped in between.
    for (int i = 0; i < 300; ++i)
        processor.processBlock (buffer, midi);

    // A full tap holds one record fewer than its slot count.
    EXPECT_EQ (processor.blockSumsTap.getNumPending(), KelvraAudioProcessor::kBlockSumsSlots - 1);
}

TEST (Processor, EmptyBlocksFeedNothing)
{
    KelvraAudioProcessor processor;
    processor.prepareToPlay (kRate, kPreparedBlock);
    juce::MidiBuffer midi;

    // Neither a zero-channel block nor a zero-sample block may push a sums record.
    juce::AudioBuffer<float> noChannels (0, 512);
    processor.processBlock (noChannels, midi);
    juce::AudioBuffer<float> noSamples (2, 0);
    processor.processBlock (noSamples, midi);

    EXPECT_EQ (processor.blockSumsTap.getNumPending(), 0);
}

TEST (Processor, BlockBeforePrepareLeavesEveryEngineUntouched)
{
    KelvraAudioProcessor processor;
    // No prepareToPlay at all: the block must still pass through unchanged and no engine may
    // publish.
    auto buffer = hostileBuffer (2, 8192, 3);
    const auto original = buffer;
    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi);

    EXPECT_TRUE (bitIdentical (buffer, original));
    EXPECT_EQ (processor.blockSumsTap.getNumPending(), 0);
    tavrin::FftFrame frame;
    EXPECT_FALSE (processor.fftVisualizer.readLatest (frame));
}

TEST (Processor, BlockLongerThanPreparedIsAnalysedInFull)
{
    // 64-sample prepare, then 8192-sample blocks: eight hops per block at order 12 must all run
    // (the display queue keeps the first), and the curve must show the tone.
    KelvraAudioProcessor processor;
    processor.prepareToPlay (kRate, 64);
    processor.fftVisualizer.smoothing = 0.0f;

    // 85 * 48000 / 4096 = 996.09375 Hz, which falls exactly on bin 85 of the 4096-point transform.
    constexpr double kBinCentredHz = 85.0 * kRate / 4096.0;   // no scalloping loss at order 12
    const auto tone = kelvra::test::sine (kBinCentredHz, kRate, 8192 * 4);
    juce::MidiBuffer midi;
    tavrin::FftFrame frame;

    for (int block = 0; block < 4; ++block)
    {
        std::vector<float> part (tone.begin() + block * 8192, tone.begin() + (block + 1) * 8192);
        auto buffer = kelvra::test::stereoBuffer (part, part);
        // The previous readLatest emptied the queue, so the frame read after processBlock can only
        // come from that block.
        ASSERT_FALSE (processor.fftVisualizer.readLatest (frame)) << "block " << block;
        processor.processBlock (buffer, midi);
        ASSERT_TRUE (processor.fftVisualizer.readLatest (frame)) << "block " << block;
    }

    float best = -200.0f;
    // With smoothing off, the strongest raw level of the last frame should be the tone, near 0 dB.
    for (int j = 0; j < frame.count; ++j)
        best = std::max (best, frame.rawLevels[j]);
    EXPECT_NEAR (best, 0.0f, 0.1f);
}

// What a host learns of the plug-in: the product name every format carries, an effect with one
// stereo bus each way, no MIDI, no tail, no parameters and one empty program.
TEST (Processor, FixedAnswersToTheHost)
{
    KelvraAudioProcessor processor;
    EXPECT_EQ (processor.getName(), JucePlugin_Name);
    EXPECT_FALSE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_FALSE (processor.isMidiEffect());
    EXPECT_EQ (processor.getTailLengthSeconds(), 0.0);
    EXPECT_TRUE (processor.hasEditor());
    EXPECT_EQ (processor.getNumPrograms(), 1);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_TRUE (processor.getProgramName (0).isEmpty());
    EXPECT_TRUE (processor.getParameters().isEmpty());
    EXPECT_EQ (processor.getBusCount (true), 1);
    EXPECT_EQ (processor.getBusCount (false), 1);
    EXPECT_EQ (processor.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (processor.getBus (false, 0)->getName(), "Output");
    // Two input channels come from the single stereo input bus.
    EXPECT_EQ (processor.getTotalNumInputChannels(), 2);
}
