/*
 * Checks RoomTrackStore one case at a time. It covers how applySession merges snapshots into its
 * track list, when onChange and onSavedChange fire and in which order, how a measured track that
 * leaves is kept as a departed pending reading for a bounded number of updates, how toState writes
 * a "ROOM" tree and how restoreFrom reads one back with defaults. It also covers which matching
 * pass gives a saved reading to a live track. Most tests use a fresh store per case with a
 * CallbackLog attached, and compare its counts and its order string of "c" and "s". Saves go
 * through throughStream, as the host would hand them back.
 */
#include "room/model/RoomTrackStore.h"
#include "support/RoomStoreFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>

using kelvra::test::CallbackLog;
using kelvra::test::findTrack;
using kelvra::test::liveTrack;
using kelvra::test::reading;
using kelvra::test::roomTree;
using kelvra::test::savedTrack;
using kelvra::test::session;
using kelvra::test::throughStream;
using tavrin::RoomMeasurement;
using tavrin::RoomState;
using tavrin::RoomTrackStore;

namespace
{
// Every TEST_F gets an empty store with the log attached before the body runs.
class RoomTrackStoreTest : public ::testing::Test
{
protected:
    void SetUp() override { log.attach (store); }

    /** Puts the tracks into the store and measures the given ones, then forgets the callbacks. */
    void start (const RoomState& state, std::vector<std::pair<int64_t, RoomMeasurement>> measured = {})
    {
        store.applySession (state);
        for (const auto& [lomId, m] : measured)
            store.setMeasurement (lomId, m);
        // Clearing here means assertions see only the callbacks of the step under test, not those
        // of the setup.
        log.reset();
    }

    RoomTrackStore store;
    CallbackLog log;
};

// Ids in the store's list order, which stays first-seen order rather than the snapshot's order.
std::vector<int64_t> lomIdsOf (const RoomTrackStore& store)
{
    std::vector<int64_t> ids;
    for (const auto& t : store.tracks())
        ids.push_back (t.lomId);
    return ids;
}
} // namespace

//==============================================================================
TEST_F (RoomTrackStoreTest, SameSnapshotTwiceChangesOnceAndNeverTouchesTheSavedState)
{
    struct Case
    {
        const char* what;
        RoomState state;
        int expectedChanges;
    };

    // A first non-empty snapshot adds tracks and fires onChange once. Repeating it changes no
    // field, so the count stays the same. An empty snapshot on an empty store changes nothing.
    // Nothing is measured, so the saved state never changes.
    const Case cases[] = {
        { "one track", session ({ liveTrack (11, 0, "Kick", 0x112233, -0.25f, false, true) }), 1 },
        { "three tracks", session ({ liveTrack (1, 0, "Kick"), liveTrack (2, 1, "Bass", 5, 0.5f, true), liveTrack (3, 2, "") }), 1 },
        { "lomId 0 and a negative lomId", session ({ liveTrack (0, 0, "A"), liveTrack (-7, 1, "B") }), 1 },
        { "muted, soloed and hard right", session ({ liveTrack (5, 3, "Pad", 0x7f7f7f, 1.0f, true, true) }), 1 },
        { "no tracks on an empty store", session ({}), 0 },
    };

    for (const auto& c : cases)
    {
        RoomTrackStore fresh;
        CallbackLog calls;
        calls.attach (fresh);

        fresh.applySession (c.state);
        EXPECT_EQ (calls.changes, c.expectedChanges) << c.what;
        fresh.applySession (c.state);
        // calls accumulates across both applies, so an unchanged count proves the second apply
        // fired nothing.
        EXPECT_EQ (calls.changes, c.expectedChanges) << c.what << ": second time";
        EXPECT_EQ (calls.savedChanges, 0) << c.what;
    }
}

TEST_F (RoomTrackStoreTest, SameSnapshotAfterAMeasurementCallsNothing)
{
    const auto state = session ({ liveTrack (1, 0, "Kick"), liveTrack (2, 1, "Bass") });
    start (state, { { 1, reading (-12.0f) } });

    // The measured track's fields are unchanged, so neither callback fires and the reading stays.
    store.applySession (state);

    EXPECT_EQ (log.order, "");
    EXPECT_TRUE (findTrack (store, 1)->measured);
}

TEST_F (RoomTrackStoreTest, EachFieldChangeIsTakenOverWithoutTouchingTheMeasurement)
{
    struct Case
    {
        const char* what;
        RoomState::Track changed;
        bool counts;
        bool saved;   // the saved form carries the field, so the saved state changes too
    };

    const auto base = liveTrack (9, 2, "Pad", 0x445566, 0.25f, false, false);
    // Copies the base track and edits one field, so each case differs from the measured track in
    // one way.
    auto with = [&] (auto edit) { auto t = base; edit (t); return t; };

    // Index and name, case included, are carried by the saved form, so changing them fires both
    // callbacks. Color, mute, solo and a pan shift above 1e-6 fire only onChange. A pan shift of
    // 5e-7 is within tolerance, and the output meter level is not compared at all.
    const Case cases[] = {
        { "index", with ([] (auto& t) { t.index = 3; }), true, true },
        { "name", with ([] (auto& t) { t.name = "Pads"; }), true, true },
        { "name case", with ([] (auto& t) { t.name = "PAD"; }), true, true },
        { "name and index", with ([] (auto& t) { t.name = "Keys"; t.index = 0; }), true, true },
        { "color", with ([] (auto& t) { t.color = 0x445567; }), true, false },
        { "mute", with ([] (auto& t) { t.mute = true; }), true, false },
        { "solo", with ([] (auto& t) { t.solo = true; }), true, false },
        { "pan by 2e-6", with ([] (auto& t) { t.pan = 0.25f + 2.0e-6f; }), true, false },
        { "pan by 5e-7", with ([] (auto& t) { t.pan = 0.25f + 5.0e-7f; }), false, false },
        { "output meter level", with ([] (auto& t) { t.outputMeterLevel = 0.8f; }), false, false },
    };

    for (const auto& c : cases)
    {
        RoomTrackStore fresh;
        fresh.applySession (session ({ base }));
        fresh.setMeasurement (9, reading (-20.0f));
        const auto before = fresh.tracks()[0];

        CallbackLog calls;
        calls.attach (fresh);
        fresh.applySession (session ({ c.changed }));

        const auto& after = fresh.tracks()[0];
        EXPECT_EQ (calls.changes, c.counts ? 1 : 0) << c.what;
        EXPECT_EQ (calls.savedChanges, c.saved ? 1 : 0) << c.what;
        // When both fire, onChange comes before onSavedChange.
        EXPECT_EQ (calls.order, c.saved ? "cs" : (c.counts ? "c" : "")) << c.what;
        EXPECT_EQ (after.measurement, before.measurement) << c.what;
        EXPECT_EQ (after.at, before.at) << c.what;
        EXPECT_TRUE (after.measured) << c.what;

        if (c.counts)
        {
            EXPECT_EQ (after.index, c.changed.index) << c.what;
            EXPECT_EQ (after.name, c.changed.name) << c.what;
            EXPECT_EQ (after.color, c.changed.color) << c.what;
            EXPECT_EQ (after.pan, c.changed.pan) << c.what;
            EXPECT_EQ (after.mute, c.changed.mute) << c.what;
            EXPECT_EQ (after.solo, c.changed.solo) << c.what;
        }

        // What a save writes now is the live name and position.
        const auto saved = fresh.toState().getChild (0);
        // This holds even when nothing counted, because then name and index equal the base's.
        EXPECT_EQ (saved["name"].toString(), c.changed.name) << c.what;
        EXPECT_EQ ((int) saved["index"], c.changed.index) << c.what;
    }
}

