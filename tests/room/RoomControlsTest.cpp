// The Room's control strip over a real store, view and capture controller. The controller's
// bridge is never connected: what MEASURE sends stays in its queue, where it can be counted.

#include "bridge/TcpBridgeClient.h"
#include "plugin/ScopeProcessor.h"
#include "room/RoomControls.h"
#include "support/RoomStoreFixtures.h"
#include "room/RoomViewFixtures.h"
#include "support/MessageLoop.h"

#include <gtest/gtest.h>

namespace
{
using namespace kelvra::test;
using tavrin::RoomCaptureController;

// Suffixes the picker appends to a track's name: kMeasured once the store holds a measurement for
// that track, kUnmeasured before then. Both start with two spaces, so every expected entry is
// built as name plus suffix.
const juce::String kMeasured = juce::String (juce::CharPointer_UTF8 ("  \xe2\x9c\x93"));
const juce::String kUnmeasured = juce::String (juce::CharPointer_UTF8 ("  \xe2\x80\x94"));

// Builds the whole stack over one store: sessions and measurements applied to rig.store reach the
// picker and the status line, and MEASURE reaches the controller, whose bridge never connects.
struct StripRig
{
    // Replacing openLink with a no-op keeps anything a test clicks from trying to open a URL.
    StripRig() { view.openLink = [] (const juce::URL&) {}; }

    // The destructor body runs before any member is destroyed, so a capture a test left running is
    // aborted while the controller, view and controls still exist.
    ~StripRig() { controller.abortCapture(); }

    // Collects every item text in picker order, so a test can compare the whole list in one check.
    juce::StringArray pickerItems() const
    {
        juce::StringArray items;
        for (int i = 0; i < controls.trackPicker.getNumItems(); ++i)
            items.add (controls.trackPicker.getItemText (i));
        return items;
    }

    juce::String selectedText() const { return controls.trackPicker.getText(); }

