// The bridge client over real loopback sockets, against the stand-in for the DAW-side script
// (kelvra::SessionSim) or a bare socket where the stand-in cannot play the peer.

#include "support/BridgeTestSupport.h"
#include "bridge/SocketIo.h"

#include <gtest/gtest.h>

#include <csignal>
#include <signal.h>
#include <sys/wait.h>
#include <thread>

namespace
{
using kelvra::SessionSim;
using kelvra::test::frameOf;
using kelvra::test::headerOnly;
using kelvra::test::logEntries;
using kelvra::test::parseJson;
using kelvra::test::pumpFor;
using kelvra::test::pumpUntil;
using kelvra::test::RecordingClient;

constexpr int kConnectWaitMs = 5000;
constexpr int kDeliveryWaitMs = 5000;

/** Generous bounds for calls that must not wait on the network: a stuck call takes seconds. */
constexpr double kImmediateMs = 250.0;
// How long a disconnect may take at most, whatever the connection is doing at that moment.
constexpr double kDisconnectBoundMs = 3500.0;

// Wall time of action in milliseconds from the high-resolution counter, used to bound calls that
// must return at once.
double millisecondsOf (const std::function<void()>& action)
{
    const auto start = juce::Time::getMillisecondCounterHiRes();
    action();
    return juce::Time::getMillisecondCounterHiRes() - start;
}

// Builds an object whose properties keep the given order; the order is what the check on where a
// new "id" stands relies on.
juce::var object (std::initializer_list<std::pair<const char*, juce::var>> properties)
{
    auto* o = new juce::DynamicObject();
    for (const auto& [key, value] : properties)
        o->setProperty (key, value);
    return juce::var (o);
}

// E.g. seq 3 gives {"type":"room_state","seq":3}.
juce::String roomStateWithSeq (int seq)
{
    return R"({"type":"room_state","seq":)" + juce::String (seq) + "}";
}

// Milliseconds since the epoch of a log entry's ISO-8601 stamp, comparable with
// juce::Time::currentTimeMillis.
juce::int64 stampMillis (const tavrin::PluginLogger::Entry& entry)
{
    return juce::Time::fromISO8601 (entry.timestamp).toMilliseconds();
}

/** The stand-in on a free port and a recording client, plus the process log cleared. */
class BridgeLoopback : public ::testing::Test
{
protected:
    void SetUp() override
    {
        tavrin::PluginLogger::instance().clear();
        // Without acks the commands these tests send add no onAck deliveries to the counts they
        // check.
        sim.setSendsAcks (false);
    }

    void startAndConnect()
    {
        ASSERT_TRUE (sim.start (0));
        probe.client.connect ("127.0.0.1", sim.getPort());
        ASSERT_TRUE (probe.waitUntilConnected (kConnectWaitMs));
        ASSERT_TRUE (sim.waitForConnections (1, kConnectWaitMs));
    }

    /** Sends one more message and waits until everything before it has been delivered. */
    void sendSentinelAndWait (int seq)
    {
        // The count before, so the wait below sees only this sentinel's arrival.
        const auto before = probe.deliveriesTo ("onRoomState").size();
        // 1: the text went out on the one connection there is.
        ASSERT_EQ (sim.sendText (roomStateWithSeq (seq)), 1);
        // The client hands over only the newest of the waiting room_states, so the last one
        // delivered must carry this seq; being read after everything sent before it, it shows all
        // of that was handled.
        ASSERT_TRUE (pumpUntil ([&] { return probe.deliveriesTo ("onRoomState").size() > before; }, kDeliveryWaitMs));
        ASSERT_EQ ((int) probe.deliveriesTo ("onRoomState").back().value["seq"], seq);
    }

    // The only connection change allowed is the first connect; any drop would log "TCP connection
    // lost".
    void expectConnectionNeverLost()
    {
        EXPECT_TRUE (logEntries ("TCP connection lost").empty());
        EXPECT_EQ (probe.connectionChanges, std::vector<bool> { true });
    }

