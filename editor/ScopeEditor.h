#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

class KelvraAudioProcessor;

/** The plug-in window. */
class KelvraAudioProcessorEditor : public juce::AudioProcessorEditor
{
public:
    explicit KelvraAudioProcessorEditor (KelvraAudioProcessor& owner);
    ~KelvraAudioProcessorEditor() override;

    void paint (juce::Graphics& g) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KelvraAudioProcessorEditor)
};
