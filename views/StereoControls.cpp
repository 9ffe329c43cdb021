/*
 * Builds the Stereo tab's control strip. The two buttons write the view's mode, repaint the view
 * and refresh both button labels. The slider turns DECAY into a smoothing weight through
 * responseForDecay and stores it in the analyser's response on every change. resized lays the
 * pieces out left to right and records the label and caption rectangles, which paint then draws
 * into, so paint shows text only after a layout pass.
 */
#include "views/StereoControls.h"

#include "theme/TavrinLookAndFeel.h"
#include "views/StripSlider.h"

#include <cmath>

namespace
{
constexpr int kButtonWidth = 90;
constexpr int kButtonInset = 8;
constexpr int kButtonGap = 4;
constexpr int kGroupGap = 16;
constexpr int kDecayLabelWidth = 44;
constexpr int kSliderWidth = 130;
constexpr int kSliderInset = 4;
constexpr float kCaptionFontHeight = 9.5f;

// DECAY 10..100 maps linearly onto a smoothing weight of 0.5..0.05.
constexpr double kResponseAtMinDecay = 0.5;
// Spread over the 90-step DECAY range, this lowers the weight by 0.005 per step, so 100 lands on
// 0.05.
constexpr double kResponseSpan = -0.45;
constexpr float kMinResponse = 0.01f;
constexpr float kMaxResponse = 1.0f;

} // namespace

StereoControls::StereoControls (StereoView& viewToControl, tavrin::StereoAnalyzer& analyzerToControl)
    : view (viewToControl), analyzer (analyzerToControl)
{
    // Clicks do not flip the toggle state; _updateToggleStates sets both buttons' looks from the
    // view's mode instead.
    lissajousButton.setClickingTogglesState (false);
    lissajousButton.onClick = [this] { _selectMode (0); };
    addAndMakeVisible (lissajousButton);

    midSideButton.setClickingTogglesState (false);
    midSideButton.onClick = [this] { _selectMode (1); };
    addAndMakeVisible (midSideButton);

    kelvra::setUpStripSlider (decaySlider, 50, 18);
    decaySlider.setRange (kMinDecay, kMaxDecay, 1.0);
    decaySlider.setValue (kDefaultDecay, juce::dontSendNotification);
    decaySlider.onValueChange = [this] { analyzer.response.store (responseForDecay (decaySlider.getValue())); };
    addAndMakeVisible (decaySlider);

    // The strip starts at the slider's initial value, whatever the analyser had before.
    analyzer.response.store (responseForDecay (kDefaultDecay));

    _updateToggleStates();
}

StereoControls::~StereoControls() = default;

float StereoControls::responseForDecay (double decay) noexcept
{
    // A NaN or infinite value falls back to the default, so 56 gives (56 - 10) * -0.45 / 90 + 0.5
    // = 0.27.
    if (! std::isfinite (decay))
        decay = kDefaultDecay;

    const auto response = (decay - kMinDecay) * kResponseSpan / (kMaxDecay - kMinDecay) + kResponseAtMinDecay;
    // The slider's range already keeps the result in 0.05..0.5; the clamp matters for direct
    // calls, e.g. 200 gives -0.45, held at 0.01.
    return juce::jlimit (kMinResponse, kMaxResponse, (float) response);
}

void StereoControls::_selectMode (int newMode)
{
    view.mode = newMode;
    view.repaint();
    _updateToggleStates();
}

void StereoControls::_updateToggleStates()
{
    // Any mode other than 1 shows LISSAJOUS as the selected one.
    const auto midSideActive = view.mode == 1;
    TavrinLookAndFeel::showState (lissajousButton, "LISSAJOUS", ! midSideActive);
    TavrinLookAndFeel::showState (midSideButton, "MID / SIDE", midSideActive);
    repaint();
}

void StereoControls::resized()
{
    const auto H = getHeight();

    // Left to right, each piece as wide as it asks, never wider than what is left.
    auto row = getLocalBounds();
    // removeFromLeft gives only what is left, so on a narrow strip the later pieces get zero
    // width.
    const auto take = [&row] (int wanted) { return row.removeFromLeft (wanted); };

    // Held at zero so a strip shorter than both insets gives no negative height.
    const auto buttonHeight = juce::jmax (H - 2 * kButtonInset, 0);
    const auto lissajousSpan = take (kButtonWidth);
    lissajousButton.setBounds (lissajousSpan.getX(), kButtonInset, lissajousSpan.getWidth(), buttonHeight);
    take (kButtonGap);

    const auto midSideSpan = take (kButtonWidth);
    midSideButton.setBounds (midSideSpan.getX(), kButtonInset, midSideSpan.getWidth(), buttonHeight);
    take (kGroupGap);

    decayLabelBounds = take (kDecayLabelWidth);

    const auto sliderSpan = take (kSliderWidth);
    decaySlider.setBounds (sliderSpan.getX(), kSliderInset, sliderSpan.getWidth(), juce::jmax (H - 2 * kSliderInset, 0));
    take (kGroupGap);

    captionBounds = row;
}

void StereoControls::paint (juce::Graphics& g)
{
    g.setFont (TavrinLookAndFeel::getMonoFont (kCaptionFontHeight));

    g.setColour (themeMuted);
    g.drawText ("DECAY", decayLabelBounds, juce::Justification::centredLeft, true);

    g.setColour (themeDim);
    g.drawText ("rotated 45deg - +45deg = mono, horizontal = out of phase", captionBounds,
                juce::Justification::centredLeft, true);
}
