#include "editor/ScopeEditor.h"

#include "plugin/ScopeProcessor.h"

KelvraAudioProcessorEditor::KelvraAudioProcessorEditor (KelvraAudioProcessor& owner)
    : juce::AudioProcessorEditor (owner)
{
    setSize (1080, 605);
}

KelvraAudioProcessorEditor::~KelvraAudioProcessorEditor() = default;

void KelvraAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff09090bu));
}
