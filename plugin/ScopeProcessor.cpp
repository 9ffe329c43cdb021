#include "plugin/ScopeProcessor.h"

#include "editor/ScopeEditor.h"

#include <algorithm>

KelvraAudioProcessor::KelvraAudioProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
{
    // Persisted state: connect the room store to the cached bytes here.
}

KelvraAudioProcessor::~KelvraAudioProcessor()
{
    alive->store (false);
}

const juce::String KelvraAudioProcessor::getName() const { return "Kelvra"; }
double KelvraAudioProcessor::getTailLengthSeconds() const { return 0.0; }
bool KelvraAudioProcessor::acceptsMidi() const { return false; }
bool KelvraAudioProcessor::producesMidi() const { return false; }
bool KelvraAudioProcessor::isMidiEffect() const { return false; }
bool KelvraAudioProcessor::hasEditor() const { return true; }
int KelvraAudioProcessor::getNumPrograms() { return 1; }
int KelvraAudioProcessor::getCurrentProgram() { return 0; }
void KelvraAudioProcessor::setCurrentProgram (int) {}
const juce::String KelvraAudioProcessor::getProgramName (int) { return {}; }
void KelvraAudioProcessor::changeProgramName (int, const juce::String&) {}

// Every engine keeps its buffers until the next prepare or destruction.
void KelvraAudioProcessor::releaseResources() {}

juce::AudioProcessorEditor* KelvraAudioProcessor::createEditor()
{
    return new KelvraAudioProcessorEditor (*this);
}

void KelvraAudioProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    fftVisualizer.prepare (sampleRate);
    // Oscilloscope engine slot.
    // Stereo engines slot.
    // Loudness meter slot (with getTotalNumInputChannels()).

    monoScratch.assign ((size_t) std::max (1, maximumExpectedSamplesPerBlock), 0.0f);
    prepared = true;
}

void KelvraAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    // Before the first prepare the engines have no plans or filters: leave them untouched.
    if (! prepared)
        return;

    juce::ScopedNoDenormals noDenormals;

    const auto numChannels = buffer.getNumChannels();
    const auto numSamples = buffer.getNumSamples();

    if (numSamples < 1)
        return;

    // The buffer is only ever read: what comes in goes out.
    _processChannels (buffer.getArrayOfReadPointers(), numChannels, numSamples);
}

void KelvraAudioProcessor::_processChannels (const float* const* channels, int numChannels, int numSamples) noexcept
{
    if (numChannels >= 1)
    {
        const auto* left = channels[0];
        const auto* right = numChannels >= 2 ? channels[1] : nullptr;

        // A host block longer than prepared is mixed and analysed in chunks that fit monoScratch.
        const auto chunkSize = (int) monoScratch.size();

        for (int start = 0; start < numSamples; start += chunkSize)
        {
            const auto count = std::min (chunkSize, numSamples - start);
            auto* mono = monoScratch.data();

            if (right != nullptr)
            {
                for (int i = 0; i < count; ++i)
                    mono[i] = 0.5f * (left[start + i] + right[start + i]);
            }
            else
            {
                std::copy (left + start, left + start + count, mono);
            }

            fftVisualizer.process (mono, count);
        }

        // Oscilloscope engine slot: left, right (or none) and numSamples.

        if (numChannels >= 2)
        {
            // Stereo engines slot: Lissajous, then correlation, then mid/side.
        }
    }

    // Loudness meter slot: every block, also one without channels.

    if (numChannels >= 1)
    {
        const auto* left = channels[0];
        const auto* right = numChannels >= 2 ? channels[1] : channels[0];
        BlockSums sums;

        for (int i = 0; i < numSamples; ++i)
        {
            const auto l = (double) left[i];
            const auto r = (double) right[i];
            sums.sumLL += l * l;
            sums.sumRR += r * r;
            sums.sumLR += l * r;
        }

        sums.numSamples = numSamples;
        blockSumsTap.push (sums);
    }
}

void KelvraAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    juce::ValueTree root ("KELVRA");
    root.setProperty ("version", 1, nullptr);
    juce::MemoryOutputStream stream (destData, false);
    root.writeToStream (stream);
}

void KelvraAudioProcessor::setStateInformation (const void*, int)
{
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new KelvraAudioProcessor();
}
