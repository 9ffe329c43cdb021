// kelvra-ardour-link against a real Ardour: Debian's Ardour 7 headless (ardour7-lua, Dummy
// backend) with its OSC surface on 127.0.0.1:3819, the link in-process, and the plug-in's own
// bridge client on the other side. Ardour is driven from Lua (lib/agent.lua) and asked from Lua
// what it really did. Runs in a network namespace of its own (run_in_netns.sh), so the fixed
// ports are the test's alone.

#include "ArdourAgent.h"
#include "ArdourLink.h"
#include "OscMessage.h"
#include "bridge/BridgeProtocol.h"
#include "bridge/SessionCodec.h"
#include "bridge/TcpBridgeClient.h"
#include "support/MessageLoop.h"
#include "support/ToolProcess.h"

#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <mutex>
#include <set>

#include <sys/socket.h>

namespace
{
using kelvra::ardour::ArdourLink;
using kelvra::test::ArdourAgent;
using kelvra::test::ArdourDump;
using Track = tavrin::RoomState::Track;

// The same port goes into makeArdourHome's config and into the link's ardourPort, so both sides
// meet.
constexpr int kOscPort = 3819;
constexpr int kWaitMs = 10000;

// A high-resolution millisecond counter, used only for differences between two readings.
double nowMs() { return juce::Time::getMillisecondCounterHiRes(); }

// Builds a bridge command as a JSON-style object: command ("get_session") gives {"type":
// "get_session"}, and pairs add further properties. The var takes ownership of the DynamicObject.
juce::var command (const char* type, std::initializer_list<std::pair<const char*, juce::var>> properties = {})
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("type", type);
    for (const auto& [key, value] : properties)
        o->setProperty (key, value);
    return juce::var (o);
}

juce::var soloStates (std::initializer_list<bool> states)
{
    juce::Array<juce::var> a;
    for (auto s : states)
        a.add (s);
    return a;
}

/** The plug-in's side: the plug-in's own bridge client, asking for the session on every
    connection as the editor does, with the time each message reached the message thread.
*/
struct Plugin
{
    struct Stamped
    {
        double ms = 0;
        juce::var message;
    };

    // Every callback captures a shared alive flag and does nothing once it is false, so a callback
    // that arrives during destruction touches no freed members. Each new connection asks for the
    // session at once.
    Plugin()
    {
        client.onConnectionChanged = [this, flag = alive] (bool connected)
        {
            if (! *flag)
                return;
            connections.push_back (connected);
            if (connected)
                client.sendCommand (command ("get_session"));
        };
        client.onRoomState = [this, flag = alive] (const juce::var& m) { if (*flag) roomStates.push_back ({ nowMs(), m }); };
        client.onTransportPlay = [this, flag = alive] (const juce::var& m) { if (*flag) transport.push_back ({ nowMs(), m }); };
        client.onTransportStop = [this, flag = alive] (const juce::var& m) { if (*flag) transport.push_back ({ nowMs(), m }); };
    }

    ~Plugin()
    {
        *alive = false;
        client.disconnect();
    }

    std::vector<Track> tracks() const
    {
        // Only the newest room_state is decoded; an empty list means none has arrived yet.
        return roomStates.empty() ? std::vector<Track>() : tavrin::session::roomStateFromMessage (roomStates.back().message).tracks;
    }

    /** Waits for a "room_state" (from `from` on) whose tracks satisfy the condition; the time it
        arrived, or -1.
    */
    double waitForTracks (const std::function<bool (const std::vector<Track>&)>& condition, size_t from = 0, int timeoutMs = kWaitMs)
    {
        double at = -1;
        // pumpUntil runs the message loop, which is where the client's callbacks append to
        // roomStates. Each pass rescans every state from `from`, and the arrival time of the first
        // match is returned.
        kelvra::test::pumpUntil ([&]
        {
            for (auto i = from; i < roomStates.size(); ++i)
            {
                if (condition (tavrin::session::roomStateFromMessage (roomStates[i].message).tracks))
                {
                    at = roomStates[i].ms;
                    return true;
                }
            }
            return false;
        }, timeoutMs);
        return at;
    }

