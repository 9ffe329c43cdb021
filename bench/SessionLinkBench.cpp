// The session link under hostile and heavy traffic, end to end over loopback: the plug-in's
// bridge client and window against peers that flood, stall or break the protocol, and the
// stand-in for the DAW-side script against clients that never read. Each case runs once for a
// fixed time and reports what a user would notice as counters (milliseconds, counts, CPU %).
//
//   kbuild build/bench/kelvra_bench --benchmark_filter=sessionLink
//
// The track picker case needs a display: run it under xvfb-run.

#include "MessagePump.h"
#include "SessionSim.h"
#include "bridge/SessionCodec.h"
#include "bridge/TcpBridgeClient.h"
#include "editor/ScopeEditor.h"
#include "plugin/ScopeProcessor.h"
#include "support/RenderSupport.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
using kelvra::SessionSim;

double nowMs()
{
    return juce::Time::getMillisecondCounterHiRes();
}

double secondsOf (const timeval& t)
{
    return (double) t.tv_sec + (double) t.tv_usec / 1.0e6;
}

/** CPU seconds used so far by the whole process, or by the calling thread. (JUCE cannot name the
    bridge thread on Linux, whose names stop at 15 characters, so threads are told apart by
    measuring the others from inside.) */
double processCpuSeconds()
{
    rusage usage {};
    ::getrusage (RUSAGE_SELF, &usage);
    return secondsOf (usage.ru_utime) + secondsOf (usage.ru_stime);
}

double callingThreadCpuSeconds()
{
    rusage usage {};
    ::getrusage (RUSAGE_THREAD, &usage);
    return secondsOf (usage.ru_utime) + secondsOf (usage.ru_stime);
}

