#pragma once

#include "editor/ScopeAppChrome.h"
#include "editor/TavrinLookAndFeel.h"
#include "views/SpectrumControls.h"
#include "views/SpectrumView.h"

#include <juce_audio_processors/juce_audio_processors.h>

class KelvraAudioProcessor;

namespace kelvra
{
/** The maker's web page, opened by the status bar's call to action and the Room's links. */
inline constexpr const char* kMakerWebPage = "https://tavrin.ai";

/** The query the status bar's call to action appends to the maker's web page. */
inline constexpr const char* kStatusBarCtaQuery = "?utm_source=kelvra&utm_medium=plugin&utm_campaign=statusbar_cta";
} // namespace kelvra

/** The plug-in window: the theme, the tooltip window, the chrome with its tabs, the views and
    their control strips, and a 100 ms tick that feeds the chrome's readouts. It exists only
    while the host shows the interface; everything it shows lives in the processor.
*/
class KelvraAudioProcessorEditor : public juce::AudioProcessorEditor,
                                   public juce::Timer
{
public:
    static constexpr int kDefaultWidth = 1080;
    static constexpr int kDefaultHeight = 605;
    static constexpr int kMinWidth = 480;
    static constexpr int kMinHeight = 160;
    static constexpr int kMaxWidth = 2560;
    static constexpr int kMaxHeight = 1600;
    static constexpr int kTickMs = 100;
    static constexpr int kTooltipDelayMs = 600;

    explicit KelvraAudioProcessorEditor (KelvraAudioProcessor& owner);
    ~KelvraAudioProcessorEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void timerCallback() override;

    /** The full address the call-to-action pill opens. */
    static juce::String getCtaUrl();

    /** "MASTER - 48 kHz - 2 ch" for a prepared processor, empty before. */
    static juce::String formatAudioContext (double sampleRate, int numOutputChannels);

    ScopeAppChrome& getChrome() noexcept { return chrome; }
    SpectrumView& getSpectrumView() noexcept { return spectrumView; }
    SpectrumControls& getSpectrumControls() noexcept { return spectrumControls; }

private:
    void _updateAudioContext();

    KelvraAudioProcessor& kelvraProcessor;
    TavrinLookAndFeel lookAndFeel;
    juce::TooltipWindow tooltipWindow { this, kTooltipDelayMs };
    // bridge, store, captureController: their slot.
    ScopeAppChrome chrome;
    SpectrumView spectrumView;
    // scopeView, stereoView, roomView: their slot.
    SpectrumControls spectrumControls;
    // scopeControls, stereoControls, roomControls, alive: their slot.

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KelvraAudioProcessorEditor)
};