    std::shared_ptr<bool> alive = std::make_shared<bool> (true);
    std::vector<bool> connections;
    // Each message is stamped with the time it reached the message thread, which is what the
    // latency figures measure.
    std::vector<Stamped> roomStates, transport;
    tavrin::TcpBridgeClient client;
};

const Track* find (const std::vector<Track>& tracks, const juce::String& name)
{
    for (const auto& t : tracks)
        if (t.name == name)
            return &t;
    return nullptr;
}

juce::StringArray namesOf (const std::vector<Track>& tracks)
{
    juce::StringArray n;
    for (const auto& t : tracks)
        n.add (t.name);
    return n;
}

juce::StringArray namesOf (const std::vector<kelvra::test::ArdourRoute>& routes)
{
    juce::StringArray n;
    for (const auto& r : routes)
        n.add (r.name);
    return n;
}

/** What the tests measured, printed at the end and kept as an artefact. */
std::map<juce::String, std::vector<double>>& latencies()
{
    // Keyed by the text of a change before its colon, so "pan: Kick hard left" and "pan: Bass a
    // quarter" both go under "pan".
    static std::map<juce::String, std::vector<double>> l;
    return l;
}

// One Ardour, one link and one plug-in client serve every test in the suite. Each test starts from
// the session the earlier ones left, so the tests depend on running in the order written.
class ArdourLinkWithArdour : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        const auto artefacts = juce::SystemStats::getEnvironmentVariable ("KELVRA_ARTEFACTS", {});
        // KELVRA_ARTEFACTS is used only when it is an absolute path; otherwise a fixed folder
        // under the temp directory is used. Either way it is wiped first.
        work = juce::File::isAbsolutePath (artefacts) ? juce::File (artefacts)
                                                      : juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("kelvra-ardour-link-test");
        work.deleteRecursively();
        ASSERT_TRUE (work.createDirectory());
        home = work.getChildFile ("home");
        kelvra::test::makeArdourHome (home, true, kOscPort);

        startArdour (true);
        ASSERT_NE (agent, nullptr);

        // Four tracks and one bus, two of them coloured, then saved. The link reads ids and
        // colours from the saved session, which the first test checks against Ardour's own ids.
        for (const auto* line : { "add_audio ('Kick')", "add_audio ('Bass')", "add_midi ('Keys')", "add_bus ('FX')", "add_audio ('Vox')",
                                  "colour ('Kick', 0xd94040ff)", "colour ('Vox', 0x4060e0ff)", "save ()" })
            ASSERT_TRUE (agent->run (line)) << agent->lastError;

        ArdourLink::Options options;
        // Port 0 is passed here, and the port the link actually listens on is read back with
        // getPluginPort() when connecting.
        options.pluginPort = 0;
        options.ardourPort = kOscPort;
        options.ardourConfig = home.getChildFile (".config/ardour7");
        link = std::make_unique<ArdourLink> (options);
        // The link may log from another thread, so the log is guarded by logLock, the same lock
        // logged() takes.
        link->onLog = [] (const juce::String& line)
        {
            const std::lock_guard<std::mutex> lock (logLock);
            log.add (line);
            std::cout << "  [link] " << line << std::endl;
        };

        juce::String error;
        ASSERT_TRUE (link->start (error)) << error;

        plugin = std::make_unique<Plugin>();
        plugin->client.connect ("127.0.0.1", link->getPluginPort());
    }

    static void TearDownTestSuite()
    {
        // The plug-in client goes first so it disconnects before the link stops, and Ardour goes
        // last.
        plugin.reset();
        if (link != nullptr)
            link->stop();
        link.reset();
        agent.reset();

        juce::String report;
        for (const auto& [what, values] : latencies())
        {
            auto sorted = values;
            std::sort (sorted.begin(), sorted.end());
            // The median is the element at size/2 of the sorted values: for four values, the third
            // smallest. Entries exist only once a value has been pushed, so sorted is never empty.
            report << what << ": n=" << (int) sorted.size() << " median=" << juce::String (sorted[sorted.size() / 2], 1)
                   << " ms max=" << juce::String (sorted.back(), 1) << " ms\n";
        }

        std::cout << "Latency from Ardour's change to the plug-in's \"room_state\":\n" << report;
        work.getChildFile ("latency.txt").replaceWithText (report, false, false, "\n");
    }

    static void startArdour (bool create)
    {
        agent = std::make_unique<ArdourAgent> (juce::File (KELVRA_ARDOUR_AGENT), home, work.getChildFile ("session"), "linktest", create,
                                               work.getChildFile ("ardour.log"));
        // A null agent after 60 s without "@@ ready" is what the tests' ASSERT_NE (agent, nullptr)
        // checks catch.
        if (! agent->waitReady (60000))
            agent.reset();
    }

    static bool logged (const juce::String& text)
    {
        const std::lock_guard<std::mutex> lock (logLock);
        return log.joinIntoString ("\n").contains (text);
    }

    /** Runs a Lua line and waits for the plug-in to see its effect; records the latency. The link
        sends at most one "room_state" per 100 ms, so changes are made further apart than that,
        as a user's are, for the figures to show the link's own delay.
    */
    static void changeAndWait (const char* what, const juce::String& lua, const std::function<bool (const std::vector<Track>&)>& seen)
    {
        // Waiting three coalescing periods first lets any room_state still owed from an earlier
        // change go out before `from` is taken.
        kelvra::test::pumpFor (ArdourLink::kCoalesceMs * 3);
        const auto from = plugin->roomStates.size();
        ASSERT_TRUE (agent->run (lua)) << what << ": " << agent->lastError;
        // The time starts when Ardour acknowledges the Lua line. A room_state can arrive before
        // run() returns, so a negative difference is counted as 0.
        const auto acked = nowMs();
        const auto at = plugin->waitForTracks (seen, from);
        ASSERT_GE (at, 0) << what << ": the plug-in never saw it; last tracks: " << namesOf (plugin->tracks()).joinIntoString (", ");
        latencies()[juce::String (what).upToFirstOccurrenceOf (":", false, false)].push_back (juce::jmax (0.0, at - acked));
    }

    /** Ardour's own solo states of the tracks, in order, once they match (or the last ones). */
    static std::vector<bool> ardourSolosWhen (const std::vector<bool>& expected)
    {
        // Polls Ardour's own state about every 100 ms for up to kWaitMs. When there is no match,
        // the last states seen are returned so the assertion shows them.
        std::vector<bool> solos;
        const auto end = nowMs() + kWaitMs;

        do
        {
            solos.clear();
            for (const auto& t : agent->dump().tracks())
                solos.push_back (t.solo);

            if (solos == expected)
                break;

            kelvra::test::pumpFor (100);
        }
        while (nowMs() < end);

        return solos;
    }

    static void sendOsc (const char* address, std::initializer_list<kelvra::osc::Argument> arguments)
    {
        kelvra::osc::Message m;
        m.address = address;
        m.arguments = arguments;
        const auto bytes = kelvra::osc::encode (m);
        juce::DatagramSocket socket;
        // Sends from a throwaway local port straight to Ardour's OSC port; the link takes no part
        // in this message.
        socket.bindToPort (0, "127.0.0.1");
        socket.write ("127.0.0.1", kOscPort, bytes.getData(), (int) bytes.getSize());
    }

    static inline juce::File work, home;
    static inline std::unique_ptr<ArdourAgent> agent;
    static inline std::unique_ptr<ArdourLink> link;
    static inline std::unique_ptr<Plugin> plugin;
    static inline std::mutex logLock;
    static inline juce::StringArray log;
};

