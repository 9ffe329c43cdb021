#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace kelvra::demo
{

/** What `runDemo` is asked to do. */
struct DemoOptions
{
    juce::File outputDirectory;       // where the pictures, the report and the demo's files go
    int refGenre = 1;                 // the Spectrum's REF corridor: House
    std::function<void (const juce::String&)> progress;   // one line per step; may be empty
};

/** How a run went. */
struct DemoOutcome
{
    bool ok = false;
    juce::String error;               // one line when not ok
    juce::File reportHtml, reportJson;
    int bridgePort = 0;               // the stand-in script's loopback port
    int tracksMeasured = 0;
    double captureSeconds = 0.0;      // time spent measuring the tracks
};

/** Kelvra end to end without a DAW, a display or a sound card:

    1. The demo session (DemoSession) is synthesised and its arrangement written to
       demo-mix.wav, with the session's track list as session.json (for kelvra-session-sim).
    2. The real processor analyses the whole mix, as fast as it can (FileAnalysis).
    3. The stand-in for the DAW-side script (SessionSim) serves the session on a free loopback
       port. A player thread feeds the same processor with what the DAW would play: the loop
       brace of the stems that the stand-in's solo states select, while its transport runs, in
       real time while a capture runs. The real editor, connected to that port, gets the
       session and its capture controller measures every track through the bridge, one
       after the other, as the MEASURE button would.
    4. The window is painted on every tab (the Spectrum with the REF corridor, The Room with
       the measured session) and report.json and report.html are written.

    Runs on the message thread (a JUCE message manager must exist) and takes about half a
    minute, most of it the captures' three seconds per track.
*/
DemoOutcome runDemo (const DemoOptions& options);

} // namespace kelvra::demo