TEST_F (RoomTrackStoreTest, RenamingOrMovingAnUnmeasuredTrackLeavesTheSavedStateAlone)
{
    // Only track 2 is measured, so renaming and moving track 1 touches only the live list: "c"
    // alone.
    start (session ({ liveTrack (1, 0, "2-Audio"), liveTrack (2, 1, "Bass") }), { { 2, reading (-9.0f) } });

    store.applySession (session ({ liveTrack (1, 3, "Kick"), liveTrack (2, 1, "Bass") }));

    EXPECT_EQ (log.order, "c");
}

// The panel's tip asks for a real name instead of "2-Audio". A reopened set gives the tracks new
// ids, so the reading only finds its track again by the name and position the project saved.
TEST_F (RoomTrackStoreTest, AMeasuredTrackRenamedOrMovedIsMatchedAfterSaveAndReopen)
{
    struct Case
    {
        const char* what;
        RoomState::Track edited;
    };

    const Case cases[] = {
        { "renamed", liveTrack (2, 1, "Kick") },
        { "moved", liveTrack (2, 3, "2-Audio") },
        { "renamed and moved", liveTrack (2, 0, "Kick") },
    };

    for (const auto& c : cases)
    {
        // The project keeps what the store last handed its saved-state callback.
        RoomTrackStore live;
        juce::ValueTree project;
        // Each saved-state callback refreshes project from a round trip of toState, so project
        // follows the last rename or move.
        live.onSavedChange = [&] { project = throughStream (live.toState()); };

        live.applySession (session ({ liveTrack (1, 0, "1-MIDI"), liveTrack (2, 1, "2-Audio"), liveTrack (3, 2, "Bass") }));
        live.setMeasurement (2, reading (-11.0f));
        const auto measuredAt = findTrack (live, 2)->at;

        const auto edited = session ({ liveTrack (1, 0, "1-MIDI"), c.edited, liveTrack (3, 2, "Bass") });
        // The edit fires onSavedChange for the measured track, so project now carries its new name
        // and index.
        live.applySession (edited);

        RoomTrackStore reopened;
        // Adding 100 to every id stops pass 1 from matching, so the reading must be found by pass
        // 2 on the saved name and position.
        auto renumbered = edited;
        for (auto& t : renumbered.tracks)
            t.lomId += 100;
        reopened.applySession (renumbered);
        reopened.restoreFrom (project);

        const auto* track = findTrack (reopened, 102);
        ASSERT_NE (track, nullptr) << c.what;
        EXPECT_TRUE (track->measured) << c.what;
        EXPECT_EQ (track->at, measuredAt) << c.what;
        EXPECT_EQ (track->measurement.level, -11.0f) << c.what;
        EXPECT_TRUE (reopened.pending().empty()) << c.what;
        // The neighbours have distinct names and positions and no saved reading of their own, so
        // they stay unmeasured.
        EXPECT_FALSE (findTrack (reopened, 101)->measured) << c.what;
        EXPECT_FALSE (findTrack (reopened, 103)->measured) << c.what;
    }
}

TEST_F (RoomTrackStoreTest, NewTrackStartsWithoutReading)
{
    store.applySession (session ({ liveTrack (4, 7, "Vox", 0x00ff00, -1.0f, true, true) }));

    ASSERT_EQ (store.tracks().size(), 1u);
    const auto& t = store.tracks()[0];
    EXPECT_EQ (t.lomId, 4);
    EXPECT_EQ (t.index, 7);
    EXPECT_EQ (t.name, "Vox");
    EXPECT_EQ (t.color, 0x00ff00);
    EXPECT_EQ (t.pan, -1.0f);
    EXPECT_TRUE (t.mute);
    EXPECT_TRUE (t.solo);
    EXPECT_FALSE (t.measured);
    EXPECT_EQ (t.measurement, RoomMeasurement {});
    // A default measurement has level -100 and corr 1, and at is 0 until a reading is set.
    EXPECT_EQ (t.measurement.level, -100.0f);
    EXPECT_EQ (t.measurement.corr, 1.0f);
    EXPECT_EQ (t.at, 0);
}

TEST_F (RoomTrackStoreTest, ReorderingChangesIndexesButNotTheListOrder)
{
    start (session ({ liveTrack (10, 0, "A"), liveTrack (20, 1, "B"), liveTrack (30, 2, "C") }));

    // Only indexes follow the new order; the list keeps 10, 20, 30 as first seen.
    store.applySession (session ({ liveTrack (30, 0, "C"), liveTrack (10, 1, "A"), liveTrack (20, 2, "B") }));

    EXPECT_EQ (lomIdsOf (store), (std::vector<int64_t> { 10, 20, 30 }));
    EXPECT_EQ (findTrack (store, 10)->index, 1);
    EXPECT_EQ (findTrack (store, 20)->index, 2);
    EXPECT_EQ (findTrack (store, 30)->index, 0);
    EXPECT_EQ (log.order, "c");
}

TEST_F (RoomTrackStoreTest, NewTracksAreAppendedAndLeavingTracksKeepTheOthersInOrder)
{
    start (session ({ liveTrack (10, 0, "A"), liveTrack (20, 1, "B"), liveTrack (30, 2, "C") }));

    // 20 is removed without disturbing the others, and 40, which is new, goes to the end even
    // though it is first in the snapshot.
    store.applySession (session ({ liveTrack (40, 0, "D"), liveTrack (30, 1, "C"), liveTrack (10, 2, "A") }));

    EXPECT_EQ (lomIdsOf (store), (std::vector<int64_t> { 10, 30, 40 }));
    EXPECT_EQ (log.order, "c");
}

