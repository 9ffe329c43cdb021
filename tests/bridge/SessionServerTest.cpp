// The DAW side's server of the session link (the core of the stand-in script and of the Ardour
// link), and the stand-in on top of it, against clients that break the rules, over real
// loopback sockets: no client stalls another, each breach ends only its own connection, and
// memory stays bounded.

#include "support/BridgeTestSupport.h"
#include "SessionServer.h"
#include "support/MemoryLimit.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace
{
using kelvra::SessionServer;
using kelvra::SessionSim;
using kelvra::test::RawClient;
using CloseReason = SessionServer::CloseReason;

// High-resolution millisecond counter used for event times and waits; only differences between
// readings are used.
double nowMs()
{
    return juce::Time::getMillisecondCounterHiRes();
}

// Builds only the 4-byte length prefix, so tests can send a header with no body or announce a
// length beyond the limit, such as 1048577.
std::string header (juce::uint32 length)
{
    std::string bytes (4, '\0');
    tavrin::bridge::writeLength (length, reinterpret_cast<std::uint8_t*> (bytes.data()));
    return bytes;
}

// Prefixes the body with its length, so "[1,2]" becomes 4 + 5 = 9 bytes.
std::string frame (const std::string& body)
{
    return header ((juce::uint32) body.size()) + body;
}

/** What the server told its owner, in order, with a wait for what is expected. */
struct RecordingHandler : SessionServer::Handler
{
    // One callback from the server, kept together with the time it was recorded.
    struct Event
    {
        juce::String what;   // "opened", "message" or "closed"
        int connectionId = 0;
        juce::String body;
        // Only meaningful when what is "closed"; the other kinds leave the default.
        CloseReason reason = CloseReason::peerClosed;
        // Taken with nowMs when the callback ran, and compared with the time of an act to check
        // the close windows.
        double atMs = 0.0;
    };

    // Every callback goes through _add, which locks, because the test thread reads the list while
    // callbacks write to it.
    void connectionOpened (int id) override { _add ({ "opened", id, {}, CloseReason::peerClosed, nowMs() }); }
    void messageReceived (int id, const juce::String& body, const juce::var&) override { _add ({ "message", id, body, CloseReason::peerClosed, nowMs() }); }
    void connectionClosed (int id, CloseReason reason) override { _add ({ "closed", id, {}, reason, nowMs() }); }

    // Returns a copy taken under the lock, so the caller can go through it without holding the
    // mutex.
    std::vector<Event> events() const
    {
        const std::lock_guard<std::mutex> sl (lock);
        return recorded;
    }

    // The condition is checked under the lock at the start and after each notification, and the
    // result is false if it still fails when timeoutMs runs out.
    bool waitFor (const std::function<bool (const std::vector<Event>&)>& condition, int timeoutMs)
    {
        std::unique_lock<std::mutex> sl (lock);
        return changed.wait_for (sl, std::chrono::milliseconds (timeoutMs), [&] { return condition (recorded); });
    }

    // Finds the first "closed" event for the id and copies it out through closedEvent; the comma
    // expression assigns and then returns true.
    bool waitForClose (int id, int timeoutMs, Event& closedEvent)
    {
        return waitFor ([&] (const std::vector<Event>& all)
        {
            for (const auto& e : all)
                if (e.what == "closed" && e.connectionId == id)
                    return (closedEvent = e), true;
            return false;
        }, timeoutMs);
    }

private:
    // Appends under the lock and wakes every waiter so each one checks its own condition again.
    void _add (Event event)
    {
        const std::lock_guard<std::mutex> sl (lock);
        recorded.push_back (std::move (event));
        changed.notify_all();
    }

    // Mutable so that the const events() can lock it.
    mutable std::mutex lock;
    std::condition_variable changed;
    std::vector<Event> recorded;
};

//==============================================================================
TEST (SessionServer, EachConnectionOpensSendsAndClosesInOrder)
{
    RecordingHandler handler;
    SessionServer server (handler);
    ASSERT_TRUE (server.start (0));
    ASSERT_NE (server.getPort(), 0);

    // Ids are given in accept order, so a is 1 and b is 2.
    RawClient a (server.getPort()), b (server.getPort());
    ASSERT_TRUE (handler.waitFor ([] (const auto& e) { return e.size() >= 2; }, 5000));
    EXPECT_EQ (server.getNumConnections(), 2);
    EXPECT_EQ (server.getConnectionIds(), (std::vector<int> { 1, 2 }));

    // A message in two pieces; one that is no object is dropped without a word.
    ASSERT_TRUE (a.send (frame ("[1,2]")));
    // Split after 7 bytes, which is the 4-byte header and 3 body bytes, with a pause between, so
    // the server must join the pieces into one message.
    const auto hello = frame (R"({"type":"hello","n":1})");
    ASSERT_TRUE (a.send (hello.substr (0, 7)));
    juce::Thread::sleep (50);
    ASSERT_TRUE (a.send (hello.substr (7)));
    // Three events means the two opens and the hello; the non-object "[1,2]" produced no event.
    ASSERT_TRUE (handler.waitFor ([] (const auto& e) { return e.size() >= 3; }, 5000));

    // A reply to one, a broadcast to both.
    EXPECT_TRUE (server.send (1, R"({"type":"reply"})"));
    // An unknown id returns false and breaks nothing.
    EXPECT_FALSE (server.send (99, R"({"type":"reply"})")) << "no such connection";
    // The return value is the number of connections that were sent the message, here both.
    EXPECT_EQ (server.broadcast (R"({"type":"everyone"})", 5000), 2);

    EXPECT_EQ (a.receive (5000, 2), (std::vector<juce::String> { R"({"type":"reply"})", R"({"type":"everyone"})" }));
    EXPECT_EQ (b.receive (5000, 1), (std::vector<juce::String> { R"({"type":"everyone"})" }));

    // One leaves, the owner closes the other, a third comes and the server stops.
    ::shutdown (a.fd, SHUT_RDWR);
    // A shutdown from the client must be reported as peerClosed.
    RecordingHandler::Event closed;
    ASSERT_TRUE (handler.waitForClose (1, 5000, closed));
    EXPECT_EQ (closed.reason, CloseReason::peerClosed);

    // Closing from the owner's side is reported with its own reason, closedByOwner.
    server.close (2);
    ASSERT_TRUE (handler.waitForClose (2, 5000, closed));
    EXPECT_EQ (closed.reason, CloseReason::closedByOwner);
    EXPECT_TRUE (b.drainUntilClosed (2000));

    // c gets id 3; stopping the server must close it with server_stopped.
    RawClient c (server.getPort());
    ASSERT_TRUE (handler.waitFor ([] (const auto& e) { return e.size() >= 6; }, 5000));
    server.stop();
    EXPECT_FALSE (server.isRunning());
    // Stopping resets the port to 0.
    EXPECT_EQ (server.getPort(), 0);
    EXPECT_TRUE (c.drainUntilClosed (2000));

    const auto events = handler.events();
    std::vector<juce::String> sequence;
    // Builds "what id" with the described reason added for closes, so the whole order is checked
    // in one comparison.
    for (const auto& e : events)
        sequence.push_back (e.what + " " + juce::String (e.connectionId) + (e.what == "closed" ? juce::String (" ") + SessionServer::describe (e.reason) : juce::String()));

    EXPECT_EQ (sequence, (std::vector<juce::String> { "opened 1", "opened 2", "message 1", "closed 1 peer_closed",
                                                      "closed 2 closed_by_owner", "opened 3", "closed 3 server_stopped" }));
    // Index 2 is the only message, and its body is the reassembled JSON and not either piece.
    EXPECT_EQ (events[2].body, R"({"type":"hello","n":1})");

    // Ids go on counting after a restart.
    ASSERT_TRUE (server.start (0));
    RawClient d (server.getPort());
    ASSERT_TRUE (handler.waitFor ([] (const auto& e) { return e.back().what == "opened"; }, 5000));
    EXPECT_EQ (handler.events().back().connectionId, 4);
}

TEST (SessionServer, NoMessageLargerThanThePluginReadsIsEverSent)
{
    // Opening of a JSON object whose last string field is filled with padding.
    const juce::String head = R"({"type":"room_state","pad":")";
    // Pads so the body is exactly size characters, with the 2 subtracted for the closing quote and
    // brace; body(1048576) has head + (1048576 - head - 2) + 2 characters.
    auto body = [&head] (int size) { return head + juce::String::repeatedString ("x", size - head.length() - 2) + "\"}"; };

    // A 1 MiB body is the largest accepted, framed as 4 + 1048576 bytes; one byte more, or an
    // empty body, gives nullptr.
    EXPECT_NE (SessionServer::makeFrame (body (1048576)), nullptr);
    EXPECT_EQ (SessionServer::makeFrame (body (1048576))->getSize(), 4u + 1048576u);
    EXPECT_EQ (SessionServer::makeFrame (body (1048577)), nullptr);
    EXPECT_EQ (SessionServer::makeFrame ({}), nullptr);

    RecordingHandler handler;
    SessionServer server (handler);
    ASSERT_TRUE (server.start (0));
    RawClient client (server.getPort());
    ASSERT_TRUE (handler.waitFor ([] (const auto& e) { return ! e.empty(); }, 5000));

    // An oversized body is refused by send and reaches no connection through broadcast.
    EXPECT_FALSE (server.send (1, body (1048577)));
    EXPECT_EQ (server.broadcast (body (1048577), 1000), 0);
    // Nothing arrives within 300 ms, and refusing the message leaves the connection open.
    EXPECT_TRUE (client.receive (300).empty());
    EXPECT_FALSE (client.closed);
}

