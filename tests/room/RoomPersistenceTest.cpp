/*
 * Checks that the processor's saved state carries the room store's measurements as children of a
 * "ROOM" tree, and that a later restore brings them back. A restore made from a thread other than
 * the message thread reaches the store only once the message loop runs, so the tests pump the loop
 * until the effect appears. Before that happens, a save already returns the restored room. A
 * reading that finds its track again moves to that track's new id. A reading that finds no track
 * stays pending and is written out again unchanged.
 */
#include "plugin/ScopeProcessor.h"
#include "support/RoomStoreFixtures.h"
#include "support/MessageLoop.h"

#include <gtest/gtest.h>

#include <thread>

using kelvra::test::findTrack;
using kelvra::test::liveTrack;
using kelvra::test::pumpFor;
using kelvra::test::pumpUntil;
using kelvra::test::reading;
using kelvra::test::session;

namespace
{
constexpr int kRestoreWaitMs = 2000;   // the deferred restore runs on the message thread

// Takes a fresh snapshot at the moment of the call, so a test can compare saves made before and
// after the message loop has run.
juce::MemoryBlock saveState (KelvraAudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

// Parses the whole saved block and keeps only its "ROOM" child, which holds one child per saved
// reading.
juce::ValueTree roomOf (const juce::MemoryBlock& block)
{
    return juce::ValueTree::readFromData (block.getData(), block.getSize()).getChildWithName ("ROOM");
}

/** The host restores from a thread of its own. */
void restoreOnAnotherThread (KelvraAudioProcessor& processor, const juce::MemoryBlock& block)
{
    // The lambda captures by reference, so join must come before returning while processor and
    // block are still alive; the call therefore always runs off the message thread.
    std::thread host ([&] { processor.setStateInformation (block.getData(), (int) block.getSize()); });
    host.join();
}

/** A project saved with Kick unmeasured and Bass measured. */
struct SavedProject
{
    // The processor lives only inside this constructor: just the saved bytes, the reading and its
    // timestamp outlive it. Kick (lomId 1) is never measured, so the saved room has exactly one
    // child.
    SavedProject()
    {
        KelvraAudioProcessor processor;
        processor.roomStore.applySession (session ({ liveTrack (1, 0, "Kick"), liveTrack (2, 1, "Bass") }));
        // bass is a default member initialiser, so it already holds its reading when the
        // constructor body passes it here.
        processor.roomStore.setMeasurement (2, bass);
        // The store stamps the measurement itself, so the stamp is read back here; tests then
        // require that a restore keeps it rather than stamping again.
        measuredAt = findTrack (processor.roomStore, 2)->at;
        bytes = saveState (processor);
    }

    const tavrin::RoomMeasurement bass = reading (-14.0f, 120.0f, 60.0f, 400.0f, true, 0.7f, -0.1f);
    int64_t measuredAt = 0;
    juce::MemoryBlock bytes;
};
} // namespace

// The reopened session gives the same two tracks new ids 101 and 102, so the reading saved under
// lomId "2" has to find Bass by some means other than its old id.
TEST (RoomPersistence, SavedReadingComesBackFromAnotherThreadAndFindsItsTrackUnderANewId)
{
    const SavedProject project;
    const auto savedRoom = roomOf (project.bytes);
    ASSERT_EQ (savedRoom.getNumChildren(), 1);
    EXPECT_EQ (savedRoom.getChild (0)["lomId"].toString(), "2");

    KelvraAudioProcessor reopened;
    reopened.roomStore.applySession (session ({ liveTrack (101, 0, "Kick"), liveTrack (102, 1, "Bass") }));
    restoreOnAnotherThread (reopened, project.bytes);

    // Before the message thread has run the restore, a save already carries the room.
    EXPECT_TRUE (roomOf (saveState (reopened)).isEquivalentTo (savedRoom));

    // Each poll dereferences findTrack for 102, which the session applied above guarantees exists.
    // The assertion stops the test if the deferred restore does not land within kRestoreWaitMs.
    ASSERT_TRUE (pumpUntil ([&] { return findTrack (reopened.roomStore, 102)->measured; }, kRestoreWaitMs));
    const auto* bass = findTrack (reopened.roomStore, 102);
    EXPECT_EQ (bass->measurement, project.bass);
    // The restored reading keeps its original time rather than the time of the restore.
    EXPECT_EQ (bass->at, project.measuredAt);
    EXPECT_FALSE (findTrack (reopened.roomStore, 101)->measured);
    // An empty pending list shows that every saved reading found a live track.
    EXPECT_TRUE (reopened.roomStore.pending().empty());

    // Saved again from the live track, under its new id.
    const auto again = roomOf (saveState (reopened));
    ASSERT_EQ (again.getNumChildren(), 1);
    // Apart from lomId, which becomes "102", the re-saved child must match the saved one property
    // for property.
    auto expected = savedRoom.getChild (0).createCopy();
    expected.setProperty ("lomId", "102", nullptr);
    EXPECT_TRUE (again.getChild (0).isEquivalentTo (expected));
}

// Neither of the two identical "Pad" tracks matches the saved Bass reading, so it can attach to
// neither track.
TEST (RoomPersistence, ReadingThatFindsNoTrackIsSavedAgainUnchanged)
{
    const SavedProject project;
    const auto savedRoom = roomOf (project.bytes);

    KelvraAudioProcessor reopened;
    reopened.roomStore.applySession (session ({ liveTrack (201, 0, "Pad"), liveTrack (202, 1, "Pad") }));
    restoreOnAnotherThread (reopened, project.bytes);

    // The pending list reaching one entry is the sign that the deferred restore has run.
    ASSERT_TRUE (pumpUntil ([&] { return reopened.roomStore.pending().size() == 1; }, kRestoreWaitMs));
    EXPECT_FALSE (findTrack (reopened.roomStore, 201)->measured);
    EXPECT_FALSE (findTrack (reopened.roomStore, 202)->measured);
    // A reading left unmatched is still written into the save exactly as it was loaded.
    EXPECT_TRUE (roomOf (saveState (reopened)).isEquivalentTo (savedRoom));

    // And through one more save and restore, still unchanged.
    const auto bytes = saveState (reopened);
    // Restores the bytes that already carry the pending reading. The 50 ms pump gives the deferred
    // restore time to run, and pending must still hold a single entry, not a duplicate.
    restoreOnAnotherThread (reopened, bytes);
    pumpFor (50);
    EXPECT_TRUE (roomOf (saveState (reopened)).isEquivalentTo (savedRoom));
    EXPECT_EQ (reopened.roomStore.pending().size(), 1u);
}

// Here setStateInformation runs on the test's own thread, and the store shows the reading without
// any pumping.
TEST (RoomPersistence, RestoreOnTheMessageThreadReachesTheStoreAtOnce)
{
    const SavedProject project;

    KelvraAudioProcessor reopened;
    reopened.roomStore.applySession (session ({ liveTrack (2, 1, "Bass") }));
    reopened.setStateInformation (project.bytes.getData(), (int) project.bytes.getSize());

    EXPECT_TRUE (findTrack (reopened.roomStore, 2)->measured);
}

// Before the measurement exists, the saved room has no children. Afterwards, a save made from a
// host thread already contains it, with the level stored as -3.
TEST (RoomPersistence, MeasurementIsInTheNextSaveFromAnyThread)
{
    KelvraAudioProcessor processor;
    processor.roomStore.applySession (session ({ liveTrack (7, 0, "Lead") }));
    EXPECT_EQ (roomOf (saveState (processor)).getNumChildren(), 0);

    processor.roomStore.setMeasurement (7, reading (-3.0f));

    juce::MemoryBlock fromHost;
    std::thread host ([&] { processor.getStateInformation (fromHost); });
    host.join();
    const auto room = roomOf (fromHost);
    ASSERT_EQ (room.getNumChildren(), 1);
    EXPECT_EQ ((double) room.getChild (0)["level"], -3.0);
}
