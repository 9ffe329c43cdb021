#pragma once

#include "engines/WaveformCapture.h"
#include "views/ScopeView.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** The Scope tab's control strip: TIME/DIV and TRIGGER level sliders, and the trigger,
    persistence and left/right switches. The trigger settings and the right-channel capture
    go to the engine; the time scale and persistence to the view, which is repainted.

    The switches carry no text: the theme draws them as bare switches and the strip paints
    their captions beside them.
*/
class ScopeControls : public juce::Component
{
public:
    ScopeControls (tavrin::WaveformCapture& engine, ScopeView& view);
    ~ScopeControls() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** Read access for tests. */
    juce::Slider& getTimeSlider() noexcept { return timeSlider; }
    juce::Slider& getLevelSlider() noexcept { return levelSlider; }
    juce::ToggleButton& getTriggerSwitch() noexcept { return triggerSwitch; }
    juce::ToggleButton& getPersistenceSwitch() noexcept { return persistenceSwitch; }
    juce::ToggleButton& getStereoSwitch() noexcept { return stereoSwitch; }
    juce::Rectangle<int> getTimeLabelBounds() const noexcept { return timeLabelBounds; }
    juce::Rectangle<int> getTriggerLabelBounds() const noexcept { return triggerLabelBounds; }
    juce::Rectangle<int> getPersistenceLabelBounds() const noexcept { return persistenceLabelBounds; }
    juce::Rectangle<int> getStereoLabelBounds() const noexcept { return stereoLabelBounds; }

private:
    tavrin::WaveformCapture& engine;
    ScopeView& view;

    juce::Slider timeSlider;
    juce::Slider levelSlider;
    juce::ToggleButton triggerSwitch;
    juce::ToggleButton persistenceSwitch;
    juce::ToggleButton stereoSwitch;

    juce::Rectangle<int> timeLabelBounds;
    juce::Rectangle<int> triggerLabelBounds;
    juce::Rectangle<int> persistenceLabelBounds;
    juce::Rectangle<int> stereoLabelBounds;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ScopeControls)
};