//==============================================================================
struct LimitCase
{
    const char* name;
    SessionServer::Limits limits;
    std::function<void (SessionServer&, RawClient&)> act;
    CloseReason expected;
    double notBeforeMs, byMs;   // when the connection must close, from the act
};

TEST (SessionServer, EachBreachClosesOnlyItsOwnConnectionWithItsReason)
{
    // 400 ms timeouts keep the timed cases short; the 64 MiB queue is large enough that the
    // writing case ends by write timeout and not by queue size.
    SessionServer::Limits quick;
    quick.messageTimeoutMs = 400;
    quick.writeTimeoutMs = 400;
    quick.maxQueuedBytes = 64 << 20;

    // A 256 KiB queue bound, which ten frames of about 100 KB each go past.
    SessionServer::Limits smallQueue;
    smallQueue.maxQueuedBytes = 256 * 1024;

    // One frame queued many times over for the first connection only: far more than the
    // kernel's buffers take, shared in memory.
    const auto sendMany = [] (int count, int size)
    {
        // The frame is built once and the same pointer is queued count times, so the queue grows
        // in bytes while memory holds one copy.
        return [count, size] (SessionServer& server, RawClient&)
        {
            const auto big = SessionServer::makeFrame (R"({"type":"big","pad":")" + juce::String::repeatedString ("p", size) + "\"}");

            for (int i = 0; i < count; ++i)
                server.send (1, big);
        };
    };

    // The first three cases break the framing and must close at once. Half a header must wait out
    // the 400 ms message timeout, so notBefore is 380 with some slack. 40 frames of about 900 KB,
    // about 36 MB, fill the kernel buffers but stay under the 64 MiB bound, so the stalled write
    // ends the connection.
    const std::vector<LimitCase> cases {
        { "a zero-length header", {}, [] (SessionServer&, RawClient& c) { c.send (header (0)); }, CloseReason::protocolError, 0, 1000 },
        { "a header of 1 MiB + 1", {}, [] (SessionServer&, RawClient& c) { c.send (header (1048577)); }, CloseReason::protocolError, 0, 1000 },
        { "a body whose first byte is 0", {}, [] (SessionServer&, RawClient& c) { c.send (frame (std::string ("\0{}", 3))); }, CloseReason::protocolError, 0, 1000 },
        { "half a header, then nothing", quick, [] (SessionServer&, RawClient& c) { c.send (std::string ("\0\0", 2)); },
          CloseReason::messageTimeout, 380, 1200 },
        { "a client that never reads", quick, sendMany (40, 900 * 1000), CloseReason::writeTimeout, 380, 1500 },
        { "more queued than the bound", smallQueue, sendMany (10, 100 * 1000), CloseReason::queueFull, 0, 1000 },
    };

    for (const auto& c : cases)
    {
        // A new handler and server for each case, so the ids start again at 1 and 2.
        RecordingHandler handler;
        SessionServer server (handler, c.limits);
        ASSERT_TRUE (server.start (0)) << c.name;

        // The hostile client connects first and gets id 1; the bystander gets id 2.
        RawClient hostile (server.getPort()), bystander (server.getPort());
        ASSERT_TRUE (handler.waitFor ([] (const auto& e) { return e.size() >= 2; }, 5000)) << c.name;

        const auto actedAt = nowMs();
        c.act (server, hostile);

        RecordingHandler::Event closed;
        ASSERT_TRUE (handler.waitForClose (1, 5000, closed)) << c.name;
        EXPECT_EQ (closed.reason, c.expected) << c.name << ": " << SessionServer::describe (closed.reason);
        // The close time is measured from just before the act and must fall in the case's window.
        EXPECT_GE (closed.atMs - actedAt, c.notBeforeMs) << c.name;
        EXPECT_LT (closed.atMs - actedAt, c.byMs) << c.name;

        // The other connection is untouched and still served.
        bystander.receive (200, (size_t) -1);
        EXPECT_FALSE (bystander.closed) << c.name;
        EXPECT_TRUE (server.send (2, R"({"type":"still_here"})")) << c.name;
        const auto got = bystander.receive (5000);
        EXPECT_FALSE (got.empty()) << c.name;
        EXPECT_EQ (got.empty() ? juce::String() : got.back(), R"({"type":"still_here"})") << c.name;
        // Only the bystander remains, so the breach removed just its own connection.
        EXPECT_EQ (server.getConnectionIds(), std::vector<int> { 2 }) << c.name;
    }
}