TEST_F (RoomTrackStoreTest, RemovalCallsSavedChangeOnlyWhenAMeasuredTrackLeaves)
{
    struct Case
    {
        const char* what;
        std::vector<int64_t> measured;
        RoomState next;
        bool savedChange;
    };

    // The count changes in every case, so onChange fires once each time; onSavedChange fires only
    // when at least one measured track leaves.
    const Case cases[] = {
        { "empty snapshot, nothing measured", {}, session ({}), false },
        { "empty snapshot, one measured", { 2 }, session ({}), true },
        { "empty snapshot, all measured", { 1, 2, 3 }, session ({}), true },
        { "an unmeasured track leaves", { 1 }, session ({ liveTrack (1, 0, "A"), liveTrack (3, 2, "C") }), false },
        { "a measured track leaves", { 2 }, session ({ liveTrack (1, 0, "A"), liveTrack (3, 2, "C") }), true },
    };

    for (const auto& c : cases)
    {
        RoomTrackStore fresh;
        fresh.applySession (session ({ liveTrack (1, 0, "A"), liveTrack (2, 1, "B"), liveTrack (3, 2, "C") }));
        for (auto id : c.measured)
            fresh.setMeasurement (id, reading (-10.0f - (float) id));

        CallbackLog calls;
        calls.attach (fresh);
        fresh.applySession (c.next);

        EXPECT_EQ (fresh.tracks().size(), c.next.tracks.size()) << c.what;
        EXPECT_EQ (calls.changes, 1) << c.what;
        EXPECT_EQ (calls.savedChanges, c.savedChange ? 1 : 0) << c.what;
        EXPECT_EQ (calls.order, c.savedChange ? "cs" : "c") << c.what;
    }
}

TEST_F (RoomTrackStoreTest, MeasuredTrackThatLeavesIsKeptPendingAndComesBack)
{
    start (session ({ liveTrack (1, 0, "Kick"), liveTrack (2, 1, "Bass") }), { { 2, reading (-9.0f, 80.0f, 40.0f, 300.0f) } });
    const auto measuredAt = findTrack (store, 2)->at;

    // A malformed "room_state" reads as an empty set.
    store.applySession (session ({}));

    // The leaving track's index, name, reading and time move into one pending entry marked
    // departed.
    EXPECT_TRUE (store.tracks().empty());
    ASSERT_EQ (store.pending().size(), 1u);
    EXPECT_EQ (store.pending()[0].lomId, 2);
    EXPECT_EQ (store.pending()[0].index, 1);
    EXPECT_EQ (store.pending()[0].name, "Bass");
    EXPECT_EQ (store.pending()[0].measurement, reading (-9.0f, 80.0f, 40.0f, 300.0f));
    EXPECT_EQ (store.pending()[0].at, measuredAt);
    EXPECT_TRUE (store.pending()[0].departed);

    // The next save still carries the reading, marked as one whose track has gone.
    const auto saved = store.toState();
    ASSERT_EQ (saved.getNumChildren(), 1);
    // The saved form of a departed reading has an empty name, unlike the pending entry, which
    // still holds "Bass".
    auto expected = savedTrack (2, 1, "", reading (-9.0f, 80.0f, 40.0f, 300.0f), measuredAt);
    expected.setProperty ("departed", true, nullptr);
    EXPECT_TRUE (saved.getChild (0).isEquivalentTo (expected)) << saved.getChild (0).toXmlString();

    log.reset();
    // Bass returns under its own lomId, so pass 1 gives it the departed reading back, emptying
    // pending: "cs".
    store.applySession (session ({ liveTrack (1, 0, "Kick"), liveTrack (2, 1, "Bass") }));

    const auto* bass = findTrack (store, 2);
    ASSERT_NE (bass, nullptr);
    EXPECT_TRUE (bass->measured);
    EXPECT_EQ (bass->at, measuredAt);
    EXPECT_EQ (bass->measurement, reading (-9.0f, 80.0f, 40.0f, 300.0f));
    EXPECT_TRUE (store.pending().empty());
    EXPECT_EQ (log.order, "cs");
}

TEST_F (RoomTrackStoreTest, NewestReadingOfALeavingTrackWinsWhenItReturns)
{
    // A restored reading of lomId 5 stays pending while the live track holds a newer one.
    start (session ({ liveTrack (5, 0, "Lead") }), { { 5, reading (-6.0f) } });
    // The restored entry differs from the live reading in time and level, so it is kept pending
    // rather than dropped.
    store.restoreFrom (roomTree ({ savedTrack (5, 0, "Lead", reading (-30.0f), 1000) }));
    const auto liveAt = findTrack (store, 5)->at;

    // The empty snapshot moves the live reading into pending ahead of the restored one. On return,
    // pass 1 takes the first entry with lomId 5, the newer one, and the restored entry stays.
    store.applySession (session ({}));
    store.applySession (session ({ liveTrack (5, 0, "Lead") }));

    EXPECT_EQ (findTrack (store, 5)->measurement.level, -6.0f);
    EXPECT_EQ (findTrack (store, 5)->at, liveAt);
    ASSERT_EQ (store.pending().size(), 1u);
    EXPECT_EQ (store.pending()[0].at, 1000);
}

