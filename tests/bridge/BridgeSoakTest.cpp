// A bounded soak: the stand-in floods the client with "room_state" at 1000 messages per second for
// 20 s and restarts 20 times meanwhile, while the message loop runs and takes every delivery.
// Each "room_state" replaces the session, so the client hands over only the newest one waiting.

#include "support/BridgeTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <thread>

namespace
{
using kelvra::SessionSim;
using kelvra::test::pumpFor;
using kelvra::test::pumpUntil;

constexpr int kTrafficMs = 20000;
constexpr int kMessagesPerSecond = 1000;
constexpr int kRestarts = 20;
constexpr double kMemoryToleranceBytes = 5.0 * 1024.0 * 1024.0;

/** Resident set size of this process, from /proc/self/statm. */
double residentBytes()
{
    std::ifstream statm ("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return (double) resident * (double) ::sysconf (_SC_PAGESIZE);
}
} // namespace

TEST (BridgeSoak, FloodWithRestartsKeepsTheClientUpInOrderAndFlat)
{
    SessionSim sim;
    sim.setSendsAcks (false);
    ASSERT_TRUE (sim.start (0));
    const auto port = sim.getPort();

    // The session's track list, serialised once; each message adds its sequence number.
    juce::Array<juce::var> trackList;
    for (const auto& track : SessionSim::defaultSession())
        trackList.add (tavrin::session::trackToVar (track));
    const auto tracksJson = tavrin::bridge::toJsonLine (trackList);

    juce::int64 lastSeq = -1;
    int delivered = 0, outOfOrder = 0;
    std::vector<bool> changes;
    auto alive = std::make_shared<bool> (true);

    tavrin::TcpBridgeClient client;
    client.onRoomState = [&, alive] (const juce::var& message)
    {
        if (! *alive)
            return;

        const auto seq = (juce::int64) message["soak_seq"];
        outOfOrder += seq <= lastSeq ? 1 : 0;
        lastSeq = seq;
        ++delivered;
    };
    client.onConnectionChanged = [&, alive] (bool isConnected)
    {
        if (*alive)
            changes.push_back (isConnected);
    };

    client.connect ("127.0.0.1", port);
    ASSERT_TRUE (pumpUntil ([&] { return ! changes.empty() && changes.back(); }, 5000));
    ASSERT_TRUE (sim.waitForConnections (1, 5000));

    std::atomic<int> restarts { 0 };
    std::atomic<int> sent { 0 };
    std::atomic<juce::int64> lastSent { -1 };
    std::atomic<bool> trafficDone { false }, restartFailed { false };

    std::thread traffic ([&]
    {
        const auto start = juce::Time::getMillisecondCounter();
        juce::int64 seq = 0;

        for (;;)
        {
            const auto elapsed = (int) (juce::Time::getMillisecondCounter() - start);

            if (elapsed >= kTrafficMs)
                break;

            // Restarts spread over the run, the last one a second before the end.
            if (restarts.load() < kRestarts && elapsed >= (restarts.load() + 1) * (kTrafficMs - 1000) / kRestarts)
            {
                sim.stop();

                if (! sim.start (port))
                    restartFailed = true;

                ++restarts;
            }

            for (const auto due = (juce::int64) elapsed * kMessagesPerSecond / 1000; seq < due; ++seq)
            {
                if (sim.sendText (R"({"type":"room_state","soak_seq":)" + juce::String (seq)
                                  + R"(,"payload":{"tracks":)" + tracksJson + "}}") == 1)
                {
                    ++sent;
                    lastSent = seq;
                }
            }

            juce::Thread::sleep (2);
        }

        trafficDone = true;
    });

    // Baseline once the first restart is over and the client is back.
    ASSERT_TRUE (pumpUntil ([&] { return restarts.load() >= 1 && ! changes.empty() && changes.back(); }, 10000));
    pumpFor (300);
    const auto baselineBytes = residentBytes();
    const auto deliveredAtBaseline = delivered;

    pumpUntil ([&] { return trafficDone.load(); }, kTrafficMs + 10000);
    traffic.join();

    ASSERT_FALSE (restartFailed.load()) << "the stand-in could not listen again on its port";
    ASSERT_EQ (restarts.load(), kRestarts);

    // Everything sent has been taken off the queue once the client is connected and quiet.
    ASSERT_TRUE (pumpUntil ([&] { return ! changes.empty() && changes.back(); }, 15000)) << "the client stays up";
    pumpFor (500);
    const auto finalBytes = residentBytes();

    EXPECT_TRUE (client.isConnected());
    EXPECT_TRUE (client.isThreadRunning());
    EXPECT_EQ (outOfOrder, 0) << "deliveries must keep the order they were sent in";
    EXPECT_GT (delivered, deliveredAtBaseline);
    EXPECT_LE (delivered, sent.load());
    EXPECT_EQ (lastSeq, lastSent.load()) << "the newest session arrives";
    EXPECT_GT (delivered, kTrafficMs / 1000 * 2) << "sessions keep arriving (" << delivered << " of " << sent.load() << ")";
    EXPECT_GE ((int) std::count (changes.begin(), changes.end(), false), kRestarts) << "one loss per restart";
    EXPECT_LT (finalBytes - baselineBytes, kMemoryToleranceBytes)
        << "resident memory grew from " << baselineBytes / 1.0e6 << " MB to " << finalBytes / 1.0e6 << " MB";

    *alive = false;
    client.disconnect();
    RecordProperty ("delivered", delivered);
    RecordProperty ("sent", sent.load());
    RecordProperty ("rss_growth_kib", (int) ((finalBytes - baselineBytes) / 1024.0));
}
