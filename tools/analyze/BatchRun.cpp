/*
 * Runs the analysis of many files over worker threads and reports on stderr. expandInputs turns
 * the arguments into a list of files, each folder replaced by its sorted audio files. JobPlan
 * splits a job count between files at once and threads per file. In analyseFiles, workers claim
 * files through an atomic index and each writes only its own outcome slot, while the calling
 * thread either works too or draws the progress line. RunConsole sends all stderr output through
 * one mutex, so a message first clears a progress line that is shown.
 */
#include "BatchRun.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <iostream>
#include <thread>
#include <unistd.h>

namespace kelvra::analyze
{

namespace
{
constexpr int kBarWidth = 24;
constexpr auto kProgressInterval = std::chrono::milliseconds (250);

// Rounds to whole seconds: 3725 gives "1:02:05" and 65 gives "1:05".
juce::String clockText (double seconds)
{
    const auto whole = (int) std::max (0.0, std::round (seconds));
    const auto h = whole / 3600, m = (whole / 60) % 60, s = whole % 60;
    const auto two = [] (int v) { return juce::String (v).paddedLeft ('0', 2); };
    return h > 0 ? juce::String (h) + ":" + two (m) + ":" + two (s) : juce::String (m) + ":" + two (s);
}

// Hidden names are skipped and the extension is matched ignoring case, so "Take.WAV" passes.
bool isAudioFileName (const juce::String& name)
{
    static const juce::StringArray extensions { "wav", "wave", "aif", "aiff", "aifc", "flac" };
    return ! name.startsWithChar ('.') && extensions.contains (name.fromLastOccurrenceOf (".", false, false), true);
}
} // namespace

//==============================================================================
RunConsole::RunConsole (bool show) : showProgress (show) {}

RunConsole::~RunConsole()
{
    const std::lock_guard<std::mutex> held (lock);
    _clearLine();
}

bool RunConsole::stderrIsTerminal()
{
    return ::isatty (STDERR_FILENO) == 1;
}

// Carriage return plus erase-line removes the progress line in place. Callers hold the lock.
void RunConsole::_clearLine()
{
    if (lineShown)
        std::cerr << "\r\033[K" << std::flush;

    lineShown = false;
}

void RunConsole::print (const juce::String& line)
{
    const std::lock_guard<std::mutex> held (lock);
    _clearLine();
    std::cerr << "kelvra-analyze: " << line << std::endl;
}

// The time left is extrapolated from the share done: 30 s gone at 25 % gives 90 s left, "1:30",
// and floor(0.25 × 24) = 6 filled cells. A share of 0 shows "-:--".
juce::String RunConsole::progressLine (int filesDone, int files, double audioShare, double elapsedSeconds)
{
    const auto share = juce::jlimit (0.0, 1.0, audioShare);
    const auto filled = (int) std::floor (share * kBarWidth);
    const auto left = share > 0.0 ? clockText (elapsedSeconds * (1.0 - share) / share) : juce::String ("-:--");

    return juce::String (filesDone) + "/" + juce::String (files) + (files == 1 ? " file  [" : " files  [")
         + juce::String::repeatedString ("#", filled) + juce::String::repeatedString (".", kBarWidth - filled) + "] "
         + juce::String (juce::roundToInt (share * 100.0)).paddedLeft (' ', 3) + " %  " + clockText (elapsedSeconds) + " gone, "
         + left + " left";
}

void RunConsole::progress (int filesDone, int files, double audioShare, double elapsedSeconds)
{
    if (! showProgress)
        return;

    const std::lock_guard<std::mutex> held (lock);
    // No newline is written, so the next update overwrites this line.
    std::cerr << "\r" << progressLine (filesDone, files, audioShare, elapsedSeconds) << "\033[K" << std::flush;
    lineShown = true;
}

//==============================================================================
JobPlan JobPlan::of (int jobs, int files)
{
    // For example, 8 jobs over 3 files run 3 at once with 2 threads each, while 4 jobs over 3
    // files give 1 thread each. 0 files still plan 1 file at once.
    JobPlan plan;
    jobs = std::max (1, jobs);
    plan.filesAtOnce = std::max (1, std::min (jobs, files));
    plan.threadsPerFile = jobs >= 2 * plan.filesAtOnce ? 2 : 1;
    return plan;
}

//==============================================================================
std::vector<InputFile> expandInputs (const juce::Array<juce::File>& arguments)
{
    // Arguments that are not folders pass through unchecked. A folder is searched without
    // descending, and one with no matching files becomes an entry carrying an error, reported in
    // its place.
    std::vector<InputFile> inputs;

    for (const auto& argument : arguments)
    {
        if (! argument.isDirectory())
        {
            inputs.push_back ({ argument, {} });
            continue;
        }

        std::vector<juce::File> found;
        for (const auto& entry : juce::RangedDirectoryIterator (argument, false, "*", juce::File::findFiles))
            if (isAudioFileName (entry.getFile().getFileName()))
                found.push_back (entry.getFile());

        // Name order, byte by byte, so every machine lists a folder alike.
        std::sort (found.begin(), found.end(), [] (const juce::File& a, const juce::File& b)
        {
            // Comparing raw UTF-8 bytes puts uppercase before lowercase.
            return std::strcmp (a.getFileName().toRawUTF8(), b.getFileName().toRawUTF8()) < 0;
        });

        if (found.empty())
            inputs.push_back ({ argument, "'" + argument.getFullPathName() + "' holds no WAV, AIFF or FLAC files" });

        for (const auto& file : found)
            inputs.push_back ({ file, {} });
    }

    return inputs;
}

//==============================================================================
std::vector<TrackOutcome> analyseFiles (const std::vector<InputFile>& inputs, AnalysisOptions options, JobPlan plan, RunConsole& console)
{
    const auto count = inputs.size();
    std::vector<TrackOutcome> outcomes (count);
    options.threads = plan.threadsPerFile;

    // Each file's length as its header declares it, for the share of the audio done; read only
    // for a progress line that someone sees.
    std::vector<juce::int64> declared (count, 0);
    // Atomic because each worker writes its file's count from onProgress while the drawing thread
    // reads them all.
    std::vector<std::atomic<juce::int64>> framesDone (count);
    juce::int64 totalDeclared = 0;

    if (console.showsProgress())
    {
        for (size_t i = 0; i < count; ++i)
        {
            juce::String ignored;
            // Opens each file once just for its header; a length of -1 counts as 0.
            if (inputs[i].error.isEmpty())
                if (const auto reader = AudioFileReader::open (inputs[i].file, ignored))
                    declared[i] = std::max ((juce::int64) 0, reader->getDeclaredFrames());

            totalDeclared += declared[i];
        }
    }

    std::atomic<size_t> next { 0 };
    std::atomic<int> finished { 0 };
    std::mutex lock;
    std::condition_variable allDone;

    const auto work = [&]
    {
        // The atomic post-increment hands each index to exactly one worker, so outcomes[i] has a
        // single writer.
        for (size_t i; (i = next++) < count;)
        {
            auto& outcome = outcomes[i];
            outcome.file = inputs[i].file;
            outcome.error = inputs[i].error;

            if (outcome.ok())
            {
                auto fileOptions = options;
                fileOptions.file = inputs[i].file;

                FileAnalysis analysis;
                analysis.onProgress = [&frames = framesDone[i]] (juce::int64 read) { frames.store (read, std::memory_order_relaxed); };

                if (analysis.run (fileOptions, outcome.error))
                {
                    outcome.result = analysis.getResult();
                    outcome.warnings = analysis.getWarnings();
                }
            }

            if (! outcome.ok())
                console.print (outcome.error);

            for (const auto& warning : outcome.warnings)
                console.print ("warning: " + warning);

            // Marks the file as fully done even when it fell short or failed, so the share can
            // reach 100 %.
            framesDone[i].store (declared[i], std::memory_order_relaxed);

            {
                // Counted under the mutex, so the waiting thread cannot miss the notification
                // between its check and its wait.
                const std::lock_guard<std::mutex> held (lock);
                ++finished;
            }
            allDone.notify_all();
        }
    };

    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> workers;
    // The remaining slot belongs to the calling thread.
    for (int w = 1; w < plan.filesAtOnce; ++w)
        workers.emplace_back (work);

    // This thread analyses too, unless a progress line needs drawing.
    if (! console.showsProgress())
    {
        work();
    }
    else
    {
        // With a progress line, an extra worker takes the calling thread's place.
        workers.emplace_back (work);

        // The line is drawn at least once, last with every file done, however soon the run
        // ends: a run that finished before this thread first looked still shows its 100 %.
        for (std::unique_lock<std::mutex> held (lock);;)
        {
            // Wakes on each finished file, or every 250 ms otherwise.
            if (finished < (int) count)
                allDone.wait_for (held, kProgressInterval);

            const auto done = finished.load();
            held.unlock();

            juce::int64 frames = 0;
            for (size_t i = 0; i < count; ++i)
                frames += std::min (framesDone[i].load (std::memory_order_relaxed), declared[i]);

            // When no header declared a length, the share falls back to the count of files done.
            const auto share = totalDeclared > 0 ? (double) frames / (double) totalDeclared : (double) done / (double) count;
            console.progress (done, (int) count, share, std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count());

            if (done >= (int) count)
                break;

            held.lock();
        }
    }

    // All workers are joined before any outcome is returned.
    for (auto& worker : workers)
        worker.join();

    return outcomes;
}

} // namespace kelvra::analyze
