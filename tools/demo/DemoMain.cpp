// kelvra-demo [--out DIR]
//
// Kelvra end to end on a synthetic session, with no DAW, display or sound card: the stand-in
// for the DAW-side script serves six stems, the real editor measures every track through the
// bridge, and the pictures of every tab with report.json and report.html land in DIR
// (default out/demo). Prints each step and, at the end, where the report is.

#include "DemoRun.h"

#include <juce_events/juce_events.h>

#include <iostream>

int main (int argc, char* argv[])
{
    juce::ScopedJuceInitialiser_GUI juce;
    juce::String outPath = "out/demo";

    for (int i = 1; i < argc; ++i)
    {
        const juce::String argument (argv[i]);

        if (argument == "--help" || argument == "-h")
        {
            std::cout << "usage: kelvra-demo [--out DIR]\n"
                         "Runs Kelvra on a synthetic six-track session and writes the pictures, report.json,\n"
                         "report.html, demo-mix.wav and session.json into DIR (default out/demo).\n";
            return 0;
        }

        if (argument == "--out" && i + 1 < argc && juce::String (argv[i + 1]).isNotEmpty())
        {
            outPath = argv[++i];
            continue;
        }

        std::cerr << "kelvra-demo: unknown or incomplete option '" << argument << "' (--help for usage)" << std::endl;
        return 2;
    }

    const auto started = juce::Time::getMillisecondCounterHiRes();

    kelvra::demo::DemoOptions options;
    options.outputDirectory = juce::File::getCurrentWorkingDirectory().getChildFile (outPath);
    options.progress = [started] (const juce::String& line)
    {
        const auto seconds = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;
        std::cout << "[" << juce::String (seconds, 1).paddedLeft (' ', 5) << " s] " << line << std::endl;
    };

    const auto outcome = kelvra::demo::runDemo (options);

    if (! outcome.ok)
    {
        std::cerr << "kelvra-demo: " << outcome.error << std::endl;
        return 1;
    }

    const auto seconds = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;
    std::cout << "\nDone in " << juce::String (seconds, 1) << " s: " << outcome.tracksMeasured << " tracks measured through the bridge.\n"
              << "Report:   " << outcome.reportHtml.getFullPathName() << "\n"
              << "Figures:  " << outcome.reportJson.getFullPathName() << "\n"
              << "Pictures: " << outcome.reportHtml.getParentDirectory().getFullPathName()
              << "/{spectrum,scope,stereo-lissajous,stereo-midside,room}.png" << std::endl;
    return 0;
}
