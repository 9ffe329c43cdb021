#pragma once

// The plug-in window, KelvraAudioProcessorEditor: chrome, tabs, views, the Room and the session link.

#include "bridge/TcpBridgeClient.h"
#include "editor/ScopeAppChrome.h"
#include "room/RoomControls.h"
#include "room/RoomView.h"
#include "room/model/RoomCaptureController.h"
#include "room/model/RoomTrackStore.h"
#include "theme/MakerLinks.h"
#include "theme/TavrinLookAndFeel.h"
#include "views/ScopeControls.h"
#include "views/ScopeView.h"
#include "views/SpectrumControls.h"
#include "views/SpectrumView.h"
#include "views/StereoControls.h"
#include "views/StereoView.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>

class KelvraAudioProcessor;

/** The plug-in window: the theme, the tooltip window, the chrome with its tabs, the views and
    their control strips, and a 100 ms tick that feeds the chrome's readouts. It exists only
    while the host shows the interface; everything it shows lives in the processor.

    It also holds the session link: the bridge to the DAW-side script on 127.0.0.1:9877, started
    when the window opens and stopped when it closes, the capture controller, and The Room.
    Bridge callbacks check the editor's liveness flag, so those still queued when it closes do
    nothing.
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

    /** The DAW-side script's endpoint. Users have no other: only tests and tools pass another
        loopback port to the constructor (or kNoSessionLink).
    */
    static constexpr const char* kBridgeHost = "127.0.0.1";
    static constexpr int kBridgePort = 9877;

    /** A port for tools that draw the editor without any session link: the bridge is not started. */
    static constexpr int kNoSessionLink = 0;

    /** How long queued commands (a capture's solo restore) get to leave when the window closes. */
    static constexpr int kBridgeFlushMs = 500;

    explicit KelvraAudioProcessorEditor (KelvraAudioProcessor& owner, int bridgePort = kBridgePort);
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
    ScopeView& getScopeView() noexcept { return scopeView; }
    ScopeControls& getScopeControls() noexcept { return scopeControls; }
    StereoView& getStereoView() noexcept { return stereoView; }
    StereoControls& getStereoControls() noexcept { return stereoControls; }
    RoomView& getRoomView() noexcept { return roomView; }
    RoomControls& getRoomControls() noexcept { return roomControls; }
    tavrin::RoomCaptureController& getCaptureController() noexcept { return captureController; }
    tavrin::TcpBridgeClient& getBridge() noexcept { return bridge; }

private:
    void _updateAudioContext();
    void _connectSession (int bridgePort);

    KelvraAudioProcessor& kelvraProcessor;
    TavrinLookAndFeel lookAndFeel;
    juce::TooltipWindow tooltipWindow { this, kTooltipDelayMs };
    tavrin::TcpBridgeClient bridge;
    tavrin::RoomTrackStore& store;
    tavrin::RoomCaptureController captureController;
    ScopeAppChrome chrome;
    SpectrumView spectrumView;
    ScopeView scopeView;
    StereoView stereoView;
    RoomView roomView;
    SpectrumControls spectrumControls;
    ScopeControls scopeControls;
    StereoControls stereoControls;
    RoomControls roomControls;
    std::shared_ptr<std::atomic<bool>> alive;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KelvraAudioProcessorEditor)
};