double residentMegabytes()
{
    std::ifstream statm ("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return (double) resident * (double) ::sysconf (_SC_PAGESIZE) / (1024.0 * 1024.0);
}

double percentile (std::vector<double> values, double p)
{
    if (values.empty())
        return 0.0;

    std::sort (values.begin(), values.end());
    return values[(size_t) juce::jlimit (0, (int) values.size() - 1, (int) std::ceil (p * (double) values.size()) - 1)];
}

//==============================================================================
/** A bare loopback socket, blocking, for peers that break the rules. */
int connectLoopback (int port)
{
    const auto fd = ::socket (AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    address.sin_port = htons ((uint16_t) port);

    if (::connect (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0)
    {
        ::close (fd);
        return -1;
    }

    return fd;
}

bool writeAll (int fd, const void* data, size_t size)
{
    auto* bytes = static_cast<const char*> (data);

    while (size > 0)
    {
        const auto n = ::send (fd, bytes, size, MSG_NOSIGNAL);

        if (n <= 0)
            return false;

        bytes += n;
        size -= (size_t) n;
    }

    return true;
}

bool writeFrame (int fd, const juce::String& json)
{
    const auto frame = tavrin::bridge::encodeFrame (json);
    return writeAll (fd, frame.getData(), frame.getSize());
}

/** Reads whole frames until one whose "type" is `type` arrives or the time is up. */
bool readUntilType (int fd, const juce::String& type, int timeoutMs)
{
    tavrin::bridge::BridgeFrameDecoder decoder;
    const auto end = nowMs() + timeoutMs;

    while (nowMs() < end)
    {
        pollfd p { fd, POLLIN, 0 };

        if (::poll (&p, 1, 20) != 1)
            continue;

        const auto n = ::recv (fd, decoder.getWritePointer(), (size_t) decoder.getBytesWanted(), 0);

        if (n <= 0)
            return false;

        const auto status = decoder.commit ((int) n);

        if (status == tavrin::bridge::BridgeFrameDecoder::Status::failed)
            return false;

        if (status == tavrin::bridge::BridgeFrameDecoder::Status::messageReady)
        {
            juce::var message;

            if (tavrin::bridge::parseJson (decoder.takeMessage(), message) && tavrin::session::typeOf (message) == type)
                return true;
        }
    }

    return false;
}

std::vector<SessionSim::Track> manyTracks (int count)
{
    std::vector<SessionSim::Track> tracks ((size_t) count);

    for (int i = 0; i < count; ++i)
    {
        auto& t = tracks[(size_t) i];
        t.lomId = 1000 + i;
        t.index = i;
        t.name = "Track " + juce::String (i + 1);
        t.color = 0x336699;
        t.pan = (float) ((i % 21) - 10) / 10.0f;
    }

    return tracks;
}

//==============================================================================
/** A peer that answers every connection with a zero-length header and closes. Counts the
    connections the client makes in 10 s and the CPU its bridge thread uses meanwhile. */
void sessionLinkZeroHeaderPeer (benchmark::State& state)
{
    constexpr int kSeconds = 10;

    for (auto _ : state)
    {
        const auto listener = ::socket (AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        ::bind (listener, reinterpret_cast<sockaddr*> (&address), sizeof (address));
        ::listen (listener, 64);
        socklen_t length = sizeof (address);
        ::getsockname (listener, reinterpret_cast<sockaddr*> (&address), &length);

        std::atomic<bool> stop { false };
        std::atomic<int> accepted { 0 };
        double peerCpu = 0.0;

        std::thread peer ([&]
        {
            const auto cpuAtStart = callingThreadCpuSeconds();

            while (! stop.load())
            {
                pollfd p { listener, POLLIN, 0 };

                if (::poll (&p, 1, 20) != 1)
                    continue;

                const auto fd = ::accept (listener, nullptr, nullptr);

                if (fd < 0)
                    continue;

                ++accepted;
                const char zero[4] = {};
                ::send (fd, zero, sizeof (zero), MSG_NOSIGNAL);
                ::close (fd);
            }

            peerCpu = callingThreadCpuSeconds() - cpuAtStart;
        });

        // The bridge thread's share: the process less this thread and the peer's.
        tavrin::TcpBridgeClient client;
        const auto processBefore = processCpuSeconds();
        const auto mainBefore = callingThreadCpuSeconds();
        client.connect ("127.0.0.1", ntohs (address.sin_port));
        kelvra::pumpFor (kSeconds * 1000);
        stop = true;
        peer.join();
        const auto cpu = processCpuSeconds() - processBefore - (callingThreadCpuSeconds() - mainBefore) - peerCpu;
        client.disconnect();
        ::close (listener);

        state.counters["connections_10s"] = accepted.load();
        state.counters["bridge_cpu_pct"] = 100.0 * cpu / kSeconds;
    }
}
BENCHMARK (sessionLinkZeroHeaderPeer)->Iterations (1)->Unit (benchmark::kMillisecond);

//==============================================================================
/** The plug-in's window linked to a stand-in that sends "room_state" at 2000 messages per
    second for 10 s, each with `range (0)` tracks (100: about 13 KB; 7000: about 0.9 MB). The
    first track's name carries the message's number and send time, so the store tells which
    message it shows. Meanwhile a click on a tab is posted every 25 ms.

    Reports the clicks' wait (max and 99th percentile), the age of each session the store took
    on (max), how long after the last message the store showed it (catch-up; capped at 60 s),
    how many sessions the store took on, and the CPU of the message thread and of the whole
    process (the stand-in, the sender and the bridge thread included). */
void sessionLinkRoomStateFlood (benchmark::State& state)
{
    const auto numTracks = (int) state.range (0);
    constexpr int kRate = 2000;
    constexpr int kSeconds = 10;
    constexpr int kCatchUpCapMs = 60000;
    constexpr int kClickEveryMs = 25;

    for (auto _ : state)
    {
        SessionSim sim;
        sim.setSendsAcks (false);
        sim.setTracks (manyTracks (8));
        sim.start (0);

        KelvraAudioProcessor processor;
        auto editor = std::make_unique<KelvraAudioProcessorEditor> (processor, sim.getPort());
        auto& chrome = editor->getChrome();
        chrome.setActiveTab (3);

        if (! kelvra::pumpUntil ([&] { return processor.roomStore.tracks().size() == 8; }, 10000))
        {
            state.SkipWithError ("the window never showed the stand-in's session");
            return;
        }

        // Everything but the first track, serialised once.
        juce::Array<juce::var> rest;
        for (const auto& track : manyTracks (numTracks))
            if (track.index > 0)
                rest.add (tavrin::session::trackToVar (track));

        auto restJson = tavrin::bridge::toJsonLine (rest).substring (1);   // without its "["
        restJson = restJson.substring (0, restJson.length() - 1);

        if (restJson.getNumBytesAsUTF8() + 200 > tavrin::bridge::kMaxBodyBytes)
        {
            state.SkipWithError ("the session does not fit in one message");
            return;
        }

        std::mutex sentLock;
        std::vector<double> sentAt;   // by message number
        std::atomic<bool> sending { true };
        std::atomic<int> sent { 0 };

        std::vector<double> ages;
        int lastApplied = -1;
        double lastAppliedAt = 0.0;
        int applied = 0;

        auto previous = processor.roomStore.onChange;
        processor.roomStore.onChange = [&, previous]
        {
            if (previous)
                previous();

            const auto& tracks = processor.roomStore.tracks();

            if (tracks.empty() || ! tracks.front().name.startsWith ("u"))
                return;

            const auto seq = tracks.front().name.substring (1).getIntValue();

            if (seq == lastApplied)
                return;

            const std::lock_guard<std::mutex> lock (sentLock);

            if (seq >= 0 && seq < (int) sentAt.size())
            {
                ++applied;
                lastApplied = seq;
                lastAppliedAt = nowMs();
                ages.push_back (lastAppliedAt - sentAt[(size_t) seq]);
            }
        };

        // At most 2000 a second for 10 s; when the link takes them more slowly, fewer are sent.
        std::thread sender ([&]
        {
            const auto start = nowMs();

            for (int seq = 0; seq < kRate * kSeconds && nowMs() < start + kSeconds * 1000.0; ++seq)
            {
                while (nowMs() < start + seq * (1000.0 / kRate))
                    std::this_thread::sleep_for (std::chrono::microseconds (200));

                const auto json = R"({"type":"room_state","payload":{"tracks":[{"lom_id":1000,"index":0,"name":"u)"
                                + juce::String (seq) + R"("})" + (numTracks > 1 ? "," + restJson : juce::String()) + "]}}";

                {
                    const std::lock_guard<std::mutex> lock (sentLock);
                    sentAt.push_back (nowMs());
                }

                if (sim.sendText (json) == 1)
                    ++sent;
            }

            sending = false;
        });

        std::vector<double> clickWaits, clickCosts;
        std::atomic<bool> probing { true };
        auto clicks = std::make_shared<std::atomic<int>> (0);

        std::thread prober ([&]
        {
            while (probing.load())
            {
                const auto postedAt = nowMs();
                juce::MessageManager::callAsync ([&clickWaits, &clickCosts, &chrome, postedAt, clicks]
                {
                    const auto startedAt = nowMs();
                    clickWaits.push_back (startedAt - postedAt);
                    const auto tab = (*clicks)++ % 2 == 0 ? 2 : 3;
                    chrome.mouseDown (kelvra::test::mouseAt (chrome, chrome.getTabBounds (tab).getCentre().toFloat()));
                    clickCosts.push_back (nowMs() - startedAt);
                });
                std::this_thread::sleep_for (std::chrono::milliseconds (kClickEveryMs));
            }
        });

        const auto messageCpuBefore = callingThreadCpuSeconds();
        const auto processCpuBefore = processCpuSeconds();
        const auto floodStart = nowMs();

        kelvra::pumpUntil ([&] { return ! sending.load(); }, kSeconds * 1000 + kCatchUpCapMs);
        const auto floodEnd = nowMs();
        int lastSeq = 0;

        {
            const std::lock_guard<std::mutex> lock (sentLock);
            lastSeq = (int) sentAt.size() - 1;
        }

        kelvra::pumpUntil ([&] { return lastApplied == lastSeq; }, kCatchUpCapMs);
        const auto caughtUp = lastApplied == lastSeq;
        const auto catchUpMs = caughtUp ? lastAppliedAt - floodEnd : (double) kCatchUpCapMs;
        const auto elapsed = (nowMs() - floodStart) / 1000.0;

        const auto messageCpu = callingThreadCpuSeconds() - messageCpuBefore;
        const auto processCpu = processCpuSeconds() - processCpuBefore;

        probing = false;
        prober.join();
        sender.join();
        kelvra::pumpFor (100);

        state.counters["sent"] = sent.load();
        state.counters["sessions_applied"] = applied;
        state.counters["click_wait_max_ms"] = clickWaits.empty() ? 0.0 : *std::max_element (clickWaits.begin(), clickWaits.end());
        state.counters["click_wait_p99_ms"] = percentile (clickWaits, 0.99);
        state.counters["click_cost_max_ms"] = clickCosts.empty() ? 0.0 : *std::max_element (clickCosts.begin(), clickCosts.end());
        state.counters["session_age_max_ms"] = ages.empty() ? 0.0 : *std::max_element (ages.begin(), ages.end());
        state.counters["session_age_p99_ms"] = percentile (ages, 0.99);
        state.counters["catch_up_ms"] = catchUpMs;
        state.counters["message_cpu_pct"] = 100.0 * messageCpu / elapsed;
        state.counters["process_cpu_pct"] = 100.0 * processCpu / elapsed;

        editor.reset();
        sim.stop();
        kelvra::pumpFor (100);
    }
}
BENCHMARK (sessionLinkRoomStateFlood)->Arg (100)->Arg (7000)->Iterations (1)->Unit (benchmark::kMillisecond);