TEST_F (ArdourLinkWithArdour, ListsArdoursTracksInOrderWithItsIdsAndColours)
{
    ASSERT_NE (agent, nullptr) << "Ardour did not start; see ardour.log";
    const auto routes = agent->dump().tracks();
    // isTrack excludes the FX bus, so Ardour lists four tracks.
    ASSERT_EQ (namesOf (routes), juce::StringArray ({ "Kick", "Bass", "Keys", "Vox" })) << "tracks only, not the bus";

    // The session may not have reached the plug-in yet; the wait allows for the link's start-up.
    ASSERT_GE (plugin->waitForTracks ([] (const std::vector<Track>& t) { return t.size() == 4; }), 0)
        << "no session reached the plug-in; link log:\n" << log.joinIntoString ("\n");

    const auto tracks = plugin->tracks();
    ASSERT_EQ (namesOf (tracks), namesOf (routes));

    for (size_t i = 0; i < tracks.size(); ++i)
    {
        EXPECT_EQ (tracks[i].index, (int) i) << tracks[i].name;
        EXPECT_EQ (tracks[i].lomId, routes[i].id) << tracks[i].name << ": Ardour's own id from the saved session";
        // A pan of 0 is the centre; new tracks in this session are not panned.
        EXPECT_NEAR (tracks[i].pan, 0.0f, 1.0e-4) << tracks[i].name;
        EXPECT_FALSE (tracks[i].solo) << tracks[i].name;
        EXPECT_FALSE (tracks[i].mute) << tracks[i].name;
    }

    // The saved colours come back without their last byte: 0xd94040ff becomes 0xd94040.
    EXPECT_EQ (tracks[0].color, 0xd94040) << "the colour saved in the session";
    EXPECT_EQ (tracks[3].color, 0x4060e0);
    // Bass has no colour in the session, so a derived one is expected instead.
    EXPECT_NE (tracks[1].color, 0) << "a colour of its own where Ardour has none";
    EXPECT_TRUE (logged ("Track ids and colours from"));
}

