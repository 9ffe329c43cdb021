#pragma once

// The plug-in, KelvraAudioProcessor: the pass-through, its engines, capture taps and saved state.

#include "engines/CaptureTaps.h"
#include "engines/FftVisualizer.h"
#include "engines/LUFSMeter.h"
#include "engines/LissajousCapture.h"
#include "engines/MidSideProcessor.h"
#include "engines/StereoAnalyzer.h"
#include "engines/WaveformCapture.h"
#include "engines/SnapshotFifo.h"
#include "room/model/OwedSoloRestore.h"
#include "room/model/RoomTrackStore.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

/** The plug-in: a bit-exact pass-through that feeds the analysis engines on the audio thread.

    Everything that must outlive the editor lives here: the engines with their settings,
    the capture taps, the room track store and the cached state bytes.
*/
class KelvraAudioProcessor : public juce::AudioProcessor,
                             public tavrin::CaptureTaps
{
public:
    static constexpr int kBlockSumsSlots = 128;

    KelvraAudioProcessor();
    ~KelvraAudioProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    // The capture taps: the spectrum engine's and the loudness meter's tap queues and blockSumsTap.
    void setCaptureTapsEnabled (bool enabled) noexcept override;
    bool popSpectrumFrame (tavrin::FftFrame& frame) noexcept override;
    bool popMomentaryLoudness (float& lufs) noexcept override;
    bool popBlockSums (BlockSums& sums) noexcept override;
    void discardCaptureTaps() noexcept override;
    double getSpectrumSampleRate() const noexcept override;

    // Members in construction order; the editor and the views reach them directly.
    tavrin::FftVisualizer fftVisualizer;
    tavrin::WaveformCapture waveformCapture;
    tavrin::LissajousCapture lissajousCapture;
    tavrin::StereoAnalyzer stereoAnalyzer;
    tavrin::MidSideProcessor midSideProcessor;
    tavrin::LUFSMeter lufsMeter;
    SnapshotFifo<BlockSums, kBlockSumsSlots> blockSumsTap;
    tavrin::RoomTrackStore roomStore;          // message thread only
    tavrin::OwedSoloRestore owedSoloRestore;   // message thread only; outlives the window that owes it
    juce::CriticalSection savedRoomLock;       // guards savedRoom; never taken on the audio thread
    juce::MemoryBlock savedRoom;               // binary form of the last "ROOM" tree
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>> (true);

    /** Bounds on restored settings that the saved values are clamped to. */
    static constexpr float kMinDbLowest = -240.0f;
    static constexpr float kMinDbHighest = -1.0f;

private:
    void _processChannels (const float* const* channels, int numChannels, int numSamples) noexcept;
    void _restoreSettings (const juce::ValueTree& settings);

    /** Message thread: rebuilds savedRoom from the room store. */
    void _refreshSavedState();
    void _storeSavedRoom (const juce::ValueTree& room);

    std::vector<float> monoScratch;
    bool prepared = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KelvraAudioProcessor)
};
