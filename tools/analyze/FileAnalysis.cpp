/*
 * Turns command-line arguments into analysis options, runs a KelvraAudioProcessor's engines over
 * one audio file, and writes the collected figures as JSON. parseArguments fills AnalysisOptions.
 * FileAnalysis::run opens the reader, resets result and warnings, and prepares the processor and
 * the true-peak meter. It then feeds the audio either through processBlock on one thread, or split
 * over two threads that share only a ring of chunk slots guarded by a mutex. After each block the
 * _collect methods drain the engines' queues into result. Derived figures (integrated loudness,
 * range, short-term maximum) are computed from the stored series only when writeFigures asks for
 * them.
 */
#include "FileAnalysis.h"

#include "JsonWriter.h"

#include "engines/LoudnessSummary.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace kelvra::analyze
{

namespace
{
    // Upper bounds that parseArguments checks: --smoothing, -j/--jobs, and the absolute value of
    // --slope.
    constexpr float kMaxSmoothingOctaves = 10.0f;
    constexpr int kMaxJobs = 256;
    constexpr float kMaxSlopeDbPerOctave = 100.0f;

    // Accepts an optional leading minus and then 1 to 9 decimal digits, nothing else. Nine digits
    // stay below the int limit, so getIntValue cannot overflow. "+5", "1e3", "-" and "" are
    // rejected.
    bool parseInt (const juce::String& text, int& value)
    {
        const auto digits = text.startsWithChar ('-') ? text.substring (1) : text;

        if (digits.isEmpty() || digits.length() > 9 || ! digits.containsOnly ("0123456789"))
            return false;

        // The value is parsed from text, sign included, so "-1" gives -1.
        value = text.getIntValue();
        return true;
    }

    // The whole string must be one finite strtod number: "4.5x", "inf" and "nan" are rejected.
    bool parseNumber (const juce::String& text, float& value)
    {
        const auto utf8 = text.toStdString();
        char* end = nullptr;
        const auto number = std::strtod (utf8.c_str(), &end);

        // An empty string needs its own check, because strtod leaves end at the start, which is
        // also the end.
        if (utf8.empty() || end != utf8.c_str() + utf8.size() || ! std::isfinite (number))
            return false;

        value = (float) number;
        return true;
    }
}

//==============================================================================
juce::String usage()
{
    return "usage: kelvra-analyze [--block N] [--smoothing OCT] [--slope DB] [--fft-order 10|11|12] [--speed 0|1|2]\n"
           "                      [--snapshot DIR | --report DIR] [--ref-genre N] [--range 60|90|120] [--freeze-at S]\n"
           "                      [--session FILE.json] [-j N] [--] FILE... | DIR...\n"
           "\n"
           "Runs Kelvra's analysis over an audio file (WAV, RF64, W64, AIFF, CAF, FLAC, Ogg, Opus or\n"
           "MP3; 1 to 8 channels, 8 kHz to 768 kHz) and prints the readings as one JSON object.\n"
           "Values without data are null. The figures cover the audio that is in the file: when it\n"
           "ends before its header says, or holds NaN or infinite samples, a warning says so on\n"
           "standard error. \"truePeakDbtp\" is the true peak of BS.1770-4 Annex 2; \"truePeakDb\" and\n"
           "\"truePeakMaxDb\" are the plug-in's own inter-sample estimate.\n"
           "\n"
           "Several files, or a folder (its WAV, AIFF and FLAC files in name order), give one object\n"
           "with \"files\" (each file's readings after its \"file\", or its \"error\") and \"album\" (the\n"
           "figures of all the files read together: \"tracks\", \"seconds\", \"lufsIntegrated\",\n"
           "\"loudnessRange\", \"truePeakDbtp\"). With --snapshot or --report each file gets a folder of\n"
           "its own in DIR, and --report adds the album page DIR/index.html and DIR/album.json.\n"
           "\n"
           "  -j N, --jobs N     threads analysing at once, 1 to 256 (default: one per core)\n"
           "  --block N          samples per processed block, 1 to 4096 (default 512)\n"
           "  --smoothing OCT    spectrum smoothing in octaves, 0 to 10 (default 1/6)\n"
           "  --slope DB         spectrum display tilt in dB per octave (default 4.5)\n"
           "  --fft-order N      10, 11 or 12: 1024, 2048 or 4096 points (default 12)\n"
           "  --speed N          spectrum ballistics: 0 fast, 1 medium, 2 slow (default 1)\n"
           "  --snapshot DIR     also write the whole window (1080 x 605), showing the end of the\n"
           "                     file, on each tab: DIR/spectrum.png, DIR/scope.png,\n"
           "                     DIR/stereo-lissajous.png, DIR/stereo-midside.png and DIR/room.png\n"
           "  --report DIR       write the pictures of --snapshot into DIR with report.json (every\n"
           "                     figure, the readouts, the settings and, with --session, every track\n"
           "                     and collision) and report.html (one page with the pictures and the\n"
           "                     figures, nothing outside it); the options \"with --snapshot\" below\n"
           "                     apply to it as well\n"
           "  --ref-genre N      with --snapshot: the REF genre, -1 off (default), 0 Organic House,\n"
           "                     1 House, 2 Tech House, 3 Melodic Techno, 4 Techno\n"
           "  --range DB         with --snapshot: the level range, 60, 90 (default) or 120 dB\n"
           "  --freeze-at S      with --snapshot: FREEZE the curve S seconds into the file\n"
           "  --session FILE     with --snapshot: the session The Room shows, as {\"tracks\": [...]} with\n"
           "                     the keys of \"room_state\"; a track with a \"measurement\" object (\"level\",\n"
           "                     \"centroid\", \"low\", \"high\", \"stereo\", \"corr\", \"balance\", \"age_s\")\n"
           "                     is drawn as a node; docs/room-demo-session.json is an example; a\n"
           "                     regular file of at most 16 MB and 1024 tracks\n"
           "  --                 the end of the options: FILE may start with a dash\n"
           "\n"
           "Exit status: 0 done, 2 bad usage, 3 a file cannot be read (the others are still analysed).\n";
}

// Walks the arguments once, and the first bad one ends the parse with error set. Each option takes
// the next argument as its value. Only after the loop are the rules that tie options together
// checked.
ParsedArguments parseArguments (const juce::StringArray& arguments)
{
    ParsedArguments parsed;
    auto& options = parsed.options;
    juce::StringArray names;

    // Every failure returns parsed as filled so far, with error set, so callers must look at error
    // before anything else.
    const auto fail = [&parsed] (const juce::String& message) -> ParsedArguments&
    {
        parsed.error = message;
        return parsed;
    };

    auto optionsEnded = false;

    for (int i = 0; i < arguments.size(); ++i)
    {
        const auto& argument = arguments[i];

        // After "--" every argument is a file, even one whose name starts with a dash.
        if (! optionsEnded && argument == "--")
        {
            optionsEnded = true;
            continue;
        }

        if (optionsEnded)
        {
            names.add (argument);
            continue;
        }

        // Help ends the parse at once, so arguments after it are never checked. After "--",
        // "--help" is a file name instead.
        if (argument == "--help" || argument == "-h")
        {
            parsed.showHelp = true;
            return parsed;
        }

        // A lone "-" is not an option and falls through to become a file name.
        if (argument.startsWith ("-") && argument.length() > 1)
        {
            // Only the separate-value form is known, so "--block=512" is an unknown option.
            if (! juce::StringArray { "--block", "--smoothing", "--slope", "--fft-order", "--speed", "--snapshot", "--report",
                                      "--ref-genre", "--range", "--freeze-at", "--session", "-j", "--jobs" }.contains (argument))
                return fail ("unknown option '" + argument + "'");

            // The value is always the next argument, even one starting with a dash, so "--slope
            // -3" reads as -3.
            if (i + 1 >= arguments.size())
                return fail (argument + " needs a value");

            const auto& value = arguments[++i];
            int integer = 0;
            float number = 0.0f;

            if (argument == "--block")
            {
                if (! parseInt (value, integer) || integer < 1 || integer > AnalysisOptions::kMaxBlockSize)
                    return fail ("--block takes a whole number from 1 to " + juce::String (AnalysisOptions::kMaxBlockSize)
                                 + ", not '" + value + "'");
                options.blockSize = integer;
            }
            else if (argument == "-j" || argument == "--jobs")
            {
                if (! parseInt (value, integer) || integer < 1 || integer > kMaxJobs)
                    return fail (argument + " takes a whole number from 1 to " + juce::String (kMaxJobs) + ", not '" + value + "'");
                parsed.jobs = integer;
            }
            else if (argument == "--fft-order")
            {
                if (! parseInt (value, integer) || integer < tavrin::FftVisualizer::kMinOrder || integer > tavrin::FftVisualizer::kMaxOrder)
                    return fail ("--fft-order takes 10, 11 or 12, not '" + value + "'");
                options.fftOrder = integer;
            }
            else if (argument == "--speed")
            {
                if (! parseInt (value, integer) || integer < 0 || integer > 2)
                    return fail ("--speed takes 0, 1 or 2, not '" + value + "'");
                options.speed = integer;
            }
            else if (argument == "--snapshot")
            {
                // An empty value is rejected; otherwise the folder is resolved against the working
                // directory.
                if (value.isEmpty())
                    return fail ("--snapshot needs a folder");
                options.snapshotDirectory = juce::File::getCurrentWorkingDirectory().getChildFile (value);
            }
            else if (argument == "--report")
            {
                if (value.isEmpty())
                    return fail ("--report needs a folder");
                options.reportDirectory = juce::File::getCurrentWorkingDirectory().getChildFile (value);
            }
            else if (argument == "--session")
            {
                if (value.isEmpty())
                    return fail ("--session needs a file");
                options.sessionFile = juce::File::getCurrentWorkingDirectory().getChildFile (value);
            }
            else if (argument == "--ref-genre")
            {
                if (! parseInt (value, integer) || integer < -1 || integer > 4)
                    return fail ("--ref-genre takes -1 (off) or 0 to 4, not '" + value + "'");
                options.refGenre = integer;
            }
            else if (argument == "--range")
            {
                if (! parseInt (value, integer) || (integer != 60 && integer != 90 && integer != 120))
                    return fail ("--range takes 60, 90 or 120, not '" + value + "'");
                options.rangeDb = integer;
            }
            else if (argument == "--freeze-at")
            {
                // Zero is allowed and means the very start of the file; negatives are rejected.
                if (! parseNumber (value, number) || number < 0.0f)
                    return fail ("--freeze-at takes seconds from 0, not '" + value + "'");
                options.freezeAtSeconds = (double) number;
            }
            else if (argument == "--smoothing")
            {
                if (! parseNumber (value, number) || number < 0.0f || number > kMaxSmoothingOctaves)
                    return fail ("--smoothing takes octaves from 0 to " + juce::String (kMaxSmoothingOctaves) + ", not '" + value + "'");
                options.smoothing = number;
            }
            else
            {
                // Only --slope reaches here, since every other listed name has its own branch.
                // Both -100 and 100 are accepted.
                if (! parseNumber (value, number) || std::abs (number) > kMaxSlopeDbPerOctave)
                    return fail ("--slope takes dB per octave from -100 to 100, not '" + value + "'");
                options.slope = number;
            }

            continue;
        }

        names.add (argument);
    }

    if (names.isEmpty())
        return fail ("no FILE given");

    // A report holds the pictures too.
    if (options.reportDirectory != juce::File())
    {
        if (options.snapshotDirectory != juce::File())
            return fail ("--report writes the pictures as well; give --snapshot or --report, not both");

        options.snapshotDirectory = options.reportDirectory;
    }

    // This checks whether these options were given, not their values: refGenre is an optional, so
    // "--ref-genre -1" without --snapshot still fails.
    if (options.snapshotDirectory == juce::File()
        && (options.refGenre || options.rangeDb || options.freezeAtSeconds || options.sessionFile != juce::File()))
        return fail ("--ref-genre, --range, --freeze-at and --session only apply with --snapshot");

    // Every name is resolved against the working directory, in order; duplicates are kept.
    for (const auto& name : names)
        parsed.inputs.add (juce::File::getCurrentWorkingDirectory().getChildFile (name));

    // The first input stands in as options.file until each file's run replaces it.
    options.file = parsed.inputs.getFirst();
    return parsed;
}

//==============================================================================
void processBlocks (KelvraAudioProcessor& processor, AudioFileReader& reader, int blockSize,
                    const BlockCallback& before, const BlockCallback& after)
{
    const auto channels = reader.getNumChannels();
    juce::AudioBuffer<float> buffer (channels, blockSize);
    juce::MidiBuffer midi;

    // Reads up to blockSize frames at a time into one reused buffer. A short read does not end the
    // loop; only a read of zero frames does.
    for (juce::int64 position = 0;; )
    {
        const auto count = reader.read (buffer.getArrayOfWritePointers(), blockSize);

        if (count == 0)
            break;

        // Wraps the same memory with count samples, so a short final block is processed at its
        // real length and not with stale samples from the block before.
        juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), channels, count);

        if (before)
            before (view, position);

        processor.processBlock (view, midi);

        if (after)
            after (view, position);

        // position is the file frame at which the next block starts, and it is passed to both
        // callbacks.
        position += count;
    }
}