// A track that is deleted (or that a partial "room_state" leaves out) can only take its own
// reading back, under its own lomId: no other track, whatever its name or position, ever shows it.
TEST_F (RoomTrackStoreTest, AReadingWhoseTrackHasGoneNeverGoesToAnotherTrack)
{
    struct Case
    {
        const char* what;
        std::vector<RoomState::Track> before;   // lomId 1 is measured
        std::vector<RoomState::Track> gone;     // lomId 1 has left
        std::vector<RoomState::Track> after;
        std::map<int64_t, int64_t> expectedMeasured;   // lomId -> the at of its reading (1: the live one)
    };

    // In the first three cases another track takes the departed track's name or position and gets
    // nothing. In the next two, lomId 1 returns and gets its own reading back. In the last, a
    // restored, non-departed "Kick" entry (at 500) has the only such name, so the new track 3
    // takes it by unique name.
    const Case cases[] = {
        { "a duplicate Kick moves into the deleted one's place",
          { liveTrack (1, 0, "Kick"), liveTrack (2, 1, "Kick") },
          { liveTrack (2, 0, "Kick") },
          { liveTrack (2, 0, "Kick") },
          {} },
        { "a new track takes the deleted one's unique name",
          { liveTrack (1, 0, "Kick"), liveTrack (2, 1, "Bass") },
          { liveTrack (2, 0, "Bass") },
          { liveTrack (2, 0, "Bass"), liveTrack (3, 1, "Kick") },
          {} },
        { "a new track takes the deleted one's name and position after an empty set",
          { liveTrack (1, 0, "Kick") },
          {},
          { liveTrack (3, 0, "Kick") },
          {} },
        { "the track comes back after a partial set",
          { liveTrack (1, 0, "Kick"), liveTrack (2, 1, "Bass") },
          { liveTrack (2, 1, "Bass") },
          { liveTrack (2, 1, "Bass"), liveTrack (1, 0, "Kick") },
          { { 1, 1 } } },
        { "the track comes back renamed and moved after an empty set",
          { liveTrack (1, 0, "Kick"), liveTrack (2, 1, "Bass") },
          {},
          { liveTrack (2, 0, "Bass"), liveTrack (1, 1, "Kick 2") },
          { { 1, 1 } } },
        { "a saved reading of the same name still finds its track",
          { liveTrack (1, 0, "Kick"), liveTrack (2, 1, "Bass") },
          { liveTrack (2, 1, "Bass") },
          { liveTrack (2, 1, "Bass"), liveTrack (3, 4, "Kick") },
          { { 3, 500 } } },
    };

    for (const auto& c : cases)
    {
        RoomTrackStore fresh;
        fresh.applySession (session (c.before));
        fresh.setMeasurement (1, reading (-7.0f));
        const auto liveAt = findTrack (fresh, 1)->at;

        // Only the case that expects lomId 3 measured restores that extra entry.
        if (c.expectedMeasured.count (3) != 0)
            fresh.restoreFrom (roomTree ({ savedTrack (77, 9, "Kick", reading (-30.0f), 500) }));

        fresh.applySession (session (c.gone));
        // The middle snapshot makes lomId 1 leave; this one shows which tracks end up with a
        // reading.
        fresh.applySession (session (c.after));

        for (const auto& t : fresh.tracks())
        {
            const auto expected = c.expectedMeasured.find (t.lomId);

            if (expected == c.expectedMeasured.end())
            {
                EXPECT_FALSE (t.measured) << c.what << ": lomId " << t.lomId;
                continue;
            }

            ASSERT_TRUE (t.measured) << c.what << ": lomId " << t.lomId;
            EXPECT_EQ (t.at, expected->second == 1 ? liveAt : expected->second) << c.what << ": lomId " << t.lomId;
        }

        // Nor after a save and a reopen of the set with new ids at the same names and positions.
        RoomTrackStore reopened;
        auto renumbered = c.after;
        for (auto& t : renumbered)
            t.lomId += 100;
        reopened.applySession (session (renumbered));
        // Departed readings are saved with their mark and no name, so after the reopen, with new
        // ids, no track can take them; a reopened track must be measured exactly when its
        // counterpart was.
        reopened.restoreFrom (throughStream (fresh.toState()));

        for (const auto& t : reopened.tracks())
        {
            // The reopened list has the same tracks as fresh, each shifted by 100, so this lookup
            // finds the counterpart.
            const auto* before = findTrack (fresh, t.lomId - 100);
            EXPECT_EQ (t.measured, before->measured) << c.what << ": reopened lomId " << t.lomId;
            EXPECT_EQ (t.at, before->at) << c.what << ": reopened lomId " << t.lomId;
        }
    }
}

// A departed reading waits a bounded number of session updates for its track, then leaves the
// store and the project. Updates without tracks (a set that is loading) do not count.
TEST_F (RoomTrackStoreTest, ADepartedReadingWaitsABoundedNumberOfUpdatesForItsTrack)
{
    constexpr auto keep = (int) RoomTrackStore::kDepartedKeepUpdates;

    struct Case
    {
        const char* what;
        bool leavesInAnEmptySet;
        int emptyUpdates;       // after it left
        int updatesWithout;     // with tracks, after it left
        bool expectedBack;
    };

    // Leaving in an update with tracks counts that update, so the reading survives keep - 2 more
    // such updates and is gone after keep - 1. Leaving in an empty set does not count, so it
    // survives keep - 1. Empty updates in between never count.
    const Case cases[] = {
        { "back at the next update", false, 0, 0, true },
        { "back after the longest wait", false, 0, keep - 2, true },
        { "gone one update too long", false, 0, keep - 1, false },
        { "empty updates do not count", false, 50, keep - 2, true },
        { "left in an empty set, back after the longest wait", true, 3, keep - 1, true },
        { "left in an empty set, gone one update too long", true, 3, keep, false },
    };

    for (const auto& c : cases)
    {
        RoomTrackStore fresh;
        CallbackLog calls;
        calls.attach (fresh);
        fresh.applySession (session ({ liveTrack (1, 0, "Kick"), liveTrack (2, 1, "Bass") }));
        fresh.setMeasurement (1, reading (-7.0f));

        const auto without = session ({ liveTrack (2, 1, "Bass") });
        fresh.applySession (c.leavesInAnEmptySet ? session ({}) : without);

        for (int i = 0; i < c.emptyUpdates; ++i)
            fresh.applySession (session ({}));

        for (int i = 0; i < c.updatesWithout; ++i)
        {
            // Reset each time, so after the loop the log holds only the last update, the one that
            // drops an expired reading.
            calls.reset();
            fresh.applySession (without);
        }

        EXPECT_EQ (fresh.pending().size(), c.expectedBack ? 1u : 0u) << c.what;
        EXPECT_EQ (fresh.toState().getNumChildren(), c.expectedBack ? 1 : 0) << c.what;

        if (! c.expectedBack)
        {
            EXPECT_EQ (calls.savedChanges, 1) << c.what << ": the update that drops it re-saves the room";
        }

        // Track 1 returns after the longest wait, in the very update that would expire it, and is
        // still matched because matching runs before expiry.
        fresh.applySession (session ({ liveTrack (1, 0, "Kick"), liveTrack (2, 1, "Bass") }));
        EXPECT_EQ (findTrack (fresh, 1)->measured, c.expectedBack) << c.what;
    }
}

// The saved form of a departed reading: the properties of any saved reading, in their order, then
// the mark. It has no name, so a build that ignores the mark can only match it by its lomId.
TEST_F (RoomTrackStoreTest, ADepartedReadingIsSavedMarkedAndRestoredAsOne)
{
    start (session ({ liveTrack (1, 0, "Kick"), liveTrack (2, 1, "Bass") }), { { 1, reading (-7.0f) } });
    const auto measuredAt = findTrack (store, 1)->at;
    // Track 1 leaves while Bass stays, moving to index 0, so the save holds exactly one departed
    // entry.
    store.applySession (session ({ liveTrack (2, 0, "Bass") }));

    const auto saved = throughStream (store.toState());
    ASSERT_EQ (saved.getNumChildren(), 1);
    const auto child = saved.getChild (0);
    // A departed entry has the eleven properties of any saved reading in the same order, then
    // "departed" last.
    const char* order[] = { "lomId", "index", "name", "level", "centroid", "low", "high", "stereo", "corr", "balance", "at", "departed" };
    ASSERT_EQ (child.getNumProperties(), (int) std::size (order));
    for (int i = 0; i < child.getNumProperties(); ++i)
        EXPECT_EQ (child.getPropertyName (i).toString(), order[i]) << i;
    EXPECT_EQ (child["name"].toString(), "");
    EXPECT_EQ (child["lomId"].toString(), "1");
    EXPECT_EQ (child["at"].toString(), juce::String (measuredAt));

    // Restored (a host undo), it is still a departed reading: its own track takes it back, a new
    // track at its old name and position does not.
    struct Case
    {
        const char* what;
        RoomState::Track next;
        bool expectedMeasured;
    };

    const Case cases[] = {
        { "its own track", liveTrack (1, 0, "Kick"), true },
        { "another track at its name and position", liveTrack (3, 0, "Kick"), false },
    };

    for (const auto& c : cases)
    {
        RoomTrackStore restored;
        restored.applySession (session ({ c.next }));
        // Restoring keeps the departed mark. lomId 1 gets the entry back by identity; lomId 3 has
        // the same name and position but gets nothing, because name passes skip departed entries.
        restored.restoreFrom (saved);
        EXPECT_EQ (restored.tracks()[0].measured, c.expectedMeasured) << c.what;
        EXPECT_EQ (restored.pending().size(), c.expectedMeasured ? 0u : 1u) << c.what;

        if (! c.expectedMeasured)
        {
            EXPECT_TRUE (restored.pending()[0].departed) << c.what;
        }
    }
}