TEST (SessionServer, ConnectionsBeyondTheBoundAreClosedAtOnce)
{
    // Room for only two connections, so a third tests the bound.
    SessionServer::Limits two;
    two.maxConnections = 2;

    RecordingHandler handler;
    SessionServer server (handler, two);
    ASSERT_TRUE (server.start (0));

    RawClient first (server.getPort()), second (server.getPort());
    ASSERT_TRUE (handler.waitFor ([] (const auto& e) { return e.size() >= 2; }, 5000));

    // The third is accepted and closed at once without connectionOpened, so the owner sees two
    // events only.
    RawClient third (server.getPort());
    EXPECT_TRUE (third.drainUntilClosed (2000)) << "closed as it was accepted";
    EXPECT_EQ (server.getNumConnections(), 2);
    EXPECT_EQ (handler.events().size(), 2u) << "the owner never hears of it";

    // Room again once one has gone.
    ::shutdown (first.fd, SHUT_RDWR);
    RecordingHandler::Event closed;
    ASSERT_TRUE (handler.waitForClose (1, 5000, closed));
    RawClient fourth (server.getPort());
    ASSERT_TRUE (handler.waitFor ([] (const auto& e) { return e.back().what == "opened"; }, 5000));
    EXPECT_EQ (server.getNumConnections(), 2);
}

