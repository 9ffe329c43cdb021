// The file reader of kelvra-analyze (libsndfile) gives the very samples JUCE's readers gave,
// so the figures of every format the tool read before stay what they were.

#include "AudioFileReader.h"

#include "support/AudioFiles.h"
#include "support/ScratchFolder.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

namespace
{
// The rate for every file written in these tests; the reader must report it back exactly.
constexpr double kRate = 44100.0;

class AudioFileReaderTest : public kelvra::test::ScratchFolder
{
protected:
    AudioFileReaderTest() : ScratchFolder ("kelvra-reader-test") {}
};

/** Every sample of the file through JUCE's reader for its format, as floats. */
juce::AudioBuffer<float> readWithJuce (const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    // createReaderFor gives null for a file no registered format accepts; this helper then returns
    // an empty buffer, which the length check in the test catches.
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

    if (reader == nullptr)
        return {};

    juce::AudioBuffer<float> buffer ((int) reader->numChannels, (int) reader->lengthInSamples);
    // Reads the whole file from its start into the buffer in one call, with both the left and
    // right flags set.
    reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, true);
    return buffer;
}

/** Every sample through AudioFileReader, read in blocks of the given size. */
juce::AudioBuffer<float> readWithReader (kelvra::analyze::AudioFileReader& reader, int block)
{
    // Each read fills at most block frames per channel into chunk, and only the first n are
    // appended.
    std::vector<std::vector<float>> channels ((size_t) reader.getNumChannels());
    juce::AudioBuffer<float> chunk (reader.getNumChannels(), block);

    // The loop ends when read returns 0; the last block may be shorter than block.
    while (const auto n = reader.read (chunk.getArrayOfWritePointers(), block))
        for (int c = 0; c < reader.getNumChannels(); ++c)
            channels[(size_t) c].insert (channels[(size_t) c].end(), chunk.getReadPointer (c), chunk.getReadPointer (c) + n);

    // Indexing channels[0] needs at least one channel; all channels are assumed to be the same
    // length.
    juce::AudioBuffer<float> all (reader.getNumChannels(), (int) channels[0].size());
    for (int c = 0; c < all.getNumChannels(); ++c)
        all.copyFrom (c, 0, channels[(size_t) c].data(), all.getNumSamples());
    return all;
}
} // namespace

TEST_F (AudioFileReaderTest, GivesTheSamplesJuceGaveBitForBit)
{
    // Full-scale extremes, the smallest steps and noise, in channels that differ.
    const auto n = 10000;
    auto left = kelvra::test::whiteNoise (n, 5u, 1.0f);
    auto right = kelvra::test::sine (1234.5, kRate, n, 0.999);
    // Full-scale ±1, tiny values near the quantisation step and an exact zero, written into the
    // left channel only.
    left[0] = 1.0f; left[1] = -1.0f; left[2] = 1.0e-7f; left[3] = -3.0e-5f; left[4] = 0.0f;
    const auto audio = kelvra::test::stereoBuffer (left, right);

    struct Case { const char* name; int bits; };
    // Each format at several bit depths, all read back and compared with JUCE's reader.
    const Case cases[] = {
        { "tone.wav", 8 }, { "tone.wav", 16 }, { "tone.wav", 24 }, { "tone.wav", 32 },
        { "tone.aiff", 16 }, { "tone.aiff", 24 },
        { "tone.flac", 16 }, { "tone.flac", 24 },
    };

    for (const auto& c : cases)
    {
        const auto label = juce::String (c.name) + ", " + juce::String (c.bits) + " bits";
        // The bit depth is prefixed to the file name, so each case writes its own file.
        const auto file = folder.getChildFile (juce::String (c.bits) + c.name);
        ASSERT_TRUE (kelvra::test::writeAudioFile (file, audio, kRate, c.bits)) << label;

        const auto expected = readWithJuce (file);
        ASSERT_EQ (expected.getNumSamples(), n) << label;

        juce::String error;
        auto reader = kelvra::analyze::AudioFileReader::open (file, error);
        ASSERT_NE (reader, nullptr) << label << ": " << error;
        EXPECT_EQ (reader->getNumChannels(), 2) << label;
        EXPECT_EQ (reader->getSampleRate(), kRate) << label;
        EXPECT_EQ (reader->getDeclaredFrames(), n) << label;

        // An odd block size, so blocks straddle the decoder's own.
        const auto got = readWithReader (*reader, 777);
        ASSERT_EQ (got.getNumSamples(), n) << label;
        EXPECT_EQ (reader->getFramesRead(), n) << label;
        EXPECT_EQ (reader->getNonFiniteSamples(), 0) << label;
        EXPECT_TRUE (reader->shortfall().isEmpty()) << label << ": " << reader->shortfall();

        // memcmp compares bit patterns, so a change from 0.0 to -0.0, or in a NaN payload, is
        // caught where == would miss it or fail on NaN.
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < n; ++i)
                ASSERT_EQ (std::memcmp (got.getReadPointer (ch) + i, expected.getReadPointer (ch) + i, sizeof (float)), 0)
                    << label << ": channel " << ch << ", sample " << i << ": " << got.getSample (ch, i) << " != " << expected.getSample (ch, i);
    }
}

// Two non-finite samples in the left channel and one in the right make 3; the reader must pass
// them through unchanged, not replace them.
TEST_F (AudioFileReaderTest, CountsNonFiniteSamplesAndPassesThemOn)
{
    std::vector<float> left (1000, 0.5f), right (1000, -0.5f);
    left[10] = std::numeric_limits<float>::quiet_NaN();
    left[11] = std::numeric_limits<float>::infinity();
    right[999] = -std::numeric_limits<float>::infinity();

    const auto file = folder.getChildFile ("nan.wav");
    ASSERT_TRUE (kelvra::test::writeAudioFile (file, kelvra::test::stereoBuffer (left, right), kRate, 32));

    juce::String error;
    auto reader = kelvra::analyze::AudioFileReader::open (file, error);
    ASSERT_NE (reader, nullptr) << error;

    const auto got = readWithReader (*reader, 64);
    EXPECT_EQ (reader->getNonFiniteSamples(), 3);
    EXPECT_TRUE (std::isnan (got.getSample (0, 10)));
    EXPECT_EQ (got.getSample (1, 999), -std::numeric_limits<float>::infinity());
}
