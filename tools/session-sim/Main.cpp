// kelvra-session-sim [--port N] [--session FILE.json] [--log FILE]
//
// Serves a session of tracks on 127.0.0.1 the way the DAW-side script does, for developing and
// testing Kelvra without Ableton Live. Every command received is written as one JSON line to
// standard output (or to the --log file), which keeps them all; in memory it keeps only the
// newest. Ends cleanly on SIGINT or SIGTERM.

#include "SessionSim.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <iostream>

namespace
{
// Set by the signal handler and polled by the main loop, which does the actual shutdown.
std::atomic<bool> stopRequested { false };

// Has C linkage because it is handed to the C signal functions; it does nothing but store the
// flag.
extern "C" void requestStop (int)
{
    stopRequested = true;
}

void installStopHandlers()
{
   #if JUCE_WINDOWS
    std::signal (SIGINT, requestStop);
    std::signal (SIGTERM, requestStop);
   #else
    // Value-initialised, so no flags are set; the empty mask blocks no other signals while the
    // handler runs.
    struct sigaction action {};
    action.sa_handler = requestStop;
    sigemptyset (&action.sa_mask);
    sigaction (SIGINT, &action, nullptr);
    sigaction (SIGTERM, &action, nullptr);
   #endif
}

int usage (const char* problem)
{
    if (problem != nullptr)
        std::cerr << "kelvra-session-sim: " << problem << "\n";

    std::cerr << "usage: kelvra-session-sim [--port N] [--session FILE.json] [--log FILE]\n"
                 "  --port N        TCP port on 127.0.0.1 (default 9877; 0 picks a free one)\n"
                 "  --session FILE  tracks to serve: {\"tracks\": [...]} with the \"room_state\" keys;\n"
                 "                  refused when its \"room_state\" would not fit in one message (1 MiB)\n"
                 "  --log FILE      append the received commands there instead of standard output\n";
    // Exit status 2 for a usage error, 0 for an explicit --help.
    return problem != nullptr ? 2 : 0;
}
} // namespace

int main (int argc, char** argv)
{
    int port = kelvra::SessionSim::kDefaultPort;
    juce::String sessionPath, logPath;

    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (argv[i]);
        // An option given as the last argument, without its value, falls through to the "unknown
        // or incomplete" branch.
        const auto hasValue = i + 1 < argc;

        if (arg == "--help" || arg == "-h")
            return usage (nullptr);

        if (arg == "--port" && hasValue)
        {
            const juce::String value (argv[++i]);
            port = value.getIntValue();

            // Rejects anything but plain digits. For example, "-1" fails the digit test, "" fails
            // as empty, and "70000" fails the range test.
            if (! value.containsOnly ("0123456789") || value.isEmpty() || port > 65535)
                return usage ("--port needs a number from 0 to 65535");
        }
        else if (arg == "--session" && hasValue)
        {
            sessionPath = argv[++i];
        }
        else if (arg == "--log" && hasValue)
        {
            logPath = argv[++i];
        }
        else
        {
            // The temporary String lives until the end of the full expression, so the UTF-8
            // pointer stays valid inside `usage`.
            return usage (("unknown or incomplete option " + arg).toRawUTF8());
        }
    }

    kelvra::SessionSim sim;

    if (sessionPath.isNotEmpty())
    {
        std::vector<kelvra::SessionSim::Track> tracks;
        juce::String error;

        // Relative paths are resolved against the working directory; this reads, parses and
        // size-checks the file.
        if (! kelvra::SessionSim::loadSessionFile (juce::File::getCurrentWorkingDirectory().getChildFile (sessionPath),
                                                   tracks, error))
        {
            std::cerr << "kelvra-session-sim: " << sessionPath << ": " << error << "\n";
            return 1;
        }

        // Applies the same one-message limit again; on refusal the default session is never
        // replaced.
        if (! sim.setTracks (std::move (tracks)))
        {
            std::cerr << "kelvra-session-sim: " << sessionPath << ": too large for one message\n";
            return 1;
        }
    }

    std::unique_ptr<juce::FileOutputStream> logFile;

    if (logPath.isNotEmpty())
    {
        // A JUCE FileOutputStream opens at the end of an existing file, so earlier logs are kept.
        logFile = std::make_unique<juce::FileOutputStream> (juce::File::getCurrentWorkingDirectory().getChildFile (logPath));

        if (logFile->failedToOpen())
        {
            std::cerr << "kelvra-session-sim: cannot write " << logPath << "\n";
            return 1;
        }
    }

    // Runs on the server thread. It captures `logFile` by reference; `sim.stop()` ends that thread
    // before `main` returns and the stream is destroyed.
    sim.onCommandLogged = [&logFile] (const juce::String& line)
    {
        if (logFile != nullptr)
        {
            logFile->writeText (line + "\n", false, false, nullptr);
            // Flushed per line, so the log holds every command even if the process is killed.
            logFile->flush();
        }
        else
        {
            // `std::endl` flushes, so a reader on a pipe sees each command as it arrives.
            std::cout << line << std::endl;
        }
    };

    installStopHandlers();

    if (! sim.start (port))
    {
        std::cerr << "kelvra-session-sim: cannot listen on 127.0.0.1:" << port << "\n";
        return 1;
    }

    // With `--port 0`, `getPort` reports the port that was actually bound.
    std::cerr << "kelvra-session-sim: listening on 127.0.0.1:" << sim.getPort() << " with "
              << sim.getTracks().size() << " tracks" << std::endl;

    // Polls every 20 ms, since the handler can only set the flag.
    while (! stopRequested.load())
        juce::Thread::sleep (20);

    sim.stop();
    std::cerr << "kelvra-session-sim: stopped" << std::endl;
    return 0;
}
