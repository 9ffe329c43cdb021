// The stand-in for the DAW-side script, driven by the real bridge client over loopback.

#include "support/BridgeTestSupport.h"
#include "support/ToolProcess.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>

#include <fstream>
#include <mutex>
#include <sstream>

namespace
{
using kelvra::SessionSim;
using kelvra::test::pumpFor;
using kelvra::test::pumpUntil;
using kelvra::test::RecordingClient;

// Bound for each wait in these tests on a connection, a reply or a received command, so a stuck
// step fails after five seconds instead of hanging the run.
constexpr int kWaitMs = 5000;

// Builds a command object with "type" set first and then each given property in the order listed;
// the returned var holds the DynamicObject, so nothing has to free it.
juce::var command (const char* type, std::initializer_list<std::pair<const char*, juce::var>> properties = {})
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("type", type);
    for (const auto& [key, value] : properties)
        o->setProperty (key, value);
    return juce::var (o);
}

// Reads "payload" then "tracks" of a room_state message and returns each track's "solo" in the
// order the tracks are listed, not ordered by their "index"; it expects "tracks" to be an array.
std::vector<bool> soloesOf (const juce::var& roomState)
{
    std::vector<bool> solos;
    for (const auto& track : *roomState["payload"]["tracks"].getArray())
        solos.push_back ((bool) track["solo"]);
    return solos;
}

class SessionSimLoopback : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The logger is a process-wide singleton, so it is cleared to leave each test only its own
        // entries.
        tavrin::PluginLogger::instance().clear();

        // Records one snapshot per notified change: the solo states by index and whether the
        // transport plays.
        sim.onStateChanged = [this] (const std::vector<bool>& solos, bool playing)
        {
            const std::lock_guard<std::mutex> lock (observedLock);
            observed.push_back ({ solos, playing });
        };
        sim.onCommandLogged = [this] (const juce::String& line)
        {
            const std::lock_guard<std::mutex> lock (observedLock);
            loggedLines.push_back (line);
        };
    }

    void startAndConnect()
    {
        ASSERT_TRUE (sim.start (0));
        probe.client.connect ("127.0.0.1", sim.getPort());
        ASSERT_TRUE (probe.waitUntilConnected (kWaitMs));
        ASSERT_TRUE (sim.waitForConnections (1, kWaitMs));
    }

    // Members are destroyed in reverse order, so probe and then sim go before the vectors and this
    // mutex that the sim's callbacks use.
    std::mutex observedLock;
    std::vector<std::pair<std::vector<bool>, bool>> observed;
    std::vector<juce::String> loggedLines;
    SessionSim sim;
    RecordingClient probe;
};

TEST_F (SessionSimLoopback, GetSessionIsAnsweredWithTheSessionAsRoomState)
{
    ASSERT_NO_FATAL_FAILURE (startAndConnect());

    const auto id = probe.client.sendCommand (command ("get_session"));
    ASSERT_TRUE (pumpUntil ([&] { return ! probe.deliveriesTo ("onRoomState").empty(); }, kWaitMs));

    const auto roomState = probe.deliveriesTo ("onRoomState").front().value;
    const auto& tracks = *roomState["payload"]["tracks"].getArray();
    const auto expected = SessionSim::defaultSession();
    ASSERT_EQ ((size_t) tracks.size(), expected.size());

    for (size_t i = 0; i < expected.size(); ++i)
    {
        const auto& track = tracks.getReference ((int) i);
        EXPECT_EQ ((juce::int64) track["lom_id"], expected[i].lomId);
        EXPECT_EQ ((int) track["index"], expected[i].index);
        EXPECT_EQ (track["name"].toString(), expected[i].name);
        EXPECT_EQ ((int) track["color"], expected[i].color);
        EXPECT_NEAR ((double) track["pan"], expected[i].pan, 1.0e-6);
        EXPECT_NEAR ((double) track["output_meter_level"], expected[i].outputMeterLevel, 1.0e-6);
        EXPECT_FALSE ((bool) track["mute"]);
        EXPECT_FALSE ((bool) track["solo"]);
    }

    // The ack may arrive after the room_state, so it gets its own wait.
    ASSERT_TRUE (pumpUntil ([&] { return ! probe.deliveriesTo ("onAck").empty(); }, kWaitMs));
    EXPECT_EQ (probe.deliveriesTo ("onAck").front().ackId, id) << "commands with an id are acknowledged";

    const auto received = sim.getCommands ("get_session");
    ASSERT_EQ (received.size(), 1u);
    EXPECT_EQ (received[0].id, id);
    EXPECT_EQ (received[0].connectionId, 1);
}