namespace
{
/** The second engine thread takes the audio in chunks of whole blocks, at least this long, so
    that handing one over costs nothing next to the work on it. */
constexpr int kChunkFrames = 16384;
// Ring of chunk buffers: the reading thread may run at most this many chunks ahead of the second
// thread.
constexpr int kChunkSlots = 4;

/** The spectrum's average takes one frame in this many: the frames are smoothed over longer
    than the gaps between those taken. */
constexpr int kAverageEveryNthFrame = 8;
} // namespace

// One slot of the ring: audio is sized to a whole chunk, and frames counts the valid frames in it,
// fewer only in the file's last chunk.
struct FileAnalysis::Chunk
{
    juce::AudioBuffer<float> audio;
    int frames = 0;
};

// The object owns its processor for its whole life, and every run reuses it.
FileAnalysis::FileAnalysis() : processor (std::make_unique<KelvraAudioProcessor>()) {}
FileAnalysis::~FileAnalysis() = default;

// Only options that were given override the processor's own defaults; unset ones leave them as
// they are.
void FileAnalysis::applySettings (KelvraAudioProcessor& p, const AnalysisOptions& options)
{
    if (options.fftOrder) p.fftVisualizer.fftOrder = *options.fftOrder;
    if (options.speed) p.fftVisualizer.speed = *options.speed;
    if (options.smoothing) p.fftVisualizer.smoothing = *options.smoothing;
    if (options.slope) p.fftVisualizer.slope = *options.slope;
}