//==============================================================================
TEST_F (RoomTrackStoreTest, SetMeasurementStampsTheTimeAndCallsBothCallbacksInOrder)
{
    // Two tracks share lomId 1, to show that a measurement goes only to the first one in list
    // order.
    start (session ({ liveTrack (1, 0, "Kick"), liveTrack (1, 4, "Copy"), liveTrack (2, 1, "Bass") }));

    // The stamp is wall-clock milliseconds, so it must fall between the two readings of the clock
    // taken around the call.
    const auto before = juce::Time::currentTimeMillis();
    store.setMeasurement (1, reading (-14.5f, 90.0f, 45.0f, 250.0f, true, 0.3f, -0.2f));
    const auto after = juce::Time::currentTimeMillis();

    const auto& first = store.tracks()[0];
    EXPECT_TRUE (first.measured);
    EXPECT_EQ (first.measurement, reading (-14.5f, 90.0f, 45.0f, 250.0f, true, 0.3f, -0.2f));
    EXPECT_GE (first.at, before);
    EXPECT_LE (first.at, after);
    EXPECT_FALSE (store.tracks()[1].measured) << "only the first track with the lomId";
    EXPECT_EQ (log.order, "cs");

    log.reset();
    store.setMeasurement (99, reading (-1.0f));
    EXPECT_EQ (log.order, "") << "a lomId that left the session is dropped silently";
}

//==============================================================================
TEST_F (RoomTrackStoreTest, ToStateWritesMeasuredTracksThenPendingWithTypedProperties)
{
    // Track 3 is measured before track 1, but the save still follows list order, then pending
    // entries.
    start (session ({ liveTrack (1, 0, "Kick"), liveTrack (2, 1, "Bass"), liveTrack (3, 2, "Hat") }),
           { { 3, reading (-20.0f, 8000.0f, 5000.0f, 12000.0f, true, 0.5f, 0.1f) }, { 1, reading (-8.0f) } });
    store.restoreFrom (roomTree ({ savedTrack (77, 9, "Gone", reading (-40.0f), 123) }));

    const auto state = store.toState();
    ASSERT_TRUE (state.hasType ("ROOM"));
    EXPECT_TRUE (state["version"].isInt());
    EXPECT_EQ ((int) state["version"], 1);
    ASSERT_EQ (state.getNumChildren(), 3);
    EXPECT_EQ (state.getChild (0)["lomId"].toString(), "1") << "list order, not measuring order";
    EXPECT_EQ (state.getChild (1)["lomId"].toString(), "3");
    EXPECT_EQ (state.getChild (2)["lomId"].toString(), "77");

    const char* order[] = { "lomId", "index", "name", "level", "centroid", "low", "high", "stereo", "corr", "balance", "at" };
    const auto hat = state.getChild (1);
    ASSERT_TRUE (hat.hasType ("TRACK"));
    ASSERT_EQ (hat.getNumProperties(), (int) std::size (order));
    for (int i = 0; i < hat.getNumProperties(); ++i)
        EXPECT_EQ (hat.getPropertyName (i).toString(), order[i]) << i;

    // lomId and at are written as strings and the measurement values as doubles; the extreme-value
    // test below relies on the strings to round-trip 64-bit values exactly.
    EXPECT_TRUE (hat["lomId"].isString());
    EXPECT_TRUE (hat["index"].isInt());
    EXPECT_TRUE (hat["name"].isString());
    EXPECT_TRUE (hat["level"].isDouble());
    EXPECT_TRUE (hat["stereo"].isBool());
    EXPECT_TRUE (hat["at"].isString());
    EXPECT_EQ ((int) hat["index"], 2);
    EXPECT_EQ (hat["name"].toString(), "Hat");
    EXPECT_EQ ((double) hat["level"], -20.0);
    EXPECT_EQ ((double) hat["centroid"], 8000.0);
    EXPECT_EQ ((double) hat["low"], 5000.0);
    EXPECT_EQ ((double) hat["high"], 12000.0);
    EXPECT_TRUE ((bool) hat["stereo"]);
    EXPECT_EQ ((double) hat["corr"], 0.5);
    // balance was a float 0.1, so it is compared with that float widened to double, not with 0.1.
    EXPECT_EQ ((double) hat["balance"], (double) 0.1f);
    EXPECT_EQ (hat["at"].toString(), juce::String (findTrack (store, 3)->at));
}