struct ChangeCase
{
    const char* what;
    const char* lua;
    std::function<bool (const std::vector<Track>&)> seen;
};

TEST_F (ArdourLinkWithArdour, PanMuteSoloAndRenamesReachThePlugin)
{
    ASSERT_NE (agent, nullptr);
    ASSERT_GE (plugin->waitForTracks ([] (const std::vector<Track>& t) { return t.size() == 4; }), 0);
    // The ids seen before any change, which every case below must leave in place.
    const auto ids = plugin->tracks();

    // Builds a condition that is true when a track with the given UTF-8 name exists and passes the
    // test.
    auto trackIs = [] (const char* name, std::function<bool (const Track&)> test)
    {
        return [name, test] (const std::vector<Track>& t) { const auto* x = find (t, juce::String::fromUTF8 (name)); return x != nullptr && test (*x); };
    };

    // Ardour's azimuth 0 is hard left; OSC reports 1 - azimuth, the link pan = 1 - 2v.
    const std::vector<ChangeCase> cases {
        { "pan: Kick hard left", "pan ('Kick', 0)", trackIs ("Kick", [] (const Track& t) { return std::abs (t.pan + 1.0f) < 1.0e-3f; }) },
        { "pan: Kick hard right", "pan ('Kick', 1)", trackIs ("Kick", [] (const Track& t) { return std::abs (t.pan - 1.0f) < 1.0e-3f; }) },
        { "pan: Bass a quarter", "pan ('Bass', 0.25)", trackIs ("Bass", [] (const Track& t) { return std::abs (t.pan + 0.5f) < 1.0e-3f; }) },
        { "mute: Vox on", "mute ('Vox', 1)", trackIs ("Vox", [] (const Track& t) { return t.mute; }) },
        { "mute: Vox off", "mute ('Vox', 0)", trackIs ("Vox", [] (const Track& t) { return ! t.mute; }) },
        { "solo: Keys on", "solo ('Keys', 1)", trackIs ("Keys", [] (const Track& t) { return t.solo; }) },
        { "solo: Keys off", "solo ('Keys', 0)", trackIs ("Keys", [] (const Track& t) { return ! t.solo; }) },
        { "rename: Bass", "rename ('Bass', 'Bass Guitar')", trackIs ("Bass Guitar", [] (const Track&) { return true; }) },
        { "rename: to UTF-8", "rename ('Bass Guitar', 'B\xc3\xa4sse \xf0\x9f\x8e\xb8')", trackIs ("B\xc3\xa4sse \xf0\x9f\x8e\xb8", [] (const Track&) { return true; }) },
        { "rename: back", "rename ('B\xc3\xa4sse \xf0\x9f\x8e\xb8', 'Bass')", trackIs ("Bass", [] (const Track&) { return true; }) },
    };

    // Whatever happens here, the next tests find Bass under its name.
    struct NameBack
    {
        // Runs even when an ASSERT returns early from the test, renaming the route by its id back
        // to Bass for the later tests.
        ~NameBack() { agent->run ("rename_id (" + juce::String (bass) + ", 'Bass')"); }
        std::int64_t bass;
    } nameBack { find (ids, "Bass")->lomId };

    // Worked example for pan ('Bass', 0.25): OSC reports 1 − 0.25 = 0.75, and the link's pan is 1
    // − 2 × 0.75 = −0.5, which the case expects.
    for (const auto& c : cases)
    {
        // changeAndWait's ASSERTs only return from the helper, so ASSERT_NO_FATAL_FAILURE is
        // needed to stop the test as well.
        ASSERT_NO_FATAL_FAILURE (changeAndWait (c.what, juce::String::fromUTF8 (c.lua), c.seen)) << c.what;

        const auto now = plugin->tracks();
        ASSERT_EQ (now.size(), ids.size()) << c.what;
        for (size_t i = 0; i < now.size(); ++i)
            EXPECT_EQ (now[i].lomId, ids[i].lomId) << c.what << ": ids stay, renames included";
    }

    // A colour changed in Ardour reaches the plug-in once the session is saved.
    ASSERT_NO_FATAL_FAILURE (changeAndWait ("colour after a save", "colour ('Bass', 0x40c040ff) save ()",
                                            trackIs ("Bass", [] (const Track& t) { return t.color == 0x40c040; })));
}