// Returns false with error set when the file cannot be opened or nothing could be read from it.
// The call order matters: play config, settings, prepareToPlay, then the taps.
bool FileAnalysis::run (const AnalysisOptions& options, juce::String& error)
{
    const auto reader = AudioFileReader::open (options.file, error);

    if (reader == nullptr)
        return false;

    const auto channels = reader->getNumChannels();
    const auto rate = reader->getSampleRate();

    // Cleared so that a second run on the same object starts from nothing.
    result = {};
    warnings.clear();
    result.sampleRate = rate;
    result.channels = channels;

    // The processor measures as many channels as the file has, as a host would configure it.
    auto& p = *processor;
    const auto block = options.blockSize;
    p.setPlayConfigDetails (channels, channels, rate, block);
    applySettings (p, options);

    p.prepareToPlay (rate, block);
    // With the taps on, the spectrum and loudness engines queue their frames, and the _collect
    // methods drain them after each block.
    p.fftVisualizer.tapEnabled.store (true, std::memory_order_release);
    p.lufsMeter.tapEnabled.store (true, std::memory_order_release);
    truePeak.prepare (rate, channels);

    // The spectrum average is kept only with a REF genre; otherwise spectrumPower stays empty and
    // averageSpectrum is never filled.
    averagingSpectrum = options.refGenre.value_or (-1) >= 0;
    spectrumFrames = 0;
    spectrumPower.assign (averagingSpectrum ? (size_t) tavrin::FftFrame::kNumPoints : 0, 0.0);

    if (options.threads >= 2)
        _runOnTwoThreads (*reader, block);
    else
        _runOnOneThread (*reader, block);

    // Checked after the run, because the reader only knows once reading has been tried.
    if (reader->failedAtStart())
    {
        error = reader->shortfall();
        return false;
    }

    // The figures cover the audio that was there, never the length a header claims.
    result.frames = reader->getFramesRead();
    // Seconds come from the frames actually read: 441000 frames at 44100 Hz give 10.0.
    result.seconds = (double) result.frames / rate;
    result.nonFiniteSamples = reader->getNonFiniteSamples();
    result.truePeakDbtp = truePeak.getPeakDbtp();
    result.spectrumFftSize = p.fftVisualizer.fftSize.load();

    // Each point's summed power over spectrumFrames, back in dB, floored at 1e-30, so a silent
    // point gives -300 dB rather than minus infinity.
    if (spectrumFrames > 0)
        for (const auto power : spectrumPower)
            result.averageSpectrum.push_back ((float) (10.0 * std::log10 (std::max (power / spectrumFrames, 1.0e-30))));

    // Non-empty when the audio ended before the header's length; the run still counts as done.
    if (const auto shortfall = reader->shortfall(); shortfall.isNotEmpty())
        warnings.add (shortfall);

    // The wording follows the count: 1 gives "sample that is", 3 gives "samples that are".
    if (result.nonFiniteSamples > 0)
        warnings.add ("'" + options.file.getFullPathName() + "' holds " + juce::String (result.nonFiniteSamples)
                      + (result.nonFiniteSamples == 1 ? " sample that is" : " samples that are")
                      + " NaN or infinite; the meters take them as silence");

    return true;
}

