#pragma once

#include "theme/TavrinLookAndFeel.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace kelvra
{

/** A control strip's slider: horizontal, with an editable value box on its right in the theme's
    field colours (the look and feel leaves the value box in JUCE's own light outline). */
inline void setUpStripSlider (juce::Slider& slider, int textBoxWidth, int textBoxHeight)
{
    slider.setSliderStyle (juce::Slider::LinearHorizontal);
    slider.setTextBoxStyle (juce::Slider::TextBoxRight, false, textBoxWidth, textBoxHeight);
    slider.setColour (juce::Slider::textBoxTextColourId, themeText);
    slider.setColour (juce::Slider::textBoxBackgroundColourId, themePanel);
    slider.setColour (juce::Slider::textBoxOutlineColourId, themeLine);
    slider.setColour (juce::Slider::textBoxHighlightColourId, withAlphaByte (themeAccent, 0x4c));
}

} // namespace kelvra
