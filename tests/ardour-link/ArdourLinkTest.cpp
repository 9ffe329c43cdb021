// kelvra-ardour-link in-process, the plug-in's side over real loopback sockets with the plug-in's
// own bridge client. No Ardour here: the OSC side points at a port where nothing answers, or at a
// socket of the test's that plays a hostile peer. The link with a real Ardour is tested in
// tests/ardour/room.

#include "ArdourLink.h"
#include "OscMessage.h"
#include "support/BridgeTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <mutex>
#include <sstream>

namespace
{
using kelvra::ardour::ArdourLink;
using kelvra::test::pumpUntil;
using kelvra::test::RecordingClient;

// This is only an upper bound: pumpUntil returns as soon as its condition holds, so passing tests
// do not wait this long.
constexpr int kWaitMs = 8000;

// Builds a command object holding only "type". Callers add payload or solo_states through
// getDynamicObject() before sending it.
juce::var command (const char* type)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("type", type);
    return juce::var (o);
}

/** A UDP port on 127.0.0.1 that nobody reads. */
int unusedUdpPort()
{
    // Binding to port 0 lets the system choose a free port. The probe socket closes when this
    // function returns, which leaves the port with no reader.
    juce::DatagramSocket probe;
    probe.bindToPort (0, "127.0.0.1");
    return probe.getBoundPort();
}

// Starts one link per test with the plug-in port chosen at start (read back through getPluginPort)
// and the OSC side aimed at an unread port. The config path points at a file the test never
// creates.
class LinkWithoutArdour : public ::testing::Test
{
protected:
    void SetUp() override
    {
        options.pluginPort = 0;
        options.ardourPort = unusedUdpPort();
        options.ardourConfig = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("no-ardour-config-here");
        startLink();
    }

    void startLink()
    {
        link = std::make_unique<ArdourLink> (options);
        // onLog is set before start() so that lines logged during start are captured. logLock
        // serialises these appends with logged() and with the test bodies that read logLines.
        link->onLog = [this] (const juce::String& line)
        {
            const std::lock_guard<std::mutex> lock (logLock);
            logLines.add (line);
        };

        juce::String error;
        // When this assertion fails it returns only from startLink. SetUp has nothing after the
        // call, so the test body then sees the failure.
        ASSERT_TRUE (link->start (error)) << error;
    }

    bool logged (const juce::String& text)
    {
        const std::lock_guard<std::mutex> lock (logLock);
        // Joining all lines lets a single search cover every line logged so far.
        return logLines.joinIntoString ("\n").contains (text);
    }

    /** A fresh plug-in connects, asks for the session and gets a well-formed empty one. */
    void expectServesAnEmptySession (const char* when)
    {
        // Each call opens a new connection, so the check also proves the link still accepts
        // clients after whatever happened earlier in the test.
        RecordingClient probe;
        probe.client.connect ("127.0.0.1", link->getPluginPort());
        ASSERT_TRUE (probe.waitUntilConnected (kWaitMs)) << when;
        probe.client.sendCommand (command ("get_session"));
        ASSERT_TRUE (pumpUntil ([&] { return ! probe.deliveriesTo ("onRoomState").empty(); }, kWaitMs)) << when;

        const auto roomState = probe.deliveriesTo ("onRoomState").front().value;
        EXPECT_TRUE (roomState["payload"]["tracks"].isArray()) << when;
        // The track list is empty because nothing on the OSC side ever answered.
        EXPECT_EQ (roomState["payload"]["tracks"].size(), 0) << when;
    }

    ArdourLink::Options options;
    std::unique_ptr<ArdourLink> link;
    std::mutex logLock;
    juce::StringArray logLines;
};

TEST_F (LinkWithoutArdour, ServesAnEmptySessionAndAnswersPing)
{
    // ASSERT_NO_FATAL_FAILURE stops the test when an assertion inside the helper failed.
    ASSERT_NO_FATAL_FAILURE (expectServesAnEmptySession ("at start"));

    RecordingClient probe;
    probe.client.connect ("127.0.0.1", link->getPluginPort());
    ASSERT_TRUE (probe.waitUntilConnected (kWaitMs));
    auto ping = command ("ping");
    // A ping with an empty payload object. The client fills its peer identity from the answer, so
    // a non-empty version shows the answer arrived.
    ping.getDynamicObject()->setProperty ("payload", juce::var (new juce::DynamicObject()));
    probe.client.sendCommand (ping);
    ASSERT_TRUE (pumpUntil ([&] { return probe.client.getPeerIdentity().version.isNotEmpty(); }, kWaitMs));
    EXPECT_EQ (probe.client.getPeerIdentity().version, ArdourLink::getVersion());
    EXPECT_EQ (probe.client.getPeerIdentity().build, "kelvra-ardour-link");
    EXPECT_FALSE (probe.client.getPeerIdentity().stale);
}

