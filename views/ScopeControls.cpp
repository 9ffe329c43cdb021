/*
 * Builds the Scope tab's control strip, two sliders and three switches. Their callbacks write
 * straight into the capture engine's atomics (trigger level, trigger on/off, right-channel
 * capture) or into the view's fields (time scale, persistence), and a view change is followed by a
 * repaint. Initial states are set with dontSendNotification, so building the strip writes nothing
 * back. resized lays the pieces out left to right and keeps the caption rectangles, which paint
 * then fills with text.
 */
#include "views/ScopeControls.h"

#include "theme/TavrinLookAndFeel.h"
#include "views/StripSlider.h"

#include <cmath>

namespace
{
constexpr int kTimeLabelWidth = 62;
constexpr int kTimeSliderWidth = 140;
constexpr int kTriggerLabelWidth = 52;
constexpr int kLevelSliderWidth = 100;
constexpr int kSwitchWidth = 36;
constexpr int kPersistenceLabelWidth = 86;
constexpr int kStereoLabelWidth = 110;
constexpr int kSliderInset = 4;
constexpr int kSwitchInset = 8;
constexpr float kCaptionFontHeight = 9.5f;

// Returns the value clamped to [low, high] as a float; NaN or infinity gives the fallback instead,
// so a bad slider value never reaches the engine or view.
float clampedOr (double value, float low, float high, float fallback)
{
    return std::isfinite (value) ? (float) juce::jlimit ((double) low, (double) high, value) : fallback;
}
} // namespace

ScopeControls::ScopeControls (tavrin::WaveformCapture& engineToControl, ScopeView& viewToControl)
    : engine (engineToControl), view (viewToControl)
{
    kelvra::setUpStripSlider (timeSlider, 50, 18);
    timeSlider.setRange (ScopeView::kMinTimeScale, ScopeView::kMaxTimeScale, 0.01);
    timeSlider.setValue (1.0, juce::dontSendNotification);
    timeSlider.onValueChange = [this]
    {
        // A non-finite slider value falls back to the widest time scale.
        view.timeScale = clampedOr (timeSlider.getValue(), ScopeView::kMinTimeScale, ScopeView::kMaxTimeScale,
                                    ScopeView::kMaxTimeScale);
        view.repaint();
    };
    addAndMakeVisible (timeSlider);

    // The engine's level may be a restored one; showing it must not write it back rounded.
    kelvra::setUpStripSlider (levelSlider, 44, 18);
    levelSlider.setRange (-1.0, 1.0, 0.01);
    levelSlider.setValue (engine.triggerLevel.load(), juce::dontSendNotification);
    levelSlider.onValueChange = [this]
    {
        // Stored clamped to -1..1; a non-finite value resets the level to 0.
        engine.triggerLevel.store (clampedOr (levelSlider.getValue(), -1.0f, 1.0f, 0.0f));
    };
    addAndMakeVisible (levelSlider);

    triggerSwitch.setToggleState (engine.triggerEnabled.load(), juce::dontSendNotification);
    triggerSwitch.onClick = [this] { engine.triggerEnabled.store (triggerSwitch.getToggleState()); };
    addAndMakeVisible (triggerSwitch);

    persistenceSwitch.setToggleState (false, juce::dontSendNotification);
    persistenceSwitch.onClick = [this]
    {
        view.persistence = persistenceSwitch.getToggleState();
        view.repaint();
    };
    addAndMakeVisible (persistenceSwitch);

    stereoSwitch.setToggleState (false, juce::dontSendNotification);
    stereoSwitch.onClick = [this] { engine.captureRight.store (stereoSwitch.getToggleState()); };
    addAndMakeVisible (stereoSwitch);
}

ScopeControls::~ScopeControls() = default;

void ScopeControls::resized()
{
    const auto H = getHeight();

    // Left to right, each piece as wide as it asks, never wider than what is left: a narrow
    // strip gets zero-width pieces at its right end rather than overlapping ones.
    auto row = getLocalBounds();
    const auto take = [&row] (int wanted) { return row.removeFromLeft (wanted); };

    // Sliders sit 4 pixels from the top and bottom, switches 8. jmax keeps a strip under 8 or 16
    // pixels tall from giving negative heights; at a height of 30, sliders get 22 and switches 14.
    const auto sliderHeight = juce::jmax (H - 2 * kSliderInset, 0);
    const auto switchHeight = juce::jmax (H - 2 * kSwitchInset, 0);
    const auto place = [] (juce::Component& c, juce::Rectangle<int> span, int y, int h)
    {
        c.setBounds (span.getX(), y, span.getWidth(), h);
    };
    const auto label = [] (juce::Rectangle<int> span) { return span; };   // the strip's full height

    timeLabelBounds = label (take (kTimeLabelWidth));
    place (timeSlider, take (kTimeSliderWidth), kSliderInset, sliderHeight);
    // Widths and gaps add up to 704 pixels. A narrower strip loses width from the stereo caption
    // leftwards first.
    take (16);

    triggerLabelBounds = label (take (kTriggerLabelWidth));
    place (levelSlider, take (kLevelSliderWidth), kSliderInset, sliderHeight);
    take (6);
    place (triggerSwitch, take (kSwitchWidth), kSwitchInset, switchHeight);
    take (16);

    // Here the switch comes before its caption, unlike the time and trigger groups, where the
    // caption leads.
    place (persistenceSwitch, take (kSwitchWidth), kSwitchInset, switchHeight);
    persistenceLabelBounds = label (take (kPersistenceLabelWidth));
    take (8);

    place (stereoSwitch, take (kSwitchWidth), kSwitchInset, switchHeight);
    stereoLabelBounds = label (take (kStereoLabelWidth));
}

void ScopeControls::paint (juce::Graphics& g)
{
    g.setFont (TavrinLookAndFeel::getMonoFont (kCaptionFontHeight));
    g.setColour (themeMuted);

    // With ellipsis on, a caption whose rectangle has shrunk is cut short with dots rather than
    // spilling over.
    g.drawText ("TIME/DIV", timeLabelBounds, juce::Justification::centredLeft, true);
    g.drawText ("TRIGGER", triggerLabelBounds, juce::Justification::centredLeft, true);
    g.drawText ("PERSISTENCIA", persistenceLabelBounds, juce::Justification::centredLeft, true);
    g.drawText ("L / R SEPARADOS", stereoLabelBounds, juce::Justification::centredLeft, true);
}
