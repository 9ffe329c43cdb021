// kelvra-analyze: Kelvra's offline file analysis. Prints one JSON object on stdout; every
// failure is one line on stderr with exit status 2 (usage) or 3 (input), never partial JSON.

#include "FileAnalysis.h"
#include "Report.h"
#include "Snapshot.h"

#include <juce_events/juce_events.h>

#include <cmath>
#include <iostream>

namespace
{
constexpr int kExitUsage = 2;
constexpr int kExitInput = 3;
}

int main (int argc, char* argv[])
{
    juce::ScopedJuceInitialiser_GUI juce;

    juce::StringArray arguments;
    for (int i = 1; i < argc; ++i)
        arguments.add (juce::String::fromUTF8 (argv[i]));

    const auto parsed = kelvra::analyze::parseArguments (arguments);

    if (parsed.showHelp)
    {
        std::cout << kelvra::analyze::usage();
        return 0;
    }

    if (parsed.error.isNotEmpty())
    {
        std::cerr << "kelvra-analyze: " << parsed.error << " (--help for usage)" << std::endl;
        return kExitUsage;
    }

    kelvra::analyze::FileAnalysis analysis;
    juce::String error;

    if (! analysis.run (parsed.options, error))
    {
        std::cerr << "kelvra-analyze: " << error << std::endl;
        return kExitInput;
    }

    for (const auto& warning : analysis.getWarnings())
        std::cerr << "kelvra-analyze: warning: " << warning << std::endl;

    // The picture runs the file again through the same processor, leaving the last frames for
    // the editor's own timers; the readings above stay as they were.
    if (parsed.options.snapshotDirectory != juce::File()
        && ! kelvra::analyze::writeSnapshot (analysis.getProcessor(), parsed.options, error, analysis.getResult().frames))
    {
        std::cerr << "kelvra-analyze: " << error << std::endl;
        return kExitInput;
    }

    if (parsed.options.reportDirectory != juce::File())
    {
        const auto& options = parsed.options;
        const auto& result = analysis.getResult();
        auto& processor = analysis.getProcessor();

        kelvra::analyze::ReportContent report;
        report.title = options.file.getFileName();
        const auto kHz = result.sampleRate / 1000.0;
        report.subtitle = (kHz == std::round (kHz) ? juce::String ((int) kHz) : juce::String (kHz, 1)) + " kHz, "
                        + juce::String (result.channels) + (result.channels == 1 ? " channel, " : " channels, ")
                        + juce::String (result.seconds, 1) + " s";
        report.source = options.file;
        report.analysis = &result;
        report.settings = kelvra::analyze::ReportSettings::of (processor);
        // The Room is part of the report when a session was given.
        report.hasSession = options.sessionFile != juce::File();
        report.pictures = kelvra::analyze::standardPictures (report.hasSession);
        if (report.hasSession)
            report.tracks = processor.roomStore.tracks();

        const auto written = kelvra::analyze::writeReport (options.reportDirectory, report);

        if (written.failed())
        {
            std::cerr << "kelvra-analyze: " << written.getErrorMessage() << std::endl;
            return kExitInput;
        }
    }

    std::cout << analysis.getResult().toJson() << std::flush;
    return std::cout.good() ? 0 : kExitInput;
}