struct SoloCase
{
    const char* name;
    juce::Array<juce::var> states;
    std::vector<bool> expectedByIndex;   // solo states by "index" afterwards
    // Whether this case must produce a room_state; true only when some solo state actually
    // changes.
    bool sendsRoomState;
};

TEST_F (SessionSimLoopback, RestoreSoloStatesSetsEachTrackByItsIndex)
{
    // Tracks at indexes 0, 1 and 3, soloed false, true, false; listed out of index order.
    sim.setTracks ({ { 11, 3, "C", 0, 0.0f, 0.0f, false, false },
                     { 12, 0, "A", 0, 0.0f, 0.0f, false, false },
                     { 13, 1, "B", 0, 0.0f, 0.0f, false, true } });
    // Connecting after setTracks means get_session and each later change serve this three-track
    // session.
    ASSERT_NO_FATAL_FAILURE (startAndConnect());

    {
        const std::lock_guard<std::mutex> lock (observedLock);
        // Drops whatever was recorded while the session was set up, so the counts below see only
        // the commands sent here.
        observed.clear();
    }

    // The cases run in sequence on one session, each starting from the states the one before left.
    // The entry for index 2 has no track and stays false. E.g. case 1 leaves index 3 soloed; case
    // 2 sends only { true }, which sets index 0 and keeps index 3, giving { true, false, false,
    // true }; case 3 repeats that and changes nothing.
    const std::vector<SoloCase> cases {
        { "solo only index 3", { false, false, false, true }, { false, false, false, true }, true },
        { "an array shorter than the set leaves the rest", { true }, { true, false, false, true }, true },
        { "the same states again change nothing", { true }, { true, false, false, true }, false },
        { "restore the saved states", { false, true, false, false }, { false, true, false, false }, true },
    };

    for (const auto& c : cases)
    {
        // Cleared per case so the room_state count below holds only this case's answer.
        probe.deliveries.clear();
        size_t observedBefore = 0;

        {
            const std::lock_guard<std::mutex> lock (observedLock);
            observedBefore = observed.size();
        }

        probe.client.sendCommand (command ("restore_solo_states", { { "solo_states", c.states } }));
        ASSERT_TRUE (sim.waitForCommands ("restore_solo_states", (int) (&c - cases.data()) + 1, kWaitMs)) << c.name;
        // An absent room_state cannot be waited for, so this gives one time to arrive before the
        // no-change case checks that none did.
        pumpFor (150);

        EXPECT_EQ (sim.getSoloStates(), c.expectedByIndex) << c.name;

        const auto roomStates = probe.deliveriesTo ("onRoomState");

        if (! c.sendsRoomState)
        {
            EXPECT_TRUE (roomStates.empty()) << c.name;
            const std::lock_guard<std::mutex> lock (observedLock);
            EXPECT_EQ (observed.size(), observedBefore) << c.name << ": no change, no notification";
            continue;
        }

        ASSERT_EQ (roomStates.size(), 1u) << c.name << ": sent when the state changed";
        // The session lists C (index 3), A (index 0), B (index 1), and the room_state keeps that
        // list order; e.g. states by index { true, false, false, true } become { true, true, false
        // }.
        const std::vector<bool> inListOrder { c.expectedByIndex[3], c.expectedByIndex[0], c.expectedByIndex[1] };
        EXPECT_EQ (soloesOf (roomStates[0].value), inListOrder) << c.name;

        const std::lock_guard<std::mutex> lock (observedLock);
        ASSERT_EQ (observed.size(), observedBefore + 1) << c.name;
        // The callback reports the states ordered by index, unlike the room_state.
        EXPECT_EQ (observed.back().first, c.expectedByIndex) << c.name;
    }
}

