#pragma once

#include "engines/FftVisualizer.h"
#include "plugin/SnapshotFifo.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

/** Capture tap 3: the energy sums of one audio block, for the room capture's stereo reading. */
struct BlockSums
{
    double sumLL = 0.0;
    double sumRR = 0.0;
    double sumLR = 0.0;
    int32_t numSamples = 0;
};

/** The plug-in: a bit-exact pass-through that feeds the analysis engines on the audio thread.

    Everything that must outlive the editor lives here: the engines with their settings,
    the capture taps, the room track store and the cached state bytes.
*/
class KelvraAudioProcessor : public juce::AudioProcessor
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

    // Members in construction order; the editor and the capture controller reach them directly.
    tavrin::FftVisualizer fftVisualizer;
    // waveformCapture, lissajousCapture, stereoAnalyzer, midSideProcessor, lufsMeter: their slots.
    SnapshotFifo<BlockSums, kBlockSumsSlots> blockSumsTap;
    // roomStore: its slot.
    juce::CriticalSection savedRoomLock;
    juce::MemoryBlock savedRoom;
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>> (true);

private:
    void _processChannels (const float* const* channels, int numChannels, int numSamples) noexcept;

    std::vector<float> monoScratch;
    bool prepared = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KelvraAudioProcessor)
};
