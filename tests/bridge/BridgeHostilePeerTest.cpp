// The plug-in's bridge client against peers that break the protocol or flood it, over real
// loopback sockets: every hostile peer costs bounded time, CPU and memory.

#include "support/BridgeTestSupport.h"
#include "support/MemoryLimit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace
{
using kelvra::SessionSim;
using kelvra::test::pumpFor;
using kelvra::test::pumpUntil;

double nowMs()
{
    return juce::Time::getMillisecondCounterHiRes();
}

void writeAll (int fd, const std::string& bytes)
{
    ::send (fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

std::string header (juce::uint32 length)
{
    std::string bytes (4, '\0');
    tavrin::bridge::writeLength (length, reinterpret_cast<std::uint8_t*> (bytes.data()));
    return bytes;
}

std::string frame (const std::string& body)
{
    return header ((juce::uint32) body.size()) + body;
}

/** A peer on a loopback port that answers every connection the same way, and notes when each
    one came.
*/
class HostilePeer
{
public:
    /** What the peer does with a connection; it returns whether to keep it open. */
    using Answer = std::function<bool (int fd)>;

    explicit HostilePeer (Answer answerToUse)
        : answer (std::move (answerToUse)), listener (64)
    {
        thread = std::thread ([this]
        {
            while (! stop.load())
            {
                const auto fd = listener.acceptOne (20);

                if (fd < 0)
                    continue;

                {
                    const std::lock_guard<std::mutex> lock (timesLock);
                    acceptedAt.push_back (nowMs());
                }

                if (answer (fd))
                    kept.push_back (fd);
                else
                    ::close (fd);
            }

            for (auto fd : kept)
                ::close (fd);
        });
    }

    ~HostilePeer()
    {
        stop = true;
        thread.join();
    }

    int port() const { return listener.port; }

    std::vector<double> times() const
    {
        const std::lock_guard<std::mutex> lock (timesLock);
        return acceptedAt;
    }

private:
    Answer answer;
    kelvra::test::RawListener listener;
    std::atomic<bool> stop { false };
    mutable std::mutex timesLock;
    std::vector<double> acceptedAt;
    std::vector<int> kept;
    std::thread thread;
};

/** A bridge client wired as the editor wires it: each connection queues "get_session". */
struct EditorLikeClient
{
    EditorLikeClient()
    {
        client.onConnectionChanged = [this, flag = alive] (bool isConnected)
        {
            if (*flag && isConnected)
                client.sendCommand (tavrin::session::makeGetSession());
        };
        client.onRoomState = [flag = alive] (const juce::var&) {};
    }

    ~EditorLikeClient()
    {
        *alive = false;
        client.disconnect();
    }

    std::shared_ptr<bool> alive = std::make_shared<bool> (true);
    tavrin::TcpBridgeClient client;
};

//==============================================================================
struct BackOffCase
{
    const char* name;
    HostilePeer::Answer answer;
    bool backsOff;   // false: the peer proves itself on every connection, so no wait grows
};

TEST (BridgeHostilePeers, ConnectionsEndingInAProtocolErrorOrBeforeAnyMessageBackOff)
{
    // Every peer at once, each with its own client, for four seconds: a client that backs off
    // connects at about 0, 0.5, 1.5 and 3.5 s, four times; one that does not, thousands of times.
    constexpr int kRunMs = 4000;
    const int expectedGaps[] = { 500, 1000, 2000 };
    constexpr int kEarlyMs = 60;   // timers may fire a little early; never a whole back-off step

    const std::vector<BackOffCase> cases {
        { "a zero-length header", [] (int fd) { writeAll (fd, header (0)); return false; }, true },
        { "a zero-length header, left open", [] (int fd) { writeAll (fd, header (0)); return true; }, true },
        { "a header of 1 MiB + 1", [] (int fd) { writeAll (fd, header (1048577)); return true; }, true },
        { "a body whose first byte is 0", [] (int fd) { writeAll (fd, frame (std::string ("\0{}", 3))); return false; }, true },
        { "text that is no frame at all", [] (int fd) { writeAll (fd, "HTTP/1.1 400 Bad Request\r\n\r\n"); return false; }, true },
        { "accepts and closes at once", [] (int) { return false; }, true },
        { "a valid message, then a zero-length header",
          [] (int fd) { writeAll (fd, frame (R"({"type":"pong"})") + header (0)); return true; }, false },
    };

    std::vector<std::unique_ptr<HostilePeer>> peers;
    std::vector<std::unique_ptr<EditorLikeClient>> clients;

    for (const auto& c : cases)
    {
        peers.push_back (std::make_unique<HostilePeer> (c.answer));
        clients.push_back (std::make_unique<EditorLikeClient>());
        clients.back()->client.connect ("127.0.0.1", peers.back()->port());
    }

    pumpFor (kRunMs);

    for (size_t i = 0; i < cases.size(); ++i)
    {
        const auto& c = cases[i];
        const auto start = nowMs();
        clients[i]->client.disconnect();
        EXPECT_LT (nowMs() - start, 3500.0) << c.name << ": disconnect";

        const auto times = peers[i]->times();
        RecordProperty (juce::String (c.name).replaceCharacters (" ,", "__").toStdString(), (int) times.size());

        if (! c.backsOff)
        {
            // Half a second apart every time: bounded, and quick to come back.
            EXPECT_GE (times.size(), 5u) << c.name;
            EXPECT_LE (times.size(), 10u) << c.name;
            continue;
        }

        ASSERT_GE (times.size(), 3u) << c.name << ": it must keep retrying";
        EXPECT_LE (times.size(), 5u) << c.name << ": " << times.size() << " connections in " << kRunMs << " ms";

        for (size_t k = 0; k + 1 < times.size() && k < 3; ++k)
            EXPECT_GE (times[k + 1] - times[k], expectedGaps[k] - kEarlyMs) << c.name << ", wait " << k + 1;
    }
}

//==============================================================================
/** A stand-in that sends one message after another as fast as the client takes them, each about
    1 MB, for the time given; returns the number of the last one the client took in full.
*/
int floodFor (SessionSim& sim, const juce::String& type, int milliseconds)
{
    const auto pad = juce::String::repeatedString ("p", 1000 * 1000);
    const auto end = nowMs() + milliseconds;
    int lastTaken = -1;

    for (int seq = 0; nowMs() < end; ++seq)
        if (sim.sendText (R"({"type":")" + type + R"(","seq":)" + juce::String (seq) + R"(,"pad":")" + pad + "\"}") == 1)
            lastTaken = seq;

    return lastTaken;
}

struct StalledFloodCase
{
    const char* type;
    bool newestArrives;
};

/** In the child: a flood of 1 MB messages while the message thread does not run at all (a host
    busy elsewhere), then the message thread comes back. */
void runStalledFlood (const StalledFloodCase& c)
{
    SessionSim sim;
    sim.setSendsAcks (false);
    ASSERT_TRUE (sim.start (0));

    std::vector<int> seqs;
    auto alive = std::make_shared<bool> (true);
    tavrin::TcpBridgeClient client;
    auto record = [&seqs, alive] (const juce::var& message) { if (*alive) seqs.push_back ((int) message["seq"]); };
    client.onRoomState = record;
    client.onTransportPlay = record;

    client.connect ("127.0.0.1", sim.getPort());
    ASSERT_TRUE (sim.waitForConnections (1, 5000));

    int lastTaken = -1;
    std::thread sender ([&] { lastTaken = floodFor (sim, c.type, 4000); });
    sender.join();   // the message thread stalls meanwhile

    ASSERT_GE (lastTaken, 2) << c.type << ": the flood never got going";
    ASSERT_TRUE (pumpUntil ([&] { return ! seqs.empty() && seqs.back() >= (c.newestArrives ? lastTaken : 0); }, 10000))
        << c.type << ": last taken " << lastTaken << ", last delivered " << (seqs.empty() ? -1 : seqs.back());
    pumpFor (200);

    EXPECT_TRUE (std::is_sorted (seqs.begin(), seqs.end())) << c.type << ": in order";

    if (c.newestArrives)
    {
        EXPECT_LE (seqs.size(), 3u) << c.type << ": only the newest session waits for the message thread";
    }

    *alive = false;
    client.disconnect();
    sim.stop();
}

TEST (BridgeHostilePeers, FloodWhileTheMessageThreadStallsStaysWithinItsMemory)
{
    static constexpr int kBudgetMb = 160;

    const std::vector<StalledFloodCase> cases {
        { "room_state", true },       // kept as the newest only
        { "transport_play", false },  // held back once 8 MiB wait for the message thread
    };

    if (! kelvra::test::inMemoryLimitedChild())
        return kelvra::test::expectPassesUnderMemoryLimit ("BridgeHostilePeers.FloodWhileTheMessageThreadStallsStaysWithinItsMemory",
                                                           kBudgetMb);

    for (const auto& c : cases)
        runStalledFlood (c);
}

//==============================================================================
TEST (BridgeHostilePeers, RoomStatesInARowDeliverTheNewestInOrder)
{
    SessionSim sim;
    sim.setSendsAcks (false);
    ASSERT_TRUE (sim.start (0));

    kelvra::test::RecordingClient probe;
    probe.client.connect ("127.0.0.1", sim.getPort());
    ASSERT_TRUE (probe.waitUntilConnected (5000));
    ASSERT_TRUE (sim.waitForConnections (1, 5000));

    // Fifty sessions while the message thread is away, and a transport event among them.
    for (int seq = 1; seq <= 50; ++seq)
    {
        ASSERT_EQ (sim.sendText (R"({"type":"room_state","seq":)" + juce::String (seq) + "}"), 1);

        if (seq == 25)
        {
            ASSERT_EQ (sim.sendText (R"({"type":"transport_play","seq":25})"), 1);
        }
    }

    juce::Thread::sleep (300);
    ASSERT_TRUE (pumpUntil ([&] { auto d = probe.deliveriesTo ("onRoomState"); return ! d.empty() && (int) d.back().value["seq"] == 50; }, 5000));
    pumpFor (200);

    const auto sessions = probe.deliveriesTo ("onRoomState");
    EXPECT_LE (sessions.size(), 2u) << "one delivery for the sessions that waited, perhaps one before";
    EXPECT_EQ (probe.deliveriesTo ("onTransportPlay").size(), 1u) << "other messages are not merged";

    // Spaced out by the interval, one session after another still arrives.
    for (int seq = 51; seq <= 53; ++seq)
    {
        ASSERT_EQ (sim.sendText (R"({"type":"room_state","seq":)" + juce::String (seq) + "}"), 1);
        ASSERT_TRUE (pumpUntil ([&] { return (int) probe.deliveriesTo ("onRoomState").back().value["seq"] == seq; }, 2000)) << seq;
    }
}

} // namespace

namespace
{
TEST (BridgeHostilePeers, ASessionArrivingJustBeforeThePeerGoesStillArrives)
{
    // The second session comes within the interval after the first was taken, and the peer goes
    // at once, for good: the client retries with its back-off, and the session still arrives.
    auto listener = std::make_unique<kelvra::test::RawListener> (4);
    kelvra::test::RecordingClient probe;
    probe.client.connect ("127.0.0.1", listener->port);

    std::thread peer ([&listener]
    {
        const auto fd = listener->acceptOne (5000);

        if (fd < 0)
            return;

        writeAll (fd, frame (R"({"type":"room_state","seq":1})"));
        juce::Thread::sleep (15);
        writeAll (fd, frame (R"({"type":"room_state","seq":2})"));
        listener.reset();   // every later attempt is refused
        ::close (fd);
    });

    const auto arrived = pumpUntil ([&]
    {
        const auto sessions = probe.deliveriesTo ("onRoomState");
        return ! sessions.empty() && (int) sessions.back().value["seq"] == 2;
    }, 3000);

    peer.join();
    EXPECT_TRUE (arrived);
}
} // namespace
