// kelvra-ardour-link: the Kelvra plug-in's session link for Ardour. Serves the plug-in on
// 127.0.0.1:9877 and talks to Ardour's OSC control surface on 127.0.0.1:3819, so that The Room
// shows the Ardour session's tracks and can measure them. Ends cleanly on SIGINT or SIGTERM.

#include "ArdourLink.h"
#include "ArdourSetup.h"
#include "SessionFile.h"

#include <atomic>
#include <csignal>
#include <iostream>

namespace
{
std::atomic<bool> stopRequested { false };

extern "C" void requestStop (int)
{
    stopRequested = true;
}

void installStopHandlers()
{
    struct sigaction action {};
    action.sa_handler = requestStop;
    sigemptyset (&action.sa_mask);
    sigaction (SIGINT, &action, nullptr);
    sigaction (SIGTERM, &action, nullptr);

    // A plug-in that closes its end while the link writes must not end the link.
    signal (SIGPIPE, SIG_IGN);
}

int usage (const juce::String& problem)
{
    if (problem.isNotEmpty())
        std::cerr << "kelvra-ardour-link: " << problem << "\n";

    std::cerr << "usage: kelvra-ardour-link [--port N] [--ardour-port N] [--session FILE.ardour]\n"
                 "       kelvra-ardour-link --setup [--ardour-port N]\n"
                 "  --port N         TCP port on 127.0.0.1 for the Kelvra plug-in (default 9877)\n"
                 "  --ardour-port N  UDP port of Ardour's OSC surface on 127.0.0.1 (default 3819)\n"
                 "  --session FILE   the session file to take track ids and colours from\n"
                 "                   (default: found from the session Ardour reports)\n"
                 "  --setup          switch Ardour's OSC surface on in its configuration and in the\n"
                 "                   recent sessions (each file backed up first); Ardour must not run\n"
                 "  --version        print the version\n";
    return problem.isNotEmpty() ? 2 : 0;
}

bool readPort (const juce::String& value, int lowest, int& port)
{
    if (value.isEmpty() || ! value.containsOnly ("0123456789") || value.length() > 5)
        return false;

    port = value.getIntValue();
    return port >= lowest && port <= 65535;
}

void say (const juce::String& line)
{
    // One line per change of state; the time helps when it runs in a terminal (the journal adds its own).
    std::cout << juce::Time::getCurrentTime().formatted ("%H:%M:%S ") << line << std::endl;
}
} // namespace

int main (int argc, char** argv)
{
    kelvra::ardour::ArdourLink::Options options;
    bool setup = false;

    for (int i = 1; i < argc; ++i)
    {
        const auto arg = juce::String::fromUTF8 (argv[i]);
        const auto hasValue = i + 1 < argc;

        if (arg == "--help" || arg == "-h")
            return usage ({});

        if (arg == "--version")
        {
            std::cout << "kelvra-ardour-link " << kelvra::ardour::ArdourLink::getVersion() << std::endl;
            return 0;
        }

        if (arg == "--setup")
            setup = true;
        else if (arg == "--port" && hasValue)
        {
            if (! readPort (juce::String::fromUTF8 (argv[++i]), 0, options.pluginPort))
                return usage ("--port needs a number from 0 to 65535");
        }
        else if (arg == "--ardour-port" && hasValue)
        {
            if (! readPort (juce::String::fromUTF8 (argv[++i]), 1, options.ardourPort))
                return usage ("--ardour-port needs a number from 1 to 65535");
        }
        else if (arg == "--session" && hasValue)
        {
            options.sessionFile = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (argv[++i]));

            if (! options.sessionFile.existsAsFile())
                return usage ("no such session file: " + options.sessionFile.getFullPathName());
        }
        else
        {
            return usage ("unknown or incomplete option " + arg);
        }
    }

    if (setup)
    {
        const auto result = kelvra::ardour::ArdourSetup::run (kelvra::ardour::ardourConfigDirectory(), options.ardourPort,
                                                              ! kelvra::ardour::runningArdours().empty());

        for (const auto& line : result.lines)
            (result.succeeded ? std::cout : std::cerr) << line << "\n";

        return result.succeeded ? 0 : 1;
    }

    installStopHandlers();

    kelvra::ardour::ArdourLink link (options);
    link.onLog = say;

    juce::String error;

    if (! link.start (error))
    {
        std::cerr << "kelvra-ardour-link: " << error << std::endl;
        return 1;
    }

    while (! stopRequested.load())
        juce::Thread::sleep (50);

    link.stop();
    say ("Stopped.");
    return 0;
}