TEST_F (SessionSimLoopback, TransportPlayIsCarriedOutAndAnnouncedAndCanBeStopped)
{
    ASSERT_NO_FATAL_FAILURE (startAndConnect());
    EXPECT_FALSE (sim.isTransportPlaying());

    probe.client.sendCommand (command ("transport_play"));
    ASSERT_TRUE (pumpUntil ([&] { return ! probe.deliveriesTo ("onTransportPlay").empty(); }, kWaitMs));
    EXPECT_TRUE (sim.isTransportPlaying());

    sim.setTransportPlaying (false);
    ASSERT_TRUE (pumpUntil ([&] { return ! probe.deliveriesTo ("onTransportStop").empty(); }, kWaitMs));
    EXPECT_FALSE (sim.isTransportPlaying());

    const std::lock_guard<std::mutex> lock (observedLock);
    // One snapshot from the transport_play command and one from the local stop, in that order.
    ASSERT_EQ (observed.size(), 2u);
    EXPECT_TRUE (observed[0].second);
    EXPECT_FALSE (observed[1].second);
}

TEST_F (SessionSimLoopback, PingIsAnsweredWithThePongIdentity)
{
    sim.setIdentity ("3.0.1", "sim-b9", true);
    ASSERT_NO_FATAL_FAILURE (startAndConnect());

    // A ping carries an empty payload object; the answer is a pong with the identity set above.
    probe.client.sendCommand (command ("ping", { { "payload", juce::var (new juce::DynamicObject()) } }));
    // The peer identity's version stays empty until a pong has been handled, so it marks the
    // reply's arrival.
    ASSERT_TRUE (pumpUntil ([&] { return probe.client.getPeerIdentity().version.isNotEmpty(); }, kWaitMs));

    const auto identity = probe.client.getPeerIdentity();
    EXPECT_EQ (identity.version, "3.0.1");
    EXPECT_EQ (identity.build, "sim-b9");
    EXPECT_TRUE (identity.stale);
}

TEST_F (SessionSimLoopback, EveryReceivedCommandIsLoggedAsOneJsonLine)
{
    ASSERT_NO_FATAL_FAILURE (startAndConnect());

    const std::vector<juce::String> types { "get_session", "transport_play", "made_up", "restore_solo_states" };
    std::vector<juce::String> ids;

    for (const auto& type : types)
        ids.push_back (probe.client.sendCommand (command (type.toRawUTF8(), { { "note", "line\nbreak" } })));

    // An empty type waits for commands of any type.
    ASSERT_TRUE (sim.waitForCommands ({}, (int) types.size(), kWaitMs));
    // A short margin so the log callbacks for all four have run before the lines are counted.
    juce::Thread::sleep (50);

    const std::lock_guard<std::mutex> lock (observedLock);
    ASSERT_EQ (loggedLines.size(), types.size());

    for (size_t i = 0; i < types.size(); ++i)
    {
        // containsAnyOf checks each character, so neither a carriage return nor a line feed may
        // appear.
        EXPECT_FALSE (loggedLines[i].containsAnyOf ("\r\n")) << loggedLines[i];
        const auto parsed = kelvra::test::parseJson (loggedLines[i]);
        EXPECT_EQ (parsed["type"].toString(), types[i]);
        EXPECT_EQ (parsed["id"].toString(), ids[i]);
        // The newline comes back after parsing, so the logger escaped it rather than dropping it.
        EXPECT_EQ (parsed["note"].toString(), "line\nbreak");
    }
}

TEST_F (SessionSimLoopback, ListensOnLoopbackOnly)
{
    // Only the listening socket matters here, so no client connects.
    ASSERT_TRUE (sim.start (0));

    // /proc/net/tcp lists each socket's local address as hex "address:port"; 0100007F is 127.0.0.1
    // and listening sockets are in state 0A.
    std::ifstream table ("/proc/net/tcp");
    ASSERT_TRUE (table.good());

    std::string line;
    // The first row of the table holds column titles, not a socket.
    std::getline (table, line);
    int listeners = 0;

    while (std::getline (table, line))
    {
        std::istringstream fields (line);
        std::string slot, local, remote, state;
        // The first four columns are the slot number, the local address, the remote address and
        // the state.
        fields >> slot >> local >> remote >> state;

        const auto colon = local.find (':');
        // The port after the colon is hex, so it is parsed base 16 before comparing; rows for
        // other ports or not in state 0A are skipped.
        if (state != "0A" || std::stoi (local.substr (colon + 1), nullptr, 16) != sim.getPort())
            continue;

        ++listeners;
        EXPECT_EQ (local.substr (0, colon), "0100007F");
    }

    // Exactly one listener on the port, and every one found was bound to 127.0.0.1.
    EXPECT_EQ (listeners, 1);
}