    SessionSim sim;
    RecordingClient probe;
};

//==============================================================================
struct SegmentCase
{
    const char* name;
    // cuts maps the four frame sizes to the sizes of the writes; they must sum to the whole
    // stream, which the check after the writes asserts.
    std::function<std::vector<size_t> (const std::vector<size_t>& frameSizes)> cuts;   // sizes of the writes
    // Sleep after each write so the pieces reach the client as separate reads.
    int pauseMs;
};

TEST_F (BridgeLoopback, MessagesSplitOrCoalescedAreReadAsTheSameMessages)
{
    ASSERT_NO_FATAL_FAILURE (startAndConnect());

    // Sum of the sizes, the length of the whole stream.
    const auto total = [] (const std::vector<size_t>& sizes) { size_t t = 0; for (auto s : sizes) t += s; return t; };

    const std::vector<SegmentCase> cases {
        { "every byte its own segment",
          [total] (const std::vector<size_t>& f) { return std::vector<size_t> (total (f), 1); }, 1 },
        { "each header apart from its body, bodies in three parts",
          [] (const std::vector<size_t>& f)
          {
              std::vector<size_t> out;
              for (auto size : f)
              {
                  // Each frame is a 4-byte header and then its body; e.g. a 100-byte body is
                  // written as 33, 33 and 34 bytes.
                  const auto body = size - 4;
                  out.insert (out.end(), { 4, body / 3, body / 3, body - 2 * (body / 3) });
              }
              return out;
          }, 5 },
        { "all messages in one segment",
          [total] (const std::vector<size_t>& f) { return std::vector<size_t> { total (f) }; }, 0 },
        { "three and a half messages, then the rest",
          [total] (const std::vector<size_t>& f)
          {
              // The first write ends halfway through the fourth frame, so one message is complete
              // only after the second write.
              const auto first = f[0] + f[1] + f[2] + f[3] / 2;
              return std::vector<size_t> { first, total (f) - first };
          }, 20 },
    };

    // Counts across the cases, so each case's messages carry seq values of their own.
    int seq = 0;

    for (const auto& c : cases)
    {
        // Cleared per case so the four deliveries checked are this case's.
        probe.deliveries.clear();

        std::vector<juce::MemoryBlock> frames;
        std::vector<size_t> sizes;
        juce::MemoryBlock stream;

        for (int i = 0; i < 4; ++i)
        {
            // Multi-byte characters, so that some cuts fall inside one. (Not "room_state": only
            // the newest of those waiting is delivered.)
            const auto json = R"({"type":"track_renamed","seq":)" + juce::String (++seq)
                            + R"(,"payload":{"tracks":[{"name":")" + juce::String::fromUTF8 ("Gr\xc3\xbc\xc3\x9f" "e \xe2\x9c\x93 ") + juce::String (i) + R"("}]}})";
            // frameOf gives the length header and then the UTF-8 body, as the client reads them.
            const auto frame = frameOf (json);
            sizes.push_back (frame.getSize());
            stream.append (frame.getData(), frame.getSize());
        }

        size_t offset = 0;

        for (auto size : c.cuts (sizes))
        {
            // sendRaw writes the bytes as they are, with no header added.
            ASSERT_EQ (sim.sendRaw (static_cast<const char*> (stream.getData()) + offset, size), 1) << c.name;
            offset += size;

            if (c.pauseMs > 0)
                juce::Thread::sleep (c.pauseMs);
        }

        // The cuts must have covered the stream exactly, or the test itself is wrong.
        ASSERT_EQ (offset, stream.getSize()) << c.name;
        ASSERT_TRUE (probe.waitForDeliveries (4, kDeliveryWaitMs)) << c.name;
        // A short extra wait, so a duplicated or split delivery would show in the count.
        pumpFor (50);

        ASSERT_EQ (probe.deliveries.size(), 4u) << c.name;

        for (int i = 0; i < 4; ++i)
        {
            const auto& delivery = probe.deliveries[(size_t) i];
            EXPECT_EQ (delivery.callback, "onTrackRenamed") << c.name;
            // seq ends at the last of the four, so the deliveries must be seq - 3 to seq in order;
            // e.g. the first case delivers 1, 2, 3 and 4.
            EXPECT_EQ ((int) delivery.value["seq"], seq - 3 + i) << c.name;
            EXPECT_EQ (delivery.value["payload"]["tracks"][0]["name"].toString(),
                       juce::String::fromUTF8 ("Gr\xc3\xbc\xc3\x9f" "e \xe2\x9c\x93 ") + juce::String (i)) << c.name;
        }
    }

    expectConnectionNeverLost();
}

//==============================================================================
struct BodySizeCase
{
    const char* name;
    // The length the header announces, whatever body follows.
    juce::uint32 announced;
    bool accepted;
};

TEST_F (BridgeLoopback, BodiesFromOneByteToOneMebibyteAreAcceptedOthersEndTheConnection)
{
    ASSERT_NO_FATAL_FAILURE (startAndConnect());

    // Bodies of 1 to 1048576 bytes are legal; one byte over the limit and an empty body must both
    // end the connection.
    const std::vector<BodySizeCase> cases {
        { "exactly 1048576 bytes", 1048576, true },
        { "1048577 bytes, refused on the header before any body", 1048577, false },
        { "0 bytes", 0, false },
    };

    for (const auto& c : cases)
    {
        // Each case checks its own log entries, deliveries and connection changes, so all three
        // start empty.
        tavrin::PluginLogger::instance().clear();
        probe.deliveries.clear();
        probe.connectionChanges.clear();

        if (c.accepted)
        {
            const juce::String head = R"({"type":"room_state","pad":")";
            // The head is ASCII and the close is the two characters "}, so e.g. 1048576 - 28 - 2
            // gives 1048546 x's and a body of exactly 1048576 bytes.
            const auto padLength = (int) c.announced - head.length() - 2;
            const auto body = head + juce::String::repeatedString ("x", padLength) + "\"}";
            // The body must be exactly the announced size, or the case would test another length.
            ASSERT_EQ ((juce::uint32) body.getNumBytesAsUTF8(), c.announced);
            ASSERT_EQ (sim.sendText (body), 1);

            ASSERT_TRUE (probe.waitForDeliveries (1, kDeliveryWaitMs)) << c.name;
            // The whole pad arrives, so the largest body is read in full.
            EXPECT_EQ (probe.deliveries[0].value["pad"].toString().length(), padLength) << c.name;
            EXPECT_TRUE (logEntries ("TCP connection lost").empty()) << c.name;
            EXPECT_TRUE (probe.connectionChanges.empty()) << c.name;
            continue;
        }

        // A header announcing this length and no body at all.
        const auto header = headerOnly (c.announced);
        const auto sentAt = juce::Time::currentTimeMillis();
        ASSERT_EQ (sim.sendRaw (header.getData(), header.getSize()), 1);

        // The header alone must end it: no waiting for a body that never comes. The next
        // attempt follows the back-off of a failed one (500 ms, then 1000 ms).
        ASSERT_TRUE (pumpUntil ([&] { return probe.connectionChanges.size() >= 2; }, 4000)) << c.name;
        // Dropped, then reconnected after the back-off; no other change comes between.
        EXPECT_EQ (probe.connectionChanges, (std::vector<bool> { false, true })) << c.name << ": dropped, then reconnected";

        const auto lost = logEntries ("TCP connection lost");
        ASSERT_EQ (lost.size(), 1u) << c.name;
        EXPECT_EQ (lost[0].level, "WARNING");
        // A bad length is reported as a read failure, with the host and port of the peer.
        EXPECT_EQ (lost[0].data["reason"].toString(), "read_failed") << c.name;
        EXPECT_EQ ((int) lost[0].data["port"], sim.getPort());
        EXPECT_EQ (lost[0].data["host"].toString(), "127.0.0.1");
        // Less than a second after sending, so the client did not wait for a body before dropping.
        EXPECT_LT (stampMillis (lost[0]) - sentAt, 1000) << c.name << ": dropped on the header";
        EXPECT_TRUE (probe.deliveries.empty()) << c.name;

        ASSERT_TRUE (sim.waitForConnections (1, kConnectWaitMs));
        juce::Thread::sleep (100);   // the stand-in drops the old connection when it sees it closed
    }
}