// The full processBlock runs on each block, and then the queues are drained. The true peak is
// measured on the same block outside the processor. onProgress gets the frames done so far.
void FileAnalysis::_runOnOneThread (AudioFileReader& reader, int blockSize)
{
    auto& p = *processor;

    processBlocks (p, reader, blockSize, {}, [this, &p] (const juce::AudioBuffer<float>& block, juce::int64 position)
    {
        _collectSpectrum();
        _collectOthers();

        // Nothing reads these here; keep their queues empty, as the editor's timers would.
        p.blockSumsTap.discardAll();
        tavrin::WaveformFrame waveform;
        p.waveformCapture.readLatest (waveform);
        tavrin::LissajousFrame lissajous;
        p.lissajousCapture.readLatest (lissajous);

        truePeak.process (block.getArrayOfReadPointers(), block.getNumChannels(), block.getNumSamples());

        if (onProgress)
            onProgress (position + block.getNumSamples());
    });
}

/*  The processor's engines, fed as processBlock feeds them, in two groups that share nothing:
    the spectrum engine on this thread, which also reads the file, and the stereo engines, the
    loudness meter and the true peak on a second one. Each engine gets the same blocks and has
    its queues drained after each block as on one thread, so every figure is the same to the
    bit. The oscilloscope, the goniometer and the room capture's block sums only feed displays
    that a file analysis has none of, and are left out. */