TEST_F (RoomTrackStoreTest, RestoreReadsMissingOrMalformedPropertiesAsDefaults)
{
    struct Case
    {
        const char* what;
        const char* property;
        juce::var value;     // void: the property is removed
        RoomTrackStore::Saved expected;
    };

    // One well-formed tree and the Saved it should read back as; each case breaks one property of
    // a copy.
    const auto full = savedTrack (42, 3, "Keys", reading (-11.0f, 500.0f, 200.0f, 2000.0f, true, 0.25f, 0.5f), 5000);
    RoomTrackStore::Saved all { 42, 3, "Keys", reading (-11.0f, 500.0f, 200.0f, 2000.0f, true, 0.25f, 0.5f), 5000 };
    auto expect = [&] (auto edit) { auto s = all; edit (s); return s; };
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    const auto inf = std::numeric_limits<double>::infinity();

    // lomId reads the leading integer after blanks, gives 0 when unparsable and clamps beyond
    // int64. index defaults to -1 when missing or NaN, truncates doubles toward zero, clamps to
    // int32 and accepts strings and bools. Missing or non-finite measurement values, and those out
    // of float range, fall back to the defaults.
    const Case cases[] = {
        { "everything present", "", {}, all },
        { "lomId missing", "lomId", {}, expect ([] (auto& s) { s.lomId = 0; }) },
        { "lomId unparsable", "lomId", "abc", expect ([] (auto& s) { s.lomId = 0; }) },
        { "lomId with trailing text", "lomId", "12abc", expect ([] (auto& s) { s.lomId = 12; }) },
        { "lomId with blanks and a sign", "lomId", "  -5", expect ([] (auto& s) { s.lomId = -5; }) },
        { "lomId stored as an integer", "lomId", 77, expect ([] (auto& s) { s.lomId = 77; }) },
        { "lomId beyond int64", "lomId", "99999999999999999999", expect ([] (auto& s) { s.lomId = std::numeric_limits<int64_t>::max(); }) },
        { "index missing", "index", {}, expect ([] (auto& s) { s.index = -1; }) },
        { "index as a double", "index", 3.9, expect ([] (auto& s) { s.index = 3; }) },
        { "index as a negative double", "index", -2.5, expect ([] (auto& s) { s.index = -2; }) },
        { "index beyond int32", "index", 1.0e10, expect ([] (auto& s) { s.index = std::numeric_limits<int32_t>::max(); }) },
        { "index below int32", "index", -((juce::int64) 1 << 40), expect ([] (auto& s) { s.index = std::numeric_limits<int32_t>::min(); }) },
        { "index NaN", "index", nan, expect ([] (auto& s) { s.index = -1; }) },
        { "index as a string", "index", "7", expect ([] (auto& s) { s.index = 7; }) },
        { "index as a bool", "index", true, expect ([] (auto& s) { s.index = 1; }) },
        { "name missing", "name", {}, expect ([] (auto& s) { s.name = {}; }) },
        { "level missing", "level", {}, expect ([] (auto& s) { s.measurement.level = -100.0f; }) },
        { "centroid missing", "centroid", {}, expect ([] (auto& s) { s.measurement.centroid = 0.0f; }) },
        { "low missing", "low", {}, expect ([] (auto& s) { s.measurement.low = 0.0f; }) },
        { "high missing", "high", {}, expect ([] (auto& s) { s.measurement.high = 0.0f; }) },
        { "stereo missing", "stereo", {}, expect ([] (auto& s) { s.measurement.stereo = false; }) },
        { "corr missing", "corr", {}, expect ([] (auto& s) { s.measurement.corr = 1.0f; }) },
        { "balance missing", "balance", {}, expect ([] (auto& s) { s.measurement.balance = 0.0f; }) },
        { "at missing", "at", {}, expect ([] (auto& s) { s.at = 0; }) },
        { "at unparsable", "at", "soon", expect ([] (auto& s) { s.at = 0; }) },
        { "level NaN", "level", nan, expect ([] (auto& s) { s.measurement.level = -100.0f; }) },
        { "level -inf", "level", -inf, expect ([] (auto& s) { s.measurement.level = -100.0f; }) },
        { "centroid inf", "centroid", inf, expect ([] (auto& s) { s.measurement.centroid = 0.0f; }) },
        { "low NaN", "low", nan, expect ([] (auto& s) { s.measurement.low = 0.0f; }) },
        { "high beyond float", "high", 1.0e300, expect ([] (auto& s) { s.measurement.high = 0.0f; }) },
        { "corr NaN", "corr", nan, expect ([] (auto& s) { s.measurement.corr = 1.0f; }) },
        { "balance -inf", "balance", -inf, expect ([] (auto& s) { s.measurement.balance = 0.0f; }) },
        { "level as a string", "level", "-3.5", expect ([] (auto& s) { s.measurement.level = -3.5f; }) },
    };

    for (const auto& c : cases)
    {
        auto child = full.createCopy();
        // An empty property name leaves the tree whole, for the "everything present" case.
        if (*c.property != 0)
        {
            if (c.value.isVoid())
                child.removeProperty (c.property, nullptr);
            else
                child.setProperty (c.property, c.value, nullptr);
        }

        RoomTrackStore fresh;
        // Every entry stays pending because the store has no tracks to match.
        fresh.restoreFrom (throughStream (roomTree ({ child })));

        ASSERT_EQ (fresh.pending().size(), 1u) << c.what;
        const auto& got = fresh.pending()[0];
        EXPECT_EQ (got.lomId, c.expected.lomId) << c.what;
        EXPECT_EQ (got.index, c.expected.index) << c.what;
        EXPECT_EQ (got.name, c.expected.name) << c.what;
        EXPECT_EQ (got.measurement, c.expected.measurement) << c.what;
        EXPECT_EQ (got.at, c.expected.at) << c.what;
    }
}

TEST_F (RoomTrackStoreTest, RestoreSkipsChildrenOfOtherTypesAndIgnoresTheVersion)
{
    // Only "TRACK" children are read; the "NOTE" child is skipped, and version 99 is not checked.
    auto tree = roomTree ({ savedTrack (1, 0, "A", reading (-1.0f), 1), juce::ValueTree ("NOTE"), savedTrack (2, 1, "B", reading (-2.0f), 2) });
    tree.setProperty ("version", 99, nullptr);

    store.restoreFrom (tree);

    ASSERT_EQ (store.pending().size(), 2u);
    EXPECT_EQ (store.pending()[0].lomId, 1);
    EXPECT_EQ (store.pending()[1].lomId, 2);
    EXPECT_EQ (log.order, "s") << "nothing matched: only the saved content may have changed";
}

TEST_F (RoomTrackStoreTest, RestoreOfAnythingButARoomTreeDoesNothing)
{
    struct Case
    {
        const char* what;
        juce::ValueTree tree;
    };

    // Nothing but a tree whose type is exactly "ROOM" is read, whatever it holds; the case
    // matters.
    const Case cases[] = {
        { "invalid tree", juce::ValueTree() },
        { "the plug-in root", juce::ValueTree ("KELVRA") },
        { "lower-case room", juce::ValueTree ("room") },
        { "a TRACK on its own", savedTrack (1, 0, "A", reading (-1.0f), 1) },
        { "another type with TRACK children", [] {
              juce::ValueTree t ("ROOMS");
              t.appendChild (savedTrack (1, 0, "A", reading (-1.0f), 1), nullptr);
              return t;
          }() },
    };

    for (const auto& c : cases)
    {
        RoomTrackStore fresh;
        fresh.applySession (session ({ liveTrack (1, 0, "A") }));
        // A pending entry and an unmeasured track are set up first, so the cases can show that a
        // rejected restore clears nothing and matches nothing.
        fresh.restoreFrom (roomTree ({ savedTrack (50, 5, "Waiting", reading (-5.0f), 5) }));

        CallbackLog calls;
        calls.attach (fresh);
        fresh.restoreFrom (c.tree);

        EXPECT_EQ (calls.order, "") << c.what;
        ASSERT_EQ (fresh.pending().size(), 1u) << c.what;
        EXPECT_EQ (fresh.pending()[0].lomId, 50) << c.what;
        EXPECT_FALSE (fresh.tracks()[0].measured) << c.what;
    }
}

