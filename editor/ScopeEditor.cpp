#include "editor/ScopeEditor.h"

#include "plugin/ScopeProcessor.h"

KelvraAudioProcessorEditor::KelvraAudioProcessorEditor (KelvraAudioProcessor& owner)
    : juce::AudioProcessorEditor (owner),
      kelvraProcessor (owner),
      spectrumView (owner.fftVisualizer),
      scopeView (owner.waveformCapture),
      stereoView (owner.lissajousCapture, owner.stereoAnalyzer, owner.midSideProcessor),
      spectrumControls (owner.fftVisualizer),
      scopeControls (owner.waveformCapture, scopeView),
      stereoControls (stereoView, owner.stereoAnalyzer)
{
    setLookAndFeel (&lookAndFeel);

    chrome.addTab ("Spectrum", spectrumView, &spectrumControls, false);
    chrome.addTab ("Scope", scopeView, &scopeControls, false);
    chrome.addTab ("Stereo", stereoView, &stereoControls, false);
    // The Room tab follows here.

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

    // True-peak readout: the peak of the newest mid/side record the Stereo view holds; empty
    // until the first one. Unchanged text spares the header a repaint.
    if (stereoView.hasMidSideData())
    {
        const auto peak = StereoView::formatPeak (stereoView.getTruePeakDb());

        if (peak != chrome.getPeakText())
            chrome.setPeakText (peak);
    }
}
