#include "plugin/ScopeProcessor.h"

#include "engines/SampleGuard.h"
#include "plugin/ValueTreeStreamCheck.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
/** Held by a deferred room restore for as long as it runs, and by the destructor while it marks
    the processor gone. A host may destroy the processor on a thread of its own (an LV2 host
    always does: JUCE's message thread is not the host's) while the message thread is inside a
    restore that read the liveness flag before it went false. One lock for every instance:
    restores are rare and short. */
juce::CriticalSection& deferredRestoreLock()
{
    static juce::CriticalSection lock;
    return lock;
}
} // namespace

KelvraAudioProcessor::KelvraAudioProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
{
    // The room store re-serialises into the cached bytes whenever its saved content may have
    // changed; fill them once now, so they hold an empty "ROOM" tree from the start.
    roomStore.onSavedChange = [this] { _refreshSavedState(); };
    _refreshSavedState();
}

KelvraAudioProcessor::~KelvraAudioProcessor()
{
    // Restores still queued on the message thread must find the processor gone, one that is
    // running must end first, and destroying the store must not re-serialise into a processor
    // that is going away.
    const juce::ScopedLock lock (deferredRestoreLock());
    alive->store (false);
    roomStore.onSavedChange = nullptr;
}

const juce::String KelvraAudioProcessor::getName() const { return JucePlugin_Name; }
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

// createEditor is defined with the editor (editor/ScopeEditor.cpp), which sits above this folder.

void KelvraAudioProcessor::setCaptureTapsEnabled (bool enabled) noexcept
{
    fftVisualizer.tapEnabled.store (enabled, std::memory_order_release);
    lufsMeter.tapEnabled.store (enabled, std::memory_order_release);
}

bool KelvraAudioProcessor::popSpectrumFrame (tavrin::FftFrame& frame) noexcept { return fftVisualizer.tapFifo.popOne (frame); }
bool KelvraAudioProcessor::popMomentaryLoudness (float& lufs) noexcept { return lufsMeter.tapFifo.popOne (lufs); }
bool KelvraAudioProcessor::popBlockSums (BlockSums& sums) noexcept { return blockSumsTap.popOne (sums); }

void KelvraAudioProcessor::discardCaptureTaps() noexcept
{
    lufsMeter.tapFifo.discardAll();
    fftVisualizer.tapFifo.discardAll();
    blockSumsTap.discardAll();
}

double KelvraAudioProcessor::getSpectrumSampleRate() const noexcept { return fftVisualizer.sampleRate.load (std::memory_order_acquire); }

void KelvraAudioProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    fftVisualizer.prepare (sampleRate);
    waveformCapture.prepare (sampleRate);
    lissajousCapture.prepare();
    stereoAnalyzer.prepare();
    midSideProcessor.prepare (sampleRate);
    lufsMeter.prepare (sampleRate, getTotalNumInputChannels());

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

        if (right != nullptr)
        {
            // A host block longer than prepared is mixed and analysed in chunks that fit monoScratch.
            const auto chunkSize = (int) monoScratch.size();

            for (int start = 0; start < numSamples; start += chunkSize)
            {
                const auto count = std::min (chunkSize, numSamples - start);
                auto* mono = monoScratch.data();

                for (int i = 0; i < count; ++i)
                    mono[i] = 0.5f * (left[start + i] + right[start + i]);

                fftVisualizer.process (mono, count);
            }
        }
        else
        {
            fftVisualizer.process (left, numSamples);
        }

        waveformCapture.process (left, right, numSamples);

        if (right != nullptr)
        {
            lissajousCapture.process (left, right, numSamples);
            stereoAnalyzer.process (left, right, numSamples);
            midSideProcessor.process (left, right, numSamples);
        }
    }

    // Every block, also one without channels: time runs on in the loudness hops.
    lufsMeter.process (channels, numChannels, numSamples);

    if (numChannels >= 1)
    {
        const auto* left = channels[0];
        const auto* right = numChannels >= 2 ? channels[1] : channels[0];
        BlockSums sums;

        for (int i = 0; i < numSamples; ++i)
        {
            // Like the engines, the room capture's sums take a non-finite sample as silence.
            const auto l = (double) tavrin::finiteOrZero (left[i]);
            const auto r = (double) tavrin::finiteOrZero (right[i]);
            sums.sumLL += l * l;
            sums.sumRR += r * r;
            sums.sumLR += l * r;
        }

        sums.numSamples = numSamples;
        blockSumsTap.push (sums);
    }
}

//==============================================================================
namespace
{
/** A restored number, when it is one: NaN and the infinities are not. */
bool finiteValue (const juce::var& value, double& result)
{
    result = (double) value;
    return std::isfinite (result);
}

/** A restored number narrowed to float, when it is finite and within float's range. */
bool floatValue (const juce::ValueTree& tree, const juce::Identifier& key, float& result)
{
    const auto* value = tree.getPropertyPointer (key);
    double number = 0.0;

    if (value == nullptr || ! finiteValue (*value, number) || std::abs (number) > (double) std::numeric_limits<float>::max())
        return false;

    result = (float) number;
    return true;
}

/** A restored integer as juce::var converts it, but defined for every double: truncated and
    kept within int's range. */
bool intValue (const juce::ValueTree& tree, const juce::Identifier& key, int& result)
{
    const auto* value = tree.getPropertyPointer (key);

    if (value == nullptr)
        return false;

    if (value->isInt())
    {
        result = (int) *value;
        return true;
    }

    double number = 0.0;

    if (! finiteValue (*value, number))
        return false;

    result = (int) juce::jlimit ((double) std::numeric_limits<int>::min(), (double) std::numeric_limits<int>::max(),
                                 number);
    return true;
}

bool boolValue (const juce::ValueTree& tree, const juce::Identifier& key, bool& result)
{
    const auto* value = tree.getPropertyPointer (key);
    double number = 0.0;

    if (value == nullptr || (value->isDouble() && ! finiteValue (*value, number)))
        return false;

    result = (bool) *value;
    return true;
}
}

void KelvraAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    juce::ValueTree root ("KELVRA");
    root.setProperty ("version", 1, nullptr);

    juce::ValueTree settings ("SETTINGS");
    settings.setProperty ("fftOrder", fftVisualizer.fftOrder.load(), nullptr);
    settings.setProperty ("speed", fftVisualizer.speed.load(), nullptr);
    settings.setProperty ("smoothing", (double) fftVisualizer.smoothing.load(), nullptr);
    settings.setProperty ("slope", (double) fftVisualizer.slope.load(), nullptr);
    settings.setProperty ("minDb", (double) fftVisualizer.minDb.load(), nullptr);
    settings.setProperty ("peakHold", fftVisualizer.peakHold.load(), nullptr);
    settings.setProperty ("refGenre", fftVisualizer.refGenre.load(), nullptr);
    settings.setProperty ("trigger", waveformCapture.triggerEnabled.load(), nullptr);
    settings.setProperty ("triggerLevel", (double) waveformCapture.triggerLevel.load(), nullptr);
    root.appendChild (settings, nullptr);

    {
        const juce::ScopedLock lock (savedRoomLock);

        if (! savedRoom.isEmpty())
        {
            juce::MemoryInputStream stream (savedRoom, false);
            auto room = juce::ValueTree::readFromStream (stream);

            if (room.isValid())
                root.appendChild (room, nullptr);
        }
    }

    juce::MemoryOutputStream stream (destData, false);
    root.writeToStream (stream);
}

void KelvraAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // A saved state is outside data: JUCE's reader only ever sees bytes that passed the check.
    const auto size = (size_t) std::max (sizeInBytes, 0);

    if (! ValueTreeStreamCheck::isReadable (data, size))
        return;

    juce::MemoryInputStream stream (data, size, false);
    const auto root = juce::ValueTree::readFromStream (stream);

    if (! root.isValid() || ! root.hasType ("KELVRA"))
        return;

    if (const auto settings = root.getChildWithName ("SETTINGS"); settings.isValid())
        _restoreSettings (settings);

    // The room bytes are replaced at once, so a save that follows on any thread already carries
    // the restored room, even before the store has taken it.
    // Without a "ROOM" child the store has nothing to take (it would ignore an invalid tree).
    auto room = root.getChildWithName ("ROOM");

    if (! room.isValid())
        return;

    _storeSavedRoom (room);

    // The store lives on the message thread. A deferred restore gets a copy of its own (no tree
    // shared with this thread) and does nothing once the processor is gone.
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        roomStore.restoreFrom (room);
        return;
    }

    juce::MessageManager::callAsync ([flag = alive, this, tree = room.createCopy()]
    {
        const juce::ScopedLock lock (deferredRestoreLock());

        if (flag->load())
            roomStore.restoreFrom (tree);
    });
}

void KelvraAudioProcessor::_restoreSettings (const juce::ValueTree& settings)
{
    // Every present property is converted, limited and stored; anything that is not a finite
    // number leaves its setting as it is.
    int i = 0;
    float f = 0.0f;
    bool b = false;

    if (intValue (settings, "fftOrder", i))
        fftVisualizer.fftOrder.store (juce::jlimit (tavrin::FftVisualizer::kMinOrder, tavrin::FftVisualizer::kMaxOrder, i));

    if (intValue (settings, "speed", i))
        fftVisualizer.speed.store (juce::jlimit (0, 2, i));

    if (floatValue (settings, "smoothing", f))
        fftVisualizer.smoothing.store (std::max (f, 0.0f));

    if (floatValue (settings, "slope", f))
        fftVisualizer.slope.store (f);

    // Far below the view's range, the level grid would take practically forever to lay out.
    if (floatValue (settings, "minDb", f))
    {
        fftVisualizer.minDb.store (juce::jlimit (kMinDbLowest, kMinDbHighest, f));
        fftVisualizer.maxDb.store (0.0f);
    }

    if (boolValue (settings, "peakHold", b))
        fftVisualizer.peakHold.store (b);

    if (intValue (settings, "refGenre", i))
        fftVisualizer.refGenre.store (i);

    if (boolValue (settings, "trigger", b))
        waveformCapture.triggerEnabled.store (b);

    if (floatValue (settings, "triggerLevel", f))
        waveformCapture.triggerLevel.store (juce::jlimit (-1.0f, 1.0f, f));
}

void KelvraAudioProcessor::_refreshSavedState()
{
    _storeSavedRoom (roomStore.toState());
}

void KelvraAudioProcessor::_storeSavedRoom (const juce::ValueTree& room)
{
    // Serialised outside the lock; the lock is held only for the copy.
    juce::MemoryBlock bytes;
    bytes.ensureSize (256);
    juce::MemoryOutputStream stream (bytes, false);
    room.writeToStream (stream);
    stream.flush();

    const juce::ScopedLock lock (savedRoomLock);
    savedRoom.replaceAll (bytes.getData(), stream.getDataSize());
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new KelvraAudioProcessor();
}