//==============================================================================
struct DroppedCase
{
    const char* name;
    juce::String body;
};

TEST_F (BridgeLoopback, MalformedBodiesAreDroppedAndTheConnectionKept)
{
    ASSERT_NO_FATAL_FAILURE (startAndConnect());

    // Each body is framed correctly but must be dropped without a delivery: a "type" that is not a
    // known lowercase string, an "error", a body that is not an object, text that is not JSON, and
    // nesting of 257 levels, the envelope plus 256 arrays.
    const std::vector<DroppedCase> cases {
        { "\"type\" is the number 5", R"({"type":5,"payload":{"tracks":[]}})" },
        { "\"type\" missing", R"({"payload":{}})" },
        { "\"type\" of the wrong case", R"({"type":"Room_State"})" },
        { "unknown \"type\"", R"({"type":"bogus","payload":{}})" },
        { "\"error\"", R"({"type":"error","message":"boom"})" },
        { "an array body", R"([{"type":"room_state"}])" },
        { "a string body", R"("room_state")" },
        { "not JSON", "{type: room_state" },
        { "257 levels deep", R"({"type":"room_state","payload":)" + juce::String::repeatedString ("[", 256)
                                 + juce::String::repeatedString ("]", 256) + "}" },
    };

    int seq = 0;

    for (const auto& c : cases)
    {
        // Each bad body is followed by a sentinel; the sentinel's arrival shows the bad one was
        // read and dropped while the connection stayed up.
        ASSERT_EQ (sim.sendText (c.body), 1) << c.name;
        ASSERT_NO_FATAL_FAILURE (sendSentinelAndWait (++seq)) << c.name;
        // Only the sentinels were delivered, one per case, so no bad body was.
        EXPECT_EQ (probe.deliveries.size(), (size_t) seq) << c.name << " was delivered";
    }

    expectConnectionNeverLost();
}

TEST_F (BridgeLoopback, NestingUpToTheBoundIsDelivered)
{
    ASSERT_NO_FATAL_FAILURE (startAndConnect());

    // The envelope is level 1, so the payload may nest 255 more.
    const auto body = R"({"type":"room_state","payload":)" + juce::String::repeatedString ("[", 255)
                    + juce::String::repeatedString ("]", 255) + "}";
    ASSERT_EQ (sim.sendText (body), 1);
    ASSERT_TRUE (probe.waitForDeliveries (1, kDeliveryWaitMs));
    EXPECT_TRUE (probe.deliveries[0].value["payload"].isArray());
}

TEST_F (BridgeLoopback, OneMebibyteOfNestedBracketsIsDroppedAndTheConnectionKept)
{
    ASSERT_NO_FATAL_FAILURE (startAndConnect());

    // A legal body, a valid JSON object: without the depth check juce::JSON::parse would recurse
    // half a million levels on the bridge thread and take the process down.
    const juce::String head = R"({"type":"room_state","payload":)";
    // The head is 31 bytes and one more closes the object, so the depth is (1048576 - 32) / 2 =
    // 524272 and the body exactly 1048576 bytes; the two checks below allow one byte less in case
    // the halving rounds down.
    const auto depth = (1048576 - head.length() - 1) / 2;
    const auto body = head + juce::String::repeatedString ("[", depth) + juce::String::repeatedString ("]", depth) + "}";
    ASSERT_LE (body.getNumBytesAsUTF8(), (size_t) 1048576);
    ASSERT_GE (body.getNumBytesAsUTF8(), (size_t) 1048575);

    ASSERT_EQ (sim.sendText (body), 1);
    // Sent twice, so the client must stay aligned on the stream and keep reading after dropping
    // the first.
    ASSERT_EQ (sim.sendText (body), 1);
    ASSERT_NO_FATAL_FAILURE (sendSentinelAndWait (1));

    // Only the sentinel arrives; neither nested body does.
    EXPECT_EQ (probe.deliveries.size(), 1u);
    expectConnectionNeverLost();
}

//==============================================================================
struct DispatchCase
{
    const char* type;
    const char* callback;   // nullptr: no callback
    // True when the callback gets the "payload" value alone instead of the whole message.
    bool payloadOnly;
};

TEST_F (BridgeLoopback, EachInboundTypeReachesItsCallbackWithPayloadOrWholeMessage)
{
    ASSERT_NO_FATAL_FAILURE (startAndConnect());

    const std::vector<DispatchCase> cases {
        { "session_state", "onSessionState", true },
        { "room_state", "onRoomState", false },
        { "meter_extended", "onMeterExtended", true },
        { "deep_analysis_request", "onDeepAnalysisRequest", true },
        { "deep_analysis_result", "onDeepAnalysisResult", true },
        { "scan_progress", "onScanProgress", true },
        { "scan_complete", "onScanComplete", true },
        { "track_added", "onTrackAdded", false },
        { "device_inserted", "onDeviceInserted", false },
        { "clip_triggered", "onClipTriggered", false },
        { "track_renamed", "onTrackRenamed", false },
        { "selection_changed", "onSelectionChanged", false },
        { "detail_clip_changed", "onDetailClipChanged", false },
        { "transport_play", "onTransportPlay", false },
        { "transport_stop", "onTransportStop", false },
        { "tempo_changed", "onTempoChanged", false },
        { "pong", nullptr, false },
        { "error", nullptr, false },
    };

    std::vector<const DispatchCase*> expected;

    for (const auto& c : cases)
    {
        // Each message carries its type as payload.kind and an "outside":42 next to the payload,
        // so a delivery shows whether it got the payload or the whole message.
        ASSERT_EQ (sim.sendText (R"({"type":")" + juce::String (c.type) + R"(","payload":{"kind":")"
                                 + juce::String (c.type) + R"("},"outside":42})"), 1);
        // pong and error have no callback, so they add nothing to what is expected.
        if (c.callback != nullptr)
            expected.push_back (&c);
    }

    // Deliveries must come in the order sent; room_state is sent only once here, so none is held
    // back for a newer one.
    ASSERT_TRUE (probe.waitForDeliveries (expected.size(), kDeliveryWaitMs));
    // A short extra wait, so a delivery for pong or error would show in the count.
    pumpFor (100);
    ASSERT_EQ (probe.deliveries.size(), expected.size());

    for (size_t i = 0; i < expected.size(); ++i)
    {
        const auto& c = *expected[i];
        const auto& delivery = probe.deliveries[i];
        EXPECT_EQ (delivery.callback, juce::String (c.callback)) << c.type;

        if (c.payloadOnly)
        {
            EXPECT_EQ (delivery.value["kind"].toString(), juce::String (c.type)) << c.type << ": the payload";
            // A payload delivery must not carry the envelope's fields.
            EXPECT_FALSE (delivery.value.hasProperty ("outside")) << c.type;
        }
        else
        {
            EXPECT_EQ (delivery.value["type"].toString(), juce::String (c.type)) << c.type << ": the whole message";
            EXPECT_EQ ((int) delivery.value["outside"], 42) << c.type;
        }
    }
}