//==============================================================================
// The stand-in, with its real limits, against every hostile client at once, while a well-behaved
// client keeps asking and must be answered every time.

bool isAsciiJson (const juce::String& text)
{
    // Any code point of 0x80 or above fails first; after that the text must parse as JSON and be
    // an object.
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
        if (p.getAndAdvance() >= 0x80)
            return false;

    juce::var parsed;
    return tavrin::bridge::parseJson (text, parsed) && tavrin::bridge::isJsonObject (parsed);
}

// count tracks, each with a distinct first two fields and a numbered name, all other fields alike;
// 6000 of them make the large session.
std::vector<SessionSim::Track> tracksOfSize (int count)
{
    std::vector<SessionSim::Track> tracks ((size_t) count);

    for (int i = 0; i < count; ++i)
        tracks[(size_t) i] = { 5000 + i, i, "Track " + juce::String (i + 1), 0x336699, 0.25f, 0.5f, false, false };

    return tracks;
}

enum class Outcome
{
    closed,      // the stand-in ends the connection
    stays        // it is kept and still answered
};

struct HostileClientCase
{
    const char* name;
    std::function<void (RawClient&)> act;                  // at the start
    std::function<void (RawClient&, double elapsedMs)> tick;   // every 100 ms, may be empty
    Outcome outcome;
    double notBeforeMs, byMs;                               // for `closed`: when, from the start
    std::function<void (RawClient&, const char* name)> check;  // for `stays`: what it is answered
};

