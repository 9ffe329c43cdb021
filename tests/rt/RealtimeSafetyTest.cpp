#include "plugin/ScopeProcessor.h"
#include "rt/RealtimeGuard.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <thread>

using kelvra::test::RealtimeScope;

namespace
{
constexpr int kPreparedBlock = 512;

/** Runs the processor on its own "audio" thread with the hooks armed around processBlock only. */
kelvra::test::RealtimeViolations runAudioThread (KelvraAudioProcessor& processor, double rate, int blockSize,
                                                 double seconds)
{
    kelvra::test::resetRealtimeViolations();

    const auto noise = kelvra::test::whiteNoise (blockSize * 2, 7u, 0.5f);
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    const auto totalBlocks = (int) (seconds * rate / blockSize) + 1;

    std::thread audio ([&]
    {
        for (int block = 0; block < totalBlocks; ++block)
        {
            buffer.copyFrom (0, 0, noise.data(), blockSize);
            buffer.copyFrom (1, 0, noise.data() + blockSize, blockSize);

            // Walk through every FFT order, switching every quarter of the run.
            processor.fftVisualizer.fftOrder = 10 + (block * 4 / std::max (1, totalBlocks)) % 3;

            RealtimeScope scope;
            processor.processBlock (buffer, midi);
        }
    });
    audio.join();

    return kelvra::test::realtimeViolations();
}
}

TEST (RealtimeSafety, HooksCatchAllocationsAndLocks)
{
    kelvra::test::resetRealtimeViolations();
    {
        RealtimeScope scope;
        // Called as functions so the compiler cannot elide the pair as it may a new-expression.
        void* volatile p = ::operator new (sizeof (int));
        ::operator delete (p);
        juce::CriticalSection lock;
        const juce::ScopedLock sl (lock);
    }
    const auto v = kelvra::test::realtimeViolations();
    EXPECT_EQ (v.allocations, 1);
    EXPECT_EQ (v.releases, 1);
    EXPECT_GE (v.locks, 1);
}

TEST (RealtimeSafety, ProcessBlockNeverAllocatesLocksOrBlocks)
{
    const double rates[] = { 44100.0, 48000.0, 96000.0 };
    const int blockSizes[] = { 1, 2, 3, 17, 64, 127, 256, 441, 511, 512, 1000, 1024, 4096 };

    for (const auto rate : rates)
    {
        for (const auto blockSize : blockSizes)
        {
            KelvraAudioProcessor processor;
            processor.prepareToPlay (rate, kPreparedBlock);
            processor.fftVisualizer.tapEnabled.store (true, std::memory_order_release);

            // Long enough for a hop at every order, an order switch and a few full queues.
            const auto v = runAudioThread (processor, rate, blockSize, blockSize < 64 ? 0.4 : 1.0);

            EXPECT_EQ (v.total(), 0) << rate << " Hz, blocks of " << blockSize << ": " << v.allocations
                                     << " allocations, " << v.releases << " releases, " << v.locks << " locks, "
                                     << v.blockingCalls << " blocking calls; first: " << v.firstViolation;
        }
    }
}
