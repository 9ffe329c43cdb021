// kelvra-analyze: Kelvra's offline file analysis. Prints one JSON object on stdout; every
// failure is one line on stderr with exit status 2 (usage) or 3 (input). One file gives its
// figures, or no JSON at all when it cannot be read; several files (or a folder) give every
// file's figures and the album's, with an error in place of a file that cannot be read.

#include "Album.h"
#include "BatchRun.h"
#include "FileAnalysis.h"
#include "Report.h"
#include "Snapshot.h"

#include <juce_events/juce_events.h>

#include <cmath>
#include <iostream>
#include <thread>

namespace
{
constexpr int kExitUsage = 2;
constexpr int kExitInput = 3;

using namespace kelvra::analyze;

/** The report of one file, as its pictures left the processor. */
ReportContent fileReport (const AnalysisOptions& options, const AnalysisResult& result, KelvraAudioProcessor& processor)
{
    ReportContent report;
    report.title = options.file.getFileName();
    const auto kHz = result.sampleRate / 1000.0;
    report.subtitle = (kHz == std::round (kHz) ? juce::String ((int) kHz) : juce::String (kHz, 1)) + " kHz, "
                    + juce::String (result.channels) + (result.channels == 1 ? " channel, " : " channels, ")
                    + juce::String (result.seconds, 1) + " s";
    report.source = options.file;
    report.analysis = &result;
    report.settings = ReportSettings::of (processor);
    // The Room is part of the report when a session was given.
    report.hasSession = options.sessionFile != juce::File();
    report.pictures = standardPictures (report.hasSession);
    if (report.hasSession)
        report.tracks = processor.roomStore.tracks();
    return report;
}

/** The pictures of one file and, with --report, its report.json and report.html, into the
    options' folders. The picture runs the file again through a processor of its own, leaving
    the last frames for the editor's own timers. */
bool writePicturesAndReport (const AnalysisOptions& options, const AnalysisResult& result, juce::String& error)
{
    FileAnalysis pictures;
    auto& processor = pictures.getProcessor();

    if (! writeSnapshot (processor, options, error, result.frames))
        return false;

    if (options.reportDirectory == juce::File())
        return true;

    const auto written = writeReport (options.reportDirectory, fileReport (options, result, processor));

    if (written.failed())
    {
        error = written.getErrorMessage();
        return false;
    }

    return true;
}
} // namespace

int main (int argc, char* argv[])
{
    juce::ScopedJuceInitialiser_GUI juce;

    juce::StringArray arguments;
    for (int i = 1; i < argc; ++i)
        arguments.add (juce::String::fromUTF8 (argv[i]));

    const auto parsed = parseArguments (arguments);

    if (parsed.showHelp)
    {
        std::cout << usage();
        return 0;
    }

    if (parsed.error.isNotEmpty())
    {
        std::cerr << "kelvra-analyze: " << parsed.error << " (--help for usage)" << std::endl;
        return kExitUsage;
    }

    const auto& options = parsed.options;
    const auto cores = (int) std::max (1u, std::thread::hardware_concurrency());
    const auto inputs = expandInputs (parsed.inputs);
    const auto oneFile = parsed.inputs.size() == 1 && ! parsed.inputs.getFirst().isDirectory();

    RunConsole console (RunConsole::stderrIsTerminal());
    const auto outcomes = analyseFiles (inputs, options, JobPlan::of (parsed.jobs > 0 ? parsed.jobs : cores, (int) inputs.size()), console);

    if (oneFile)
    {
        const auto& outcome = outcomes.front();

        if (! outcome.ok())
            return kExitInput;

        juce::String error;
        if (options.snapshotDirectory != juce::File() && ! writePicturesAndReport (options, outcome.result, error))
        {
            console.print (error);
            return kExitInput;
        }

        std::cout << outcome.result.toJson() << std::flush;
        return std::cout.good() ? 0 : kExitInput;
    }

    // Several files: each file's pictures and report in a folder of its own, then the album's page.
    auto failed = std::any_of (outcomes.begin(), outcomes.end(), [] (const TrackOutcome& o) { return ! o.ok(); });
    const auto album = AlbumFigures::of (outcomes);
    auto folders = reportFolderNames (outcomes);

    if (options.snapshotDirectory != juce::File())
    {
        for (size_t i = 0; i < outcomes.size(); ++i)
        {
            if (! outcomes[i].ok())
            {
                folders.set ((int) i, {});
                continue;
            }

            auto fileOptions = options;
            fileOptions.file = outcomes[i].file;
            fileOptions.snapshotDirectory = options.snapshotDirectory.getChildFile (folders[(int) i]);
            if (options.reportDirectory != juce::File())
                fileOptions.reportDirectory = fileOptions.snapshotDirectory;

            juce::String error;
            if (! fileOptions.snapshotDirectory.createDirectory()
                || ! writePicturesAndReport (fileOptions, outcomes[i].result, error))
            {
                console.print (error.isNotEmpty() ? error : "cannot create " + fileOptions.snapshotDirectory.getFullPathName());
                folders.set ((int) i, {});
                failed = true;
            }
        }
    }

    if (options.reportDirectory != juce::File())
    {
        const auto written = writeAlbumReport (options.reportDirectory, outcomes, album, folders, options.refGenre.value_or (-1));

        if (written.failed())
        {
            console.print (written.getErrorMessage());
            failed = true;
        }
    }

    std::cout << albumJson (outcomes, album) << std::flush;
    return std::cout.good() && ! failed ? 0 : kExitInput;
}