//==============================================================================
struct AckCase
{
    const char* json;
    const char* id;
    bool ok;
};

TEST_F (BridgeLoopback, AckOkFollowsTheMessageThenThePayloadThenTrue)
{
    ASSERT_NO_FATAL_FAILURE (startAndConnect());

    // ok is the message's own "ok" if it is a boolean, else payload.ok if that is a boolean, else
    // true. E.g. a2's payload.ok is the string "no", so true; a5's own true wins over the
    // payload's false; a6's own "false" is a string and its payload no object, so true. A numeric
    // id gives an empty ack id.
    const std::vector<AckCase> cases {
        { R"({"type":"ack","id":"a1","ok":false})", "a1", false },
        { R"({"type":"ack","id":"a2","payload":{"ok":"no"}})", "a2", true },
        { R"({"type":"ack","id":"a3","payload":{"ok":false}})", "a3", false },
        { R"({"type":"ack","id":"a4"})", "a4", true },
        { R"({"type":"ack","id":"a5","ok":true,"payload":{"ok":false}})", "a5", true },
        { R"({"type":"ack","id":"a6","ok":"false","payload":"fine"})", "a6", true },
        { R"({"type":"ack","id":7,"ok":false})", "", false },
    };

    for (const auto& c : cases)
        ASSERT_EQ (sim.sendText (c.json), 1);

    ASSERT_TRUE (probe.waitForDeliveries (cases.size(), kDeliveryWaitMs));

    for (size_t i = 0; i < cases.size(); ++i)
    {
        const auto& delivery = probe.deliveries[i];
        EXPECT_EQ (delivery.callback, "onAck") << cases[i].json;
        // A non-string id is delivered as an empty ack id.
        EXPECT_EQ (delivery.ackId, juce::String (cases[i].id)) << cases[i].json;
        EXPECT_EQ (delivery.ackOk, cases[i].ok) << cases[i].json;
        // The ack callback also gets the whole message.
        EXPECT_EQ (delivery.value["type"].toString(), "ack") << cases[i].json << ": the whole message";
    }
}

TEST_F (BridgeLoopback, AckSessionAndNotesAreDeliveredBeforeTheAck)
{
    ASSERT_NO_FATAL_FAILURE (startAndConnect());

    // An ack with a "session" object and a "notes" array must first deliver the session value and
    // then the whole message as notes, and only then the ack.
    ASSERT_EQ (sim.sendText (R"({"type":"ack","id":"s1","session":{"tracks":3},"notes":["n1"]})"), 1);
    // A null session and notes that are not an array deliver nothing but the ack, so four
    // deliveries in all.
    ASSERT_EQ (sim.sendText (R"({"type":"ack","id":"s2","session":null,"notes":"not a list"})"), 1);
    ASSERT_TRUE (probe.waitForDeliveries (4, kDeliveryWaitMs));
    pumpFor (100);

    ASSERT_EQ (probe.deliveries.size(), 4u);
    EXPECT_EQ (probe.deliveries[0].callback, "onSessionState");
    EXPECT_EQ ((int) probe.deliveries[0].value["tracks"], 3) << "the ack's \"session\" value";
    EXPECT_EQ (probe.deliveries[1].callback, "onNotes");
    EXPECT_EQ (probe.deliveries[1].value["id"].toString(), "s1") << "the whole message";
    EXPECT_EQ (probe.deliveries[2].callback, "onAck");
    EXPECT_EQ (probe.deliveries[3].callback, "onAck");
    EXPECT_EQ (probe.deliveries[3].ackId, "s2") << "a null session and non-array notes deliver nothing";
}

//==============================================================================
struct PongCase
{
    const char* json;
    const char* version;
    const char* build;
    // Expected identity after the step: each step starts from the identity the steps before left.
    bool stale;
};

TEST_F (BridgeLoopback, PongIdentityIsReplacedOnlyByNonEmptyStringsAndBooleans)
{
    ASSERT_NO_FATAL_FAILURE (startAndConnect());

    // Only non-empty strings replace version and build, only booleans replace stale, and fields
    // inside "payload" are not read. An ack with "pong" set to true counts as a pong and replaces
    // the fields it carries; the string "true" does not. E.g. step 4 gives 2.2.0 and false but
    // keeps b42, having no build.
    const std::vector<PongCase> steps {
        { R"({"type":"pong","rs_version":"2.1.0","rs_build":"b42","rs_stale":true})", "2.1.0", "b42", true },
        { R"({"type":"pong","rs_version":"","rs_build":7,"rs_stale":"no"})", "2.1.0", "b42", true },
        { R"({"type":"pong","payload":{"rs_version":"9.9","rs_stale":false}})", "2.1.0", "b42", true },
        { R"({"type":"ack","id":"x","pong":true,"rs_version":"2.2.0","rs_stale":false})", "2.2.0", "b42", false },
        { R"({"type":"ack","id":"y","pong":"true","rs_version":"3.0"})", "2.2.0", "b42", false },
        { R"({"type":"pong","rs_build":"b43","rs_version":null})", "2.2.0", "b43", false },
    };

    int seq = 0;

    for (const auto& step : steps)
    {
        ASSERT_EQ (sim.sendText (step.json), 1);
        ASSERT_NO_FATAL_FAILURE (sendSentinelAndWait (++seq));   // handled in order on the bridge thread

        const auto identity = probe.client.getPeerIdentity();
        EXPECT_EQ (identity.version, juce::String (step.version)) << step.json;
        EXPECT_EQ (identity.build, juce::String (step.build)) << step.json;
        EXPECT_EQ (identity.stale, step.stale) << step.json;
    }
}