TEST_F (LinkWithoutArdour, SaysOnceHowToSwitchArdoursSurfaceOn)
{
    // The wait allows kHintAfterMs on top of the usual margin.
    ASSERT_TRUE (pumpUntil ([&] { return logged ("Preferences > Control Surfaces > Open Sound Control"); },
                            ArdourLink::kHintAfterMs + kWaitMs));
    // Two more registration periods give a repeated hint time to appear before the lines are
    // counted.
    kelvra::test::pumpFor (ArdourLink::kRegisterEveryMs * 2);

    const std::lock_guard<std::mutex> lock (logLock);
    int hints = 0;
    for (const auto& line : logLines)
        hints += line.contains ("does not answer") ? 1 : 0;

    EXPECT_EQ (hints, 1);
    EXPECT_TRUE (logLines[0].contains ("127.0.0.1:" + juce::String (options.ardourPort)));
}

TEST_F (LinkWithoutArdour, CommandsWithoutArdourAreKeptOrDroppedNeverHarmful)
{
    RecordingClient probe;
    probe.client.connect ("127.0.0.1", link->getPluginPort());
    ASSERT_TRUE (probe.waitUntilConnected (kWaitMs));

    auto restore = command ("restore_solo_states");
    restore.getDynamicObject()->setProperty ("solo_states", juce::Array<juce::var> { true, false });
    probe.client.sendCommand (restore);
    probe.client.sendCommand (command ("transport_play"));

    // Both log texts must appear, one for the solo states and one for transport_play, and the link
    // must then still serve an empty session.
    ASSERT_TRUE (pumpUntil ([&] { return logged ("kept and set when it is back") && logged ("was not carried out"); }, kWaitMs));
    ASSERT_NO_FATAL_FAILURE (expectServesAnEmptySession ("after commands"));
}

// connectionSurvives says whether the ping sent after the case's bytes is answered on the same
// connection.
struct HostileCase
{
    const char* name;
    juce::MemoryBlock bytes;
    bool connectionSurvives;
};