void FileAnalysis::_runOnTwoThreads (AudioFileReader& reader, int blockSize)
{
    const auto channels = reader.getNumChannels();
    // Rounds the chunk up to whole blocks, so the blocks match those of one thread: a block of 512
    // gives 32 blocks (16384 frames), and a block of 1000 gives 17 blocks (17000 frames).
    const auto chunkFrames = blockSize * std::max (1, (kChunkFrames + blockSize - 1) / blockSize);

    std::vector<Chunk> slots ((size_t) kChunkSlots);
    for (auto& slot : slots)
        slot.audio.setSize (channels, chunkFrames);

    // Shared with the second thread. published counts the chunks filled, released counts the
    // chunks the second thread is done with, and finished tells it that no more will come.
    std::mutex lock;
    std::condition_variable changed;
    juce::int64 published = 0, released = 0;
    auto finished = false;

    // Cuts a chunk into blocks of blockSize, the last one possibly shorter, giving per-channel
    // pointers into the chunk without copying.
    const auto forEachBlock = [blockSize, channels] (Chunk& chunk, const std::function<void (const float* const*, int)>& body)
    {
        const float* pointers[AudioFileReader::kMaxChannels] {};

        for (int start = 0; start < chunk.frames; start += blockSize)
        {
            for (int c = 0; c < channels; ++c)
                pointers[c] = chunk.audio.getReadPointer (c, start);

            body (pointers, std::min (blockSize, chunk.frames - start));
        }
    };

    // The second thread takes chunk k once it is published. It runs the loudness, stereo, mid-side
    // and true-peak engines on it, then releases its slot. It writes fields of result that the
    // reading thread never touches.
    std::thread second ([&]
    {
        for (juce::int64 k = 0;; ++k)
        {
            {
                std::unique_lock<std::mutex> held (lock);
                // The predicate also makes a spurious wakeup simply wait again.
                changed.wait (held, [&] { return published > k || finished; });

                // Published chunks are tested first, so the thread exits only when finished is set
                // and every chunk has been taken.
                if (published <= k)
                    return;
            }

            forEachBlock (slots[(size_t) (k % kChunkSlots)], [this, channels] (const float* const* block, int count)
            {
                _feedOthers (block, channels, count);
                _collectOthers();
            });

            {
                const std::lock_guard<std::mutex> held (lock);
                // Frees slot k % kChunkSlots for the reader to fill again.
                released = k + 1;
            }
            changed.notify_all();
        }
    });

    std::vector<float> mono ((size_t) blockSize);
    juce::int64 framesRead = 0;

    for (juce::int64 k = 0;; ++k)
    {
        {
            std::unique_lock<std::mutex> held (lock);
            // Waits while all slots are in use: with k = 5 and released = 1 it waits until
            // released reaches 2.
            changed.wait (held, [&] { return k - released < kChunkSlots; });
        }

        auto& chunk = slots[(size_t) (k % kChunkSlots)];
        chunk.frames = 0;

        while (chunk.frames < chunkFrames)
        {
            float* destinations[AudioFileReader::kMaxChannels] {};
            for (int c = 0; c < channels; ++c)
                destinations[c] = chunk.audio.getWritePointer (c, chunk.frames);

            // No single read asks for more than kMaxReadFrames; the loop fills the chunk piece by
            // piece.
            const auto wanted = std::min (AudioFileReader::kMaxReadFrames, chunkFrames - chunk.frames);
            const auto got = reader.read (destinations, wanted);
            chunk.frames += got;

            if (got < wanted)
                break;
        }

        // An empty chunk is never published, so with a file of zero frames the second thread just
        // waits for finished and exits.
        if (chunk.frames == 0)
            break;

        {
            const std::lock_guard<std::mutex> held (lock);
            // Published before this thread's own spectrum work, so both groups run at once. Both
            // only read the slot, and it is not refilled until released passes it.
            published = k + 1;
        }
        changed.notify_all();

        forEachBlock (chunk, [this, channels, &mono] (const float* const* block, int count)
        {
            _feedSpectrum (block, channels, count, mono.data());
            _collectSpectrum();
        });

        framesRead += chunk.frames;

        if (onProgress)
            onProgress (framesRead);

        // A short chunk means the file has ended.
        if (chunk.frames < chunkFrames)
            break;
    }

    {
        // After join, the second thread has drained every published chunk, so all of result is
        // complete when run reads it.
        const std::lock_guard<std::mutex> held (lock);
        finished = true;
    }
    changed.notify_all();
    second.join();
}

