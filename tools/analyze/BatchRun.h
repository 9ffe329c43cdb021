#pragma once

#include "FileAnalysis.h"

#include <mutex>
#include <vector>

namespace kelvra::analyze
{

/** One file of a run: its analysis, or the line that says why it could not be read. */
struct TrackOutcome
{
    juce::File file;
    juce::String error;            // empty when the file was analysed
    AnalysisResult result;
    juce::StringArray warnings;

    bool ok() const noexcept { return error.isEmpty(); }
};

/** Where the lines about a run go: errors and warnings as they come, and, when standard error is
    a terminal, one progress line kept at the bottom (files done, share of the audio, time gone
    and time left). Thread-safe. */
class RunConsole
{
public:
    explicit RunConsole (bool showProgress);
    ~RunConsole();

    /** One line on standard error, "kelvra-analyze: " first, above the progress line. */
    void print (const juce::String& line);

    /** Redraws the progress line (nothing when it is not shown). */
    void progress (int filesDone, int files, double audioShare, double elapsedSeconds);

    /** The progress line as drawn, for a terminal of width columns. */
    static juce::String progressLine (int filesDone, int files, double audioShare, double elapsedSeconds);

    bool showsProgress() const noexcept { return showProgress; }

    /** True when standard error is a terminal. */
    static bool stderrIsTerminal();

private:
    void _clearLine();

    const bool showProgress;
    bool lineShown = false;
    std::mutex lock;
};

/** How many files run side by side and how many threads each takes, for at most jobs threads in
    all: a file gets the second engine thread only when there are cores to spare for it. */
struct JobPlan
{
    int filesAtOnce = 1;
    int threadsPerFile = 1;

    static JobPlan of (int jobs, int files);
};

/** One file a run is to analyse; error is set instead when the argument names none (a folder
    without audio files). */
struct InputFile
{
    juce::File file;
    juce::String error;
};

/** The files a run takes from its FILE and folder arguments, in order: a file as it is, a folder
    as the WAV, AIFF and FLAC files in it in the order of their names (names starting with a dot,
    such as the "._" files of macOS, left out). */
std::vector<InputFile> expandInputs (const juce::Array<juce::File>& arguments);

/** Analyses the inputs, plan.filesAtOnce at a time, each with the options (their file replaced)
    and plan.threadsPerFile threads. Errors and warnings go to the console as they come; the
    outcomes come back in the order of the inputs. */
std::vector<TrackOutcome> analyseFiles (const std::vector<InputFile>& inputs, AnalysisOptions options, JobPlan plan, RunConsole& console);

} // namespace kelvra::analyze