//==============================================================================
TEST_F (RoomTrackStoreTest, MatchingPassesAssignSavedReadingsToLiveTracks)
{
    struct Entry
    {
        int64_t lomId;
        int index;
        const char* name;
        int64_t at;   // identifies the entry
    };

    struct Case
    {
        const char* what;
        std::vector<RoomState::Track> live;
        std::vector<Entry> saved;
        std::map<int64_t, int64_t> expectedAt;   // live lomId -> matched entry's at; absent: unmeasured
        std::vector<int64_t> expectedPendingAt;
    };

    // Tricky cases: an entry matching track 7 by id and track 9 by name and position goes to 7,
    // since pass 1 runs first. Snare at 3 is taken by pass 2, so 300 stays pending: pass 3 only
    // looks at unmeasured tracks. Unmatched entries keep their restored order.
    const Case cases[] = {
        { "pass 1: same ids, renamed and moved",
          { liveTrack (1, 5, "Kick 2"), liveTrack (2, 6, "Sub") },
          { { 1, 0, "Kick", 100 }, { 2, 1, "Bass", 200 } },
          { { 1, 100 }, { 2, 200 } }, {} },
        { "pass 2: new ids, same names and positions",
          { liveTrack (11, 0, "Kick"), liveTrack (12, 1, "Bass") },
          { { 1, 0, "Kick", 100 }, { 2, 1, "Bass", 200 } },
          { { 11, 100 }, { 12, 200 } }, {} },
        { "pass 3: new ids and new positions, unique names",
          { liveTrack (11, 4, "Bass"), liveTrack (12, 7, "Kick") },
          { { 1, 0, "Kick", 100 }, { 2, 1, "Bass", 200 } },
          { { 11, 200 }, { 12, 100 } }, {} },
        { "two Pad tracks, one saved Pad elsewhere: no match",
          { liveTrack (11, 0, "Pad"), liveTrack (12, 1, "Pad") },
          { { 1, 5, "Pad", 100 } },
          {}, { 100 } },
        { "two Pad tracks, one saved Pad at the second's position",
          { liveTrack (11, 0, "Pad"), liveTrack (12, 1, "Pad") },
          { { 1, 1, "Pad", 100 } },
          { { 12, 100 } }, {} },
        { "one Pad track, two saved Pads elsewhere: no match",
          { liveTrack (11, 0, "Pad") },
          { { 1, 4, "Pad", 100 }, { 2, 5, "Pad", 200 } },
          {}, { 100, 200 } },
        { "lomId 0 is never an identity",
          { liveTrack (0, 3, "New name") },
          { { 0, 1, "Old name", 100 } },
          {}, { 100 } },
        { "lomId 0 still matches by name and position",
          { liveTrack (0, 1, "Vox") },
          { { 0, 1, "Vox", 100 } },
          { { 0, 100 } }, {} },
        { "empty names never match by name",
          { liveTrack (11, 2, "") },
          { { 1, 2, "", 100 } },
          {}, { 100 } },
        { "identity comes before names",
          { liveTrack (9, 3, "X"), liveTrack (7, 0, "Y") },
          { { 7, 3, "X", 100 } },
          { { 7, 100 } }, {} },
        { "first entry of an id wins, the second stays",
          { liveTrack (7, 0, "Y") },
          { { 7, 0, "Y", 100 }, { 7, 0, "Y", 200 } },
          { { 7, 100 } }, { 200 } },
        { "name and position before unique name",
          { liveTrack (11, 0, "Kick"), liveTrack (12, 3, "Snare") },
          { { 1, 2, "Snare", 300 }, { 2, 3, "Snare", 400 } },
          { { 12, 400 } }, { 300 } },
        { "names compare case-sensitively",
          { liveTrack (11, 0, "kick") },
          { { 1, 0, "Kick", 100 } },
          {}, { 100 } },
        { "unmatched entries keep their order",
          { liveTrack (11, 1, "B") },
          { { 1, 9, "X", 100 }, { 2, 1, "B", 200 }, { 3, 9, "Y", 300 } },
          { { 11, 200 } }, { 100, 300 } },
    };

    for (const auto& c : cases)
    {
        RoomTrackStore fresh;
        fresh.applySession (session (c.live));

        std::vector<juce::ValueTree> children;
        for (const auto& e : c.saved)
            children.push_back (savedTrack (e.lomId, e.index, e.name, reading (-10.0f - (float) e.at / 100.0f), e.at));

        CallbackLog calls;
        calls.attach (fresh);
        fresh.restoreFrom (roomTree (children));

        for (const auto& t : fresh.tracks())
        {
            const auto expected = c.expectedAt.find (t.lomId);
            if (expected == c.expectedAt.end())
            {
                EXPECT_FALSE (t.measured) << c.what << ": lomId " << t.lomId;
            }
            else
            {
                EXPECT_TRUE (t.measured) << c.what << ": lomId " << t.lomId;
                EXPECT_EQ (t.at, expected->second) << c.what << ": lomId " << t.lomId;
                EXPECT_EQ (t.measurement.level, -10.0f - (float) expected->second / 100.0f) << c.what;
            }
        }

        std::vector<int64_t> pendingAt;
        for (const auto& p : fresh.pending())
            pendingAt.push_back (p.at);
        EXPECT_EQ (pendingAt, c.expectedPendingAt) << c.what;

        // Only the saved state changes when nothing matched; any match adds onChange before it.
        EXPECT_EQ (calls.order, c.expectedAt.empty() ? "s" : "cs") << c.what;

        // Everything is still saved: matched readings on their tracks, the rest pending.
        EXPECT_EQ (fresh.toState().getNumChildren(), (int) (c.expectedAt.size() + c.expectedPendingAt.size())) << c.what;
    }
}

TEST_F (RoomTrackStoreTest, PendingReadingsAreMatchedWhenTheSessionArrivesLater)
{
    // With no tracks yet every entry waits; the later snapshot's new ids are matched by name and
    // position.
    store.restoreFrom (roomTree ({ savedTrack (1, 0, "Kick", reading (-7.0f), 100), savedTrack (2, 1, "Bass", reading (-9.0f), 200) }));
    log.reset();

    store.applySession (session ({ liveTrack (31, 0, "Kick"), liveTrack (32, 1, "Bass"), liveTrack (33, 2, "Hat") }));

    EXPECT_EQ (findTrack (store, 31)->at, 100);
    EXPECT_EQ (findTrack (store, 32)->at, 200);
    EXPECT_FALSE (findTrack (store, 33)->measured);
    EXPECT_TRUE (store.pending().empty());
    EXPECT_EQ (log.order, "cs");
}

TEST_F (RoomTrackStoreTest, LiveMeasurementIsKeptOverARestoredOneAndBothAreSaved)
{
    start (session ({ liveTrack (5, 0, "Lead") }), { { 5, reading (-6.0f) } });
    const auto live = store.tracks()[0];

    // The restored reading differs in time and level from the live one, so the live one stays and
    // the other is kept pending; nothing matched, so only "s".
    store.restoreFrom (roomTree ({ savedTrack (5, 0, "Lead", reading (-30.0f), 1000) }));

    EXPECT_EQ (store.tracks()[0].measurement, live.measurement);
    EXPECT_EQ (store.tracks()[0].at, live.at);
    ASSERT_EQ (store.pending().size(), 1u);
    EXPECT_EQ (store.pending()[0].at, 1000);
    EXPECT_EQ (log.order, "s");

    const auto state = store.toState();
    ASSERT_EQ (state.getNumChildren(), 2);
    // The live track's reading is written first, the pending one after it.
    EXPECT_EQ ((double) state.getChild (0)["level"], -6.0);
    EXPECT_EQ ((double) state.getChild (1)["level"], -30.0);
}

