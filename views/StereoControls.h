#pragma once

#include "engines/StereoAnalyzer.h"
#include "views/StereoView.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** The Stereo tab's control strip: LISSAJOUS and MID / SIDE switch the view's main area, and
    DECAY sets how fast the correlation follows the signal.

    The two buttons show the active mode by their names: the bare label draws as the primary
    (selected) style, "sec_" + label as the secondary one.
*/
class StereoControls : public juce::Component
{
public:
    static constexpr double kMinDecay = 10.0;
    static constexpr double kMaxDecay = 100.0;
    static constexpr double kDefaultDecay = 56.0;

    StereoControls (StereoView& view, tavrin::StereoAnalyzer& analyzer);
    ~StereoControls() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** The analyser's smoothing weight for a DECAY value: 10 gives 0.5, 100 gives 0.05, held
        within 0.01..1. */
    static float responseForDecay (double decay) noexcept;

    /** Read access for tests. */
    juce::TextButton& getLissajousButton() noexcept { return lissajousButton; }
    juce::TextButton& getMidSideButton() noexcept { return midSideButton; }
    juce::Slider& getDecaySlider() noexcept { return decaySlider; }
    juce::Rectangle<int> getDecayLabelBounds() const noexcept { return decayLabelBounds; }
    juce::Rectangle<int> getCaptionBounds() const noexcept { return captionBounds; }

private:
    void _selectMode (int newMode);
    void _updateToggleStates();

    StereoView& view;
    tavrin::StereoAnalyzer& analyzer;

    juce::TextButton lissajousButton { "LISSAJOUS" };
    juce::TextButton midSideButton { "MID / SIDE" };
    juce::Slider decaySlider;

    juce::Rectangle<int> decayLabelBounds;
    juce::Rectangle<int> captionBounds;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StereoControls)
};
