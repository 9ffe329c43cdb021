#pragma once

#include "room/model/RoomCaptureController.h"
#include "room/model/RoomTrackStore.h"
#include "room/RoomView.h"
#include "room/TrackPicker.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <vector>

/** The Room tab's control strip, one row: the four room-preset chips, RESET VIEW, the track
    picker, MEASURE with the capture's status line beside it, and the NODE SIZE slider.

    It writes the scene settings that live in the view, starts a capture of the picked track and
    shows its progress, and keeps the picker in step with the store: the picker is rebuilt on
    every change of the store, and its selection follows its track by lomId. A large session
    opens a filtered list rather than a menu (TrackPicker). Chips show the
    selected preset by their name (bare word: selected; "sec_" + word: not).
*/
class RoomControls : public juce::Component,
                     public juce::Timer
{
public:
    static constexpr int kTimerMs = 250;
    static constexpr int kMinNodeSize = 20;
    static constexpr int kMaxNodeSize = 100;

    // Widths of the row, left to right.
    static constexpr int kChipWidth = 56;
    static constexpr int kChipGap = 6;
    static constexpr int kGroupGap = 12;
    static constexpr int kResetWidth = 110;
    static constexpr int kPickerWidth = 150;
    static constexpr int kMeasureGap = 6;
    static constexpr int kMeasureWidth = 90;
    static constexpr int kSizeLabelWidth = 72;
    static constexpr int kSliderGap = 6;
    static constexpr int kSliderWidth = 90;
    static constexpr int kSizeGroupWidth = kGroupGap + kSizeLabelWidth + kSliderGap + kSliderWidth;   // 180

    RoomControls (RoomView& view, tavrin::RoomTrackStore& store, tavrin::RoomCaptureController& controller);
    ~RoomControls() override;

    void resized() override;
    void timerCallback() override;

    /** The picker's text for a track: its name (or "Track N"), then "  ✓" or "  —". */
    static juce::String pickerText (const tavrin::RoomTrackState& track);

    /** The status line for a capture state and the target's name ("track" when it is gone). */
    static juce::String statusText (int state, const juce::String& who);

    /** The status line while idle with a solo restore owed that has not left (the link is down). */
    static constexpr const char* kRestoreWaitingText = "Solos not restored - waiting for the link";

private:
    void _refreshTrackPicker();
    void _updateMeasureButtonAndStatus();
    void _updateToggleStates();
    void _selectPreset (int preset);

    RoomView& view;
    tavrin::RoomTrackStore& store;
    tavrin::RoomCaptureController& controller;

public:
    // The strip's components, in the order they are added; the editor's tools and tests reach them.
    juce::TextButton studioChip { "STUDIO", {} }, clubChip { "CLUB", {} }, boothChip { "BOOTH", {} }, voidChip { "VOID", {} };
    juce::TextButton resetViewButton { "RESET VIEW", {} };
    juce::Label nodeSizeLabel { {}, "NODE SIZE" };
    juce::Slider nodeSizeSlider { juce::Slider::LinearHorizontal, juce::Slider::NoTextBox };
    TrackPicker trackPicker;
    std::vector<int64_t> pickerLomIds;
    juce::TextButton measureButton { "MEASURE", {} };
    juce::Label statusLabel;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RoomControls)
};