    KelvraAudioProcessor processor;
    // store is a reference into processor, so processor must stay declared first. The controller,
    // view and controls each take references to members declared above them, and the declaration
    // order is what makes those references valid.
    tavrin::RoomTrackStore& store { processor.roomStore };
    tavrin::TcpBridgeClient bridge;
    RoomCaptureController controller { bridge, processor, store, processor.owedSoloRestore };
    RoomView view { store };
    RoomControls controls { view, store, controller };
};

//==============================================================================
TEST (RoomControls, AnEmptySessionOffersNoTracksAndMeasureDoesNothing)
{
    StripRig rig;
    EXPECT_EQ (rig.controls.trackPicker.getNumItems(), 0);
    EXPECT_EQ (rig.controls.trackPicker.getTextWhenNothingSelected(), "Select a track...");
    EXPECT_EQ (rig.controls.trackPicker.getTextWhenNoChoicesAvailable(), "No tracks");
    EXPECT_EQ (rig.selectedText(), "");

    // onClick is called directly. With nothing selected, the press must leave the controller idle
    // and queue no command on the bridge.
    rig.controls.measureButton.onClick();
    EXPECT_EQ (rig.controller.state, RoomCaptureController::kIdle);
    EXPECT_EQ (rig.bridge.getNumQueuedCommands(), 0);
}

TEST (RoomControls, PickerEntriesMarkMeasuredTracksAtOnce)
{
    StripRig rig;
    // The second track has an empty name, so its entry reads "Track 5".
    rig.store.applySession (session ({ liveTrack (1, 0, "KICK"), liveTrack (5, 4, "") }));
    EXPECT_EQ (rig.pickerItems(), juce::StringArray ( "KICK" + kUnmeasured, "Track 5" + kUnmeasured ));

    // A measurement stored for lomId 5 must relabel its entry at once, with no timer tick in
    // between.
    rig.store.setMeasurement (5, reading (-20.0f));
    EXPECT_EQ (rig.pickerItems(), juce::StringArray ( "KICK" + kUnmeasured, "Track 5" + kMeasured ));
}

// One session change: a label printed on failure, the next session's tracks, and the name the
// selection should then show.
struct PickerCase
{
    const char* label;
    std::vector<tavrin::RoomState::Track> next;
    juce::String selected;   // empty: nothing selected
};

class RoomControlsPickerCases : public ::testing::TestWithParam<PickerCase>
{
};

// In these tests the picker's item ID is the track's lomId: ID 2 picks BASS. After the next
// session, the selection must stay on lomId 2 wherever it moves and whatever it is called, or be
// cleared if lomId 2 is gone.
TEST_P (RoomControlsPickerCases, TheSelectionFollowsItsTrackByLomId)
{
    const auto& c = GetParam();
    StripRig rig;
    rig.store.applySession (session ({ liveTrack (1, 0, "KICK"), liveTrack (2, 1, "BASS"), liveTrack (3, 2, "PAD") }));
    rig.controls.trackPicker.setSelectedId (2, juce::dontSendNotification);
    ASSERT_EQ (rig.selectedText(), "BASS" + kUnmeasured);

    rig.store.applySession (session (c.next));

    if (c.selected.isEmpty())
    {
        // With lomId 2 gone nothing is selected, and MEASURE must then start no capture.
        EXPECT_EQ (rig.controls.trackPicker.getSelectedId(), 0) << c.label;
        rig.controls.measureButton.onClick();
        EXPECT_EQ (rig.controller.state, RoomCaptureController::kIdle) << c.label;
    }
    else
    {
        EXPECT_EQ (rig.selectedText(), c.selected + kUnmeasured) << c.label;
        rig.controls.measureButton.onClick();
        // The capture targets lomId 2 even after the entry was renamed or moved to another index.
        EXPECT_EQ (rig.controller.targetLomId, 2) << c.label;
    }
}

// Only the last case removes lomId 2. In the others, BASS keeps lomId 2 but changes name, index or
// neighbours, for example index 2 after a new lomId 9 takes index 0.
INSTANTIATE_TEST_SUITE_P (
    Session, RoomControlsPickerCases,
    ::testing::Values (
        PickerCase { "renamed", { liveTrack (1, 0, "KICK"), liveTrack (2, 1, "SUB BASS"), liveTrack (3, 2, "PAD") }, "SUB BASS" },
        PickerCase { "moved in the set", { liveTrack (3, 0, "PAD"), liveTrack (1, 1, "KICK"), liveTrack (2, 2, "BASS") }, "BASS" },
        PickerCase { "a track arrives before it", { liveTrack (9, 0, "NEW"), liveTrack (1, 1, "KICK"), liveTrack (2, 2, "BASS"), liveTrack (3, 3, "PAD") }, "BASS" },
        PickerCase { "an earlier track leaves", { liveTrack (2, 1, "BASS"), liveTrack (3, 2, "PAD") }, "BASS" },
        PickerCase { "it leaves the session", { liveTrack (1, 0, "KICK"), liveTrack (3, 2, "PAD") }, "" }));

//==============================================================================
TEST (RoomControls, MeasureStartsTheCaptureAndTheStatusLineFollowsIt)
{
    StripRig rig;
    rig.store.applySession (session ({ liveTrack (1, 0, "KICK"), liveTrack (2, 1, "BASS") }));
    rig.controls.trackPicker.setSelectedId (1, juce::dontSendNotification);

    rig.controls.measureButton.onClick();
    ASSERT_EQ (rig.controller.state, RoomCaptureController::kWaitingForSignal);
    EXPECT_EQ (rig.bridge.getNumQueuedCommands(), 2);   // the solo, then the transport

    // The controls read the controller's state on their timer. One manual tick disables MEASURE
    // and writes the status line from the target's name and the state.
    rig.controls.timerCallback();
    EXPECT_FALSE (rig.controls.measureButton.isEnabled());
    EXPECT_EQ (rig.controls.statusLabel.getText(), "KICK - Waiting for signal...");

    // A second press while it runs does nothing.
    rig.controls.trackPicker.setSelectedId (2, juce::dontSendNotification);
    rig.controls.measureButton.onClick();
    // The target stays lomId 1 and no third command is queued, even though the picker now shows
    // lomId 2.
    EXPECT_EQ (rig.controller.targetLomId, 1);
    EXPECT_EQ (rig.bridge.getNumQueuedCommands(), 2);

    // The target is renamed: the status line follows the store; it leaves: "track".
    rig.store.applySession (session ({ liveTrack (1, 0, "KICK 2"), liveTrack (2, 1, "BASS") }));
    // The rename shows without a tick: the status line looks up the target's name in the store by
    // lomId whenever the session changes.
    EXPECT_EQ (rig.controls.statusLabel.getText(), "KICK 2 - Waiting for signal...");
    rig.store.applySession (session ({ liveTrack (2, 1, "BASS") }));
    // Once lomId 1 is absent from the session, the word "track" takes the name's place.
    EXPECT_EQ (rig.controls.statusLabel.getText(), "track - Waiting for signal...");

    // An abort clears the capture's line at the next tick. Its restore waits in the queue of a
    // bridge without a link, so the line says the DAW still holds the capture's solo.
    rig.controller.abortCapture();
    // abortCapture alone leaves the old line. Only the next tick of the controls reads the new
    // state.
    EXPECT_EQ (rig.controls.statusLabel.getText(), "track - Waiting for signal...");
    rig.controls.timerCallback();
    EXPECT_EQ (rig.controls.statusLabel.getText(), RoomControls::kRestoreWaitingText);
    EXPECT_TRUE (rig.controls.measureButton.isEnabled());
    // The third queued command is the restore, which stays unsent on the unconnected bridge.
    EXPECT_EQ (rig.bridge.getNumQueuedCommands(), 3);

    // A session of other tracks altogether is not the one the restore was for.
    rig.store.applySession (session ({ liveTrack (7, 0, "VOX") }));
    // The controller ticks first, so the controls' tick reads how the controller reacted to a
    // session without the restore's tracks. After that the line is empty.
    rig.controller.timerCallback();
    rig.controls.timerCallback();
    EXPECT_EQ (rig.controls.statusLabel.getText(), "");
}

TEST (RoomControls, StatusTexts)
{
    // State 0 gives an empty line. States 1 to 4 each have their own text after "name - ".
    EXPECT_EQ (RoomControls::statusText (0, "KICK"), "");
    EXPECT_EQ (RoomControls::statusText (1, "KICK"), "KICK - Working...");
    EXPECT_EQ (RoomControls::statusText (2, "KICK"), "KICK - Waiting for signal...");
    EXPECT_EQ (RoomControls::statusText (3, "KICK"), "KICK - Capturing...");
    EXPECT_EQ (RoomControls::statusText (4, "KICK"), "KICK - Restoring...");
    // A state outside 0..4, such as 7, reads as "Working...". An empty name still keeps the " - "
    // separator.
    EXPECT_EQ (RoomControls::statusText (7, ""), " - Working...");
}

//==============================================================================
TEST (RoomControls, ChipsSelectThePresetAndShowItByName)
{
    StripRig rig;
    // Reads the four chips' component names in strip order: studio, club, booth, void.
    auto names = [&rig] {
        return juce::StringArray ( rig.controls.studioChip.getName(), rig.controls.clubChip.getName(),
                                    rig.controls.boothChip.getName(), rig.controls.voidChip.getName() );
    };

    // The selected chip's name is bare, and each other chip's name carries a "sec_" prefix. At the
    // start STUDIO is the selected one.
    EXPECT_EQ (names(), juce::StringArray ( "STUDIO", "sec_CLUB", "sec_BOOTH", "sec_VOID" ));

    // CLUB sets roomPreset 1, and VOID below sets 3.
    rig.controls.clubChip.onClick();
    EXPECT_EQ (rig.view.roomPreset, 1);
    EXPECT_EQ (names(), juce::StringArray ( "sec_STUDIO", "CLUB", "sec_BOOTH", "sec_VOID" ));
    // Clicking the chip that is already selected changes nothing.
    rig.controls.clubChip.onClick();
    EXPECT_EQ (names(), juce::StringArray ( "sec_STUDIO", "CLUB", "sec_BOOTH", "sec_VOID" ));

    rig.controls.voidChip.onClick();
    EXPECT_EQ (rig.view.roomPreset, 3);
    EXPECT_EQ (names(), juce::StringArray ( "sec_STUDIO", "sec_CLUB", "sec_BOOTH", "VOID" ));

    // The texts never change.
    EXPECT_EQ (rig.controls.voidChip.getButtonText(), "VOID");
    EXPECT_EQ (rig.controls.studioChip.getButtonText(), "STUDIO");
}

TEST (RoomControls, ResetViewAndNodeSizeWriteTheView)
{
    StripRig rig;
    // The slider starts at 62 within a range of 20 to 100.
    EXPECT_EQ (rig.controls.nodeSizeSlider.getValue(), 62.0);
    EXPECT_EQ (rig.controls.nodeSizeSlider.getMinimum(), 20.0);
    EXPECT_EQ (rig.controls.nodeSizeSlider.getMaximum(), 100.0);

    rig.view.yaw = 0.8f;
    rig.view.pitch = 40.0f;
    rig.view.roomPreset = 2;
    // sendNotificationSync runs the slider's value callback before the check, so view.nodeSize is
    // already written.
    rig.controls.nodeSizeSlider.setValue (85.0, juce::sendNotificationSync);
    EXPECT_EQ (rig.view.nodeSize, 85.0f);

    // Reset puts yaw back to 0 and pitch to 16, but leaves the room preset and the node size
    // alone.
    rig.controls.resetViewButton.onClick();
    EXPECT_EQ (rig.view.yaw, 0.0f);
    EXPECT_EQ (rig.view.pitch, 16.0f);
    EXPECT_EQ (rig.view.roomPreset, 2);
    EXPECT_EQ (rig.view.nodeSize, 85.0f);
}

//==============================================================================
struct StripCase
{
    // A strip width, and where the status label, node-size label and slider must land at that
    // width.
    int width;
    juce::Rectangle<int> status, label, slider;
};

class RoomControlsLayoutCases : public ::testing::TestWithParam<StripCase>
{
};

TEST_P (RoomControlsLayoutCases, TheSizeGroupEndsAtTheRightEdgeAndTheStatusLineShrinksFirst)
{
    const auto& c = GetParam();
    StripRig rig;
    // The strip is 52 high. Buttons sit at y 4 with height 44, and the slider sits at y 12 with
    // height 28.
    rig.controls.setBounds (0, 0, c.width, 52);

    // The chips, reset, picker and MEASURE keep fixed bounds at every width. Only the status label
    // and the size group depend on the width.
    EXPECT_EQ (rig.controls.studioChip.getBounds(), juce::Rectangle<int> (0, 4, 56, 44)) << c.width;
    EXPECT_EQ (rig.controls.voidChip.getBounds(), juce::Rectangle<int> (186, 4, 56, 44)) << c.width;
    EXPECT_EQ (rig.controls.resetViewButton.getBounds(), juce::Rectangle<int> (260, 4, 110, 44)) << c.width;
    EXPECT_EQ (rig.controls.trackPicker.getBounds(), juce::Rectangle<int> (382, 4, 150, 44)) << c.width;
    EXPECT_EQ (rig.controls.measureButton.getBounds(), juce::Rectangle<int> (538, 4, 90, 44)) << c.width;
    EXPECT_EQ (rig.controls.statusLabel.getBounds(), c.status) << c.width;
    EXPECT_EQ (rig.controls.nodeSizeLabel.getBounds(), c.label) << c.width;
    EXPECT_EQ (rig.controls.nodeSizeSlider.getBounds(), c.slider) << c.width;
}

// At 1052 the slider ends at the right edge (962 + 90) and the status label fills the 232 left
// between 640 and 872. At 820 the status label is already 0 wide, and the label and slider sit
// right after it at 652 and 730. Narrower still, the slider alone shrinks: 50 at 780, 0 at 730.
INSTANTIATE_TEST_SUITE_P (
    Widths, RoomControlsLayoutCases,
    ::testing::Values (StripCase { 1052, { 640, 4, 232, 44 }, { 884, 4, 72, 44 }, { 962, 12, 90, 28 } },
                       StripCase { 820, { 640, 4, 0, 44 }, { 652, 4, 72, 44 }, { 730, 12, 90, 28 } },
                       StripCase { 780, { 640, 4, 0, 44 }, { 652, 4, 72, 44 }, { 730, 12, 50, 28 } },
                       StripCase { 730, { 640, 4, 0, 44 }, { 652, 4, 72, 44 }, { 730, 12, 0, 28 } }));

//==============================================================================
int countComponents (const juce::Component& component)
{
    // Counts the component itself plus every descendant, recursively.
    int count = 1;
    for (auto* child : component.getChildren())
        count += countComponents (*child);
    return count;
}

TEST (RoomControls, ALargeSessionOpensAFilteredListWithComponentsOnlyForTheRowsInView)
{
    constexpr int kTracks = 5000;

    StripRig rig;
    juce::Component window;
    window.setSize (1080, 605);
    window.addAndMakeVisible (rig.controls);
    // The strip spans y 86 to 138 inside a 1080 by 605 window.
    rig.controls.setBounds (0, 46 + 40, 1080, 52);

    std::vector<tavrin::RoomState::Track> tracks;
    for (int i = 0; i < kTracks; ++i)
        tracks.push_back (liveTrack (10000 + i, i, "Track " + juce::String (i + 1)));
    rig.store.applySession (session (tracks));

    auto& picker = rig.controls.trackPicker;
    ASSERT_EQ (picker.getNumItems(), kTracks);
    // The session is larger than kMaxMenuItems, so the picker must open its own filtered list
    // rather than a plain menu.
    ASSERT_GT (kTracks, TrackPicker::kMaxMenuItems);

    picker.showPopup();
    auto* list = picker.getOpenList();
    ASSERT_NE (list, nullptr);
    EXPECT_EQ (list->getParentComponent(), &window) << "on the window, below the strip";
    // The list starts just under the strip: 138 - 4 + 2 = 136.
    EXPECT_EQ (list->getY(), rig.controls.getBottom() - 4 + 2);
    EXPECT_TRUE (list->isCurrentlyModal());
    EXPECT_EQ (list->getNumShown(), kTracks);
    // The bound is a few components per visible row plus a margin, far below one per track, so
    // rows must be created only for what is in view.
    EXPECT_LT (countComponents (*list), 3 * TrackPicker::kVisibleRows + 20) << "components for the rows in view only";

    // Typing narrows it; picking a row selects the track and closes the list.
    list->setFilter ("track 4321");
    ASSERT_EQ (list->getNumShown(), 1);
    EXPECT_EQ (list->getShownText (0), "Track 4321" + kUnmeasured);
    list->pick (0);

    EXPECT_EQ (picker.getOpenList(), nullptr);
    EXPECT_FALSE (picker.isPopupActive());
    EXPECT_EQ (picker.getText(), "Track 4321" + kUnmeasured);
    rig.controls.measureButton.onClick();
    // "Track 4321" was made at i = 4320, so its lomId is 10000 + 4320.
    EXPECT_EQ (rig.controller.targetLomId, 10000 + 4320);
    rig.controller.abortCapture();
    kelvra::test::pumpFor (20);

    // Open again: the picked track is marked. The session changes while it is open: the list follows.
    picker.showPopup();
    list = picker.getOpenList();
    ASSERT_NE (list, nullptr);
    // Reopened, the list marks the picked track's row, index 4320.
    EXPECT_EQ (list->rows.getSelectedRow(), 4320);

    tracks[4320].name = "LEAD VOX";
    tracks.pop_back();
    // The session changes while the list is open: track 4320 is renamed and the last track is
    // dropped. The same list object must stay open and show 4999 rows.
    rig.store.applySession (session (tracks));
    ASSERT_EQ (picker.getOpenList(), list);
    EXPECT_EQ (list->getNumShown(), kTracks - 1);
    list->setFilter ("lead");
    ASSERT_EQ (list->getNumShown(), 1);
    EXPECT_EQ (list->getShownText (0), "LEAD VOX" + kUnmeasured);

    // Nothing matches: nothing to pick.
    list->setFilter ("no such track");
    EXPECT_EQ (list->getNumShown(), 0);
    // Picking row 0 of an empty result does nothing, and the list stays open.
    list->pick (0);
    EXPECT_EQ (picker.getOpenList(), list);

    // Escape, or a click anywhere else, closes it without a change.
    EXPECT_TRUE (list->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_EQ (picker.getOpenList(), nullptr);
    kelvra::test::pumpFor (20);

    picker.showPopup();
    ASSERT_NE (picker.getOpenList(), nullptr);
    // inputAttemptWhenModal is what JUCE calls on a click outside a modal component. It must close
    // the list and leave the selection as it was.
    picker.getOpenList()->inputAttemptWhenModal();
    EXPECT_EQ (picker.getOpenList(), nullptr);
    EXPECT_EQ (picker.getText(), "LEAD VOX" + kUnmeasured);
    kelvra::test::pumpFor (20);
    // The window's count is the strip's subtree plus the window itself, so no trace of the closed
    // list remains.
    EXPECT_EQ (countComponents (window), countComponents (rig.controls) + 1) << "the closed list is gone";
}

// The controls are destroyed while the store lives on. Their store callback must be cleared, and
// the later applySession must not reach them.
TEST (RoomControls, LeavesTheStoreWithoutCallbacks)
{
    KelvraAudioProcessor processor;
    tavrin::TcpBridgeClient bridge;
    RoomCaptureController controller { bridge, processor, processor.roomStore, processor.owedSoloRestore };
    {
        RoomView view (processor.roomStore);
        RoomControls controls (view, processor.roomStore, controller);
        processor.roomStore.applySession (session ({ liveTrack (1, 0, "KICK") }));
        // One entry shows that the live controls did follow the store.
        EXPECT_EQ (controls.trackPicker.getNumItems(), 1);
    }
    EXPECT_TRUE (processor.roomStore.onChange == nullptr);
    processor.roomStore.applySession (session ({ liveTrack (2, 0, "BASS") }));
}

} // namespace