TEST_F (LinkWithoutArdour, HostilePluginSideInputNeverHarmsTheLink)
{
    using kelvra::test::frameOf;
    using kelvra::test::headerOnly;

    // Two complete frames in one buffer, an unknown type followed by a ping with id "x", so the
    // reader has to split frames and not assume one frame per read.
    juce::MemoryBlock twoAtOnce = frameOf (R"({"type":"made_up"})");
    twoAtOnce.append (frameOf (R"({"type":"ping","id":"x"})").getData(), frameOf (R"({"type":"ping","id":"x"})").getSize());

    // Broken framing is expected to close the connection: a zero-length header, a header above
    // kMaxBodyBytes, and a body starting with NUL. Broken content inside a well-framed body is
    // expected to leave it open. The million solo states come to about 5,000,000 bytes ("true,"
    // times 1,000,000 less one comma). That is far beyond the limit the second case's name puts at
    // 1 MiB, so it fails like that case does.
    const std::vector<HostileCase> cases {
        { "a header announcing 0 bytes", headerOnly (0), false },
        { "a header announcing more than 1 MiB", headerOnly (tavrin::bridge::kMaxBodyBytes + 1), false },
        { "a body that starts with NUL", [] { juce::MemoryBlock b = headerOnly (1); b.append ("\0", 1); return b; }(), false },
        { "not JSON", frameOf ("{\"type\": get_session"), true },
        { "an array", frameOf ("[\"get_session\"]"), true },
        { "a number as type", frameOf (R"({"type":5})"), true },
        { "nested far too deep", frameOf ("{\"type\":\"get_session\",\"x\":" + juce::String::repeatedString ("[", 100000) + "}"), true },
        { "an unknown type with a 100k-character name", frameOf ("{\"type\":\"" + juce::String::repeatedString ("x", 100000) + "\"}"), true },
        { "solo states of the wrong kind", frameOf (R"({"type":"restore_solo_states","solo_states":{"0":true}})"), true },
        { "a million solo states", frameOf ("{\"type\":\"restore_solo_states\",\"solo_states\":[" + juce::String::repeatedString ("true,", 1000000).dropLastCharacters (1) + "]}"), false },
        { "two messages in one write", twoAtOnce, true },
        { "invalid UTF-8", frameOf (juce::String::fromUTF8 ("{\"type\":\"get_session\",\"n\":\"\xc3\"}")), true },
    };

    for (const auto& c : cases)
    {
        // A new raw connection per case, so that a connection closed by one case cannot affect the
        // next.
        juce::StreamingSocket raw;
        ASSERT_TRUE (raw.connect ("127.0.0.1", link->getPluginPort(), 2000)) << c.name;
        // A link that closes the connection early may take only part of it; a closed connection
        // must not end the test with SIGPIPE.
        auto write = [&raw] (const juce::MemoryBlock& bytes)
        {
            for (size_t sent = 0; sent < bytes.getSize();)
            {
                const auto n = ::send (raw.getRawSocketHandle(), static_cast<const char*> (bytes.getData()) + sent,
                                       bytes.getSize() - sent, MSG_NOSIGNAL);
                // A send that returns zero or fails means the link has closed or reset the
                // connection. The rest of the bytes are dropped, and the read loop below then
                // finds no answer.
                if (n <= 0)
                    return;
                sent += (size_t) n;
            }
        };

        write (c.bytes);

        // Then an honest question on the same connection: answered only if the connection survived.
        write (frameOf (R"({"type":"ping","id":"after"})"));

        bool answered = false;
        // The loop polls in 50 ms steps for at most 3000 ms and collects every chunk, because the
        // answer may arrive split across reads. It searches the raw bytes, header included, for
        // the id "after".
        const auto end = juce::Time::getMillisecondCounter() + 3000;
        juce::MemoryBlock received;

        while (juce::Time::getMillisecondCounter() < end && ! answered)
        {
            if (raw.waitUntilReady (true, 50) != 1)
                continue;

            char buffer[4096];
            const auto n = raw.read (buffer, sizeof (buffer), false);

            // A read of zero or less means the link closed the connection, so answered stays
            // false.
            if (n <= 0)
                break;

            received.append (buffer, (size_t) n);
            const std::string bytes (static_cast<const char*> (received.getData()), received.getSize());
            answered = bytes.find ("\"after\"") != std::string::npos;
        }

        EXPECT_EQ (answered, c.connectionSurvives) << c.name;
        // Whether the connection survived or not, the link itself must still serve a new client.
        ASSERT_NO_FATAL_FAILURE (expectServesAnEmptySession (c.name));
    }
}

TEST_F (LinkWithoutArdour, ListensAndSendsOnLoopbackOnly)
{
    // /proc/net/{tcp,udp} list each socket's local address as hex "address:port"; 0100007F is
    // 127.0.0.1.
    auto localAddressesOn = [] (const char* table, int port)
    {
        std::ifstream in (table);
        std::string line;
        std::getline (in, line);
        std::vector<std::string> addresses;

        while (std::getline (in, line))
        {
            std::istringstream fields (line);
            std::string slot, local;
            fields >> slot >> local;
            const auto colon = local.find (':');

            if (std::stoi (local.substr (colon + 1), nullptr, 16) == port)
                addresses.push_back (local.substr (0, colon));
        }

        return addresses;
    };

    const auto tcp = localAddressesOn ("/proc/net/tcp", link->getPluginPort());
    // Non-empty is asserted first, so the loop below cannot pass on no sockets at all. Every TCP
    // socket on the plug-in port must be on loopback.
    ASSERT_FALSE (tcp.empty());
    for (const auto& a : tcp)
        EXPECT_EQ (a, "0100007F");

    const auto udp = localAddressesOn ("/proc/net/udp", link->getOscPort());
    // Exactly one UDP socket on the OSC port, bound to loopback.
    ASSERT_EQ (udp.size(), 1u);
    EXPECT_EQ (udp[0], "0100007F");
}