//==============================================================================
/** One "room_state" of `range (0)` tracks handed to the window as its bridge hands it over:
    the message thread's work for one session update (reading the message, the store's merge,
    the track picker). Times one update of a window that shows a session of the same size. */
void sessionLinkOneLargeUpdate (benchmark::State& state)
{
    const auto numTracks = (int) state.range (0);
    KelvraAudioProcessor processor;
    KelvraAudioProcessorEditor editor (processor, KelvraAudioProcessorEditor::kNoSessionLink);
    auto& bridge = editor.getBridge();

    auto tracks = manyTracks (numTracks);
    const auto first = tavrin::session::makeRoomState (tracks, 1, false);
    bridge.onRoomState (first);

    int round = 0;

    for (auto _ : state)
    {
        state.PauseTiming();
        tracks.front().name = "Renamed " + juce::String (++round);
        const auto next = tavrin::session::makeRoomState (tracks, round + 1, false);
        state.ResumeTiming();

        bridge.onRoomState (next);
    }

    state.counters["tracks"] = (double) processor.roomStore.tracks().size();
}
BENCHMARK (sessionLinkOneLargeUpdate)->Arg (8000)->Arg (58000)->Arg (65536)->Iterations (3)->Unit (benchmark::kMillisecond);

/** The same update from the text of the message, as the window gets it: parsing included. */
void sessionLinkOneLargeUpdateFromText (benchmark::State& state)
{
    const auto numTracks = (int) state.range (0);
    KelvraAudioProcessor processor;
    KelvraAudioProcessorEditor editor (processor, KelvraAudioProcessorEditor::kNoSessionLink);
    auto& bridge = editor.getBridge();

    auto tracks = manyTracks (numTracks);
    bridge.onRoomState (tavrin::session::makeRoomState (tracks, 1, false));

    int round = 0;
    double parseMs = 0.0;

    for (auto _ : state)
    {
        state.PauseTiming();
        tracks.front().name = "Renamed " + juce::String (++round);
        const auto text = tavrin::bridge::toJsonLine (tavrin::session::makeRoomState (tracks, round + 1, false));
        state.ResumeTiming();

        const auto start = nowMs();
        juce::var message;
        tavrin::bridge::parseJson (text, message);
        parseMs += nowMs() - start;
        bridge.onRoomState (message);
    }

    state.counters["parse_ms"] = parseMs / (double) state.iterations();
}
BENCHMARK (sessionLinkOneLargeUpdateFromText)->Arg (100)->Arg (7000)->Iterations (5)->Unit (benchmark::kMillisecond);

