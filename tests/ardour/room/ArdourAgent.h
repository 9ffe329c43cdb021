/*
 * Starts a headless Ardour running a Lua agent script as a child process, and talks to it two
 * ways: Lua lines are appended to a commands file, and the child's standard output is read back
 * line by line. A reader thread stores every output line in a shared list under a mutex and wakes
 * waiters through a condition variable. run, dump, waitReady and quit scan that list for marker
 * lines such as "@@ ok n", "@@ err n", "@@ ready" and "@@ bye". dump turns the "@@ route" and "@@
 * session" lines of one dump() call into an ArdourDump. makeArdourHome writes the config file that
 * the child's HOME points at.
 */
#pragma once

#include <juce_core/juce_core.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kelvra::test
{

/** One route as Ardour itself sees it (the agent's dump). */
struct ArdourRoute
{
    std::int64_t id = 0;
    int order = 0;
    // A bit mask read by isTrack. It is parsed from the hex "flags" field of a route line.
    unsigned flags = 0;
    // Parsed from the hex "color" field. The tests compare its top three bytes with the link's RGB
    // colour.
    std::uint32_t rgba = 0;
    bool solo = false;
    bool mute = false;
    juce::String pan;           // Ardour's azimuth, 0 left .. 1 right; "-" without a panner
    juce::String name;

    /** An audio or MIDI track that is not hidden (PresentationInfo's AudioTrack, MidiTrack, Hidden). */
    bool isTrack() const noexcept { return (flags & 0x3u) != 0 && (flags & 0x100u) == 0; }
};

// One snapshot of every route, buses included, taken by a single dump() call.
struct ArdourDump
{
    std::vector<ArdourRoute> routes;
    bool rolling = false;

    /** The tracks in the editor's order. */
    std::vector<ArdourRoute> tracks() const
    {
        std::vector<ArdourRoute> t;
        for (const auto& r : routes)
            if (r.isTrack())
                t.push_back (r);
        // Hidden routes and non-tracks are dropped first, then the rest are sorted by ascending
        // order, which is the order OSC strips are compared with.
        std::sort (t.begin(), t.end(), [] (const ArdourRoute& a, const ArdourRoute& b) { return a.order < b.order; });
        return t;
    }

    // Returns the first route with exactly this name, or nullptr. The pointer points into routes,
    // so it is valid only while this dump lives and is unchanged.
    const ArdourRoute* byName (const juce::String& name) const
    {
        for (const auto& r : routes)
            if (r.name == name)
                return &r;
        return nullptr;
    }
};

/** An Ardour HOME of its own: the Dummy backend at 48 kHz without dialogs, and the OSC surface on
    or off (the port as given).
*/
inline void makeArdourHome (const juce::File& home, bool oscOn, int oscPort = 3819)
{
    // juce::File::createDirectory also makes missing parent folders, so this builds the whole
    // .config tree.
    const auto config = home.getChildFile (".config/ardour7");
    config.createDirectory();
    home.getChildFile (".cache").createDirectory();
    home.getChildFile (".local/share").createDirectory();
    config.getChildFile (".a7").create();

    // The OSC port option and the active protocol entry are written only when oscOn is set. With
    // it off, the config enables no surface.
    const auto osc = oscOn ? "    <Option name=\"osc-port\" value=\"" + juce::String (oscPort) + "\"/>\n" : juce::String();
    const auto protocols = oscOn ? juce::String ("  <ControlProtocols>\n    <Protocol name=\"Open Sound Control (OSC)\" active=\"1\"/>\n"
                                                 "  </ControlProtocols>\n")
                                 : juce::String();

    // The file is replaced outright each time, so settings from an earlier run in the same home do
    // not survive.
    config.getChildFile ("config").replaceWithText (
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Ardour>\n  <Config>\n"
        "    <Option name=\"hide-dummy-backend\" value=\"0\"/>\n    <Option name=\"try-autostart-engine\" value=\"1\"/>\n"
        + osc + "  </Config>\n" + protocols
        + "  <Extra>\n    <AudioMIDISetup>\n      <EngineStates>\n"
          "        <State backend=\"None (Dummy)\" driver=\"\" device=\"Silence\" input-device=\"\" output-device=\"\""
          " sample-rate=\"48000\" buffer-size=\"1024\" n-periods=\"0\" input-latency=\"0\" output-latency=\"0\""
          " input-channels=\"0\" output-channels=\"0\" lm-input=\"\" lm-output=\"\" active=\"1\" use-buffered-io=\"0\""
          " midi-option=\"No MIDI I/O\" lru=\"1\">\n          <MIDIDevices/>\n        </State>\n"
          "      </EngineStates>\n    </AudioMIDISetup>\n  </Extra>\n</Ardour>\n",
        false, false, "\n");
}

/** ardour7-lua running agent.lua: a headless Ardour that runs the Lua lines it is given. Its
    process group is ended with the object.
*/
class ArdourAgent
{
public:
    // The commands file sits next to the session folder, named after it plus ".commands". With a
    // folder "session" it is "session.commands".
    ArdourAgent (const juce::File& agentScript, const juce::File& home, const juce::File& sessionDir, const juce::String& name,
                 bool create, const juce::File& log)
        : commands (sessionDir.getSiblingFile (sessionDir.getFileName() + ".commands"))
    {
        // The file is emptied so it holds only the lines this agent appends.
        commands.replaceWithText ({});

        int out[2];
        // If the pipe fails, child stays -1 and no reader starts. The object then does nothing,
        // and waits end only by time-out.
        if (::pipe (out) != 0)
            return;

        // The log receives the child's stderr directly, and stdout through the reader thread.
        const auto logFd = ::open (log.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        child = ::fork();

        if (child == 0)
        {
            ::setpgid (0, 0);
            ::dup2 (out[1], STDOUT_FILENO);
            ::dup2 (logFd >= 0 ? logFd : out[1], STDERR_FILENO);
            ::close (out[0]);
            ::close (out[1]);

            // HOME and the three XDG folders all point inside the given home, so the child reads
            // the config makeArdourHome wrote there. DISPLAY is removed to keep it headless.
            const auto h = home.getFullPathName().toStdString();
            ::setenv ("HOME", h.c_str(), 1);
            ::setenv ("XDG_CONFIG_HOME", (h + "/.config").c_str(), 1);
            ::setenv ("XDG_CACHE_HOME", (h + "/.cache").c_str(), 1);
            ::setenv ("XDG_DATA_HOME", (h + "/.local/share").c_str(), 1);
            ::unsetenv ("DISPLAY");
            ::chdir (h.c_str());

            const auto script = agentScript.getFullPathName().toStdString();
            const auto dir = sessionDir.getFullPathName().toStdString();
            const auto n = name.toStdString();
            const auto cmd = commands.getFullPathName().toStdString();
            // The agent script receives the session folder, the session name, the commands file
            // and whether to create or load the session.
            const char* argv[] = { "ardour7-lua", script.c_str(), dir.c_str(), n.c_str(), cmd.c_str(), create ? "create" : "load", nullptr };
            ::execvp ("ardour7-lua", const_cast<char* const*> (argv));
            ::_exit (127);
        }

        ::close (out[1]);
        if (logFd >= 0)
            ::close (logFd);

        readFd = out[0];
        // The thread uses this object's fields until it ends, so the destructor must join it
        // before the members go away.
        reader = std::thread ([this, log] { _read (log); });
    }

    // quit() ends the process first; otherwise the reader would stay blocked in read() and the
    // join would never return.
    ~ArdourAgent()
    {
        quit();
        if (reader.joinable())
            reader.join();
        if (readFd >= 0)
            ::close (readFd);
    }

    /** Waits for the session to be up. */
    bool waitReady (int timeoutMs) { return _waitFor ([] (const juce::String& l) { return l.startsWith ("@@ ready"); }, 0, timeoutMs); }

    /** Runs one line of Lua and waits for it; false (with the reason in `lastError`) on an error,
        a time-out or a dead Ardour.
    */
    bool run (const juce::String& lua, int timeoutMs = 30000)
    {
        // The line count is taken before the command is written, so the answer cannot slip past.
        // Answers to earlier commands are ignored.
        size_t from = 0;
        {
            const std::lock_guard<std::mutex> lock (linesLock);
            from = lines.size();
        }

        // The agent's answers are numbered in the order commands are written: the third run()
        // waits for "@@ ok 3".
        const auto n = ++commandCount;
        commands.appendText (lua + "\n", false, false, "\n");
        const auto ok = "@@ ok " + juce::String (n);
        // The trailing space keeps "@@ err 1 " from matching "@@ err 12 ...". The ok line is
        // compared whole for the same reason.
        const auto err = "@@ err " + juce::String (n) + " ";

        if (! _waitFor ([&] (const juce::String& l) { return l == ok || l.startsWith (err); }, from, timeoutMs))
        {
            lastError = "no answer to: " + lua;
            return false;
        }

        // The wait only says that some answer came, so the lines are scanned again to tell an
        // error from success.
        const std::lock_guard<std::mutex> lock (linesLock);
        for (auto i = from; i < lines.size(); ++i)
        {
            if (lines[i].startsWith (err))
            {
                lastError = lines[i];
                return false;
            }
        }

        return true;
    }

    // from is taken before run(), so every route line the dump command prints is parsed, and older
    // dumps are not.
    ArdourDump dump()
    {
        size_t from = 0;
        {
            const std::lock_guard<std::mutex> lock (linesLock);
            from = lines.size();
        }

        ArdourDump d;
        // On an error or a time-out the dump is empty, with no routes and rolling false.
        if (! run ("dump()"))
            return d;

        const std::lock_guard<std::mutex> lock (linesLock);
        for (auto i = from; i < lines.size(); ++i)
        {
            const auto& l = lines[i];

            if (l.startsWith ("@@ route "))
            {
                ArdourRoute r;
                // Returns the text after " key=" up to the next space: for "@@ route id=5 order=2
                // ...", value ("id") is "5". A missing key gives an empty string, which parses as
                // 0.
                auto value = [&l] (const char* key) { return l.fromFirstOccurrenceOf (juce::String (" ") + key + "=", false, false).upToFirstOccurrenceOf (" ", false, false); };
                r.id = value ("id").getLargeIntValue();
                r.order = value ("order").getIntValue();
                r.flags = (unsigned) value ("flags").getHexValue32();
                r.rgba = (std::uint32_t) value ("color").getHexValue64();
                r.solo = value ("solo") == "1";
                r.mute = value ("mute") == "1";
                r.pan = value ("pan");
                // The name is taken to the end of the line, so names with spaces survive; this
                // relies on name= being the last field.
                r.name = l.fromFirstOccurrenceOf (" name=", false, false);
                d.routes.push_back (r);
            }
            else if (l.startsWith ("@@ session "))
            {
                d.rolling = l.contains ("rolling=1");
            }
        }

        return d;
    }

    /** Asks Ardour to quit, then ends its process group. */
    void quit()
    {
        // Does nothing when no child was started or it was already ended.
        if (child <= 0)
            return;

        // Ardour is asked to quit only while it is alive, with up to 10 s for "@@ bye". Either
        // way, SIGTERM and reaping follow.
        if (isRunning())
        {
            commands.appendText ("quit()\n", false, false, "\n");
            _waitFor ([] (const juce::String& l) { return l == "@@ bye"; }, 0, 10000);
        }

        kill (SIGTERM);
    }

    /** Sends the signal to Ardour's process group and, for SIGTERM and SIGKILL, reaps it. */
    void kill (int sig)
    {
        // A negative pid signals the whole process group set up in the constructor.
        if (child <= 0)
            return;

        ::kill (-child, sig);

        // Other signals are sent without waiting for the process to exit.
        if (sig != SIGTERM && sig != SIGKILL)
            return;

        // Polls for up to 100 × 50 ms = 5 s for the child to exit.
        for (int i = 0; i < 100 && ! _reaped(); ++i)
            ::usleep (50000);

        // If the child still has not exited, it is killed outright and reaped with a blocking
        // wait.
        if (! _reaped())
        {
            ::kill (-child, SIGKILL);
            ::waitpid (child, nullptr, 0);
        }

        ::kill (-child, SIGKILL);   // anything left in the group
        // From here on, quit, kill and isRunning treat the agent as gone.
        child = -1;
    }

    bool isRunning() { return child > 0 && ! _reaped(); }

    juce::String lastError;

private:
    // The result is cached because waitpid reports a child's exit only once. A second call would
    // return -1 and make a dead child look alive.
    bool _reaped()
    {
        if (exited)
            return true;
        int status = 0;
        exited = ::waitpid (child, &status, WNOHANG) == child;
        return exited;
    }

    // Reads until end of file or an error. Text after the last newline is held in pending, so a
    // line split across two reads is joined; anything left without a newline at end of file is
    // dropped.
    void _read (juce::File log)
    {
        juce::FileOutputStream out (log);
        std::string pending;
        char buffer[4096];

        for (ssize_t n; (n = ::read (readFd, buffer, sizeof (buffer))) > 0;)
        {
            pending.append (buffer, (size_t) n);

            for (auto nl = pending.find ('\n'); nl != std::string::npos; nl = pending.find ('\n'))
            {
                const auto line = juce::String::fromUTF8 (pending.data(), (int) nl);
                pending.erase (0, nl + 1);

                // Each line goes to the log file and is flushed at once, so the log is complete
                // even if the test process dies.
                if (out.openedOk())
                {
                    out << line << "\n";
                    out.flush();
                }

                const std::lock_guard<std::mutex> lock (linesLock);
                lines.push_back (line);
                linesChanged.notify_all();
            }
        }

        // closed tells waiters that no more lines will arrive, so they stop at once instead of
        // running to their time-out.
        const std::lock_guard<std::mutex> lock (linesLock);
        closed = true;
        linesChanged.notify_all();
    }

    // The caller must not hold linesLock. The predicate runs under it, and the scan resumes where
    // it stopped after each wake-up.
    template <typename Predicate>
    bool _waitFor (Predicate predicate, size_t from, int timeoutMs)
    {
        std::unique_lock<std::mutex> lock (linesLock);
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);

        for (auto i = from;;)
        {
            for (; i < lines.size(); ++i)
                if (predicate (lines[i]))
                    return true;

            // On a time-out or a closed pipe, lines stored since the last scan are still checked
            // once before giving up.
            if (closed || linesChanged.wait_until (lock, end) == std::cv_status::timeout)
            {
                for (; i < lines.size(); ++i)
                    if (predicate (lines[i]))
                        return true;
                return false;
            }
        }
    }

    juce::File commands;
    pid_t child = -1;
    bool exited = false;
    int readFd = -1;
    // Counts the commands run() has sent, which matches the numbers in the agent's answers.
    int commandCount = 0;
    std::thread reader;
    std::mutex linesLock;
    std::condition_variable linesChanged;
    // Lines are only ever appended, so an index taken earlier stays valid as a starting point.
    std::vector<juce::String> lines;
    bool closed = false;
};

} // namespace kelvra::test