TEST (SessionSimHostileClients, NoClientStallsAnotherAndEachBreachEndsOnlyItsOwnConnection)
{
    // Longer than the latest byMs of 11500, so every timed case gets its close check during the
    // run.
    constexpr double kRunMs = 12500.0;
    constexpr double kGoodClientBoundMs = 1000.0;   // a loaded machine's bound; the figure is recorded

    SessionSim sim;
    sim.setSendsAcks (false);
    ASSERT_TRUE (sim.setTracks (tracksOfSize (6000)));   // about 0.8 MB of "room_state"

    std::mutex linesLock;
    std::vector<juce::String> logged;
    sim.onCommandLogged = [&] (const juce::String& line)
    {
        const std::lock_guard<std::mutex> sl (linesLock);
        logged.push_back (line);
    };

    ASSERT_TRUE (sim.start (0));

    // Sends a ping with id "still" and needs a pong that carries it, on a connection that is still
    // open.
    const auto pingAnswered = [] (RawClient& client, const char* name)
    {
        ASSERT_TRUE (client.sendFrame (R"({"type":"ping","id":"still"})")) << name;
        const auto pong = client.receiveType ("pong", 3000);
        ASSERT_FALSE (client.closed) << name;
        EXPECT_TRUE (pong.contains ("\"still\"")) << name << ": " << pong.substring (0, 200);
    };

    // 520000 opening and 520000 closing brackets, 1040000 bytes, fit under the 1 MiB frame limit,
    // so the frame is read in full and must not cost the connection.
    const auto deep = juce::String::repeatedString ("[", 520000) + juce::String::repeatedString ("]", 520000);

    // The half header and the trickled body both close between 9.5 s and 11.5 s, so bytes arriving
    // slowly do not keep a message alive. The trickle sends a byte only when elapsed falls in the
    // first 100 ms of a 500 ms span, so about 25 of the 100 announced bytes arrive by the end.
    const std::vector<HostileClientCase> cases {
        { "a zero-length header", [] (RawClient& c) { c.send (header (0)); }, {}, Outcome::closed, 0, 1000, {} },
        { "a header of 1 MiB + 1", [] (RawClient& c) { c.send (header (1048577)); }, {}, Outcome::closed, 0, 1000, {} },
        { "a body whose first byte is 0", [] (RawClient& c) { c.send (frame (std::string ("\0{}", 3))); }, {}, Outcome::closed, 0, 1000, {} },
        { "half a header, then nothing", [] (RawClient& c) { c.send (std::string ("\0\0", 2)); }, {}, Outcome::closed, 9500, 11500, {} },
        { "a body trickling in, a byte every 500 ms", [] (RawClient& c) { c.send (header (100)); },
          [] (RawClient& c, double elapsed) { if (std::fmod (elapsed, 500.0) < 100.0) c.send ("x"); }, Outcome::closed, 9500, 11500, {} },
        { "asks for the session 300 times and never reads",
          [] (RawClient& c) { for (int i = 0; i < 300; ++i) c.sendFrame (R"({"type":"get_session"})"); }, {}, Outcome::closed, 0, 4000, {} },
        { "1 MiB of nested brackets", [&deep] (RawClient& c) { c.sendFrame (deep); }, {}, Outcome::stays, 0, 0, pingAnswered },
        { "bodies that are not objects", [] (RawClient& c) { c.sendFrame ("{not json"); c.sendFrame ("[1]"); c.sendFrame ("\"get_session\""); },
          {}, Outcome::stays, 0, 0, pingAnswered },
        { "a lone surrogate in its id",
          [] (RawClient& c) { c.sendFrame (R"({"type":"ping","id":"a\ud800b"})"); }, {}, Outcome::stays, 0, 0,
          [] (RawClient& c, const char* name)
          {
              const auto replies = c.receive (3000);
              ASSERT_EQ (replies.size(), 1u) << name;
              EXPECT_TRUE (isAsciiJson (replies[0])) << name << ": " << replies[0];
              EXPECT_TRUE (replies[0].contains (R"("id": "a\ufffdb")")) << name << ": " << replies[0];
          } },
        { "bytes that are not UTF-8 in a command",
          [] (RawClient& c) { c.send (frame ("{\"type\":\"made_up\",\"id\":\"\xed\xa0\x80\xff\",\"note\":\"\xc0\xaf\"}")); }, {}, Outcome::stays, 0, 0,
          [] (RawClient& c, const char* name)
          {
              // The single reply is the error, and it must still be plain-ASCII JSON.
              const auto replies = c.receive (3000);
              ASSERT_EQ (replies.size(), 1u) << name << ": the error";
              EXPECT_TRUE (isAsciiJson (replies[0])) << name << ": " << replies[0];
          } },
        { "connects and goes at once", [] (RawClient& c) { ::shutdown (c.fd, SHUT_RDWR); }, {}, Outcome::stays, 0, 0, {} },
    };

    // One client for each case, in the same order, so clients[i] belongs to cases[i].
    std::vector<std::unique_ptr<RawClient>> clients;
    for (size_t i = 0; i < cases.size(); ++i)
        clients.push_back (std::make_unique<RawClient> (sim.getPort()));

    // The well-behaved client connects last, after every hostile one.
    RawClient good (sim.getPort());
    ASSERT_TRUE (sim.waitForConnections ((int) cases.size() + 1, 5000));

    // The acts that block (the client that never reads fills its buffers) run on threads of their own.
    const auto start = nowMs();
    // Each act runs on its own thread, so one that blocks cannot hold up the loop below.
    std::vector<std::thread> actors;
    for (size_t i = 0; i < cases.size(); ++i)
        actors.emplace_back ([&, i] { cases[i].act (*clients[i]); });

    std::vector<double> goodWaits;
    std::vector<bool> checked (cases.size(), false);

    // Each pass makes one ping round trip, runs the ticks and checks, then sleeps 100 ms; elapsed
    // is measured again after each pass.
    for (double elapsed = 0.0; elapsed < kRunMs; elapsed = nowMs() - start)
    {
        const auto askedAt = nowMs();
        ASSERT_TRUE (good.sendFrame (R"({"type":"ping","id":"good"})"));
        const auto replies = good.receive (5000);
        ASSERT_EQ (replies.size(), 1u) << "the well-behaved client went unanswered at " << elapsed << " ms";
        goodWaits.push_back (nowMs() - askedAt);

        for (size_t i = 0; i < cases.size(); ++i)
        {
            const auto& c = cases[i];

            if (c.tick)
                c.tick (*clients[i], elapsed);

            // Still open shortly before its time...
            if (c.outcome == Outcome::closed && c.notBeforeMs > 1000.0 && elapsed >= c.notBeforeMs - 500.0 && elapsed < c.notBeforeMs - 300.0)
            {
                EXPECT_FALSE (clients[i]->hasClosedWithoutData()) << c.name << ": closed before " << c.notBeforeMs << " ms";
            }

            // ...and closed by it.
            if (c.outcome == Outcome::closed && ! checked[i] && elapsed >= c.byMs)
            {
                checked[i] = true;
                EXPECT_TRUE (clients[i]->drainUntilClosed (3000)) << c.name << ": still open after " << c.byMs << " ms";
            }
        }

        juce::Thread::sleep (100);
    }

    // Joined only after the run, since an act that blocks on writing returns only once its
    // connection ends.
    for (auto& actor : actors)
        actor.join();

    // The checks for the cases that stay run after the loop, on their own connections.
    for (size_t i = 0; i < cases.size(); ++i)
        if (cases[i].check)
            cases[i].check (*clients[i], cases[i].name);

    // Everything it logged is single-line, plain ASCII, valid JSON.
    {
        const std::lock_guard<std::mutex> sl (linesLock);
        ASSERT_FALSE (logged.empty());

        for (const auto& line : logged)
            EXPECT_TRUE (isAsciiJson (line) && ! line.containsAnyOf ("\r\n")) << line.substring (0, 200);
    }

    // And the well-behaved client gets the whole session when it asks.
    ASSERT_TRUE (good.sendFrame (R"({"type":"get_session"})"));
    const auto session = good.receive (5000);
    ASSERT_EQ (session.size(), 1u);
    EXPECT_EQ (kelvra::test::parseJson (session[0])["payload"]["tracks"].size(), 6000);

    // The slowest ping round trip is recorded as a test property and must stay under the bound.
    const auto longest = *std::max_element (goodWaits.begin(), goodWaits.end());
    RecordProperty ("good_client_wait_max_ms", juce::roundToInt (longest));
    EXPECT_LT (longest, kGoodClientBoundMs);
}