//==============================================================================
/** JUCE installs its X error handler only in its own applications; a plain X server without a
    window manager lacks atoms such as WM_STATE, and Xlib's default handler would end the process
    at the first property asked for with one. Errors are ignored here, as JUCE's handler does. */
void ignoreXErrors()
{
    using Handler = int (*) (void*, void*);
    auto* library = ::dlopen ("libX11.so.6", RTLD_NOW);

    if (library == nullptr)
        return;

    if (auto setHandler = reinterpret_cast<Handler (*) (Handler)> (::dlsym (library, "XSetErrorHandler")))
        setHandler ([] (void*, void*) { return 0; });
}

/** The Room's track picker opened on a session of `range (0)` tracks, in a window on the
    desktop: the CPU the process uses over 5 s while it stays open, then over 5 s while the
    pointer moves over it, and over 5 s before it opened (the window's own drawing and timers).
    Needs a display. */
void sessionLinkTrackPickerOpen (benchmark::State& state)
{
    if (std::getenv ("DISPLAY") == nullptr)
    {
        state.SkipWithError ("needs a display (xvfb-run)");
        return;
    }

    constexpr int kSeconds = 5;
    const auto numTracks = (int) state.range (0);

    for (auto _ : state)
    {
        ignoreXErrors();
        KelvraAudioProcessor processor;
        KelvraAudioProcessorEditor editor (processor, KelvraAudioProcessorEditor::kNoSessionLink);
        editor.getBridge().onRoomState (tavrin::session::makeRoomState (manyTracks (numTracks), 1, false));
        editor.getChrome().setActiveTab (3);
        editor.addToDesktop (0);
        editor.setVisible (true);
        kelvra::pumpFor (1000);

        const auto closedCpuBefore = processCpuSeconds();
        kelvra::pumpFor (kSeconds * 1000);
        const auto closedCpu = processCpuSeconds() - closedCpuBefore;

        const auto openStart = nowMs();
        auto& picker = editor.getRoomControls().trackPicker;
        picker.showPopup();
        const auto openMs = nowMs() - openStart;
        kelvra::pumpFor (2000);

        const auto cpuBefore = processCpuSeconds();
        kelvra::pumpFor (kSeconds * 1000);
        const auto cpu = processCpuSeconds() - cpuBefore;

        // The pointer moving up and down the open list, as when looking for a track.
        const auto below = picker.getScreenBounds().getBottom();
        const auto x = picker.getScreenX() + 40;
        const auto hoverCpuBefore = processCpuSeconds();

        for (int step = 0; step < kSeconds * 1000 / 20; ++step)
        {
            juce::Desktop::setMousePosition ({ x, below + 20 + (step * 7) % 280 });
            kelvra::pumpFor (20);
        }

        const auto hoverCpu = processCpuSeconds() - hoverCpuBefore;

        juce::PopupMenu::dismissAllActiveMenus();
        juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
        kelvra::pumpFor (500);
        editor.removeFromDesktop();

        state.counters["closed_cpu_pct"] = 100.0 * closedCpu / kSeconds;
        state.counters["open_cpu_pct"] = 100.0 * cpu / kSeconds;
        state.counters["open_hover_cpu_pct"] = 100.0 * hoverCpu / kSeconds;
        state.counters["show_popup_ms"] = openMs;
    }
}
BENCHMARK (sessionLinkTrackPickerOpen)->Arg (58000)->Iterations (1)->Unit (benchmark::kMillisecond);

