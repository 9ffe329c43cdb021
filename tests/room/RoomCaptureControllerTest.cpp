// The room capture controller with real parts: the stand-in script on a loopback port, a real
// bridge client, a real processor fed in real time with the stems the stand-in's solo states
// select, and the message loop pumped as the editor's would be.

#include "room/RoomSessionRig.h"
#include "support/RoomStoreFixtures.h"
#include "support/ToolProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <thread>

namespace
{
using namespace kelvra::test;
using tavrin::RoomCaptureController;

constexpr float kLevelToleranceDb = 1.0f;
constexpr float kDecorrelatedLimit = 0.1f;
constexpr float kExactTolerance = 1.0e-5f;

juce::String describe (const std::vector<bool>& states)
{
    juce::StringArray parts;
    for (auto b : states)
        parts.add (b ? "true" : "false");
    return "[" + parts.joinIntoString (", ") + "]";
}

bool tapsEnabled (KelvraAudioProcessor& processor)
{
    return processor.fftVisualizer.tapEnabled.load() || processor.lufsMeter.tapEnabled.load();
}

//==============================================================================
TEST (RoomCaptureController, MeasuresEachStemOfTheSessionAndTheMeasurementsSurviveTheProject)
{
    ControllerRig rig (rigTracks());
    ASSERT_TRUE (rig.waitForSession (4));

    const auto& stems = rigStems();
    int soloCommandsBefore = 0;

    for (const auto& stem : stems)
    {
        const auto savedBefore = rig.sim.getSoloStates();
        ASSERT_TRUE (rig.measure (stem.lomId)) << stem.name;

        // The restore leaves the bridge within one pass of its loop; give the stand-in a moment.
        ASSERT_TRUE (rig.sim.waitForCommands ("restore_solo_states", soloCommandsBefore + 2, 2000)) << stem.name;
        const auto solos = rig.soloCommands();
        ASSERT_EQ ((int) solos.size(), soloCommandsBefore + 2) << stem.name;

        std::vector<bool> onlyTarget (4, false);
        onlyTarget[(size_t) stem.index] = true;
        EXPECT_EQ (solos[(size_t) soloCommandsBefore], onlyTarget) << stem.name << " first: " << describe (solos[(size_t) soloCommandsBefore]);
        EXPECT_EQ (solos[(size_t) soloCommandsBefore + 1], savedBefore) << stem.name << " restore: " << describe (solos.back());
        soloCommandsBefore += 2;

        EXPECT_FALSE (tapsEnabled (rig.processor)) << stem.name;
    }

    // The transport was started once, by the first capture; later ones found it playing.
    EXPECT_EQ (rig.sim.getCommands ("transport_play").size(), 1u);
    const auto types = rig.commandTypes();
    ASSERT_GE (types.size(), 3u);
    EXPECT_EQ (types[0], "get_session");
    EXPECT_EQ (types[1], "restore_solo_states");
    EXPECT_EQ (types[2], "transport_play");

    const auto& store = rig.processor.roomStore;
    const auto* kick = findTrack (store, 101);
    const auto* bass = findTrack (store, 102);
    const auto* pad = findTrack (store, 103);
    const auto* hat = findTrack (store, 104);
    ASSERT_TRUE (kick && bass && pad && hat);

    for (const auto* t : { kick, bass, pad, hat })
    {
        ASSERT_TRUE (t->measured) << t->name;
        EXPECT_GT (t->at, 0) << t->name;
        EXPECT_GT (t->measurement.low, 0.0f) << t->name;
        EXPECT_LT (t->measurement.low, t->measurement.high) << t->name;
        EXPECT_TRUE (t->measurement.stereo) << t->name;
    }

    EXPECT_GT (hat->measurement.centroid, 2.0f * kick->measurement.centroid)
        << "hat " << hat->measurement.centroid << " Hz, kick " << kick->measurement.centroid << " Hz";

    // Left only: the right channel carries nothing.
    EXPECT_NEAR (hat->measurement.balance, -1.0f, kExactTolerance);
    EXPECT_NEAR (hat->measurement.corr, 1.0f, kExactTolerance);

    // Identical channels: centred and fully correlated.
    EXPECT_NEAR (kick->measurement.balance, 0.0f, 1.0e-3f);
    EXPECT_NEAR (kick->measurement.corr, 1.0f, 1.0e-3f);

    EXPECT_LT (std::abs (pad->measurement.corr), kDecorrelatedLimit) << pad->measurement.corr;

    for (const auto& stem : stems)
    {
        const auto* t = findTrack (store, stem.lomId);
        EXPECT_NEAR (t->measurement.level, stem.expectedLevel(), kLevelToleranceDb) << stem.name;
    }

    EXPECT_GT (kick->measurement.level, bass->measurement.level);
    EXPECT_GT (bass->measurement.level, pad->measurement.level);
    EXPECT_GT (pad->measurement.level, hat->measurement.level);

    expectMeasurementsSurviveReopening (rig.processor, stems);
}

// The store learns of a restore only from the script's next "room_state". A capture started
// right after another must still save the user's solo states, not the last capture's solo.
TEST (RoomCaptureController, BackToBackCapturesKeepTheUsersSoloStates)
{
    auto tracks = rigTracks();
    tracks[1].solo = true;
    ControllerRig rig (tracks, true);
    ASSERT_TRUE (rig.waitForSession (4));
    ASSERT_TRUE (pumpUntil ([&] { return rig.processor.roomStore.tracks()[1].solo; }, 2000));

    const std::vector<bool> users { false, true, false, false };

    for (auto lomId : { 101, 104, 103 })
        ASSERT_TRUE (rig.measure (lomId)) << lomId;   // the next one starts at once

    ASSERT_TRUE (rig.sim.waitForCommands ("restore_solo_states", 6, 2000));
    const auto solos = rig.soloCommands();
    ASSERT_EQ (solos.size(), 6u);

    for (size_t i = 1; i < solos.size(); i += 2)
        EXPECT_EQ (solos[i], users) << "restore " << i / 2 << ": " << describe (solos[i]);

    EXPECT_TRUE (pumpUntil ([&] { return rig.sim.getSoloStates() == users; }, 2000)) << describe (rig.sim.getSoloStates());
}

// The session the script reports after a restore holds the user's states, their own changes
// included: here the script put the solos back and the user soloed HATS as well, reported in one
// "room_state" right after the restore. The next capture must save and restore that, even though
// it starts long before the script's lag allowance has passed.
TEST (RoomCaptureController, AUsersOwnSoloChangeRightAfterARestoreIsKept)
{
    auto tracks = rigTracks();
    tracks[1].solo = true;
    ControllerRig rig (tracks, true);
    ASSERT_TRUE (rig.waitForSession (4));
    ASSERT_TRUE (pumpUntil ([&] { return rig.processor.roomStore.tracks()[1].solo; }, 2000));

    rig.controller->beginCapture (101);
    ASSERT_TRUE (pumpUntil ([&] { return rig.controller->state == RoomCaptureController::kCapturing; }, 8000));

    // From here the stand-in only records what it receives; the test plays the script's part.
    rig.sim.setAnswering (false);
    ASSERT_TRUE (pumpUntil ([&] { return rig.controller->state == RoomCaptureController::kIdle; }, 8000));
    ASSERT_TRUE (rig.sim.waitForCommands ("restore_solo_states", 2, 2000));
    EXPECT_EQ (rig.soloCommands()[1], (std::vector<bool> { false, true, false, false }));

    auto restoredAndChanged = rig.sim.getTracks();
    for (auto& t : restoredAndChanged)
        t.solo = t.index == 1 || t.index == 3;
    rig.sim.setTracks (restoredAndChanged);
    rig.sim.setAnswering (true);
    const std::vector<bool> usersNow { false, true, false, true };

    ASSERT_TRUE (pumpUntil ([&] { return rig.processor.roomStore.tracks()[3].solo; }, 2000));
    ASSERT_TRUE (rig.measure (103));

    ASSERT_TRUE (rig.sim.waitForCommands ("restore_solo_states", 4, 2000));
    const auto solos = rig.soloCommands();
    EXPECT_EQ (solos[2], (std::vector<bool> { false, false, true, false })) << describe (solos[2]);
    EXPECT_EQ (solos[3], usersNow) << describe (solos[3]);
    EXPECT_TRUE (pumpUntil ([&] { return rig.sim.getSoloStates() == usersNow; }, 2000)) << describe (rig.sim.getSoloStates());
}

//==============================================================================
struct SoloCase
{
    const char* label;
    bool transportPlaying;
    std::vector<juce::String> expectedTypes;
};

class RoomCaptureSoloCases : public ::testing::TestWithParam<SoloCase>
{
};

// Tracks at indexes 0, 1 and 3 (solo false, true, false), the target at 3.
TEST_P (RoomCaptureSoloCases, SolosOnlyTheTargetThenRestoresTheSavedStates)
{
    const auto& c = GetParam();

    ControllerRig rig ({ simTrack (201, 0, "KICK"), simTrack (202, 1, "BASS", 0, 0.0f, true), simTrack (204, 3, "HATS") },
                       c.transportPlaying);
    ASSERT_TRUE (rig.waitForSession (3)) << c.label;
    ASSERT_TRUE (pumpUntil ([&] { return rig.processor.roomStore.tracks()[1].solo; }, 2000)) << c.label;

    ASSERT_TRUE (rig.measure (204)) << c.label;
    ASSERT_TRUE (rig.sim.waitForCommands ("restore_solo_states", 2, 2000)) << c.label;

    const auto solos = rig.soloCommands();
    ASSERT_EQ (solos.size(), 2u) << c.label;
    EXPECT_EQ (solos[0], (std::vector<bool> { false, false, false, true })) << c.label << ": " << describe (solos[0]);
    EXPECT_EQ (solos[1], (std::vector<bool> { false, true, false, false })) << c.label << ": " << describe (solos[1]);
    EXPECT_EQ (rig.commandTypes(), c.expectedTypes) << c.label;

    // The stand-in obeyed: BASS is soloed again, as before the capture.
    EXPECT_TRUE (pumpUntil ([&] { return rig.sim.getSoloStates() == std::vector<bool> { false, true, false, false }; }, 2000)) << c.label;
    EXPECT_TRUE (findTrack (rig.processor.roomStore, 204)->measured) << c.label;
}

INSTANTIATE_TEST_SUITE_P (
    Transport, RoomCaptureSoloCases,
    ::testing::Values (
        SoloCase { "transport stopped", false, { "get_session", "restore_solo_states", "transport_play", "restore_solo_states" } },
        SoloCase { "transport playing", true, { "get_session", "restore_solo_states", "restore_solo_states" } }));

//==============================================================================
struct IndexCase
{
    const char* label;
    int index;
    bool measurable;
    int expectedArraySize;   // of both commands, when measurable
};

class RoomCaptureIndexCases : public ::testing::TestWithParam<IndexCase>
{
};

// The peer decides the indexes. Only 0 .. 65535 are used; anything else makes its track
// unmeasurable and sizes nothing, so other tracks' commands stay as small as the session.
TEST_P (RoomCaptureIndexCases, IndexesOutsideTheBoundNeverSizeAnything)
{
    const auto& c = GetParam();

    // The store is fed directly: the stand-in only receives the commands.
    ControllerRig rig ({}, true, false);
    ASSERT_TRUE (rig.sim.waitForConnections (1, 5000));

    rig.processor.roomStore.applySession (session ({ liveTrack (301, 0, "KICK", 0, 0.0f, false, true),
                                                     liveTrack (302, 2, "BASS"),
                                                     liveTrack (399, c.index, "ODD") }));

    rig.controller->beginCapture (399);

    if (! c.measurable)
    {
        EXPECT_EQ (rig.controller->state, RoomCaptureController::kIdle) << c.label;
        EXPECT_EQ (rig.controller->targetLomId, -1) << c.label;
        EXPECT_FALSE (tapsEnabled (rig.processor)) << c.label;
        EXPECT_EQ (rig.controller->getSavedSolo().size(), 3) << c.label;

        // A measurable track of the same session: the arrays cover indexes 0 .. 2 only.
        ASSERT_TRUE (rig.measure (302)) << c.label;
        ASSERT_TRUE (rig.sim.waitForCommands ("restore_solo_states", 2, 2000)) << c.label;
        const auto solos = rig.soloCommands();
        ASSERT_EQ (solos.size(), 2u) << c.label;
        EXPECT_EQ (solos[0], (std::vector<bool> { false, false, true })) << c.label;
        EXPECT_EQ (solos[1], (std::vector<bool> { true, false, false })) << c.label;
        return;
    }

    EXPECT_EQ (rig.controller->state, RoomCaptureController::kWaitingForSignal) << c.label;
    rig.controller->abortCapture();
    ASSERT_TRUE (rig.sim.waitForCommands ("restore_solo_states", 2, 3000)) << c.label;
    const auto solos = rig.soloCommands();
    ASSERT_EQ (solos.size(), 2u) << c.label;
    ASSERT_EQ ((int) solos[0].size(), c.expectedArraySize) << c.label;
    ASSERT_EQ ((int) solos[1].size(), c.expectedArraySize) << c.label;
    EXPECT_TRUE (solos[0].back()) << c.label;
    EXPECT_EQ (std::count (solos[0].begin(), solos[0].end(), true), 1) << c.label;
    EXPECT_TRUE (solos[1].front()) << c.label;
    EXPECT_EQ (std::count (solos[1].begin(), solos[1].end(), true), 1) << c.label;
}

INSTANTIATE_TEST_SUITE_P (
    Bound, RoomCaptureIndexCases,
    ::testing::Values (IndexCase { "index -1", -1, false, 0 },
                       IndexCase { "index 65536", 65536, false, 0 },
                       IndexCase { "index 10^9", 1000000000, false, 0 },
                       IndexCase { "index INT32_MAX", 2147483647, false, 0 },
                       IndexCase { "index 65535", 65535, true, 65536 },
                       IndexCase { "index 3", 3, true, 4 }));

//==============================================================================
TEST (RoomCaptureController, TracksThatAreNotInTheSessionAreNotMeasured)
{
    ControllerRig rig ({}, true, false);
    rig.processor.roomStore.applySession (session ({ liveTrack (1, 0, "KICK") }));

    rig.controller->beginCapture (2);
    EXPECT_EQ (rig.controller->state, RoomCaptureController::kIdle);
    EXPECT_FALSE (tapsEnabled (rig.processor));
    pumpFor (300);
    EXPECT_TRUE (rig.sim.getCommands ("restore_solo_states").empty());
}

TEST (RoomCaptureController, ASecondPressWhileCapturingDoesNothing)
{
    ControllerRig rig (rigTracks(), true);
    ASSERT_TRUE (rig.waitForSession (4));

    rig.controller->beginCapture (101);
    ASSERT_EQ (rig.controller->state, RoomCaptureController::kWaitingForSignal);
    EXPECT_TRUE (rig.processor.fftVisualizer.tapEnabled.load());
    EXPECT_TRUE (rig.processor.lufsMeter.tapEnabled.load());

    rig.controller->beginCapture (102);
    EXPECT_EQ (rig.controller->targetLomId, 101);

    ASSERT_TRUE (pumpUntil ([&] { return rig.controller->state == RoomCaptureController::kIdle; }, 15000));
    ASSERT_TRUE (rig.sim.waitForCommands ("restore_solo_states", 2, 2000));
    pumpFor (200);
    EXPECT_EQ (rig.soloCommands().size(), 2u);
    EXPECT_TRUE (findTrack (rig.processor.roomStore, 101)->measured);
    EXPECT_FALSE (findTrack (rig.processor.roomStore, 102)->measured);
}

//==============================================================================
// An abort, as the editor's close runs it: mid-capture, and by destroying the controller.
struct AbortCase
{
    const char* label;
    int abortInState;
    bool byDestructor;
};

class RoomCaptureAbortCases : public ::testing::TestWithParam<AbortCase>
{
};

TEST_P (RoomCaptureAbortCases, RestoresTheSavedSolosAndClearsTheTaps)
{
    const auto& c = GetParam();

    // KICK soloed by the user; the capture of PAD solos PAD alone.
    auto tracks = rigTracks();
    tracks[0].solo = true;
    ControllerRig rig (tracks, true);
    ASSERT_TRUE (rig.waitForSession (4)) << c.label;
    ASSERT_TRUE (pumpUntil ([&] { return rig.processor.roomStore.tracks()[0].solo; }, 2000)) << c.label;

    rig.controller->beginCapture (103);
    ASSERT_TRUE (pumpUntil ([&] { return rig.controller->state == c.abortInState; }, 8000)) << c.label;
    ASSERT_TRUE (rig.sim.waitForCommands ("restore_solo_states", 1, 2000)) << c.label;

    const auto abortedAt = juce::Time::getMillisecondCounter();

    if (c.byDestructor)
    {
        rig.controller.reset();
        rig.bridge.disconnect (500);
    }
    else
    {
        rig.controller->abortCapture();
        EXPECT_EQ (rig.controller->state, RoomCaptureController::kIdle) << c.label;
        EXPECT_EQ (rig.controller->targetLomId, -1) << c.label;
    }

    EXPECT_FALSE (rig.processor.fftVisualizer.tapEnabled.load()) << c.label;
    EXPECT_FALSE (rig.processor.lufsMeter.tapEnabled.load()) << c.label;

    ASSERT_TRUE (rig.sim.waitForCommands ("restore_solo_states", 2, 1000)) << c.label;
    EXPECT_LT (juce::Time::getMillisecondCounter() - abortedAt, 1000u) << c.label;

    const auto solos = rig.soloCommands();
    ASSERT_EQ (solos.size(), 2u) << c.label;
    EXPECT_EQ (solos[1], (std::vector<bool> { true, false, false, false })) << c.label;

    pumpFor (300);
    EXPECT_FALSE (findTrack (rig.processor.roomStore, 103)->measured) << c.label;
}

INSTANTIATE_TEST_SUITE_P (
    Close, RoomCaptureAbortCases,
    ::testing::Values (AbortCase { "abort while waiting for signal", RoomCaptureController::kWaitingForSignal, false },
                       AbortCase { "abort while capturing", RoomCaptureController::kCapturing, false },
                       AbortCase { "controller destroyed while capturing, then disconnect", RoomCaptureController::kCapturing, true }));

//==============================================================================
TEST (RoomCaptureController, WithoutSignalTheCaptureRunsOnSilenceAfterSixSeconds)
{
    ControllerRig rig (rigTracks (true), true);
    ASSERT_TRUE (rig.waitForSession (5));

    const auto start = RoomCaptureController::monotonicMs();
    rig.controller->beginCapture (105);   // "Audio 5": nothing plays on it

    // Waiting for signal while less than 6 s have passed (ticks can only come late, not early).
    while (RoomCaptureController::monotonicMs() - start < RoomCaptureController::kNoSignalMs - 100)
    {
        ASSERT_EQ (rig.controller->state, RoomCaptureController::kWaitingForSignal)
            << "after " << RoomCaptureController::monotonicMs() - start << " ms";
        pumpFor (20);
    }

    ASSERT_TRUE (pumpUntil ([&] { return rig.controller->state == RoomCaptureController::kCapturing; }, 2000));
    ASSERT_TRUE (pumpUntil ([&] { return rig.controller->state == RoomCaptureController::kIdle; }, 5000));

    const auto* silent = findTrack (rig.processor.roomStore, 105);
    ASSERT_TRUE (silent->measured);
    EXPECT_EQ (silent->measurement.level, -100.0f);
    EXPECT_EQ (silent->measurement.centroid, 0.0f);
    EXPECT_EQ (silent->measurement.low, 0.0f);
    EXPECT_EQ (silent->measurement.high, 0.0f);
    EXPECT_FALSE (silent->measurement.stereo);
    EXPECT_EQ (silent->measurement.corr, 1.0f);
    EXPECT_EQ (silent->measurement.balance, 0.0f);
    EXPECT_FALSE (tapsEnabled (rig.processor));
}

TEST (RoomCaptureController, APhaseStalledBeyondTwelveSecondsAborts)
{
    ControllerRig rig (rigTracks(), true);
    ASSERT_TRUE (rig.waitForSession (4));

    rig.controller->beginCapture (102);
    ASSERT_TRUE (rig.sim.waitForCommands ("restore_solo_states", 1, 2000));

    // The message thread stalls: no tick runs for longer than any phase may last.
    std::this_thread::sleep_for (std::chrono::milliseconds (RoomCaptureController::kPhaseLimitMs + 400));
    ASSERT_EQ (rig.controller->state, RoomCaptureController::kWaitingForSignal);

    ASSERT_TRUE (pumpUntil ([&] { return rig.controller->state == RoomCaptureController::kIdle; }, 1000));
    EXPECT_EQ (rig.controller->targetLomId, -1);
    EXPECT_FALSE (tapsEnabled (rig.processor));
    ASSERT_TRUE (rig.sim.waitForCommands ("restore_solo_states", 2, 2000));
    EXPECT_EQ (rig.soloCommands()[1], (std::vector<bool> (4, false)));
    pumpFor (200);
    EXPECT_FALSE (findTrack (rig.processor.roomStore, 102)->measured);
}

//==============================================================================
// The host prepares the plug-in again during a capture, on a thread of its own while no block is
// processed, as hosts do when the sample rate or the block size changes.
struct PrepareCase
{
    const char* label;
    int prepareInState;
    double sampleRate;
    bool expectedMeasured;
};

class RoomCapturePrepareCases : public ::testing::TestWithParam<PrepareCase>
{
};

TEST_P (RoomCapturePrepareCases, ANewSampleRateEndsTheCaptureLikeAStall)
{
    const auto& c = GetParam();

    auto tracks = rigTracks();
    tracks[0].solo = true;
    ControllerRig rig (tracks, true);
    ASSERT_TRUE (rig.waitForSession (4)) << c.label;
    ASSERT_TRUE (pumpUntil ([&] { return rig.processor.roomStore.tracks()[0].solo; }, 2000)) << c.label;

    rig.controller->beginCapture (102);
    ASSERT_TRUE (pumpUntil ([&] { return rig.controller->state == c.prepareInState; }, 8000)) << c.label;

    rig.feeder.stop();
    std::thread host ([&] { rig.processor.prepareToPlay (c.sampleRate, kRigBlock); });
    host.join();
    rig.feeder.start();

    ASSERT_TRUE (pumpUntil ([&] { return rig.controller->state == RoomCaptureController::kIdle; }, 15000)) << c.label;
    EXPECT_EQ (findTrack (rig.processor.roomStore, 102)->measured, c.expectedMeasured) << c.label;
    EXPECT_FALSE (tapsEnabled (rig.processor)) << c.label;

    // Either way the user's solo states are restored.
    ASSERT_TRUE (rig.sim.waitForCommands ("restore_solo_states", 2, 2000)) << c.label;
    EXPECT_EQ (rig.soloCommands()[1], (std::vector<bool> { true, false, false, false })) << c.label;
}

INSTANTIATE_TEST_SUITE_P (
    HostThread, RoomCapturePrepareCases,
    ::testing::Values (PrepareCase { "44.1 kHz while waiting for signal", RoomCaptureController::kWaitingForSignal, 44100.0, false },
                       PrepareCase { "44.1 kHz while capturing", RoomCaptureController::kCapturing, 44100.0, false },
                       PrepareCase { "96 kHz while capturing", RoomCaptureController::kCapturing, 96000.0, false },
                       PrepareCase { "the same rate again while capturing", RoomCaptureController::kCapturing, kRigSampleRate, true }));

#ifdef KELVRA_WALLCLOCK_SHIM
namespace
{
constexpr int64_t kStepBackMs = 3600 * 1000;
constexpr int64_t kStepAfterMs = 3000;   // after the capture above has started, well before its limit

/** Runs one test of this executable in a child whose wall clock steps back an hour. */
ToolRun runWithWallClockStep (const std::string& filter, int64_t stepAfterMs)
{
    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName().toStdString();
    setenv ("LD_PRELOAD", KELVRA_WALLCLOCK_SHIM, 1);
    setenv ("KELVRA_WALLCLOCK_STEP_AFTER_MS", std::to_string (stepAfterMs).c_str(), 1);
    setenv ("KELVRA_WALLCLOCK_STEP_BACK_MS", std::to_string (kStepBackMs).c_str(), 1);
    setenv ("KELVRA_PARENT_WALL_MS", std::to_string (juce::Time::currentTimeMillis()).c_str(), 1);
    auto run = runTool (self, { "--gtest_filter=" + filter });
    unsetenv ("LD_PRELOAD");
    return run;
}
}

// Only meaningful inside the child above: JUCE's wall clock there really is an hour behind.
TEST (RoomCaptureController, WallClockShimStepsJuceTimeBack)
{
    const auto* parentWall = std::getenv ("KELVRA_PARENT_WALL_MS");
    if (parentWall == nullptr || std::getenv ("LD_PRELOAD") == nullptr)
        GTEST_SKIP() << "runs inside a child with the wall-clock shim";

    const auto behind = std::atoll (parentWall) - juce::Time::currentTimeMillis();
    EXPECT_NEAR ((double) behind, (double) kStepBackMs, 10000.0);
}

TEST (RoomCaptureController, AWallClockSteppedBackDoesNotKeepATrackSoloed)
{
    // Phases run on the monotonic clock: the stall case, with the wall clock stepped back an hour
    // three seconds in, still aborts after 12 s and restores the solos. Timed by the wall clock,
    // the phase would seem to last an hour longer and the track would stay soloed.
    if (std::getenv ("LD_PRELOAD") != nullptr)
        GTEST_SKIP() << "already inside the child";

    const auto check = runWithWallClockStep ("RoomCaptureController.WallClockShimStepsJuceTimeBack", 0);
    ASSERT_EQ (check.exitCode, 0) << "the shim does not step JUCE's wall clock:\n" << check.out << check.err;
    ASSERT_NE (check.out.find ("[  PASSED  ] 1 test"), std::string::npos) << check.out;

    const auto stalled = runWithWallClockStep ("RoomCaptureController.APhaseStalledBeyondTwelveSecondsAborts", kStepAfterMs);
    EXPECT_EQ (stalled.exitCode, 0) << stalled.out << stalled.err;
    EXPECT_NE (stalled.out.find ("[  PASSED  ] 1 test"), std::string::npos) << stalled.out;
}
#endif

//==============================================================================
// The final step on exact sums.
struct SumsCase
{
    const char* label;
    double sumLL, sumRR, sumLR;
    bool stereo;
    float balance, corr;
};

class RoomCaptureSumsCases : public ::testing::TestWithParam<SumsCase>
{
};

TEST_P (RoomCaptureSumsCases, StereoReadingFromTheBlockSums)
{
    const auto& c = GetParam();
    tavrin::RoomCaptureSums sums;
    sums.sumLL = c.sumLL;
    sums.sumRR = c.sumRR;
    sums.sumLR = c.sumLR;

    const auto m = tavrin::measurementFromSums (sums);
    EXPECT_EQ (m.stereo, c.stereo) << c.label;
    EXPECT_NEAR (m.balance, c.balance, kExactTolerance) << c.label;
    EXPECT_NEAR (m.corr, c.corr, kExactTolerance) << c.label;
}

INSTANTIATE_TEST_SUITE_P (
    Stereo, RoomCaptureSumsCases,
    ::testing::Values (SumsCase { "mono", 4.0, 4.0, 4.0, true, 0.0f, 1.0f },
                       SumsCase { "left only", 4.0, 0.0, 0.0, true, -1.0f, 1.0f },
                       SumsCase { "right only", 0.0, 4.0, 0.0, true, 1.0f, 1.0f },
                       SumsCase { "right below 1e-4 of left", 1.0, 0.5e-4, 0.001, true, -0.99099699f, 1.0f },
                       SumsCase { "polarity flipped", 2.0, 2.0, -2.0, true, 0.0f, -1.0f },
                       SumsCase { "independent", 3.0, 3.0, 0.0, true, 0.0f, 0.0f },
                       SumsCase { "silence", 0.0, 0.0, 0.0, false, 0.0f, 1.0f }));

TEST (RoomCaptureController, LevelCentroidAndRangeFromTheSums)
{
    std::vector<double> power ((size_t) RoomCaptureController::kSpectrumPoints, 0.0);

    // All the weight in one point: low and high are both its frequency.
    power[300] = 1.0;
    tavrin::RoomCaptureSums sums;
    sums.levelPowerSum = 2.0 * std::pow (10.0, -2.0);   // two readings of -20 LUFS
    sums.levelCount = 2;
    sums.centroidSum = 3000.0;
    sums.centroidCount = 2;
    sums.spectrumPower = power.data();
    sums.spectrumFrames = 1;
    sums.spectrumTop = 20000.0;

    auto m = tavrin::measurementFromSums (sums);
    const auto f300 = (float) (20.0 * std::pow (1000.0, 300.0 / 511.0));
    EXPECT_NEAR (m.level, -20.0f, 1.0e-4f);
    EXPECT_FLOAT_EQ (m.centroid, 1500.0f);
    EXPECT_NEAR (m.low, f300, f300 * 1.0e-5f);
    EXPECT_NEAR (m.high, f300, f300 * 1.0e-5f);

    // Equal weight in two points: 10 % is reached at the first, 90 % at the second.
    power[300] = 0.0;
    const auto fA = 20.0 * std::pow (1000.0, 100.0 / 511.0);
    const auto fB = 20.0 * std::pow (1000.0, 400.0 / 511.0);
    power[100] = 1.0 / fA;
    power[400] = 1.0 / fB;
    m = tavrin::measurementFromSums (sums);
    EXPECT_NEAR (m.low, (float) fA, (float) fA * 1.0e-5f);
    EXPECT_NEAR (m.high, (float) fB, (float) fB * 1.0e-5f);

    // Nothing accumulated: no reading.
    tavrin::RoomCaptureSums empty;
    m = tavrin::measurementFromSums (empty);
    EXPECT_EQ (m, tavrin::RoomMeasurement {});
}

} // namespace