// Channels after the first two are not part of the spectrum; mono is scratch space of at least
// numSamples floats.
void FileAnalysis::_feedSpectrum (const float* const* channels, int numChannels, int numSamples, float* mono) noexcept
{
    // As processBlock feeds it: the mean of the first two channels, or the only one.
    const juce::ScopedNoDenormals noDenormals;
    auto& engine = processor->fftVisualizer;

    if (numChannels >= 2)
    {
        for (int i = 0; i < numSamples; ++i)
            mono[i] = 0.5f * (channels[0][i] + channels[1][i]);

        engine.process (mono, numSamples);
    }
    else
    {
        engine.process (channels[0], numSamples);
    }
}

// With one channel the stereo and mid-side engines get nothing, so correlation and the mid-side
// figures stay empty.
void FileAnalysis::_feedOthers (const float* const* channels, int numChannels, int numSamples) noexcept
{
    {
        const juce::ScopedNoDenormals noDenormals;
        auto& p = *processor;

        if (numChannels >= 2)
        {
            p.stereoAnalyzer.process (channels[0], channels[1], numSamples);
            p.midSideProcessor.process (channels[0], channels[1], numSamples);
        }

        p.lufsMeter.process (channels, numChannels, numSamples);
    }

    truePeak.process (channels, numChannels, numSamples);
}