//==============================================================================
TEST (SessionSimHostileClients, AFloodOfLargeCommandsStaysWithinItsMemory)
{
    // Memory budget for the rerun; the test name is passed with it.
    static constexpr int kBudgetMb = 200;

    // Outside the limited child, the test reruns itself under the budget and returns; the body
    // below runs only inside that child.
    if (! kelvra::test::inMemoryLimitedChild())
        return kelvra::test::expectPassesUnderMemoryLimit ("SessionSimHostileClients.AFloodOfLargeCommandsStaysWithinItsMemory", kBudgetMb);

    // 500 commands of 1 MB each: what the stand-in keeps must not grow with them.
    SessionSim sim;
    sim.setSendsAcks (false);
    ASSERT_TRUE (sim.start (0));

    size_t loggedLines = 0;
    sim.onCommandLogged = [&loggedLines] (const juce::String&) { ++loggedLines; };

    RawClient client (sim.getPort());
    // Bodies of about 1 MB each, under the 1 MiB limit; 500 of them are more than twice the 200 MB
    // budget, so they cannot all be kept.
    const auto pad = std::string (1000 * 1000, 'p');

    for (int i = 0; i < 500; ++i)
        ASSERT_TRUE (client.send (frame (R"({"type":"bulk","n":)" + std::to_string (i) + R"(,"pad":")" + pad + "\"}"))) << i;

    // The ping is sent after every bulk command, so its pong means all of them were read.
    ASSERT_TRUE (client.sendFrame (R"({"type":"ping","id":"last"})"));
    ASSERT_TRUE (client.receiveType ("pong", 60000).isNotEmpty()) << "every command before the ping has been taken in";

    const auto kept = sim.getCommands ("bulk");
    // 500 bulk commands plus the ping make 501 logged lines.
    EXPECT_EQ (loggedLines, 501u) << "every command is logged";
    // Only as many 1 MB commands as kMaxKeptBytes allows are kept, and the newest of them, n =
    // 499, is among them.
    EXPECT_LE (kept.size() * 1000 * 1000, SessionSim::kMaxKeptBytes);
    ASSERT_FALSE (kept.empty());
    EXPECT_EQ ((int) kept.back().message["n"], 499) << "the newest are kept";
    sim.stop();
}