//==============================================================================
/** The stand-in sent 500 commands of 1 MB each by one client: its resident memory afterwards,
    less what it held before. Run on its own for a clean figure. */
void sessionLinkSimCommandLogMemory (benchmark::State& state)
{
    constexpr int kCommands = 500;

    for (auto _ : state)
    {
        SessionSim sim;
        sim.setSendsAcks (false);
        sim.start (0);
        const auto before = residentMegabytes();

        const auto fd = connectLoopback (sim.getPort());
        const auto pad = juce::String::repeatedString ("p", 1000 * 1000);

        for (int i = 0; i < kCommands; ++i)
            writeFrame (fd, R"({"type":"bulk","n":)" + juce::String (i) + R"(,"pad":")" + pad + "\"}");

        // Once the pong is back, every command before the ping has been taken in.
        writeFrame (fd, R"({"type":"ping","id":"last"})");
        const auto answered = readUntilType (fd, "pong", 60000);
        const auto after = residentMegabytes();
        ::close (fd);

        if (! answered)
            state.SkipWithError ("no pong");

        state.counters["rss_before_mb"] = before;
        state.counters["rss_after_mb"] = after;
    }
}
BENCHMARK (sessionLinkSimCommandLogMemory)->Iterations (1)->Unit (benchmark::kMillisecond);

//==============================================================================
/** Ten clients that ask four times for a session of 7000 tracks (about 0.9 MB) and never read, then a
    well-behaved client that asks for it too: how long it waits for its "room_state". */
void sessionLinkSimStalledClients (benchmark::State& state)
{
    constexpr int kStalled = 10;

    for (auto _ : state)
    {
        SessionSim sim;
        sim.setSendsAcks (false);
        sim.setTracks (manyTracks (7000));
        sim.start (0);

        std::vector<int> stalled;

        for (int i = 0; i < kStalled; ++i)
        {
            stalled.push_back (connectLoopback (sim.getPort()));

            for (int k = 0; k < 4; ++k)
                writeFrame (stalled.back(), R"({"type":"get_session"})");
        }

        std::this_thread::sleep_for (std::chrono::milliseconds (200));

        const auto good = connectLoopback (sim.getPort());
        const auto askedAt = nowMs();
        writeFrame (good, R"({"type":"get_session"})");
        const auto served = readUntilType (good, "room_state", 120000);
        const auto waitMs = nowMs() - askedAt;

        ::close (good);
        for (auto fd : stalled)
            ::close (fd);

        sim.stop();
        state.counters["good_client_wait_ms"] = served ? waitMs : -1.0;
    }
}
BENCHMARK (sessionLinkSimStalledClients)->Iterations (1)->Unit (benchmark::kMillisecond);

} // namespace