// Only the latest frame matters here; the tap queue is emptied because nothing reads it. Only full
// frames count toward the average, and of those only one in kAverageEveryNthFrame is added,
// counted from the first. A raw level of -20 dB adds 0.01.
void FileAnalysis::_collectSpectrum()
{
    auto& p = *processor;
    p.fftVisualizer.tapFifo.discardAll();

    tavrin::FftFrame spectrum;
    if (! p.fftVisualizer.readLatest (spectrum))
        return;

    result.lastSpectrum = spectrum;

    if (averagingSpectrum && spectrum.count == tavrin::FftFrame::kNumPoints && spectrumFrames++ % kAverageEveryNthFrame == 0)
        for (size_t j = 0; j < spectrumPower.size(); ++j)
            spectrumPower[j] += std::pow (10.0, (double) spectrum.rawLevels[j] / 10.0);
}

// Called after every block, so each queue is drained before the next block can fill it.
void FileAnalysis::_collectOthers()
{
    auto& p = *processor;

    // The loudness hops one by one, so the series has a value after each hop.
    while (p.lufsMeter.pollOneHop())
        result.shortTermSeries.push_back (p.lufsMeter.shortTermLufs());

    float momentary = 0.0f;
    while (p.lufsMeter.tapFifo.popOne (momentary))
        result.momentarySeries.push_back (momentary);

    tavrin::MidSideData midSide;
    if (p.midSideProcessor.readLatest (midSide))
    {
        result.lastMidSide = midSide;
        // The first reading seeds the maximum through value_or; each later one only raises it.
        result.truePeakMaxDb = std::max (result.truePeakMaxDb.value_or (midSide.truePeakDb), midSide.truePeakDb);
    }

    tavrin::StereoSnapshot snapshot;
    if (p.stereoAnalyzer.readLatest (snapshot))
        result.correlation = snapshot.correlation;
}

//==============================================================================
std::optional<double> AnalysisResult::integratedLoudness() const
{
    // Integrated loudness is derived from the momentary series alone, each time it is asked for.
    return tavrin::LoudnessSummary::integrated (momentarySeries);
}

std::vector<float> AnalysisResult::fullShortTermSeries() const
{
    // The short-term series has a value after every hop; the first full 3 s window ends at hop 30.
    constexpr auto firstFull = (size_t) tavrin::LUFSMeter::kShortTermHops - 1;

    // Too short for one full window gives an empty series, so shortTermMax and loudnessRange then
    // have no value.
    if (shortTermSeries.size() <= firstFull)
        return {};

    return std::vector<float> (shortTermSeries.begin() + (std::ptrdiff_t) firstFull, shortTermSeries.end());
}