TEST_F (SessionSimLoopback, RestartServesTheSameSessionOnTheSamePort)
{
    ASSERT_NO_FATAL_FAILURE (startAndConnect());
    const auto port = sim.getPort();

    sim.stop();
    EXPECT_FALSE (sim.isRunning());
    EXPECT_EQ (sim.getPort(), 0);

    ASSERT_TRUE (sim.start (port));
    EXPECT_EQ (sim.getPort(), port);
    // Three changes mean connected, lost, reconnected; the longer bound covers the client's
    // back-off between failed attempts.
    ASSERT_TRUE (pumpUntil ([&] { return probe.connectionChanges.size() >= 3; }, 10000));

    probe.client.sendCommand (command ("get_session"));
    ASSERT_TRUE (pumpUntil ([&] { return ! probe.deliveriesTo ("onRoomState").empty(); }, kWaitMs));
    // Eight tracks, the size the default session is served at, still there after the restart.
    EXPECT_EQ (probe.deliveriesTo ("onRoomState").front().value["payload"]["tracks"].size(), 8);
}

//==============================================================================
struct SessionFileCase
{
    const char* name;
    juce::String json;
    bool accepted;
    // Expected lom_id and index of each track parsed, in order.
    std::vector<std::pair<juce::int64, int>> lomIdAndIndex;
};

/** {"tracks": [...]} with this many named tracks, in the keys of "room_state". */
juce::String sessionJson (int count)
{
    juce::MemoryOutputStream json;
    json << "{\"tracks\":[";

    // E.g. count 2 writes {"tracks":[{"lom_id":100000,"index":0,"name":"Track
    // 0"},{"lom_id":100001,"index":1,"name":"Track 1"}]}.
    for (int i = 0; i < count; ++i)
        json << (i > 0 ? "," : "") << "{\"lom_id\":" << (100000 + i) << ",\"index\":" << i << ",\"name\":\"Track " << i << "\"}";

    json << "]}";
    return json.toUTF8();
}

TEST (SessionSimSession, SessionJsonIsReadLikeARoomStateWithDefaults)
{
    // A bare array is read as the track list; the 7 is not an object and yields no track but still
    // takes position 1, so "A" gets lom_id 1000 and index 0 and "C" gets 1002 and 2. A room_state
    // message is read from its payload. 9000 tracks is more than one message may carry.
    const std::vector<SessionFileCase> cases {
        { "object with tracks", R"({"tracks":[{"lom_id":5,"index":2,"name":"X"},{"lom_id":6,"index":0}]})", true, { { 5, 2 }, { 6, 0 } } },
        { "a room_state message", R"({"type":"room_state","payload":{"tracks":[{"lom_id":9,"index":1}]}})", true, { { 9, 1 } } },
        { "a bare array, defaults from the position", R"([{"name":"A"},7,{"name":"C"}])", true, { { 1000, 0 }, { 1002, 2 } } },
        { "no tracks", R"({"tracks":"none"})", false, {} },
        { "not JSON", "{tracks:", false, {} },
        { "too deep", "[{\"x\":" + juce::String::repeatedString ("[", 300), false, {} },
        { "too large for one message", sessionJson (9000), false, {} },
    };

    for (const auto& c : cases)
    {
        std::vector<SessionSim::Track> tracks;
        juce::String error;
        // The error is printed with the case name when the result differs.
        ASSERT_EQ (SessionSim::parseSession (c.json, tracks, error), c.accepted) << c.name << ": " << error;

        if (! c.accepted)
        {
            // Every refusal must come with a reason.
            EXPECT_TRUE (error.isNotEmpty()) << c.name;
            continue;
        }

        ASSERT_EQ (tracks.size(), c.lomIdAndIndex.size()) << c.name;
        for (size_t i = 0; i < tracks.size(); ++i)
        {
            EXPECT_EQ (tracks[i].lomId, c.lomIdAndIndex[i].first) << c.name;
            EXPECT_EQ (tracks[i].index, c.lomIdAndIndex[i].second) << c.name;
        }
    }
}

