#include "editor/ScopeEditor.h"

#include "plugin/ScopeProcessor.h"
#include "room/model/RoomSessionMessage.h"

KelvraAudioProcessorEditor::KelvraAudioProcessorEditor (KelvraAudioProcessor& owner, int bridgePort)
    : juce::AudioProcessorEditor (owner),
      kelvraProcessor (owner),
      store (owner.roomStore),
      captureController (bridge, owner, owner.roomStore, owner.owedSoloRestore),
      spectrumView (owner.fftVisualizer),
      scopeView (owner.waveformCapture),
      stereoView (owner.lissajousCapture, owner.stereoAnalyzer, owner.midSideProcessor),
      roomView (owner.roomStore),
      spectrumControls (owner.fftVisualizer),
      scopeControls (owner.waveformCapture, scopeView),
      stereoControls (stereoView, owner.stereoAnalyzer),
      roomControls (roomView, owner.roomStore, captureController)
{
    alive = std::make_shared<std::atomic<bool>> (true);

    setLookAndFeel (&lookAndFeel);

    chrome.addTab ("Spectrum", spectrumView, &spectrumControls, false);
    chrome.addTab ("Scope", scopeView, &scopeControls, false);
    chrome.addTab ("Stereo", stereoView, &stereoControls, false);
    chrome.addTab ("The Room", roomView, &roomControls, true);

    chrome.setHintText ("Visual reference - levels in dBFS (sine-calibrated) - smoothing trades detail for legibility");
    chrome.onCtaClicked = [] { juce::URL (getCtaUrl()).launchInDefaultBrowser(); };

    addAndMakeVisible (chrome);
    _updateAudioContext();
    _connectSession (bridgePort);

    setSize (kDefaultWidth, kDefaultHeight);
    setResizable (true, true);
    setResizeLimits (kMinWidth, kMinHeight, kMaxWidth, kMaxHeight);

    startTimer (kTickMs);
}

KelvraAudioProcessorEditor::~KelvraAudioProcessorEditor()
{
    stopTimer();

    alive->store (false);

    // A capture cut short by the window closing ends like a timed-out one: the user's solo
    // states are queued for restoring and the taps are switched off. The bridge then gives
    // the queued restore its bounded chance to leave before it disconnects; a restore that
    // could not leave stays owed in the processor, for the next window's link.
    captureController.abortCapture();
    bridge.disconnect (kBridgeFlushMs);
    captureController.bridgeStopped();

    bridge.onConnectionChanged = nullptr;
    bridge.onRoomState = nullptr;
    bridge.onTransportPlay = nullptr;
    bridge.onTransportStop = nullptr;

    setLookAndFeel (nullptr);
}

// The processor's factory for its window lives here, with the window, so plugin/ never includes
// the editor.
juce::AudioProcessorEditor* KelvraAudioProcessor::createEditor()
{
    return new KelvraAudioProcessorEditor (*this);
}

void KelvraAudioProcessorEditor::_connectSession (int bridgePort)
{
    auto flag = alive;

    bridge.onConnectionChanged = [this, flag] (bool isConnected)
    {
        if (! isConnected || ! flag->load())
            return;

        // Solo states a capture still owes the session go out before anything else.
        captureController.linkUp();
        bridge.sendCommand (tavrin::session::makeGetSession());
    };

    bridge.onRoomState = [this, flag] (const juce::var& message)
    {
        if (flag->load())
            store.applySession (tavrin::session::roomStateFromMessage (message));
    };

    bridge.onTransportPlay = [this, flag] (const juce::var&)
    {
        if (flag->load())
            captureController.transportPlaying = true;
    };

    bridge.onTransportStop = [this, flag] (const juce::var&)
    {
        if (flag->load())
            captureController.transportPlaying = false;
    };

    if (bridgePort > kNoSessionLink && bridgePort <= 65535)
        bridge.connect (kBridgeHost, bridgePort);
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
    // until the first one.
    if (stereoView.hasMidSideData())
        chrome.setPeakText (StereoView::formatPeak (stereoView.getTruePeakDb()));
}
