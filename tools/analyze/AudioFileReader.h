#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <vector>

namespace kelvra::analyze
{

/** Reads an audio file as a stream of float blocks, through libsndfile: WAV, RF64, W64, AIFF,
    CAF, FLAC, Ogg Vorbis, Opus and MP3.

    Nothing the header says about the length is trusted: the reader hands out the frames that
    are really there and stops at the end of the file or at the first frame it cannot decode.
    What the header claimed is kept, so a caller can say when the audio fell short of it.
    Integer samples become floats exactly as JUCE's readers convert them (n / 2^(bits - 1)).

        juce::String error;
        auto reader = AudioFileReader::open (file, error);
        while (const auto n = reader->read (channels, blockSize))
            ...
        if (const auto warning = reader->shortfall(); warning.isNotEmpty())
            ...
*/
class AudioFileReader
{
public:
    static constexpr int kMinChannels = 1;
    static constexpr int kMaxChannels = 8;
    static constexpr double kMinSampleRate = 8000.0;
    static constexpr double kMaxSampleRate = 768000.0;

    /** A reader positioned at the first frame; null with one line in error, naming the file,
        when the file is missing, cannot be opened (and why), is not a regular file, is no
        audio file libsndfile reads, or has a channel count or sample rate outside the ranges
        above. Never blocks: a FIFO is refused without waiting for a writer. */
    static std::unique_ptr<AudioFileReader> open (const juce::File& file, juce::String& error);

    ~AudioFileReader();

    int getNumChannels() const noexcept { return numChannels; }
    double getSampleRate() const noexcept { return sampleRate; }

    /** The length the header declares, in frames; -1 when it declares none. */
    juce::int64 getDeclaredFrames() const noexcept { return declaredFrames; }

    /** Reads up to count frames (at most kMaxReadFrames) into the first count samples of each
        of getNumChannels() channels. Returns the number read: fewer than asked only at the end
        of the audio, 0 after it. */
    int read (float* const* channels, int count);

    static constexpr int kMaxReadFrames = 8192;

    /** Frames handed out so far, and how many of their samples were NaN or infinite. */
    juce::int64 getFramesRead() const noexcept { return framesRead; }
    juce::int64 getNonFiniteSamples() const noexcept { return nonFiniteSamples; }

    /** Once read() has returned 0: one line saying that the audio ended before the length the
        header declares, or that decoding stopped on damaged data, and what the figures cover;
        empty when the whole declared length was read. */
    juce::String shortfall() const;

    /** True when decoding stopped on damaged data before a single frame came out. */
    bool failedAtStart() const noexcept { return decodeError.isNotEmpty() && framesRead == 0; }

    const juce::File& getFile() const noexcept { return file; }

private:
    AudioFileReader() = default;

    juce::File file;
    void* handle = nullptr;   // SNDFILE*
    int descriptor = -1;
    int numChannels = 0;
    double sampleRate = 0.0;
    juce::int64 declaredFrames = -1;
    juce::int64 framesRead = 0;
    juce::int64 nonFiniteSamples = 0;
    bool ended = false;
    juce::String decodeError;   // libsndfile's reason when reading stopped on an error
    std::vector<float> interleaved;

    JUCE_DECLARE_NON_COPYABLE (AudioFileReader)
};

} // namespace kelvra::analyze