TEST_F (ArdourLinkWithArdour, AddedMovedAndHiddenTracksLeaveEveryOtherIdAlone)
{
    ASSERT_NE (agent, nullptr);
    const auto expected = namesOf (agent->dump().tracks());
    // The previous test's final rename may still be on its way, so the test waits until the
    // plug-in's names match Ardour's before taking `before`.
    ASSERT_TRUE (kelvra::test::pumpUntil ([&] { return namesOf (plugin->tracks()) == expected; }, kWaitMs));
    const auto before = plugin->tracks();
    ASSERT_EQ (before.size(), 4u);

    // A missing name gives -1, which never equals a real id, so othersKept reports it as changed.
    auto idOf = [] (const std::vector<Track>& t, const char* name) { const auto* x = find (t, name); return x != nullptr ? x->lomId : (std::int64_t) -1; };
    auto othersKept = [&] (const std::vector<Track>& t)
    {
        bool kept = true;
        for (const auto& b : before)
        {
            // Each earlier track must still carry its earlier id under its own name; every
            // mismatch is printed before failing.
            if (idOf (t, b.name.toRawUTF8()) != b.lomId)
            {
                std::cout << "  " << b.name << ": id " << b.lomId << " became " << idOf (t, b.name.toRawUTF8()) << std::endl;
                kept = false;
            }
        }
        return kept;
    };

    // Ardour appends the new track at the end.
    ASSERT_NO_FATAL_FAILURE (changeAndWait ("add: a track", "add_audio ('Pad')", [] (const std::vector<Track>& t) { return t.size() == 5; }));
    auto tracks = plugin->tracks();
    EXPECT_EQ (namesOf (tracks), juce::StringArray ({ "Kick", "Bass", "Keys", "Vox", "Pad" }));
    EXPECT_TRUE (othersKept (tracks));
    const auto pad = idOf (tracks, "Pad");
    for (const auto& b : before)
        EXPECT_NE (pad, b.lomId);

    ASSERT_NO_FATAL_FAILURE (changeAndWait ("move: to the top", "order ('Pad', 0)",
                                            [] (const std::vector<Track>& t) { return ! t.empty() && t[0].name == "Pad"; }));
    tracks = plugin->tracks();
    EXPECT_EQ (namesOf (tracks), namesOf (agent->dump().tracks()));
    EXPECT_EQ (idOf (tracks, "Pad"), pad);
    EXPECT_TRUE (othersKept (tracks));
    // After the move, each track's index must follow its new position, while its id stays.
    for (size_t i = 0; i < tracks.size(); ++i)
        EXPECT_EQ (tracks[i].index, (int) i);

    // Ardour 7.3's Lua cannot remove a route; a hidden track leaves the surface's list the same way.
    const auto from = plugin->roomStates.size();
    // After the move, strip 1 is Pad, so hiding it leaves the four original tracks.
    sendOsc ("/strip/hide", { kelvra::osc::Argument::int32 (1), kelvra::osc::Argument::int32 (1) });
    ASSERT_GE (plugin->waitForTracks ([] (const std::vector<Track>& t) { return t.size() == 4; }, from), 0);
    tracks = plugin->tracks();
    EXPECT_EQ (namesOf (tracks), juce::StringArray ({ "Kick", "Bass", "Keys", "Vox" }));
    EXPECT_TRUE (othersKept (tracks));

    sendOsc ("/strip/hide", { kelvra::osc::Argument::int32 (1), kelvra::osc::Argument::int32 (0) });   // no strip 1 to show: no change
}