// Non-finite values are skipped; when no value is finite, the result is empty and prints as null.
std::optional<double> AnalysisResult::shortTermMax() const
{
    std::optional<double> loudest;

    for (const auto value : fullShortTermSeries())
        if (std::isfinite (value))
            loudest = std::max (loudest.value_or ((double) value), (double) value);

    return loudest;
}

// No range without at least one full short-term window.
std::optional<double> AnalysisResult::loudnessRange() const
{
    const auto full = fullShortTermSeries();

    if (full.empty())
        return std::nullopt;

    return tavrin::LoudnessSummary::range (full);
}

// One JSON object holding exactly the figures of writeFigures, at kPrintedDigits.
std::string AnalysisResult::toJson() const
{
    // The printed figures keep a negative zero as it is.
    JsonWriter json (JsonWriter::kKeepNegativeZero);
    json.beginObject();
    writeFigures (json, *this, kPrintedDigits);
    json.endObject();
    return json.getText();
}

// Writes the keys into an object the caller has opened, always in this order. Missing values
// become null, never a dropped key.
void writeFigures (JsonWriter& json, const AnalysisResult& a, int digits)
{
    constexpr int kExactDigits = 17;   // the rate and the duration round-trip exactly

    const auto optional = [&json, digits] (const char* key, std::optional<double> value)
    {
        if (value)
            json.number (key, *value, digits);
        else
            json.null (key);
    };

    json.number ("sampleRate", a.sampleRate, kExactDigits);
    json.integer ("channels", a.channels);
    json.number ("seconds", a.seconds, kExactDigits);
    json.integer ("nonFiniteSamples", a.nonFiniteSamples);

    // The latest short-term value, taken even before the first full window.
    optional ("lufsShortTerm", a.shortTermSeries.empty() ? std::nullopt : std::optional<double> (a.shortTermSeries.back()));
    optional ("lufsIntegrated", a.integratedLoudness());
    optional ("loudnessRange", a.loudnessRange());

    json.numbers ("lufsShortTermSeries", a.shortTermSeries.data(), a.shortTermSeries.size(), true, digits);
    json.numbers ("lufsMomentarySeries", a.momentarySeries.data(), a.momentarySeries.size(), true, digits);

    optional ("truePeakDb", a.lastMidSide ? std::optional<double> (a.lastMidSide->truePeakDb) : std::nullopt);
    optional ("truePeakMaxDb", a.truePeakMaxDb);
    optional ("truePeakDbtp", a.truePeakDbtp);
    optional ("correlation", a.correlation);

    if (a.lastMidSide)
        json.numbers ("bandMidSideDb", a.lastMidSide->bandMidSideDb, (size_t) tavrin::kNumBands, true, digits);
    else
        json.null ("bandMidSideDb");

    if (a.lastSpectrum)
    {
        // Clamped to 0 to kNumPoints, so the reads of the frame's arrays stay in bounds. Each
        // point's frequency comes from the sample rate and that count.
        const auto count = (size_t) std::clamp (a.lastSpectrum->count, 0, tavrin::FftFrame::kNumPoints);
        std::vector<float> frequencies (count);
        for (size_t j = 0; j < count; ++j)
            frequencies[j] = tavrin::FftVisualizer::pointFrequency ((int) j, a.sampleRate, (int) count);

        json.beginObject ("spectrum");
        json.numbers ("freqHz", frequencies.data(), count, false, digits);
        json.numbers ("levels", a.lastSpectrum->levels, count, false, digits);
        json.numbers ("rawLevels", a.lastSpectrum->rawLevels, count, false, digits);
        json.numbers ("peaks", a.lastSpectrum->peaks, count, false, digits);
        json.endObject();
    }
    else
    {
        json.null ("spectrum");
    }
}

} // namespace kelvra::analyze
