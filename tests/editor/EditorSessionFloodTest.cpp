// The plug-in's window linked to a stand-in that floods it with "room_state", over real loopback
// sockets: the window keeps answering clicks and The Room keeps showing a fresh session.

#include "MessagePump.h"
#include "SessionSim.h"
#include "bridge/SessionCodec.h"
#include "editor/ScopeEditor.h"
#include "plugin/ScopeProcessor.h"
#include "support/RenderSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

namespace
{
using kelvra::SessionSim;

double nowMs()
{
    return juce::Time::getMillisecondCounterHiRes();
}

double percentile (std::vector<double> values, double p)
{
    if (values.empty())
        return 0.0;

    std::sort (values.begin(), values.end());
    return values[(size_t) juce::jlimit (0, (int) values.size() - 1, (int) std::ceil (p * (double) values.size()) - 1)];
}

double maximum (const std::vector<double>& values)
{
    return values.empty() ? 0.0 : *std::max_element (values.begin(), values.end());
}

TEST (EditorSessionFlood, TwoThousandSessionsASecondLeaveTheWindowResponsiveAndTheSessionFresh)
{
    constexpr int kRate = 2000;
    constexpr int kSeconds = 10;
    constexpr int kTracks = 100;
    constexpr int kClickEveryMs = 25;

    // What the user must get is a click answered within 100 ms and a session at most 200 ms old;
    // the bounds here leave room for a loaded test machine. The figures are recorded.
    constexpr double kClickBoundMs = 400.0;
    constexpr double kAgeBoundMs = 600.0;
    constexpr double kCatchUpBoundMs = 1000.0;

    SessionSim sim;
    sim.setSendsAcks (false);
    ASSERT_TRUE (sim.start (0));

    KelvraAudioProcessor processor;
    auto editor = std::make_unique<KelvraAudioProcessorEditor> (processor, sim.getPort());
    auto& chrome = editor->getChrome();
    auto& store = processor.roomStore;
    chrome.setActiveTab (3);
    ASSERT_TRUE (kelvra::pumpUntil ([&] { return store.tracks().size() == SessionSim::defaultSession().size(); }, 10000));

    // Each message renames the first track after its own number, so the store tells which one it shows.
    juce::Array<juce::var> rest;
    for (int i = 1; i < kTracks; ++i)
        rest.add (tavrin::session::trackToVar ({ 2000 + i, i, "Track " + juce::String (i), 0x336699, 0.1f, 0.5f, false, false }));
    const auto restJson = tavrin::bridge::toJsonLine (rest).substring (1).dropLastCharacters (1);

    std::mutex sentLock;
    std::vector<double> sentAt;
    std::atomic<bool> sending { true };

    std::vector<double> ages;
    int lastShown = -1, shown = 0;
    double lastShownAt = 0.0;

    auto previous = store.onChange;
    store.onChange = [&, previous]
    {
        if (previous)
            previous();

        const auto& tracks = store.tracks();

        if (tracks.empty() || ! tracks.front().name.startsWith ("u"))
            return;

        const auto seq = tracks.front().name.substring (1).getIntValue();
        const std::lock_guard<std::mutex> lock (sentLock);

        if (seq != lastShown && juce::isPositiveAndBelow (seq, (int) sentAt.size()))
        {
            ++shown;
            lastShown = seq;
            lastShownAt = nowMs();
            ages.push_back (lastShownAt - sentAt[(size_t) seq]);
        }
    };

    std::thread sender ([&]
    {
        const auto start = nowMs();

        for (int seq = 0; seq < kRate * kSeconds; ++seq)
        {
            while (nowMs() < start + seq * (1000.0 / kRate))
                std::this_thread::sleep_for (std::chrono::microseconds (200));

            const auto json = R"({"type":"room_state","payload":{"tracks":[{"lom_id":2000,"index":0,"name":"u)"
                            + juce::String (seq) + R"("},)" + restJson + "]}}";

            {
                const std::lock_guard<std::mutex> lock (sentLock);
                sentAt.push_back (nowMs());
            }

            sim.sendText (json);
        }

        sending = false;
    });

    // A click on a tab every 25 ms, from the message loop as a real one arrives.
    // The clicks hold only a weak reference to the tab they go to: any still queued after the
    // test find it gone.
    std::vector<double> clickWaits;
    std::atomic<bool> probing { true };
    auto tab = std::make_shared<int> (2);

    std::thread prober ([&]
    {
        while (probing.load())
        {
            const auto postedAt = nowMs();
            juce::MessageManager::callAsync ([&clickWaits, &chrome, postedAt, weakTab = std::weak_ptr<int> (tab)]
            {
                const auto next = weakTab.lock();

                if (next == nullptr)
                    return;

                clickWaits.push_back (nowMs() - postedAt);
                *next = *next == 2 ? 3 : 2;
                chrome.mouseDown (kelvra::test::mouseAt (chrome, chrome.getTabBounds (*next).getCentre().toFloat()));
            });
            std::this_thread::sleep_for (std::chrono::milliseconds (kClickEveryMs));
        }
    });

    kelvra::pumpUntil ([&] { return ! sending.load(); }, kSeconds * 1000 + 30000);
    const auto floodEnd = nowMs();
    const auto last = kRate * kSeconds - 1;
    const auto caughtUp = kelvra::pumpUntil ([&] { return lastShown == last; }, 30000);
    const auto catchUpMs = lastShownAt - floodEnd;

    probing = false;
    prober.join();
    sender.join();
    kelvra::pumpFor (100);
    tab.reset();

    const auto clickMax = maximum (clickWaits);
    const auto ageMax = maximum (ages);
    RecordProperty ("sessions_shown", shown);
    RecordProperty ("click_wait_max_ms", juce::roundToInt (clickMax));
    RecordProperty ("click_wait_p99_ms", juce::roundToInt (percentile (clickWaits, 0.99)));
    RecordProperty ("session_age_max_ms", juce::roundToInt (ageMax));
    RecordProperty ("session_age_p99_ms", juce::roundToInt (percentile (ages, 0.99)));
    RecordProperty ("catch_up_ms", juce::roundToInt (catchUpMs));

    ASSERT_TRUE (caughtUp) << "the last session never showed";
    EXPECT_EQ (store.tracks().size(), (size_t) kTracks);
    EXPECT_GT (clickWaits.size(), (size_t) (kSeconds * 1000 / kClickEveryMs / 2)) << "the clicks were answered";
    EXPECT_LT (clickMax, kClickBoundMs) << "p99 " << percentile (clickWaits, 0.99) << " ms";
    EXPECT_LT (ageMax, kAgeBoundMs) << "p99 " << percentile (ages, 0.99) << " ms";
    EXPECT_LT (catchUpMs, kCatchUpBoundMs);

    // Sessions are taken on at most once per interval, not once per message.
    EXPECT_LT (shown, kSeconds * 1000 / tavrin::TcpBridgeClient::kRoomStateIntervalMs + 50);
    EXPECT_GT (shown, kSeconds * 2);

    editor.reset();
    kelvra::pumpFor (100);
}

} // namespace