TEST_F (LinkWithoutArdour, HostileOscDatagramsAreReadSafelyAndStrangersIgnored)
{
    // A peer on Ardour's port (the link listens to nothing else) that sends everything but a
    // session, and a stranger on another port that sends a perfect one.
    juce::DatagramSocket peer, stranger;
    // The peer takes the port the link sends to, so its datagrams arrive from the address the link
    // treats as Ardour's. The stranger gets any other port.
    ASSERT_TRUE (peer.bindToPort (options.ardourPort, "127.0.0.1"));
    ASSERT_TRUE (stranger.bindToPort (0, "127.0.0.1"));

    auto send = [&] (juce::DatagramSocket& from, const juce::MemoryBlock& bytes)
    {
        from.write ("127.0.0.1", link->getOscPort(), bytes.getData(), (int) bytes.getSize());
    };

    kelvra::osc::Message sessionName;
    sessionName.address = "/session_name";
    sessionName.arguments = { kelvra::osc::Argument::string ("intruder") };
    // The stranger's well-formed session name is sent first. Taking it for Ardour would produce
    // the "Ardour answers" line that is checked below.
    send (stranger, kelvra::osc::encode (sessionName));

    // A fixed seed gives the same 3000 datagrams on every run.
    juce::Random random (11);

    for (int i = 0; i < 3000; ++i)
    {
        // Sizes run from 0 to 599 bytes, so empty datagrams are included.
        juce::MemoryBlock garbage ((size_t) random.nextInt (600));
        random.fillBitsRandomly (garbage.getData(), garbage.getSize());

        // Now and then a plausible start, so the decoder gets past the address.
        if (i % 3 == 0 && garbage.getSize() >= 12)
            garbage.copyFrom ("/reply\0\0,ss", 0, 11);

        send (peer, garbage);
    }

    // Messages of the right addresses with the wrong arguments.
    for (const char* address : { "/reply", "/strip/name", "/strip/solo", "/strip/pan_stereo_position", "/transport_play" })
    {
        kelvra::osc::Message m;
        m.address = address;
        // Each address gets a NaN float and a 60,000-character string, matching no expected shape,
        // so every one of these messages must be ignored.
        m.arguments = { kelvra::osc::Argument::float32 (std::numeric_limits<float>::quiet_NaN()),
                        kelvra::osc::Argument::string (juce::String::repeatedString ("n", 60000)) };
        send (peer, kelvra::osc::encode (m));
    }

    // The pause gives the link time to read and drop every datagram before the log and the session
    // are checked.
    kelvra::test::pumpFor (500);
    EXPECT_FALSE (logged ("Ardour answers")) << "neither garbage nor a stranger is taken for Ardour";
    ASSERT_NO_FATAL_FAILURE (expectServesAnEmptySession ("after hostile datagrams"));
}

TEST (ArdourLinkRoomState, HugeSessionsAreCutToFitOneMessage)
{
    struct Case
    {
        const char* name;
        int tracks;
        int nameChars;
        const char* character;
        bool allFit;
    };

    const std::vector<Case> cases {
        { "1000 tracks with usual names", 1000, 20, "a", true },
        { "1000 tracks with 2000-character names: names cut", 1000, 2000, "a", true },
        { "20000 tracks with 100 non-ASCII characters each: the first that fit", 20000, 100, "\xf0\x9f\x8e\xb8", false },
    };

    for (const auto& c : cases)
    {
        std::vector<tavrin::RoomState::Track> tracks;
        const auto name = juce::String::repeatedString (juce::String::fromUTF8 (c.character), c.nameChars);

        for (int i = 0; i < c.tracks; ++i)
            tracks.push_back ({ (std::int64_t) (1 << 20) + i, i, name + juce::String (i), 0x123456, 0.5f, 0.0f, false, i == 3 });

        int sent = 0;
        // makeRoomState reports through sent how many tracks went into the message. The encoded
        // line must fit kMaxBodyBytes, and at least one track must always be included.
        const auto message = ArdourLink::makeRoomState (tracks, 1, false, sent);
        const auto text = tavrin::bridge::toJsonLine (message);

        EXPECT_LE (text.getNumBytesAsUTF8(), (size_t) tavrin::bridge::kMaxBodyBytes) << c.name;
        // The second case fits all 1000 tracks by cutting long names. In the third, 20000 names of
        // 100 non-ASCII characters cannot all fit, so sent must fall short of 20000.
        EXPECT_EQ (sent == c.tracks, c.allFit) << c.name;
        EXPECT_GT (sent, 0) << c.name;

        const auto parsed = tavrin::session::roomStateFromMessage (kelvra::test::parseJson (text));
        ASSERT_EQ ((int) parsed.tracks.size(), sent) << c.name;
        // Parsing the text back and finding index 3 soloed at position 3 shows the kept tracks are
        // the first ones, in their original order.
        EXPECT_EQ (parsed.tracks[3].index, 3) << c.name << ": the first tracks, in order";
        EXPECT_TRUE (parsed.tracks[3].solo) << c.name;
    }
}

} // namespace

