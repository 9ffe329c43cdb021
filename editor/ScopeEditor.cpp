#include "editor/ScopeEditor.h"

#include "plugin/ScopeProcessor.h"

KelvraAudioProcessorEditor::KelvraAudioProcessorEditor (KelvraAudioProcessor& owner)
    : juce::AudioProcessorEditor (owner),
      kelvraProcessor (owner),
      spectrumView (owner.fftVisualizer),
      spectrumControls (owner.fftVisualizer)
{
    setLookAndFeel (&lookAndFeel);

    chrome.addTab ("Spectrum", spectrumView, &spectrumControls, false);
    // Scope, Stereo and The Room tabs follow here, in that order.

    chrome.setHintText ("Visual reference - levels in dBFS (sine-calibrated) - smoothing trades detail for legibility");
    chrome.onCtaClicked = [] { juce::URL (getCtaUrl()).launchInDefaultBrowser(); };

    addAndMakeVisible (chrome);
    _updateAudioContext();

    setSize (kDefaultWidth, kDefaultHeight);
    setResizable (true, true);
    setResizeLimits (kMinWidth, kMinHeight, kMaxWidth, kMaxHeight);

    startTimer (kTickMs);
}

KelvraAudioProcessorEditor::~KelvraAudioProcessorEditor()
{
    stopTimer();
    setLookAndFeel (nullptr);
}

juce::String KelvraAudioProcessorEditor::getCtaUrl()
{
    return juce::String (kelvra::kMakerWebPage) + kelvra::kStatusBarCtaQuery;
}

juce::String KelvraAudioProcessorEditor::formatAudioContext (double sampleRate, int numOutputChannels)
{
    if (! (sampleRate > 0.0))
        return {};

    const auto kHz = sampleRate / 1000.0;
    const auto wholeKHz = std::fmod (sampleRate, 1000.0) == 0.0;
    return "MASTER - " + (wholeKHz ? juce::String ((juce::int64) kHz) : juce::String (kHz, 1)) + " kHz - "
           + juce::String (numOutputChannels) + " ch";
}

void KelvraAudioProcessorEditor::_updateAudioContext()
{
    chrome.setContextText (formatAudioContext (kelvraProcessor.getSampleRate(),
                                               kelvraProcessor.getTotalNumOutputChannels()));
}

void KelvraAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (themeBase);
}

void KelvraAudioProcessorEditor::resized()
{
    chrome.setBounds (getLocalBounds());
    _updateAudioContext();
}

void KelvraAudioProcessorEditor::timerCallback()
{
    // Loudness readout: the short-term loudness, whenever new hops arrived since the last tick.
    auto& meter = kelvraProcessor.lufsMeter;

    if (meter.pollHops())
        chrome.setLoudnessText (juce::String ((double) meter.shortTermLufs(), 1));

    // The true-peak readout step follows here.
}
