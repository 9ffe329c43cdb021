/*
 * Exercises OwedSoloRestore, which holds the solo states a capture must put back and uses later
 * session reports in a RoomTrackStore to decide whether that restore is still owed. Each test
 * fills a store with a three-track session and calls owe with the states to restore, the capture's
 * states and the store's tracks. It then optionally calls markSent with a time and the store's
 * update count, applies further sessions, and finally calls observe or statesFor.
 */
#include "room/model/OwedSoloRestore.h"
#include "support/RoomStoreFixtures.h"

#include <gtest/gtest.h>

namespace
{
using kelvra::test::liveTrack;
using kelvra::test::session;
using tavrin::OwedSoloRestore;
using tavrin::RoomState;
using tavrin::RoomTrackStore;
using Stage = OwedSoloRestore::Stage;

// Copies the list into the juce::Array<bool> form that owe takes and statesFor returns.
juce::Array<bool> states (std::initializer_list<bool> values)
{
    juce::Array<bool> a;
    for (auto v : values)
        a.add (v);
    return a;
}

/** KICK, BASS (the user's solo) and PAD at indexes 0 to 2; the capture soloed PAD alone. */
RoomState withSolos (bool kick, bool bass, bool pad)
{
    // Ids 1, 2 and 3 sit at indexes 0, 1 and 2. Only the last argument, each track's solo, varies.
    return session ({ liveTrack (1, 0, "KICK", 0, 0.0f, false, kick), liveTrack (2, 1, "BASS", 0, 0.0f, false, bass),
                      liveTrack (3, 2, "PAD", 0, 0.0f, false, pad) });
}

// What settles a restore the capture owes, what keeps it owed, what drops it.
TEST (OwedSoloRestore, TheSessionSettlesOnlyWhatItCanHaveSeen)
{
    constexpr int64_t t0 = 1000;

    struct Case
    {
        const char* what;
        bool sent;
        std::vector<RoomState> reported; // the session updates after the restore left
        int64_t observedAfterMs;
        Stage expected;
    };

    // Once sent, a report that still shows the capture keeps the restore sent until kScriptLagMs
    // have passed. Any other report settles it, and no report keeps it sent even at 60000 ms.
    // Unsent, reports never settle it, though a session with none of the capture's track ids drops
    // it; one surviving id, or an empty session, keeps it unsent.
    const Case cases[] = {
        { "no report yet", true, {}, 0, Stage::sent },
        { "the report still shows the capture", true, { withSolos (false, false, true) }, 100, Stage::sent },
        { "the report shows the restore", true, { withSolos (false, true, false) }, 100, Stage::none },
        { "the report shows the user's own change", true, { withSolos (true, true, false) }, 100, Stage::none },
        { "still the capture after the script's lag",
          true,
          { withSolos (false, false, true) },
          OwedSoloRestore::kScriptLagMs,
          Stage::none },
        { "no report long after", true, {}, 60000, Stage::sent },
        { "not sent: reports do not settle it", false, { withSolos (false, true, false) }, 60000, Stage::unsent },
        { "an empty session says nothing", false, { session ({}) }, 100, Stage::unsent },
        { "another session altogether",
          false,
          { session ({ liveTrack (7, 0, "VOX"), liveTrack (8, 1, "GTR") }) },
          100,
          Stage::none },
        { "one of the capture's tracks is left",
          false,
          { session ({ liveTrack (7, 0, "VOX"), liveTrack (2, 1, "BASS") }) },
          100,
          Stage::unsent },
    };

    for (const auto& c : cases)
    {
        RoomTrackStore store;
        // The store first shows the capture's state, PAD alone soloed, so owe sees tracks matching
        // the capture.
        store.applySession (withSolos (false, false, true));

        OwedSoloRestore owed;
        // Restoring BASS alone differs from the capture's PAD alone, so something is owed.
        owed.owe (states ({ false, true, false }), states ({ false, false, true }), store.tracks());
        ASSERT_EQ (owed.getStage(), Stage::unsent) << c.what;

        if (c.sent)
            owed.markSent (t0, store.getNumSessionUpdates());

        for (const auto& s : c.reported)
            store.applySession (s);

        owed.observe (store, t0 + c.observedAfterMs);
        EXPECT_EQ (owed.getStage(), c.expected) << c.what;
    }
}

TEST (OwedSoloRestore, NothingIsOwedWhenTheRestoreChangesNothing)
{
    RoomTrackStore store;
    store.applySession (withSolos (false, false, true));

    OwedSoloRestore owed;
    // Restore and capture states are equal, so there is nothing to send.
    owed.owe (states ({ false, false, true }), states ({ false, false, true }), store.tracks());
    EXPECT_FALSE (owed.isOwed());
}

// Sent later, the restore goes to the tracks the capture knew wherever they are now; a track it
// did not know keeps what the session shows.
TEST (OwedSoloRestore, StatesFollowTheTracksToTheirCurrentPositions)
{
    struct Case
    {
        const char* what;
        RoomState now;
        juce::Array<bool> expected;
    };

    // With PAD moved to index 0 and BASS to 2, BASS's true follows it to index 2. A new soloed
    // track at index 4 keeps its true, and the empty index 3 is false. With no tracks known, the
    // states come back as owed.
    const Case cases[] = {
        { "unchanged", withSolos (false, false, true), states ({ false, true, false }) },
        { "reordered",
          session (
              { liveTrack (3, 0, "PAD", 0, 0.0f, false, true), liveTrack (1, 1, "KICK"), liveTrack (2, 2, "BASS") }),
          states ({ false, false, true }) },
        { "a new soloed track",
          session ({ liveTrack (1, 0, "KICK"), liveTrack (2, 1, "BASS"), liveTrack (3, 2, "PAD", 0, 0.0f, false, true),
                     liveTrack (9, 4, "NEW", 0, 0.0f, false, true) }),
          states ({ false, true, false, false, true }) },
        { "no tracks known", session ({}), states ({ false, true, false }) },
    };

    for (const auto& c : cases)
    {
        RoomTrackStore store;
        store.applySession (withSolos (false, false, true));

        OwedSoloRestore owed;
        owed.owe (states ({ false, true, false }), states ({ false, false, true }), store.tracks());

        store.applySession (c.now);
        EXPECT_EQ (owed.statesFor (store), c.expected) << c.what;
    }
}

} // namespace