TEST (SessionSimSession, ASessionTooLargeForOneMessageIsRefusedWithTheReason)
{
    std::vector<SessionSim::Track> tracks;
    juce::String error;

    // About 8000 of these fit: the largest is served whole, one more track than fits is refused.
    ASSERT_TRUE (SessionSim::parseSession (sessionJson (7000), tracks, error)) << error;
    // roomStateBytes gives the size of the room_state that would carry these tracks; 7000 must fit
    // under the body limit.
    EXPECT_LE (SessionSim::roomStateBytes (tracks), (size_t) tavrin::bridge::kMaxBodyBytes);

    // The refusal must leave tracks holding the 7000 parsed before.
    EXPECT_FALSE (SessionSim::parseSession (sessionJson (9000), tracks, error));
    EXPECT_TRUE (error.startsWith ("too large")) << error;
    // The reason names the limit, 1048576 bytes.
    EXPECT_TRUE (error.contains ("1048576")) << error;
    EXPECT_EQ (tracks.size(), 7000u) << "the tracks given are left as they were";

    SessionSim sim;
    std::vector<SessionSim::Track> huge;
    // Built directly, not through parseSession, so setTracks's own size check is what refuses it.
    for (int i = 0; i < 9000; ++i)
        huge.push_back ({ 100000 + i, i, "Track " + juce::String (i), 0, 0.0f, 0.0f, false, false });

    EXPECT_GT (SessionSim::roomStateBytes (huge), (size_t) tavrin::bridge::kMaxBodyBytes);
    EXPECT_FALSE (sim.setTracks (huge));
    // A refused setTracks keeps serving what it served before, here the default session.
    EXPECT_EQ (sim.getTracks().size(), SessionSim::defaultSession().size()) << "the session served is unchanged";
    EXPECT_TRUE (sim.setTracks (tracks));
    EXPECT_EQ (sim.getTracks().size(), 7000u);
}

TEST_F (SessionSimLoopback, OnlyTheNewestCommandsAreKeptInMemoryAndEveryOneIsLogged)
{
    ASSERT_NO_FATAL_FAILURE (startAndConnect());
    // Without acks the ping below draws only its pong.
    sim.setSendsAcks (false);

    // RawClient writes frames straight onto its own connection, bypassing the bridge client and
    // its queue, so far more commands than kMaxKeptCommands can be sent.
    kelvra::test::RawClient client (sim.getPort());
    const auto total = (int) SessionSim::kMaxKeptCommands + 100;

    for (int i = 0; i < total; ++i)
        ASSERT_TRUE (client.sendFrame (R"({"type":"numbered","n":)" + juce::String (i) + "}"));

    // The pong is taken as the sign that every numbered frame sent before the ping was read.
    ASSERT_TRUE (client.sendFrame (R"({"type":"ping","id":"end"})"));
    ASSERT_TRUE (client.receiveType ("pong", 10000).isNotEmpty());

    EXPECT_EQ (sim.getCommands().size(), SessionSim::kMaxKeptCommands);

    // The newest ones, in order and without a gap.
    const auto kept = sim.getCommands ("numbered");
    // The cap also holds the ping and any other command received, so a few kept slots may not be
    // numbered ones.
    ASSERT_GT (kept.size(), SessionSim::kMaxKeptCommands - 10);
    for (size_t i = 0; i < kept.size(); ++i)
        ASSERT_EQ ((int) kept[i].message["n"], total - (int) kept.size() + (int) i);

    const std::lock_guard<std::mutex> lock (observedLock);
    // Every numbered frame and the ping are logged, even those no longer kept; other commands from
    // the probe may add more.
    EXPECT_GE (loggedLines.size(), (size_t) total + 1) << "every command is logged";
}

//==============================================================================
#ifdef KELVRA_SESSION_SIM_EXE
struct StopSignalCase
{
    const char* name;
    int signal;
};

