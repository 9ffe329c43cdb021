/*
 * A toolbar for the room view: four room-preset chips, a view reset, a node-size slider, a track
 * picker with a measure button, and a status label. Its handlers write the view's fields directly
 * and repaint it, and start captures through the controller. It hooks the store's change callback
 * so the picker and status follow the track list. A timer also refreshes the measure button and
 * status from the controller's state. The destructor stops the timer and clears that callback, so
 * neither reaches a destroyed object.
 */
#include "room/RoomControls.h"

#include "theme/TavrinLookAndFeel.h"
#include "room/RoomCamera.h"

#include <algorithm>
#include <iterator>

namespace
{
const juce::String kMeasuredMark = juce::String (juce::CharPointer_UTF8 ("  \xe2\x9c\x93"));     // two spaces, U+2713
const juce::String kUnmeasuredMark = juce::String (juce::CharPointer_UTF8 ("  \xe2\x80\x94"));   // two spaces, U+2014
} // namespace

RoomControls::RoomControls (RoomView& viewToUse, tavrin::RoomTrackStore& storeToUse, tavrin::RoomCaptureController& controllerToUse)
    : view (viewToUse), store (storeToUse), controller (controllerToUse)
{
    nodeSizeLabel.setFont (TavrinLookAndFeel::getMonoFont (9.5f));
    nodeSizeLabel.setColour (juce::Label::textColourId, themeMuted);
    nodeSizeLabel.setJustificationType (juce::Justification::centredLeft);

    nodeSizeSlider.setRange (kMinNodeSize, kMaxNodeSize, 1.0);
    nodeSizeSlider.setValue (view.nodeSize, juce::dontSendNotification);
    nodeSizeSlider.setColour (juce::Slider::trackColourId, themeAccent);

    trackPicker.setTextWhenNothingSelected ("Select a track...");
    trackPicker.setTextWhenNoChoicesAvailable ("No tracks");

    statusLabel.setFont (TavrinLookAndFeel::getMonoFont (10.0f));
    statusLabel.setColour (juce::Label::textColourId, themeMuted);
    statusLabel.setJustificationType (juce::Justification::centredLeft);

    for (auto* c : std::initializer_list<juce::Component*> { &studioChip, &clubChip, &boothChip, &voidChip, &resetViewButton,
                                                            &nodeSizeLabel, &nodeSizeSlider, &trackPicker, &measureButton,
                                                            &statusLabel })
        addAndMakeVisible (c);

    // Chip indices 0..3 follow roomPresetAt's order, which _updateToggleStates relies on when it
    // names chip i from roomPresetAt (i).
    studioChip.onClick = [this] { _selectPreset (0); };
    clubChip.onClick = [this] { _selectPreset (1); };
    boothChip.onClick = [this] { _selectPreset (2); };
    voidChip.onClick = [this] { _selectPreset (3); };

    resetViewButton.onClick = [this]
    {
        view.yaw = tavrin::RoomCamera::kDefaultYaw;
        view.pitch = tavrin::RoomCamera::kDefaultPitch;
        view.repaint();
    };

    nodeSizeSlider.onValueChange = [this]
    {
        view.nodeSize = (float) nodeSizeSlider.getValue();
        view.repaint();
    };

    measureButton.onClick = [this]
    {
        // Item ids are positions in pickerLomIds plus one, so 0 (nothing selected) or an id
        // outside the list is ignored.
        const auto id = trackPicker.getSelectedId();

        // The controller ignores it while a capture runs.
        if (id < 1 || id > (int) pickerLomIds.size())
            return;

        controller.beginCapture (pickerLomIds[(size_t) id - 1]);
    };

    // The view repaints on every change of the store; the strip refreshes after it.
    auto previous = store.onChange;
    // The previous handler, if any, runs first, so whatever it did on a store change keeps
    // happening; this one only adds the picker and status refresh.
    store.onChange = [this, previous]
    {
        if (previous)
            previous();

        _refreshTrackPicker();
        _updateMeasureButtonAndStatus();
    };

    _refreshTrackPicker();
    _updateToggleStates();
    _updateMeasureButtonAndStatus();
    startTimer (kTimerMs);
}

RoomControls::~RoomControls()
{
    stopTimer();
    store.onChange = nullptr;
}

void RoomControls::timerCallback()
{
    _updateMeasureButtonAndStatus();
}

juce::String RoomControls::pickerText (const tavrin::RoomTrackState& track)
{
    return tavrin::displayName (track) + (track.measured ? kMeasuredMark : kUnmeasuredMark);
}