//==============================================================================
TEST_F (BridgeLoopback, CommandIdsAreKeptWhenNonEmptyStringsOtherwiseNewUuids)
{
    ASSERT_NO_FATAL_FAILURE (startAndConnect());

    // A new id is 32 lowercase hex digits with 4 at position 12, a version 4 UUID written without
    // hyphens.
    const auto isUuid = [] (const juce::String& id)
    {
        return id.length() == 32 && id.containsOnly ("0123456789abcdef") && id[12] == '4';
    };

    auto kept = object ({ { "type", "t1" }, { "id", "abc" } });
    auto numeric = object ({ { "type", "t2" }, { "id", 7 }, { "after", true } });
    auto missing = object ({ { "type", "t3" } });
    auto empty = object ({ { "type", "t4" }, { "id", "" } });

    // A non-empty string id is sent unchanged.
    EXPECT_EQ (probe.client.sendCommand (kept), "abc");

    const auto numericId = probe.client.sendCommand (numeric);
    EXPECT_TRUE (isUuid (numericId)) << numericId;
    // The new id is also set in the object the caller passed.
    EXPECT_EQ (numeric["id"].toString(), numericId) << "written back into the caller's object";
    // Properties are type, id, after; the number at index 1 is replaced by a new "id" at index 2,
    // after "after".
    EXPECT_EQ (numeric.getDynamicObject()->getProperties().getName (2).toString(), "id") << "a new id stands last";

    const auto missingId = probe.client.sendCommand (missing);
    EXPECT_TRUE (isUuid (missingId)) << missingId;
    const auto emptyId = probe.client.sendCommand (empty);
    EXPECT_TRUE (isUuid (emptyId)) << emptyId;
    // Each command missing an id gets an id of its own.
    EXPECT_NE (missingId, emptyId);

    const auto entriesBefore = tavrin::PluginLogger::instance().getEntries().size();

    // A string, a void var and an array are not objects, so each is refused with an empty id.
    for (const auto& notAnObject : { juce::var ("get_session"), juce::var(), juce::var (juce::Array<juce::var> { 1, 2 }) })
        EXPECT_EQ (probe.client.sendCommand (notAnObject), juce::String()) << juce::JSON::toString (notAnObject);

    EXPECT_EQ (tavrin::PluginLogger::instance().getEntries().size(), entriesBefore) << "refusing a non-object logs nothing";

    ASSERT_TRUE (sim.waitForCommands ({}, 4, kDeliveryWaitMs));
    // A short margin so that any extra command would show in the count below.
    juce::Thread::sleep (100);

    const auto received = sim.getCommands();
    ASSERT_EQ (received.size(), 4u);
    const std::vector<std::pair<juce::String, juce::String>> expected {
        { "t1", "abc" }, { "t2", numericId }, { "t3", missingId }, { "t4", emptyId }
    };

    for (size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_EQ (received[i].type, expected[i].first);
        EXPECT_EQ (received[i].id, expected[i].second);
        // Each command is sent as single-line JSON with "type" as its first member.
        EXPECT_TRUE (received[i].json.startsWith (R"({"type":)")) << received[i].json << ": \"type\" first";
        EXPECT_FALSE (received[i].json.containsAnyOf ("\r\n")) << "single-line JSON";
    }
}

TEST_F (BridgeLoopback, SixtyThreeCommandsWaitWhileDisconnectedAndTheSixtyFourthIsRefused)
{
    // connect was never called, so these only wait in the queue; each keeps its id.
    for (int i = 0; i < 63; ++i)
        ASSERT_EQ (probe.client.sendCommand (object ({ { "type", "queued" }, { "n", i }, { "id", "q" + juce::String (i) } })),
                   "q" + juce::String (i));

    EXPECT_EQ (probe.client.getNumQueuedCommands(), 63);
    // The 64th is refused with an empty id and the queue stays at 63.
    EXPECT_EQ (probe.client.sendCommand (object ({ { "type", "queued" }, { "n", 63 }, { "id", "overflow" } })), juce::String());
    EXPECT_EQ (probe.client.getNumQueuedCommands(), 63);

    const auto full = logEntries ("TCP command queue full");
    ASSERT_EQ (full.size(), 1u);
    EXPECT_EQ (full[0].level, "WARNING");
    // The log reports 64, the size the queue would have had, with queue_size as the first field,
    // then the refused command's id.
    EXPECT_EQ ((int) full[0].data["queue_size"], 64);
    EXPECT_EQ (full[0].data["cmd_id"].toString(), "overflow");
    EXPECT_EQ (full[0].data.getDynamicObject()->getProperties().getName (0).toString(), "queue_size");

    // Connecting only now: the queued commands go out on the first connection.
    ASSERT_NO_FATAL_FAILURE (startAndConnect());
    ASSERT_TRUE (sim.waitForCommands ("queued", 63, kDeliveryWaitMs));
    // A short margin so that a duplicate would show in the count.
    juce::Thread::sleep (100);

    const auto received = sim.getCommands ("queued");
    ASSERT_EQ (received.size(), 63u);
    // They arrive in the order they were queued.
    for (int i = 0; i < 63; ++i)
        EXPECT_EQ ((int) received[(size_t) i].message["n"], i) << "sent in the order queued";

    EXPECT_EQ (probe.client.getNumQueuedCommands(), 0);
}