struct SoloCase
{
    const char* what;
    std::vector<bool> states;     // sent by the plug-in, by index
    std::vector<bool> expected;   // Ardour's solo states afterwards, in order
};

// Needs the four tracks the previous test left after hiding Pad.
TEST_F (ArdourLinkWithArdour, RestoreSoloStatesSetsEveryTracksSoloOnAndOff)
{
    ASSERT_NE (agent, nullptr);
    ASSERT_EQ (plugin->tracks().size(), 4u);

    const std::vector<SoloCase> cases {
        { "solo the second only", { false, true, false, false }, { false, true, false, false } },
        { "solo first and last, unsolo the second", { true, false, false, true }, { true, false, false, true } },
        { "a shorter array leaves the rest", { false }, { false, false, false, true } },
        { "unsolo all", { false, false, false, false }, { false, false, false, false } },
    };

    for (const auto& c : cases)
    {
        juce::Array<juce::var> states;
        for (auto s : c.states)
            states.add (s);

        plugin->client.sendCommand (command ("restore_solo_states", { { "solo_states", states } }));
        // Ardour's own states are checked first; pumping during that check also delivers the
        // link's room_states.
        EXPECT_EQ (ardourSolosWhen (c.expected), c.expected) << c.what << " (Ardour's own solo states)";

        const auto seen = plugin->waitForTracks ([&] (const std::vector<Track>& t)
        {
            if (t.size() != c.expected.size())
                return false;
            for (size_t i = 0; i < t.size(); ++i)
                if (t[i].solo != c.expected[i])
                    return false;
            return true;
        }, plugin->roomStates.empty() ? 0 : plugin->roomStates.size() - 1);
        EXPECT_GE (seen, 0) << c.what << ": the plug-in sees the solo states too";
    }
}

TEST_F (ArdourLinkWithArdour, TransportStartsFromThePluginAndIsReportedBothWays)
{
    ASSERT_NE (agent, nullptr);
    // Stopping first makes the plug-in's transport_play a real change that Ardour has to report.
    ASSERT_TRUE (agent->run ("stop ()"));
    kelvra::test::pumpFor (300);

    auto lastTransport = [] { return plugin->transport.empty() ? juce::String() : tavrin::session::typeOf (plugin->transport.back().message); };

    plugin->client.sendCommand (command ("transport_play"));
    // The plug-in must hear transport_play back before Ardour's rolling flag is checked.
    ASSERT_TRUE (kelvra::test::pumpUntil ([&] { return lastTransport() == "transport_play"; }, kWaitMs));
    EXPECT_TRUE (agent->dump().rolling) << "Ardour's transport rolls";

    for (const auto& [lua, expected] : { std::pair<const char*, const char*> { "stop ()", "transport_stop" },
                                         std::pair<const char*, const char*> { "play ()", "transport_play" },
                                         std::pair<const char*, const char*> { "stop ()", "transport_stop" } })
    {
        // `from` keeps an earlier message of the same type from counting as the answer to this
        // change.
        const auto from = plugin->transport.size();
        ASSERT_TRUE (agent->run (lua));
        const auto acked = nowMs();
        ASSERT_TRUE (kelvra::test::pumpUntil ([&] { return plugin->transport.size() > from && lastTransport() == expected; }, kWaitMs))
            << lua << ": the plug-in hears " << expected;
        latencies()["transport event"].push_back (juce::jmax (0.0, plugin->transport.back().ms - acked));
    }

    EXPECT_FALSE (agent->dump().rolling);
}