TEST (SessionSimHostileClients, ManyClientsHoldingLargeBodiesOrNeverReadingStayWithinMemory)
{
    static constexpr int kBudgetMb = 200;

    if (! kelvra::test::inMemoryLimitedChild())
        return kelvra::test::expectPassesUnderMemoryLimit ("SessionSimHostileClients.ManyClientsHoldingLargeBodiesOrNeverReadingStayWithinMemory",
                                                           kBudgetMb);

    SessionSim sim;
    sim.setSendsAcks (false);
    ASSERT_TRUE (sim.setTracks (tracksOfSize (6000)));
    ASSERT_TRUE (sim.start (0));

    // A hundred clients: half announce a 1 MiB body and send most of it, half ask for the
    // session again and again and never read. No more than the bound of them are served; each
    // holds at most one body and a queue of shared frames.
    std::vector<std::unique_ptr<RawClient>> clients;
    // Announces a 1 MiB body but sends only 900000 bytes of it, so the body never completes and
    // stays held.
    const auto mostOfABody = header (1048576) + std::string (900 * 1000, '[');

    for (int i = 0; i < 100; ++i)
    {
        clients.push_back (std::make_unique<RawClient> (sim.getPort()));
        auto& c = *clients.back();

        // Even-numbered clients hold a partial body; odd-numbered ones are made non-blocking so 50
        // session requests cannot block the test when buffers fill.
        if (i % 2 == 0)
        {
            c.send (mostOfABody);
        }
        else
        {
            ::fcntl (c.fd, F_SETFL, ::fcntl (c.fd, F_GETFL) | O_NONBLOCK);

            for (int k = 0; k < 50; ++k)
                c.sendFrame (R"({"type":"get_session"})");
        }
    }

    juce::Thread::sleep (3000);
    // Whatever was attempted, the connection count stays within the default bound.
    EXPECT_LE (sim.getNumConnections(), SessionServer::Limits().maxConnections);

    clients.clear();
    sim.stop();
}

} // namespace