//==============================================================================
TEST_F (BridgeLoopback, ReconnectWaitsGrowFrom500MsAndAQueuedCommandCutsAWaitShort)
{
    const auto port = kelvra::test::unusedLoopbackPort();
    // Nothing listens there, so every attempt fails and each failure is logged with host and port.
    probe.client.connect ("127.0.0.1", port);

    // Attempts at about 0, 0.5, 1.5 and 3.5 s; the one after would come at 7.5 s.
    ASSERT_TRUE (pumpUntil ([] { return logEntries ("TCP connect failed").size() >= 4; }, 6000));
    const auto failures = logEntries ("TCP connect failed");
    // The waits double from 500 ms; the one after 2000 is 4000, ending about 7.5 s after the
    // start.
    const int expectedWaits[] = { 500, 1000, 2000 };
    // A wait may end up to this much late; early only by 5 ms, for the rounding of the log stamps.
    constexpr int kSchedulingSlackMs = 400;

    for (int i = 0; i < 3; ++i)
    {
        // The gap between one logged failure and the next.
        const auto gap = stampMillis (failures[(size_t) i + 1]) - stampMillis (failures[(size_t) i]);
        EXPECT_GE (gap, expectedWaits[i] - 5) << "wait " << i + 1;
        EXPECT_LT (gap, expectedWaits[i] + kSchedulingSlackMs) << "wait " << i + 1;
    }

    EXPECT_EQ (failures[0].data["host"].toString(), "127.0.0.1");
    EXPECT_EQ ((int) failures[0].data["port"], port);
    // Failed attempts are logged but never reported as connection changes.
    EXPECT_TRUE (probe.connectionChanges.empty()) << "never connected, so never reported";

    // Now in the 4000 ms wait: a server appears and a command is queued.
    ASSERT_TRUE (sim.start (port));
    const auto queuedAt = juce::Time::getMillisecondCounter();
    probe.client.sendCommand (object ({ { "type", "wake" } }));

    ASSERT_TRUE (sim.waitForCommands ("wake", 1, 5000));
    // Well before the 4000 ms wait, which began at about 3.5 s, would have run out.
    EXPECT_LT ((int) (juce::Time::getMillisecondCounter() - queuedAt), 1500)
        << "the command must end the 4000 ms wait, not wait for it";
    // The attempt the queued command woke succeeded, so no fifth failure was logged.
    EXPECT_EQ (logEntries ("TCP connect failed").size(), 4u);
}

TEST_F (BridgeLoopback, PeerRestartReportsLostOnceThenConnected)
{
    ASSERT_NO_FATAL_FAILURE (startAndConnect());
    const auto port = sim.getPort();

    sim.stop();
    ASSERT_TRUE (pumpUntil ([&] { return probe.connectionChanges.size() >= 2; }, kConnectWaitMs));
    pumpFor (700);   // a failed attempt or two against the stopped peer: no second "false"
    ASSERT_TRUE (sim.start (port));

    ASSERT_TRUE (pumpUntil ([&] { return probe.connectionChanges.size() >= 3; }, 15000));
    // A short margin, so a further change would show in the list.
    pumpFor (200);
    EXPECT_EQ (probe.connectionChanges, (std::vector<bool> { true, false, true }));
    EXPECT_EQ (logEntries ("TCP connection lost").size(), 1u);
    // At least one log entry for each of the two connections.
    EXPECT_GE (logEntries ("TCP connected").size(), 2u);
}

TEST_F (BridgeLoopback, FirstHeartbeatFiveSecondsAfterConnecting)
{
    ASSERT_NO_FATAL_FAILURE (startAndConnect());
    const auto connectedAt = stampMillis (logEntries ("TCP connected").front());

    // The first heartbeat is due five seconds in; seven allow for scheduling.
    ASSERT_TRUE (sim.waitForCommands ("ping", 1, 7000));
    const auto ping = sim.getCommands ("ping").front();

    // receivedMs and the log stamp are both wall-clock milliseconds; the ping must land after the
    // five seconds, with up to half a second of scheduling.
    EXPECT_GE (ping.receivedMs - connectedAt, 4990);
    EXPECT_LT (ping.receivedMs - connectedAt, 5500);
    // A 32-character id, the length of the ids the client makes.
    EXPECT_EQ (ping.id.length(), 32);
    EXPECT_TRUE (tavrin::bridge::isJsonObject (ping.message["payload"]));
    EXPECT_EQ (ping.message["payload"].getDynamicObject()->getProperties().size(), 0) << "an empty payload object";
    // The heartbeat bypasses the queue, so the count stays at zero.
    EXPECT_EQ (probe.client.getNumQueuedCommands(), 0) << "the ping does not pass through the queue";
}

TEST_F (BridgeLoopback, DisconnectWithFlushLetsQueuedCommandsLeaveFirst)
{
    ASSERT_NO_FATAL_FAILURE (startAndConnect());

    // Twenty commands queued at once, so some may still wait when the disconnect begins.
    for (int i = 0; i < 20; ++i)
        probe.client.sendCommand (object ({ { "type", "restore_solo_states" }, { "solo_states", juce::Array<juce::var> { i % 2 == 0 } } }));

    // disconnect (500) lets the queue drain for up to 500 ms before closing.
    const auto elapsed = millisecondsOf ([&] { probe.client.disconnect (500); });
    EXPECT_LT (elapsed, 500.0 + kDisconnectBoundMs);

    ASSERT_TRUE (sim.waitForCommands ("restore_solo_states", 20, 2000)) << "every queued command left before the close";
    EXPECT_EQ (probe.client.getNumQueuedCommands(), 0);
}