namespace
{
/** A peer on Ardour's port that answers as Ardour's surface does, for what a real Ardour cannot
    be made to send here: a thousand tracks (Ardour 7.3 takes more than a core to run them on the
    test machine), names of tens of thousands of characters, and replies of the wrong shape.
*/
class ScriptedArdour : public juce::Thread
{
public:
    explicit ScriptedArdour (std::vector<juce::String> namesToServe)
        : juce::Thread ("ScriptedArdour"), names (std::move (namesToServe)), solos (names.size(), false)
    {
        socket.bindToPort (0, "127.0.0.1");
        port = socket.getBoundPort();
    }

    ~ScriptedArdour() override
    {
        // Shutting the socket down wakes waitUntilReady, so stopThread returns well within its
        // 3000 ms.
        signalThreadShouldExit();
        socket.shutdown();
        stopThread (3000);
    }

    void run() override
    {
        // 65536 bytes covers the largest UDP datagram, so a read never has to truncate one.
        juce::HeapBlock<char> buffer (65536);

        while (! threadShouldExit())
        {
            if (socket.waitUntilReady (true, 50) != 1)
                continue;

            juce::String host;
            int from = 0;
            const auto n = socket.read (buffer.get(), 65536, false, host, from);
            kelvra::osc::Message m;

            if (n <= 0 || ! kelvra::osc::decode (buffer.get(), (size_t) n, m))
                continue;

            // Replies go to the port of the last datagram received, which is the link's OSC port.
            linkPort = from;

            // A seven-argument /set_surface whose third argument is non-zero is answered with a
            // session name, /strip/list with the whole list, and /strip/solo with a stored and
            // echoed state. Anything else is dropped.
            if (m.address == "/set_surface" && m.size() == 7 && m.arguments[2].integer != 0)
                _send ("/session_name", { kelvra::osc::Argument::string ("scripted") });
            else if (m.address == "/strip/list")
                _sendList();
            else if (m.address == "/strip/solo" && m.size() == 2)
                _setSolo ((int) m.arguments[0].integer, m.arguments[1].integer != 0);
        }
    }

    std::vector<bool> getSolos()
    {
        // The lock is needed because run() writes solos on this thread while the test reads them
        // from its own. A copy is returned so the caller holds no lock.
        const juce::ScopedLock sl (lock);
        return solos;
    }

    int port = 0;

private:
    void _send (const char* address, std::vector<kelvra::osc::Argument> arguments)
    {
        kelvra::osc::Message m;
        m.address = address;
        m.arguments = std::move (arguments);
        const auto bytes = kelvra::osc::encode (m);

        // An empty encoding is not sent.
        if (! bytes.isEmpty())
            socket.write ("127.0.0.1", linkPort, bytes.getData(), (int) bytes.getSize());

        // The link's receive buffer is large, but not endless: a real surface is no faster.
        if (++sent % 200 == 0)
            juce::Thread::sleep (1);
    }

    // Sends one eight-argument "AT" reply per name, with ssid i + 1 and solo taken from the
    // snapshot. Then comes end_route_list with 64-bit arguments, and then one pan per strip. Even
    // indices send v = 1.0, which reads as pan -1, and odd indices send 0.0, which reads as +1;
    // both are checked in the test below.
    void _sendList()
    {
        using A = kelvra::osc::Argument;
        auto int64 = [] (std::int64_t v) { A a; a.type = A::Type::int64; a.tag = 'h'; a.integer = v; return a; };

        // The snapshot is taken once, so the whole list reports one consistent state and the lock
        // is not held during the sends.
        const auto copy = getSolos();

        for (size_t i = 0; i < names.size(); ++i)
            _send ("/reply", { A::string ("AT"), A::string (names[i]), A::int32 (1), A::int32 (2), A::int32 (0),
                               A::int32 (copy[i] ? 1 : 0), A::int32 ((int) i + 1), A::int32 (0) });

        _send ("/reply", { A::string ("end_route_list"), int64 (48000), int64 (480000), A::int32 (0) });

        for (size_t i = 0; i < names.size(); ++i)
            _send ("/strip/pan_stereo_position", { A::int32 ((int) i + 1), A::float32 (i % 2 == 0 ? 1.0f : 0.0f) });
    }

