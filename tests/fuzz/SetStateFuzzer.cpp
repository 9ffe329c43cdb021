// Feeds arbitrary bytes to setStateInformation, as a host does with a project's saved state.
// Beyond not crashing, hanging or exhausting memory: every setting stays within its limits, and
// whatever state results saves, restores and saves again to the same bytes.

#include "plugin/ScopeProcessor.h"
#include "plugin/ValueTreeStreamCheck.h"

#include <cmath>
#include <cstdlib>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>

extern "C" int LLVMFuzzerInitialize (int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

namespace
{
std::unique_ptr<KelvraAudioProcessor> instance;

KelvraAudioProcessor& processor()
{
    return *instance;
}

/** Everything JUCE keeps is released before its leak detectors check at exit. */
void releaseAll()
{
    instance.reset();
    juce::MessageManager::deleteInstance();
}

void require (bool condition)
{
    if (! condition)
        __builtin_trap();
}

void requireSettingsWithinLimits (const KelvraAudioProcessor& p)
{
    const auto& f = p.fftVisualizer;
    require (f.fftOrder.load() >= tavrin::FftVisualizer::kMinOrder && f.fftOrder.load() <= tavrin::FftVisualizer::kMaxOrder);
    require (f.speed.load() >= 0 && f.speed.load() <= 2);
    require (std::isfinite (f.smoothing.load()) && f.smoothing.load() >= 0.0f);
    require (std::isfinite (f.slope.load()));
    require (f.minDb.load() >= KelvraAudioProcessor::kMinDbLowest && f.minDb.load() <= KelvraAudioProcessor::kMinDbHighest);
    require (f.maxDb.load() == 0.0f);
    const auto level = p.waveformCapture.triggerLevel.load();
    require (std::isfinite (level) && level >= -1.0f && level <= 1.0f);
}
}

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // Restores run on the message thread: make this one it, so they reach the room store at once.
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    instance = std::make_unique<KelvraAudioProcessor>();
    std::atexit (releaseAll);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size > (size_t) std::numeric_limits<int>::max())
        return 0;

    auto& p = processor();
    p.setStateInformation (data, (int) size);
    requireSettingsWithinLimits (p);

    juce::MemoryBlock first;
    p.getStateInformation (first);
    require (ValueTreeStreamCheck::isReadable (first.getData(), first.getSize()));

    p.setStateInformation (first.getData(), (int) first.getSize());
    juce::MemoryBlock second;
    p.getStateInformation (second);
    require (first == second);
    return 0;
}