TEST_F (BridgeLoopback, DisconnectWithFlushDoesNotWaitWithoutAConnection)
{
    probe.client.connect ("127.0.0.1", kelvra::test::unusedLoopbackPort());
    // One failed attempt shows the client has no connection.
    ASSERT_TRUE (pumpUntil ([] { return ! logEntries ("TCP connect failed").empty(); }, kConnectWaitMs));
    probe.client.sendCommand (object ({ { "type", "restore_solo_states" } }));

    // With no connection there is nothing to flush, so disconnect returns without spending the 500
    // ms.
    EXPECT_LT (millisecondsOf ([&] { probe.client.disconnect (500); }), 400.0);
    // The command stays queued because it could not be sent anywhere.
    EXPECT_EQ (probe.client.getNumQueuedCommands(), 1) << "nowhere to go; it stays queued";
}

//==============================================================================
TEST_F (BridgeLoopback, DisconnectDuringAConnectionAttemptReturnsWithinTheBound)
{
    // A listener whose backlog is full drops new SYNs: the attempt hangs for its full time-out.
    kelvra::test::RawListener listener (0);
    std::vector<int> fillers;

    // Four connections that the test never accepts, to fill the listener's backlog; each socket is
    // non-blocking, so its connect returns at once and its result is not checked.
    for (int i = 0; i < 4; ++i)
    {
        const auto fd = ::socket (AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        address.sin_port = htons ((uint16_t) listener.port);
        ::connect (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address));
        fillers.push_back (fd);
    }

    // Gives the filler handshakes time to settle before the client's attempt.
    juce::Thread::sleep (100);
    probe.client.connect ("127.0.0.1", listener.port);
    // After 300 ms with neither a connect nor a failure logged, the attempt is still pending.
    pumpFor (300);

    ASSERT_TRUE (logEntries ("TCP connected").empty()) << "the backlog trick did not hold the attempt";
    ASSERT_TRUE (logEntries ("TCP connect failed").empty()) << "the backlog trick did not hold the attempt";

    // disconnect must end the pending attempt without waiting for its time-out.
    EXPECT_LT (millisecondsOf ([&] { probe.client.disconnect(); }), kDisconnectBoundMs);
    // The bridge thread has ended, not been left running.
    EXPECT_FALSE (probe.client.isThreadRunning()) << "ended, not abandoned";

    for (auto fd : fillers)
        ::close (fd);
}

//==============================================================================
TEST (BridgeSigPipe, PeerClosingWhileWeWriteDoesNotKillTheProcess)
{
    // A child process with SIGPIPE at its default action: a write that raises it kills the child.
    const auto child = ::fork();
    ASSERT_GE (child, 0);

    if (child == 0)
    {
        // Default action and unblocked, so a SIGPIPE raised in the child would end it whatever it
        // inherited.
        std::signal (SIGPIPE, SIG_DFL);
        sigset_t pipeOnly;
        sigemptyset (&pipeOnly);
        sigaddset (&pipeOnly, SIGPIPE);
        pthread_sigmask (SIG_UNBLOCK, &pipeOnly, nullptr);

        // A listener the child accepts on itself, so it plays both ends.
        kelvra::test::RawListener listener (16);

        // The write itself, on a connection the peer has reset: the first send reports the reset,
        // every later one fails with EPIPE, which raises SIGPIPE unless the write suppresses it.
        {
            juce::StreamingSocket socket;

            // Exit code 3 marks a failed setup; any code other than 0 fails the parent's check.
            if (! socket.connect ("127.0.0.1", listener.port, 2000) || ! tavrin::socketio::prepare (socket))
                ::_exit (3);

            const auto peerFd = listener.acceptOne (2000);
            // Linger on with a zero time-out makes the close send a reset instead of an orderly
            // end.
            const linger resetOnClose { 1, 0 };
            ::setsockopt (peerFd, SOL_SOCKET, SO_LINGER, &resetOnClose, sizeof (resetOnClose));
            ::close (peerFd);
            // Lets the reset arrive before the writes begin.
            juce::Thread::sleep (100);

            const char bytes[64] = {};
            // Each of three writes must fail with -1; a write that raised SIGPIPE would end the
            // child here, and one that succeeded exits with 4.
            for (int i = 0; i < 3; ++i)
                if (tavrin::socketio::sendSome (socket, bytes, sizeof (bytes)) != -1)
                    ::_exit (4);
        }

        // Tells the peer thread to stop accepting once the client is done.
        std::atomic<bool> stop { false };

        // Accepts, takes a few bytes and closes with the rest unread, again and again.
        std::thread peer ([&]
        {
            while (! stop.load())
            {
                // A 20 ms accept lets the loop check stop often.
                const auto fd = listener.acceptOne (20);

                if (fd >= 0)
                {
                    char some[16];
                    ::recv (fd, some, sizeof (some), 0);
                    ::close (fd);
                }
            }
        });

        {
            // The bridge client's own writes: 63 commands of 64 KiB, so writes are under way when
            // the peer closes with data unread.
            tavrin::TcpBridgeClient client;
            const auto big = juce::String::repeatedString ("p", 64 * 1024);

            for (int i = 0; i < 63; ++i)
                client.sendCommand (object ({ { "type", "restore_solo_states" }, { "pad", big } }));

            client.connect ("127.0.0.1", listener.port);
            // Leaves time for several connections, each closed by the peer mid-write.
            juce::Thread::sleep (1500);
            client.disconnect();
        }

        // The peer thread must be joined before the child exits.
        stop = true;
        peer.join();
        ::_exit (0);
    }

    int status = 0;
    const auto end = juce::Time::getMillisecondCounter() + 30000;

    // waitpid with WNOHANG returns 0 while the child still runs.
    while (::waitpid (child, &status, WNOHANG) == 0)
    {
        if (juce::Time::getMillisecondCounter() > end)
        {
            ::kill (child, SIGKILL);
            ::waitpid (child, &status, 0);
            FAIL() << "the child hung";
        }

        juce::Thread::sleep (10);
    }

    // Checked on its own first so a death by SIGPIPE is reported as such.
    ASSERT_FALSE (WIFSIGNALED (status) && WTERMSIG (status) == SIGPIPE) << "killed by SIGPIPE";
    ASSERT_TRUE (WIFEXITED (status)) << "ended by signal " << (WIFSIGNALED (status) ? WTERMSIG (status) : 0);
    EXPECT_EQ (WEXITSTATUS (status), 0);
}