juce::String RoomControls::statusText (int state, const juce::String& who)
{
    using C = tavrin::RoomCaptureController;

    if (state == C::kIdle)
        return {};

    // Any state not listed falls back to "Working...". For example, kCapturing with who "Bass"
    // gives "Bass - Capturing...".
    const char* what = state == C::kRestoring          ? "Restoring..."
                       : state == C::kCapturing        ? "Capturing..."
                       : state == C::kWaitingForSignal ? "Waiting for signal..."
                                                       : "Working...";
    return who + " - " + what;
}

void RoomControls::_selectPreset (int preset)
{
    view.roomPreset = preset;
    view.repaint();
    _updateToggleStates();
}

void RoomControls::_refreshTrackPicker()
{
    const auto id = trackPicker.getSelectedId();
    // Item ids are rebuilt from positions, so the selection is remembered by lomId and restored
    // wherever that track lands in the new list; with no valid selection the value is 0.
    const auto remembered = (id >= 1 && id <= (int) pickerLomIds.size()) ? pickerLomIds[(size_t) id - 1] : (int64_t) 0;

    trackPicker.clear (juce::dontSendNotification);
    pickerLomIds.clear();

    for (const auto& track : store.tracks())
    {
        pickerLomIds.push_back (track.lomId);
        const auto itemId = (int) pickerLomIds.size();
        trackPicker.addItem (pickerText (track), itemId);

        if (track.lomId == remembered)
            trackPicker.setSelectedId (itemId, juce::dontSendNotification);
    }

    trackPicker.itemsChanged();
}

void RoomControls::_updateMeasureButtonAndStatus()
{
    const auto state = controller.state;
    // Measuring is only offered while the controller is idle.
    measureButton.setEnabled (state == tavrin::RoomCaptureController::kIdle);

    if (state == tavrin::RoomCaptureController::kIdle)
    {
        // A capture's restore that could not reach the script yet: the DAW still holds its solo.
        statusLabel.setText (controller.isRestoreWaitingForLink() ? juce::String (kRestoreWaitingText) : juce::String(),
                             juce::dontSendNotification);
        return;
    }

    // If the target id matches no track in the store, the status names it plainly as "track".
    juce::String who ("track");
    for (const auto& track : store.tracks())
    {
        if (track.lomId == controller.targetLomId)
        {
            who = track.name;
            break;
        }
    }

    statusLabel.setText (statusText (state, who), juce::dontSendNotification);
}

void RoomControls::_updateToggleStates()
{
    const auto p = view.roomPreset;
    juce::TextButton* chips[] = { &studioChip, &clubChip, &boothChip, &voidChip };
    // Fails the build if the number of chips and presets ever differ, since the loop below indexes
    // chips by preset.
    static_assert (std::size (chips) == tavrin::kNumRoomPresets);

    for (int i = 0; i < tavrin::kNumRoomPresets; ++i)
        chips[i]->setName (TavrinLookAndFeel::stateButtonName (tavrin::roomPresetAt (i).name, p == i));

    repaint();
}

void RoomControls::resized()
{
    const auto W = getWidth();
    const auto H = getHeight();
    auto area = juce::Rectangle<int> (0, 4, W, std::max (H - 8, 0));

    // Each take is clamped to the width still left, so on a narrow strip the later controls get
    // zero width instead of a negative one.
    auto take = [&area] (int width) { return area.removeFromLeft (juce::jlimit (0, area.getWidth(), width)); };

    for (auto* chip : { &studioChip, &clubChip, &boothChip, &voidChip })
    {
        chip->setBounds (take (kChipWidth));
        take (kChipGap);
    }

    take (kGroupGap);
    resetViewButton.setBounds (take (kResetWidth));
    take (kGroupGap);
    trackPicker.setBounds (take (kPickerWidth));
    take (kMeasureGap);
    measureButton.setBounds (take (kMeasureWidth));
    take (kGroupGap);
    // The status label gets whatever width remains after kSizeGroupWidth is reserved for the size
    // label and slider to its right, and none if less than that is left.
    statusLabel.setBounds (take (std::max (0, area.getWidth() - kSizeGroupWidth)));
    take (kGroupGap);
    nodeSizeLabel.setBounds (take (kSizeLabelWidth));
    take (kSliderGap);
    const auto slider = take (std::min (kSliderWidth, area.getWidth()));
    // The slider keeps the x and width it was given, but is inset 12 pixels from the top with
    // height H - 24, narrower vertically than the row's 4-pixel inset.
    nodeSizeSlider.setBounds (slider.getX(), 12, slider.getWidth(), std::max (H - 24, 0));
}