TEST_F (RoomTrackStoreTest, RepeatedRestoresWhileTracksAreMeasuredDoNotGrowTheSavedState)
{
    start (session ({ liveTrack (1, 0, "Kick"), liveTrack (2, 1, "Bass") }),
           { { 1, reading (-6.0f, 70.0f, 40.0f, 200.0f, true, 0.9f, 0.05f) }, { 2, reading (-9.0f) } });
    // Adds a pending reading, so the saved state holds two track readings and one pending entry.
    store.restoreFrom (roomTree ({ savedTrack (3, 2, "Gone", reading (-40.0f), 300) }));
    const auto first = store.toState();
    ASSERT_EQ (first.getNumChildren(), 3);

    // Every host undo hands back what the store saved.
    for (int undo = 0; undo < 5; ++undo)
    {
        // Entries equal to the live readings are dropped and the pending one is read once, so each
        // restore of the store's own save gives the same tree.
        store.restoreFrom (throughStream (store.toState()));
        EXPECT_TRUE (store.toState().isEquivalentTo (first)) << "undo " << undo;
        EXPECT_EQ (store.pending().size(), 1u) << "undo " << undo;
    }
}

TEST_F (RoomTrackStoreTest, RestoredEntriesThatDifferFromTheLiveReadingStayPending)
{
    start (session ({ liveTrack (1, 0, "Kick") }), { { 1, reading (-6.0f) } });
    const auto& live = store.tracks()[0];
    auto laterAt = live.measurement;
    laterAt.level = -6.5f;

    // Duplicates are judged by lomId, time and measurement only, so the renamed, moved entry still
    // counts as the live reading and is dropped.
    store.restoreFrom (roomTree ({
        savedTrack (1, 0, "Kick", live.measurement, live.at + 1),   // another time
        savedTrack (1, 0, "Kick", laterAt, live.at),                // another value
        savedTrack (2, 0, "Kick", live.measurement, live.at),       // another track
        savedTrack (1, 3, "Renamed", live.measurement, live.at),    // the same reading: dropped
        savedTrack (2, 0, "Kick", live.measurement, live.at),       // repeats an entry just read: dropped
    }));

    ASSERT_EQ (store.pending().size(), 3u);
    EXPECT_EQ (store.pending()[0].at, live.at + 1);
    EXPECT_EQ (store.pending()[1].measurement.level, -6.5f);
    EXPECT_EQ (store.pending()[2].lomId, 2);
}

TEST_F (RoomTrackStoreTest, ExtremeLomIdsAndTimesSurviveSaveAndRestoreExactly)
{
    constexpr auto lo = std::numeric_limits<int64_t>::min();
    constexpr auto hi = std::numeric_limits<int64_t>::max();

    struct Case
    {
        int64_t lomId;
        int64_t at;
    };

    // Includes both int64 limits and 2^53 + 1, which a double could not hold exactly.
    const Case cases[] = { { lo, hi }, { hi, lo }, { -1, 0 }, { (int64_t) 1 << 53, ((int64_t) 1 << 53) + 1 },
                           { hi - 1, -((int64_t) 1 << 62) }, { 4294967296LL, 1715000000123LL } };

    std::vector<juce::ValueTree> children;
    for (const auto& c : cases)
        children.push_back (savedTrack (c.lomId, 0, "", reading (-1.0f), c.at));

    RoomTrackStore first;
    // Two round trips: the raw tree into first, then first's own save into second.
    first.restoreFrom (throughStream (roomTree (children)));

    RoomTrackStore second;
    second.restoreFrom (throughStream (first.toState()));

    ASSERT_EQ (second.pending().size(), std::size (cases));
    for (size_t i = 0; i < std::size (cases); ++i)
    {
        EXPECT_EQ (second.pending()[i].lomId, cases[i].lomId) << i;
        EXPECT_EQ (second.pending()[i].at, cases[i].at) << i;
    }

    // Matched by identity and saved again from the live track.
    RoomTrackStore live;
    // Both extreme ids are live, so pass 1 matches them and the next save writes them from the
    // tracks, not from pending.
    live.applySession (session ({ liveTrack (hi, 0, "Top"), liveTrack (lo, 1, "Bottom") }));
    live.restoreFrom (throughStream (first.toState()));
    EXPECT_EQ (findTrack (live, hi)->at, lo);
    EXPECT_EQ (findTrack (live, lo)->at, hi);

    const auto saved = throughStream (live.toState());
    // Written as exact decimal strings, down to the sign of int64 min.
    EXPECT_EQ (saved.getChild (0)["lomId"].toString(), "9223372036854775807");
    EXPECT_EQ (saved.getChild (0)["at"].toString(), "-9223372036854775808");
    EXPECT_EQ (saved.getChild (1)["lomId"].toString(), "-9223372036854775808");
    EXPECT_EQ (saved.getChild (1)["at"].toString(), "9223372036854775807");
}

TEST_F (RoomTrackStoreTest, MeasurementValuesSurviveSaveAndRestoreExactly)
{
    // Defaults, values with many digits, and float max, denorm_min and 3e38, all of which must
    // come back bit-exact.
    const RoomMeasurement values[] = {
        reading (-100.0f, 0.0f, 0.0f, 0.0f, false, 1.0f, 0.0f),
        reading (-12.345678f, 1234.5677f, 98.76543f, 19999.998f, true, -0.99999994f, 0.33333334f),
        reading (std::numeric_limits<float>::max(), std::numeric_limits<float>::denorm_min(), 1.0e-30f, 3.0e38f, true, -1.0f, 1.0f),
    };

    start (session ({ liveTrack (1, 0, "A"), liveTrack (2, 1, "B"), liveTrack (3, 2, "C") }),
           { { 1, values[0] }, { 2, values[1] }, { 3, values[2] } });

    RoomTrackStore reopened;
    reopened.applySession (session ({ liveTrack (1, 0, "A"), liveTrack (2, 1, "B"), liveTrack (3, 2, "C") }));
    // The reopened store has the same ids, so each reading returns to its own track by identity.
    reopened.restoreFrom (throughStream (store.toState()));

    for (int64_t id = 1; id <= 3; ++id)
    {
        EXPECT_EQ (findTrack (reopened, id)->measurement, values[id - 1]) << id;
        EXPECT_EQ (findTrack (reopened, id)->at, findTrack (store, id)->at) << id;
    }
}