//==============================================================================
TEST_F (BridgeLoopback, PeerStallingMidBodyFreezesNeitherCommandsNorDisconnect)
{
    ASSERT_NO_FATAL_FAILURE (startAndConnect());

    sim.setAnswering (false);   // no reply may complete the pending body
    // The header announces 100 bytes but only 10 follow, so the client waits for 90 more that
    // never come.
    auto partial = headerOnly (100);
    partial.append ("{\"type\":\"r", 10);
    ASSERT_EQ (sim.sendRaw (partial.getData(), partial.getSize()), 1);
    pumpFor (200);

    juce::String id;
    // sendCommand must return at once while the client waits for the rest of a body.
    EXPECT_LT (millisecondsOf ([&] { id = probe.client.sendCommand (object ({ { "type", "while_stalled" } })); }), kImmediateMs);
    EXPECT_TRUE (id.isNotEmpty());
    EXPECT_TRUE (sim.waitForCommands ("while_stalled", 1, 2000)) << "commands still leave while a body is pending";

    // disconnect must end the read that is still waiting.
    EXPECT_LT (millisecondsOf ([&] { probe.client.disconnect(); }), kDisconnectBoundMs);
    EXPECT_FALSE (probe.client.isThreadRunning());
}

TEST_F (BridgeLoopback, MessageNotCompleteWithinTenSecondsIsAReadFailure)
{
    ASSERT_NO_FATAL_FAILURE (startAndConnect());

    sim.setAnswering (false);   // no reply may complete the pending body
    auto partial = headerOnly (100);
    partial.append ("{\"type\":\"r", 10);
    ASSERT_EQ (sim.sendRaw (partial.getData(), partial.getSize()), 1);
    const auto sentAt = juce::Time::getMillisecondCounter();

    ASSERT_TRUE (pumpUntil ([&] { return probe.connectionChanges.size() >= 2; }, 15000));
    const auto lostAfter = (int) (juce::Time::getMillisecondCounter() - sentAt);
    // The connection is dropped about ten seconds after the partial message, no sooner.
    EXPECT_GE (lostAfter, 9900);
    EXPECT_LT (lostAfter, 11500);

    const auto lost = logEntries ("TCP connection lost");
    ASSERT_EQ (lost.size(), 1u);
    // An incomplete message counts as a read failure.
    EXPECT_EQ (lost[0].data["reason"].toString(), "read_failed");

    // Reconnects after the back-off, so the three changes are connected, lost and connected again.
    ASSERT_TRUE (probe.waitUntilConnected (kConnectWaitMs)) << "reconnects after the back-off";
    EXPECT_EQ (probe.connectionChanges, (std::vector<bool> { true, false, true }));
}

TEST_F (BridgeLoopback, PeerThatNeverReadsFreezesNeitherCommandsNorDisconnect)
{
    sim.setReading (false);
    ASSERT_NO_FATAL_FAILURE (startAndConnect());

    // Eight commands of 512 KiB each, 4 MiB in all.
    const auto big = juce::String::repeatedString ("p", 512 * 1024);
    for (int i = 0; i < 8; ++i)
        probe.client.sendCommand (object ({ { "type", "big" }, { "pad", big } }));

    pumpFor (300);   // the first write is stuck by now: the kernel buffers hold far less than 4 MiB

    juce::String id;
    // sendCommand must return at once while the bridge thread is stuck in a write.
    EXPECT_LT (millisecondsOf ([&] { id = probe.client.sendCommand (object ({ { "type", "small" } })); }), kImmediateMs);
    EXPECT_TRUE (id.isNotEmpty());

    // disconnect must end the stuck write within the bound.
    EXPECT_LT (millisecondsOf ([&] { probe.client.disconnect(); }), kDisconnectBoundMs);
    EXPECT_FALSE (probe.client.isThreadRunning());
}

TEST_F (BridgeLoopback, WriteStuckForTwoSecondsDropsTheConnectionAndKeepsTheCommand)
{
    sim.setReading (false);
    ASSERT_NO_FATAL_FAILURE (startAndConnect());

    // Four commands of 512 KiB each, 2 MiB in all, more than the unread connection can take.
    const auto big = juce::String::repeatedString ("p", 512 * 1024);
    for (int i = 0; i < 4; ++i)
        probe.client.sendCommand (object ({ { "type", "big" }, { "n", i }, { "pad", big } }));

    const auto queuedAt = juce::Time::getMillisecondCounter();
    ASSERT_TRUE (pumpUntil ([] { return ! logEntries ("TCP connection lost").empty(); }, 6000));
    const auto lostAfter = (int) (juce::Time::getMillisecondCounter() - queuedAt);
    // The connection is dropped about two seconds into the stuck write, logged as a write failure.
    EXPECT_GE (lostAfter, 1900);
    EXPECT_LT (lostAfter, 3500);
    EXPECT_EQ (logEntries ("TCP connection lost")[0].data["reason"].toString(), "write_failed");
    // The command cut off mid-write stays queued with the three behind it, so none is lost.
    EXPECT_EQ (probe.client.getNumQueuedCommands(), 4) << "the stuck command stays queued";

    sim.setReading (true);
    ASSERT_TRUE (sim.waitForCommands ("big", 4, 15000));
    juce::Thread::sleep (200);

    const auto received = sim.getCommands ("big");
    // A command cut off on the old connection is not counted as received; it arrives once, whole,
    // on the new one, and the four come in the order queued.
    ASSERT_EQ (received.size(), 4u) << "each command arrives once, whole";
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ ((int) received[(size_t) i].message["n"], i);
        EXPECT_EQ (received[(size_t) i].message["pad"].toString().length(), big.length());
    }
}

} // namespace