    void _setSolo (int ssid, bool on)
    {
        {
            const juce::ScopedLock sl (lock);

            if (! juce::isPositiveAndNotGreaterThan (ssid, (int) solos.size()))
                return;

            // ssid is 1-based, so ssid n sets solos[n - 1]. The new state is then echoed as
            // /strip/solo so the link sees the change.
            solos[(size_t) ssid - 1] = on;
        }

        _send ("/strip/solo", { kelvra::osc::Argument::int32 (ssid), kelvra::osc::Argument::float32 (on ? 1.0f : 0.0f) });
    }

    juce::DatagramSocket socket;
    int linkPort = 0;
    int sent = 0;
    std::vector<juce::String> names;
    juce::CriticalSection lock;
    std::vector<bool> solos;
};

TEST (LinkWithAScriptedArdour, AThousandTracksWithEndlessNamesReachThePluginInOneMessageAndAreSoloed)
{
    std::vector<juce::String> names;

    // i % 3 chooses the prefix. i % 50 == 7 adds 20000 characters to 20 of the names: 7, 57, 107
    // and so on.
    for (int i = 0; i < 1000; ++i)
    {
        // Every kind of name: plain, accented, astral, and some of 20000 characters.
        auto name = juce::String::fromUTF8 (i % 3 == 0 ? "Track " : i % 3 == 1 ? "Sp\xc3\xbcr " : "\xf0\x9f\x8e\xb8 ") + juce::String (i);

        if (i % 50 == 7)
            name += juce::String::repeatedString (juce::String::fromUTF8 ("\xc3\xa9"), 20000);

        names.push_back (name);
    }

    ScriptedArdour ardour (names);
    // The thread is started before the link, so its first datagrams already have a reader.
    ardour.startThread();

    ArdourLink::Options options;
    options.pluginPort = 0;
    options.ardourPort = ardour.port;
    options.ardourConfig = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("no-ardour-config-here");
    ArdourLink link (options);
    juce::String error;
    ASSERT_TRUE (link.start (error)) << error;

    RecordingClient plugin;
    plugin.client.connect ("127.0.0.1", link.getPluginPort());
    ASSERT_TRUE (plugin.waitUntilConnected (kWaitMs));

    // Returns the tracks of the newest room state, or none before the first one arrives.
    auto latestTracks = [&plugin]
    {
        const auto states = plugin.deliveriesTo ("onRoomState");
        return states.empty() ? std::vector<tavrin::RoomState::Track>()
                              : tavrin::session::roomStateFromMessage (states.back().value).tracks;
    };

    // The wait is four times kWaitMs, since a thousand strips, their pans and the room state have
    // to cross both sockets.
    ASSERT_TRUE (pumpUntil ([&] { return latestTracks().size() == 1000; }, 4 * kWaitMs));

    const auto tracks = latestTracks();
    std::set<std::int64_t> ids;

    for (size_t i = 0; i < tracks.size(); ++i)
    {
        ids.insert (tracks[i].lomId);
        EXPECT_EQ (tracks[i].index, (int) i);
        // Only the received name's first 8 characters are compared, because long names may be cut
        // to fit one message.
        EXPECT_TRUE (names[i].startsWith (tracks[i].name.substring (0, 8))) << i;
        EXPECT_FLOAT_EQ (tracks[i].pan, i % 2 == 0 ? -1.0f : 1.0f) << i;
    }

    // 1000 distinct lomIds, one per track.
    EXPECT_EQ (ids.size(), 1000u);

    // Solo every tenth track, by index, then none.
    for (const auto every : { 10, 0 })
    {
        juce::Array<juce::var> states;
        std::vector<bool> expected;

        for (int i = 0; i < 1000; ++i)
        {
            states.add (every != 0 && i % every == 0);
            expected.push_back (every != 0 && i % every == 0);
        }

        auto restore = command ("restore_solo_states");
        restore.getDynamicObject()->setProperty ("solo_states", states);
        plugin.client.sendCommand (restore);
        EXPECT_TRUE (pumpUntil ([&] { return ardour.getSolos() == expected; }, kWaitMs)) << "every " << every;
        EXPECT_TRUE (pumpUntil ([&]
        {
            const auto t = latestTracks();
            if (t.size() != expected.size())
                return false;
            for (size_t i = 0; i < t.size(); ++i)
                if (t[i].solo != expected[i])
                    return false;
            return true;
        }, kWaitMs)) << "every " << every << ": the plug-in sees them";
    }

    // A single change to connected shows the plug-in never dropped the connection over a message
    // it could not accept.
    EXPECT_EQ (plugin.connectionChanges, std::vector<bool> ({ true })) << "never a message the plug-in refuses";
}
} // namespace