TEST (SessionSimExecutable, ServesLogsCommandsAndEndsCleanlyOnSignal)
{
    for (const StopSignalCase& c : { StopSignalCase { "SIGTERM", SIGTERM }, StopSignalCase { "SIGINT", SIGINT } })
    {
        tavrin::PluginLogger::instance().clear();
        // A loopback port with nothing listening on it at the time of the call, for the child to
        // bind.
        const auto port = kelvra::test::unusedLoopbackPort();
        const auto logFile = juce::File::createTempFile (".jsonl");
        const auto portText = std::to_string (port);
        const auto logPath = logFile.getFullPathName().toStdString();

        const auto child = ::fork();
        ASSERT_GE (child, 0);

        if (child == 0)
        {
            // The executable's error output goes to /dev/null so it stays out of the test output;
            // _exit (127) runs only if execv fails.
            const auto devNull = ::open ("/dev/null", O_WRONLY);
            ::dup2 (devNull, 2);
            const char* argv[] = { KELVRA_SESSION_SIM_EXE, "--port", portText.c_str(), "--log", logPath.c_str(), nullptr };
            ::execv (KELVRA_SESSION_SIM_EXE, const_cast<char* const*> (argv));
            ::_exit (127);
        }

        {
            // Scoped so the client is destroyed, and its connection closed, before the signal is
            // sent.
            RecordingClient probe;
            // The child may not be listening yet; the client keeps retrying, and ten seconds
            // allows for that.
            probe.client.connect ("127.0.0.1", port);
            ASSERT_TRUE (probe.waitUntilConnected (10000)) << c.name;

            probe.client.sendCommand (command ("get_session"));
            probe.client.sendCommand (command ("restore_solo_states", { { "solo_states", juce::Array<juce::var> { true } } }));
            // Both answers are "room_state"; the client hands over the newest of those waiting.
            ASSERT_TRUE (pumpUntil ([&]
            {
                const auto sessions = probe.deliveriesTo ("onRoomState");
                // Waits until the newest room_state has its first track soloed, i.e. the answer to
                // restore_solo_states has arrived.
                return ! sessions.empty() && soloesOf (sessions.back().value).front();
            }, kWaitMs)) << c.name;
        }

        ::kill (child, c.signal);

        int status = 0;
        bool reaped = false;
        const auto end = juce::Time::getMillisecondCounter() + 3000;

        // waitpid with WNOHANG returns the pid only once the child has ended; polled every 10 ms
        // up to the deadline.
        while (! (reaped = ::waitpid (child, &status, WNOHANG) == child) && juce::Time::getMillisecondCounter() < end)
            juce::Thread::sleep (10);

        // A child still running is killed and reaped so it outlives neither this case nor the test
        // binary.
        if (! reaped)
        {
            ::kill (child, SIGKILL);
            ::waitpid (child, &status, 0);
            FAIL() << c.name << ": still running 3 s after the signal";
        }

        // WIFEXITED is true only when the process exited by itself, i.e. it handled the signal and
        // returned.
        EXPECT_TRUE (WIFEXITED (status)) << c.name << ": ended by a signal, not by itself";
        EXPECT_EQ (WEXITSTATUS (status), 0) << c.name;

        juce::StringArray lines;
        // Pings are dropped before counting because the client's heartbeat may or may not have
        // been logged, depending on timing.
        for (const auto& line : juce::StringArray::fromLines (logFile.loadFileAsString()))
            if (line.isNotEmpty() && kelvra::test::parseJson (line)["type"].toString() != "ping")
                lines.add (line);

        logFile.deleteFile();

        // Exactly the two commands sent, in the order sent.
        ASSERT_EQ (lines.size(), 2) << c.name;
        EXPECT_EQ (kelvra::test::parseJson (lines[0])["type"].toString(), "get_session") << c.name;
        EXPECT_EQ (kelvra::test::parseJson (lines[1])["type"].toString(), "restore_solo_states") << c.name;
    }
}

TEST (SessionSimExecutable, RefusesASessionTooLargeForOneMessageAtLoad)
{
    const auto sessionFile = juce::File::createTempFile (".json");
    // 20000 tracks, far more than one message can carry.
    ASSERT_TRUE (sessionFile.replaceWithText (sessionJson (20000)));

    // runTool runs the executable to its end and gives its exit code and its error output.
    const auto run = kelvra::test::runTool (KELVRA_SESSION_SIM_EXE, { "--port", "0", "--session", sessionFile.getFullPathName().toStdString() });
    sessionFile.deleteFile();

    EXPECT_EQ (run.exitCode, 1);
    EXPECT_NE (run.err.find ("too large"), std::string::npos) << run.err;
    // The reason names how many tracks the file held.
    EXPECT_NE (run.err.find ("20000 tracks"), std::string::npos) << run.err;
    // The refusal must come before it starts listening.
    EXPECT_EQ (run.err.find ("listening"), std::string::npos) << "it must not serve it: " << run.err;
}
#endif

} // namespace
