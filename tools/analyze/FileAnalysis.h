#pragma once

#include "AudioFileReader.h"
#include "TruePeakMeter.h"

#include "plugin/ScopeProcessor.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kelvra::analyze
{

/** What the command line asks for. Unset settings keep the processor's defaults. */
struct AnalysisOptions
{
    static constexpr int kDefaultBlockSize = 512;
    static constexpr int kMaxBlockSize = 4096;    // larger blocks would overflow the display queues
    static constexpr int kMaxChannels = AudioFileReader::kMaxChannels;

    juce::File file;
    int blockSize = kDefaultBlockSize;
    std::optional<float> smoothing;
    std::optional<float> slope;
    std::optional<int> fftOrder;
    std::optional<int> speed;

    // The picture of the editor (--snapshot and the options that only apply to it).
    juce::File snapshotDirectory;              // empty: no picture
    std::optional<int> refGenre;               // -1 off, 0..4 the genres
    std::optional<int> rangeDb;                // 60, 90 or 120
    std::optional<double> freezeAtSeconds;     // FREEZE the curve this far into the file
    juce::File sessionFile;                    // The Room's session (and measurements); empty: none

    // --report: the pictures, report.json and report.html in this folder; empty: no report.
    juce::File reportDirectory;

    /** 2: the engines run on two threads, the reading thread's and one more, with the very
        results of one thread. Not an option of the command line: the tool decides it from the
        cores it has and the files it runs side by side. */
    int threads = 1;
};

/** The result of reading the command line: options, a request for help, or one error line.
    inputs are the FILE and folder arguments in order; options.file is the first. */
struct ParsedArguments
{
    AnalysisOptions options;
    juce::Array<juce::File> inputs;
    int jobs = 0;                 // -j: files analysed side by side; 0 for one per core
    bool showHelp = false;
    juce::String error;
};

ParsedArguments parseArguments (const juce::StringArray& arguments);
juce::String usage();

/** Everything a run collected. An absent value had no data (a mono file has no stereo
    readings, a file shorter than one hop no loudness). */
struct AnalysisResult
{
    static constexpr int kPrintedDigits = 9;   // a float read back exactly

    double sampleRate = 0.0;
    int channels = 0;
    juce::int64 frames = 0;               // the frames really read, which "seconds" covers
    double seconds = 0.0;
    juce::int64 nonFiniteSamples = 0;     // NaN or infinite samples, analysed as silence

    std::vector<float> shortTermSeries;   // short-term loudness after each hop
    std::vector<float> momentarySeries;   // every value of the loudness tap
    std::optional<tavrin::MidSideData> lastMidSide;
    std::optional<float> truePeakMaxDb;
    std::optional<float> correlation;
    std::optional<tavrin::FftFrame> lastSpectrum;
    std::optional<double> truePeakDbtp;   // BS.1770-4 Annex 2; nothing for silence

    /** The spectrum over the whole file, as the power mean of the display's untilted levels
        (dB), for comparing a track with a genre corridor; empty unless a genre was chosen. */
    std::vector<float> averageSpectrum;
    int spectrumFftSize = 0;

    /** The loudest short-term loudness of a full 3 s window; nothing for a run shorter than one. */
    std::optional<double> shortTermMax() const;

    /** The short-term values of full 3 s windows, one per hop from the 30th on. */
    std::vector<float> fullShortTermSeries() const;

    /** Integrated loudness after BS.1770-4 from every momentary value; nothing when no value
        passes the gates. */
    std::optional<double> integratedLoudness() const;

    /** Loudness range after EBU Tech 3342 from the short-term values of full 3 s windows only;
        nothing for a run shorter than one window or below the gates. */
    std::optional<double> loudnessRange() const;

    /** One JSON object, as kelvra-analyze prints it: the figures of writeFigures to
        kPrintedDigits digits. */
    std::string toJson() const;
};

class JsonWriter;

/** Every figure of a run as members of the object being written: "sampleRate", "channels",
    "seconds", "nonFiniteSamples", the loudness, its series, the peaks (with the standard true
    peak "truePeakDbtp"), the correlation, the mid/side bands and the last spectrum. The rate and the duration take 17 digits, the others `digits`. A value
    without data, or one that is not a finite number, is null. */
void writeFigures (JsonWriter& json, const AnalysisResult& result, int digits);

/** Called around each block with the block's samples and the position of its first in the file. */
using BlockCallback = std::function<void (const juce::AudioBuffer<float>& block, juce::int64 position)>;

/** Plays the reader's audio, as far as there is any, through the processor (prepared already)
    as a host would: blocks of blockSize samples, the last one shorter, with as many channels as
    the file has. For each block: the samples are read, then before, processBlock and after are
    called; either callback may be empty. */
void processBlocks (KelvraAudioProcessor& processor, AudioFileReader& reader, int blockSize,
                    const BlockCallback& before, const BlockCallback& after);

/** Runs the real KelvraAudioProcessor over an audio file, as a host would: prepareToPlay with
    the file's rate, then processBlock on each block, with both capture taps enabled and every
    queue drained after each block.

    The processor outlives the run, so a caller can go on to use it (for example to build the
    editor over the analysed state).
*/
class FileAnalysis
{
public:
    FileAnalysis();
    ~FileAnalysis();

    /** Reads and analyses the file. On failure, returns false with one line in error: the file
        is missing, cannot be opened, or is not an audio file the reader takes. */
    bool run (const AnalysisOptions& options, juce::String& error);

    const AnalysisResult& getResult() const noexcept { return result; }

    /** Lines about what was analysed that the figures alone do not show: audio that ends before
        its header says, or NaN and infinite samples. Empty for a sound file. */
    const juce::StringArray& getWarnings() const noexcept { return warnings; }
    KelvraAudioProcessor& getProcessor() noexcept { return *processor; }

    /** Sets the spectrum engine's settings of the options on a processor. */
    static void applySettings (KelvraAudioProcessor& processor, const AnalysisOptions& options);

    /** Called from the reading thread as the audio comes in, with the frames read so far. */
    std::function<void (juce::int64 frames)> onProgress;

private:
    struct Chunk;

    void _runOnOneThread (AudioFileReader& reader, int blockSize);
    void _runOnTwoThreads (AudioFileReader& reader, int blockSize);
    void _feedSpectrum (const float* const* channels, int numChannels, int numSamples, float* mono) noexcept;
    void _feedOthers (const float* const* channels, int numChannels, int numSamples) noexcept;
    void _collectSpectrum();
    void _collectOthers();

    std::unique_ptr<KelvraAudioProcessor> processor;
    TruePeakMeter truePeak;
    AnalysisResult result;
    juce::StringArray warnings;
    bool averagingSpectrum = false;
    int spectrumFrames = 0;
    std::vector<double> spectrumPower;

    JUCE_DECLARE_NON_COPYABLE (FileAnalysis)
};

} // namespace kelvra::analyze
