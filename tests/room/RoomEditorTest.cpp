// The plug-in's window linked to the stand-in script, end to end: the editor is created headless
// (never on the desktop) with its bridge pointed at the stand-in's loopback port; the processor
// is fed in real time with the stems the stand-in's solo states and transport select.

#include "EditorSnapshot.h"
#include "editor/ScopeEditor.h"
#include "theme/ScopeFonts.h"
#include "room/RoomSessionRig.h"
#include "support/RoomStoreFixtures.h"
#include "support/RenderSupport.h"

#include <gtest/gtest.h>

#include <map>

namespace
{
using namespace kelvra::test;
using tavrin::RoomCaptureController;

constexpr float kLevelToleranceDb = 1.0f;
const juce::String kMeasured = juce::String (juce::CharPointer_UTF8 ("  \xe2\x9c\x93"));

/** The editor as the host opens it, but at the stand-in's port. */
std::unique_ptr<KelvraAudioProcessorEditor> openEditor (SessionRig& rig)
{
    return std::make_unique<KelvraAudioProcessorEditor> (rig.processor, rig.port());
}

bool tapsEnabled (KelvraAudioProcessor& p)
{
    return p.fftVisualizer.tapEnabled.load() || p.lufsMeter.tapEnabled.load();
}

/** Picks a track in the strip and presses MEASURE, as the user does. */
void pressMeasure (KelvraAudioProcessorEditor& editor, juce::int64 lomId)
{
    auto& controls = editor.getRoomControls();
    const auto& ids = controls.pickerLomIds;
    const auto it = std::find (ids.begin(), ids.end(), lomId);
    ASSERT_NE (it, ids.end()) << lomId;
    controls.trackPicker.setSelectedId ((int) (it - ids.begin()) + 1, juce::dontSendNotification);
    controls.measureButton.triggerClick();
}

//==============================================================================
TEST (RoomEditor, OpensWithTheRoomTabAndMeasuresEveryTrackEndToEnd)
{
    SessionRig rig (rigTracks());
    auto editor = openEditor (rig);
    auto& store = rig.processor.roomStore;
    auto& controller = editor->getCaptureController();
    auto& controls = editor->getRoomControls();

    // The fourth tab of the final window (Spectrum, Scope, Stereo, The Room), with the badge.
    auto& chrome = editor->getChrome();
    ASSERT_EQ (chrome.getNumTabs(), 4);
    const auto tabWidth = [] (const char* name, int extra)
    { return juce::roundToInt (kelvra::ScopeFonts::stringWidth (kelvra::ScopeFonts::body (12.5f), name)) + extra; };
    EXPECT_EQ (chrome.getTabBounds (3).getWidth(), tabWidth ("The Room", 72));
    EXPECT_EQ (chrome.getTabBounds (0).getWidth(), tabWidth ("Spectrum", 34));
    chrome.setActiveTab (3);
    EXPECT_TRUE (editor->getRoomView().isVisible());
    EXPECT_TRUE (controls.isVisible());

    // The session arrives: one "get_session", the tracks in the store and the picker.
    ASSERT_TRUE (pumpUntil ([&] { return store.tracks().size() == 4; }, 5000));
    EXPECT_EQ (rig.sim.getCommands ("get_session").size(), 1u);
    EXPECT_EQ (controls.trackPicker.getNumItems(), 4);

    const auto& stems = rigStems();
    const auto usersSolos = rig.sim.getSoloStates();

    for (const auto& stem : stems)
    {
        pressMeasure (*editor, stem.lomId);

        ASSERT_TRUE (pumpUntil ([&] { return controls.statusLabel.getText() == stem.name + " - Waiting for signal..."; }, 3000)) << stem.name;
        EXPECT_FALSE (controls.measureButton.isEnabled()) << stem.name;
        ASSERT_TRUE (pumpUntil ([&] { return controls.statusLabel.getText() == stem.name + " - Capturing..."; }, 8000)) << stem.name;
        ASSERT_TRUE (pumpUntil ([&] { return controller.state == RoomCaptureController::kIdle; }, 8000)) << stem.name;

        // Stored: the entry is marked at once; the strip returns to idle at its next tick.
        const auto* track = findTrack (store, stem.lomId);
        ASSERT_TRUE (track != nullptr && track->measured) << stem.name;
        EXPECT_TRUE (controls.trackPicker.getText().endsWith (kMeasured)) << stem.name;
        ASSERT_TRUE (pumpUntil ([&] { return controls.measureButton.isEnabled() && controls.statusLabel.getText().isEmpty(); }, 1000));
        EXPECT_FALSE (tapsEnabled (rig.processor)) << stem.name;
    }

    // What the stand-in received: the first restore solos only the target, the transport is
    // started once (it was stopped), each restore carries the user's states, as saved before the
    // first capture (captures follow each other at once, before the session shows the restore).
    ASSERT_TRUE (rig.sim.waitForCommands ("restore_solo_states", 8, 2000));
    const auto solos = rig.soloCommands();
    ASSERT_EQ (solos.size(), 8u);

    for (size_t i = 0; i < stems.size(); ++i)
    {
        std::vector<bool> onlyTarget (4, false);
        onlyTarget[(size_t) stems[i].index] = true;
        EXPECT_EQ (solos[2 * i], onlyTarget) << stems[i].name;
        EXPECT_EQ (solos[2 * i + 1], usersSolos) << stems[i].name;
    }

    const auto types = rig.commandTypes();
    ASSERT_GE (types.size(), 4u);
    EXPECT_EQ (types[0], "get_session");
    EXPECT_EQ (types[1], "restore_solo_states");
    EXPECT_EQ (types[2], "transport_play");
    EXPECT_EQ (rig.sim.getCommands ("transport_play").size(), 1u);

    // Each measurement fits its stem.
    const auto& kick = findTrack (store, 101)->measurement;
    const auto& pad = findTrack (store, 103)->measurement;
    const auto& hat = findTrack (store, 104)->measurement;
    EXPECT_GT (hat.centroid, 2.0f * kick.centroid) << hat.centroid << " / " << kick.centroid;
    EXPECT_NEAR (hat.balance, -1.0f, 1.0e-5f);
    EXPECT_NEAR (hat.corr, 1.0f, 1.0e-5f);
    EXPECT_LT (std::abs (pad.corr), 0.1f) << pad.corr;

    for (size_t i = 0; i < stems.size(); ++i)
    {
        const auto& m = findTrack (store, stems[i].lomId)->measurement;
        EXPECT_NEAR (m.level, stems[i].expectedLevel(), kLevelToleranceDb) << stems[i].name;
        if (i > 0)
        {
            EXPECT_LT (m.level, findTrack (store, stems[i - 1].lomId)->measurement.level) << stems[i].name;
        }
    }

    // The Room shows them.
    const auto image = kelvra::EditorSnapshot::capture (*editor, 50);
    EXPECT_EQ (editor->getRoomView().nodeHits.size(), 4u);
    dumpImage (image, "editor-room");

    editor.reset();
    expectMeasurementsSurviveReopening (rig.processor, stems);
}

//==============================================================================
TEST (RoomEditor, ClosingTheWindowMidCaptureRestoresTheUsersSolosWithinASecond)
{
    auto tracks = rigTracks();
    tracks[1].solo = true;   // the user had BASS soloed
    SessionRig rig (tracks, true);
    auto editor = openEditor (rig);
    auto& controller = editor->getCaptureController();

    ASSERT_TRUE (pumpUntil ([&] { return rig.processor.roomStore.tracks().size() == 4
                                         && rig.processor.roomStore.tracks()[1].solo; }, 5000));

    pressMeasure (*editor, 103);
    ASSERT_TRUE (pumpUntil ([&] { return controller.state == RoomCaptureController::kCapturing; }, 8000));
    ASSERT_TRUE (rig.sim.waitForCommands ("restore_solo_states", 1, 1000));
    EXPECT_TRUE (tapsEnabled (rig.processor));

    const auto closedAt = juce::Time::getMillisecondCounter();
    editor.reset();

    EXPECT_FALSE (rig.processor.fftVisualizer.tapEnabled.load());
    EXPECT_FALSE (rig.processor.lufsMeter.tapEnabled.load());
    ASSERT_TRUE (rig.sim.waitForCommands ("restore_solo_states", 2, 1000));
    EXPECT_LT (juce::Time::getMillisecondCounter() - closedAt, 1000u);

    const std::vector<bool> users { false, true, false, false };
    EXPECT_EQ (rig.soloCommands().back(), users);
    EXPECT_TRUE (pumpUntil ([&] { return rig.sim.getSoloStates() == users; }, 1000));

    // Nothing was stored, and nothing queued before the close touches the store afterwards.
    pumpFor (200);
    EXPECT_FALSE (findTrack (rig.processor.roomStore, 103)->measured);
}

// The link is down when the window closes mid-capture: the restore of the user's solos cannot
// leave. The processor keeps it owed; the next window shows it and sends it first on its link.
TEST (RoomEditor, ARestoreThatCouldNotLeaveGoesFirstWhenALinkIsNextUp)
{
    auto tracks = rigTracks();
    tracks[1].solo = true;   // the user had BASS soloed
    SessionRig rig (tracks, true);
    const auto port = rig.port();
    const std::vector<bool> users { false, true, false, false };
    const std::vector<bool> padAlone { false, false, true, false };

    auto editor = openEditor (rig);
    ASSERT_TRUE (pumpUntil ([&] { return rig.processor.roomStore.tracks().size() == 4
                                         && rig.processor.roomStore.tracks()[1].solo; }, 5000));
    pressMeasure (*editor, 103);
    ASSERT_TRUE (pumpUntil ([&] { return editor->getCaptureController().state == RoomCaptureController::kCapturing; }, 8000));
    ASSERT_EQ (rig.sim.getSoloStates(), padAlone);

    rig.sim.stop();
    ASSERT_TRUE (pumpUntil ([&] { return ! editor->getBridge().isConnected(); }, 3000));
    editor.reset();
    ASSERT_EQ (rig.sim.getSoloStates(), padAlone) << "the DAW still holds the capture's solo";

    // A new window, the link still down: the strip says the solos are owed.
    editor = std::make_unique<KelvraAudioProcessorEditor> (rig.processor, port);
    auto& controls = editor->getRoomControls();
    EXPECT_EQ (controls.statusLabel.getText(), RoomControls::kRestoreWaitingText);
    EXPECT_TRUE (controls.measureButton.isEnabled());
    pumpFor (300);
    EXPECT_EQ (controls.statusLabel.getText(), RoomControls::kRestoreWaitingText);

    // The script is back: the restore is the new connection's first command.
    const auto commandsBefore = rig.sim.getCommands().size();
    ASSERT_TRUE (rig.sim.start (port));
    const auto typesSinceRestart = [&]
    {
        const auto commands = rig.sim.getCommands();
        std::vector<juce::String> types;
        for (size_t i = commandsBefore; i < commands.size(); ++i)
            if (commands[i].type != "ping")
                types.push_back (commands[i].type);
        return types;
    };
    // The solos are back as soon as the restore lands; the session request follows it.
    ASSERT_TRUE (pumpUntil ([&] { return rig.sim.getSoloStates() == users && typesSinceRestart().size() >= 2; }, 15000));

    const auto types = typesSinceRestart();
    EXPECT_EQ (types[0], "restore_solo_states");
    EXPECT_EQ (types[1], "get_session");
    EXPECT_EQ (rig.soloCommands().back(), users);

    ASSERT_TRUE (pumpUntil ([&] { return controls.statusLabel.getText().isEmpty(); }, 2000));

    // The next capture saves the user's states, not the last capture's solo.
    pressMeasure (*editor, 101);
    ASSERT_TRUE (pumpUntil ([&] { return editor->getCaptureController().state != RoomCaptureController::kIdle; }, 2000));
    ASSERT_TRUE (pumpUntil ([&] { return editor->getCaptureController().state == RoomCaptureController::kIdle; }, 15000));
    ASSERT_TRUE (pumpUntil ([&] { return rig.sim.getSoloStates() == users; }, 2000));
    EXPECT_EQ (rig.soloCommands().back(), users);
    EXPECT_TRUE (findTrack (rig.processor.roomStore, 101)->measured);
}

// Measured under the name Live gave it, renamed as the panel's tip suggests, saved, and reopened
// in a set where Live gave every track a new id: the reading is still the track's.
TEST (RoomEditor, ARenamedTrackIsStillMeasuredAfterASaveAndAReopenWithNewIds)
{
    auto tracks = rigTracks();
    tracks[1].name = "2-Audio";
    juce::MemoryBlock project;
    tavrin::RoomMeasurement measured;
    int64_t measuredAt = 0;

    {
        SessionRig rig (tracks, true);
        auto editor = openEditor (rig);
        auto& store = rig.processor.roomStore;
        ASSERT_TRUE (pumpUntil ([&] { return store.tracks().size() == 4; }, 5000));

        pressMeasure (*editor, 102);
        ASSERT_TRUE (pumpUntil ([&] { return editor->getCaptureController().state != RoomCaptureController::kIdle; }, 2000));
        ASSERT_TRUE (pumpUntil ([&] { return editor->getCaptureController().state == RoomCaptureController::kIdle; }, 15000));
        ASSERT_TRUE (findTrack (store, 102)->measured);
        measured = findTrack (store, 102)->measurement;
        measuredAt = findTrack (store, 102)->at;

        tracks[1].name = "Bass";
        rig.sim.setTracks (tracks);
        ASSERT_TRUE (pumpUntil ([&] { return findTrack (store, 102)->name == "Bass"; }, 3000));

        rig.processor.getStateInformation (project);
    }

    auto renumbered = tracks;
    for (auto& t : renumbered)
        t.lomId += 1000;

    SessionRig reopened (renumbered, true);
    reopened.processor.setStateInformation (project.getData(), (int) project.getSize());
    auto editor = openEditor (reopened);
    auto& store = reopened.processor.roomStore;
    ASSERT_TRUE (pumpUntil ([&] { return store.tracks().size() == 4; }, 5000));

    const auto* bass = findTrack (store, 1102);
    ASSERT_NE (bass, nullptr);
    ASSERT_TRUE (bass->measured);
    EXPECT_EQ (bass->measurement, measured);
    EXPECT_EQ (bass->at, measuredAt);
    EXPECT_EQ (editor->getRoomControls().trackPicker.getItemText (1), "Bass" + kMeasured);

    for (auto lomId : { 1101, 1103, 1104 })
        EXPECT_FALSE (findTrack (store, lomId)->measured) << lomId;
}

//==============================================================================
TEST (RoomEditor, AsksForTheSessionOncePerConnection)
{
    SessionRig rig (rigTracks());
    auto editor = openEditor (rig);
    auto& store = rig.processor.roomStore;

    ASSERT_TRUE (pumpUntil ([&] { return store.tracks().size() == 4; }, 5000));
    pumpFor (300);
    ASSERT_EQ (rig.sim.getCommands ("get_session").size(), 1u);

    // The link drops: the scene keeps the last session; the reconnection asks again, once.
    rig.sim.dropConnections();
    ASSERT_TRUE (pumpUntil ([&] { return rig.sim.getCommands ("get_session").size() == 2; }, 5000));
    EXPECT_EQ (store.tracks().size(), 4u);
    pumpFor (300);

    std::map<int, int> perConnection;
    for (const auto& c : rig.sim.getCommands ("get_session"))
        ++perConnection[c.connectionId];
    EXPECT_EQ (perConnection, (std::map<int, int> { { 1, 1 }, { 2, 1 } }));
}

TEST (RoomEditor, RoomStateMessagesStillQueuedAtCloseLeaveTheStoreUntouched)
{
    SessionRig rig (rigTracks());
    auto editor = openEditor (rig);
    auto& store = rig.processor.roomStore;
    ASSERT_TRUE (pumpUntil ([&] { return store.tracks().size() == 4; }, 5000));

    // While the window is open an update arrives...
    rig.sim.setTracks ({ simTrack (101, 0, "KICK"), simTrack (102, 1, "BASS"), simTrack (103, 2, "PAD") });
    ASSERT_TRUE (pumpUntil ([&] { return store.tracks().size() == 3; }, 3000));

    // ...but one that is still waiting on the message thread when it closes does nothing.
    rig.sim.setTracks ({ simTrack (101, 0, "KICK") });
    juce::Thread::sleep (400);   // the bridge thread reads it and posts it; the loop does not run
    editor.reset();
    pumpFor (300);

    ASSERT_EQ (store.tracks().size(), 3u);
    EXPECT_EQ (store.tracks()[2].name, "PAD");
    EXPECT_TRUE (store.onChange == nullptr);
}

TEST (RoomEditor, TransportMessagesSetTheControllersFlag)
{
    SessionRig rig (rigTracks());
    auto editor = openEditor (rig);
    auto& controller = editor->getCaptureController();
    ASSERT_TRUE (pumpUntil ([&] { return rig.processor.roomStore.tracks().size() == 4; }, 5000));
    EXPECT_FALSE (controller.transportPlaying);

    rig.sim.setTransportPlaying (true);
    ASSERT_TRUE (pumpUntil ([&] { return controller.transportPlaying; }, 3000));
    rig.sim.setTransportPlaying (false);
    ASSERT_TRUE (pumpUntil ([&] { return ! controller.transportPlaying; }, 3000));
}

} // namespace