TEST_F (ArdourLinkWithArdour, AHostilePluginNextToTheSessionDisturbsNobody)
{
    ASSERT_NE (agent, nullptr);

    // A header alone, whose length field is one more than the largest body allowed.
    juce::MemoryBlock tooLong (tavrin::bridge::kHeaderBytes);
    tavrin::bridge::writeLength (tavrin::bridge::kMaxBodyBytes + 1, static_cast<std::uint8_t*> (tooLong.getData()));

    // Each frame goes over a fresh raw connection, closed when the socket leaves scope.
    // MSG_NOSIGNAL avoids a SIGPIPE if the link has already closed its end.
    for (const auto& bytes : { tavrin::bridge::encodeFrame ("{not json"), tooLong })
    {
        juce::StreamingSocket raw;
        ASSERT_TRUE (raw.connect ("127.0.0.1", link->getPluginPort(), 2000));
        ::send (raw.getRawSocketHandle(), bytes.getData(), bytes.getSize(), MSG_NOSIGNAL);
    }

    // After both frames, the plug-in's own client must still get changes from Ardour as before.
    ASSERT_NO_FATAL_FAILURE (changeAndWait ("mute: after hostile input", "mute ('Kick', 1)",
                                            [] (const std::vector<Track>& t) { const auto* k = find (t, "Kick"); return k != nullptr && k->mute; }));
    // Kick is unmuted again so later tests start with no mute.
    ASSERT_TRUE (agent->run ("mute ('Kick', 0)"));
}

TEST_F (ArdourLinkWithArdour, SetupRefusesWhileArdourRunsAndChangesNothing)
{
    ASSERT_NE (agent, nullptr);
    const auto config = home.getChildFile (".config/ardour7/config");
    // The config is read before the tool runs, so that it can be compared byte for byte
    // afterwards.
    const auto before = config.loadFileAsString();

    // The link's --setup as the user runs it, in this Ardour's HOME.
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    setenv ("XDG_CONFIG_HOME", home.getChildFile (".config").getFullPathName().toRawUTF8(), 1);
    const auto run = kelvra::test::runTool (KELVRA_ARDOUR_LINK_EXE, { "--setup" });

    // The tool must exit with code 1, leave the config unchanged and make no backup file while
    // Ardour runs.
    EXPECT_EQ (run.exitCode, 1);
    EXPECT_NE (run.err.find ("Ardour is running. Quit it first"), std::string::npos) << run.err;
    EXPECT_EQ (config.loadFileAsString(), before);
    EXPECT_TRUE (config.getParentDirectory().findChildFiles (juce::File::findFiles, false, "*.kelvra-backup-*").isEmpty());
}

TEST_F (ArdourLinkWithArdour, ArdourKilledAndRestartedTheLinkWaitsThenCarriesOutTheOwedRestore)
{
    ASSERT_NE (agent, nullptr);
    const auto ids = plugin->tracks();
    ASSERT_EQ (ids.size(), 4u);

    // Kick soloed and saved so: the restarted Ardour comes back with it soloed.
    plugin->client.sendCommand (command ("restore_solo_states", { { "solo_states", soloStates ({ true, false, false, false }) } }));
    ASSERT_EQ (ardourSolosWhen ({ true, false, false, false }), std::vector<bool> ({ true, false, false, false }));
    // Saving puts Kick's solo into the session, so the restarted Ardour loads it soloed.
    ASSERT_TRUE (agent->run ("save ()"));

    // Gone without a word, as after a crash: the plug-in sees an empty session.
    auto from = plugin->roomStates.size();
    // SIGKILL gives Ardour no chance to say bye. The reset that follows finds child at -1, so its
    // quit does nothing.
    agent->kill (SIGKILL);
    agent.reset();
    // The link notices only after kSilenceMs without answers, hence the longer wait.
    ASSERT_GE (plugin->waitForTracks ([] (const std::vector<Track>& t) { return t.empty(); }, from, ArdourLink::kSilenceMs + kWaitMs), 0);
    EXPECT_TRUE (logged ("Ardour stopped answering"));

    // The capture ends meanwhile: its restore is owed.
    plugin->client.sendCommand (command ("restore_solo_states", { { "solo_states", soloStates ({ false, false, false, false }) } }));
    ASSERT_TRUE (kelvra::test::pumpUntil ([] { return logged ("kept and set when it is back"); }, kWaitMs));

    from = plugin->roomStates.size();
    // false loads the saved session instead of creating a new one.
    startArdour (false);
    ASSERT_NE (agent, nullptr) << "Ardour did not start again";
    // The wait includes kRegisterEveryMs, since the link reconnects only on its next registration
    // attempt.
    ASSERT_GE (plugin->waitForTracks ([] (const std::vector<Track>& t) { return t.size() == 4; }, from, kWaitMs + ArdourLink::kRegisterEveryMs), 0);

    // Ardour loaded Kick soloed, so all four states being off shows the owed restore was applied
    // after the restart.
    EXPECT_EQ (ardourSolosWhen ({ false, false, false, false }), std::vector<bool> ({ false, false, false, false }))
        << "the owed restore was carried out in the restarted Ardour";
    EXPECT_TRUE (logged ("set the solo states that were owed"));

    const auto again = plugin->tracks();
    for (size_t i = 0; i < again.size(); ++i)
    {
        EXPECT_EQ (again[i].name, ids[i].name);
        // Ids come from the saved session again, so every track keeps the id it had before the
        // kill.
        EXPECT_EQ (again[i].lomId, ids[i].lomId) << again[i].name << ": the same ids after the restart";
    }
}

// A thousand tracks take Ardour 7.3 more than a core on the test machine, and its surface stops
// answering once a client registers for all of them; the link's side of that is tested with a
// scripted peer in the unit tests. A hundred is what this Ardour carries.
TEST_F (ArdourLinkWithArdour, AHundredTracksAreListedAndSoloedWithoutHarm)
{
    ASSERT_NE (agent, nullptr);
    // Four tracks plus a hundred gives 104.
    ASSERT_NO_FATAL_FAILURE (changeAndWait ("add: 100 tracks at once", "add_audio ('Many', 100)",
                                            [] (const std::vector<Track>& t) { return t.size() == 104; }));

    const auto tracks = plugin->tracks();
    std::set<std::int64_t> ids;
    for (const auto& t : tracks)
        ids.insert (t.lomId);
    EXPECT_EQ (ids.size(), tracks.size()) << "every id once";
    EXPECT_EQ (namesOf (tracks), namesOf (agent->dump().tracks()));

    // Solo every tenth track, then none: Ardour's own states follow.
    juce::Array<juce::var> states;
    std::vector<bool> expected;
    // Indices 0, 10, …, 100 are soloed, which is 11 of the 104 tracks.
    for (int i = 0; i < (int) tracks.size(); ++i)
    {
        states.add (i % 10 == 0);
        expected.push_back (i % 10 == 0);
    }

    plugin->client.sendCommand (command ("restore_solo_states", { { "solo_states", states } }));
    EXPECT_EQ (ardourSolosWhen (expected), expected);

    std::vector<bool> none (tracks.size(), false);
    juce::Array<juce::var> off;
    for (size_t i = 0; i < tracks.size(); ++i)
        off.add (false);
    plugin->client.sendCommand (command ("restore_solo_states", { { "solo_states", off } }));
    EXPECT_EQ (ardourSolosWhen (none), none);
    // connections records every change; its last entry being true means the client is still
    // connected after both large arrays.
    EXPECT_EQ (plugin->connections.back(), true) << "the plug-in stayed connected: no message was too large";
}

} // namespace
