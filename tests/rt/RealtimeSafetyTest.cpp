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

    // A stretch of noise longer than any block, read at a moving offset, so even blocks of one
    // sample carry a changing signal (zero crossings for the oscilloscope's trigger).
    constexpr int kNoiseLength = 16384;
    const auto noise = kelvra::test::whiteNoise (kNoiseLength + 2 * blockSize, 7u, 0.5f);
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    const auto totalBlocks = (int) (seconds * rate / blockSize) + 1;

    std::thread audio ([&]
    {
        for (int block = 0; block < totalBlocks; ++block)
        {
            const auto offset = (size_t) ((int64_t) block * blockSize % kNoiseLength);
            buffer.copyFrom (0, 0, noise.data() + offset, blockSize);
            buffer.copyFrom (1, 0, noise.data() + offset + (size_t) blockSize, blockSize);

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
            processor.lufsMeter.tapEnabled.store (true, std::memory_order_release);
            processor.waveformCapture.captureRight = true;

            // Long enough for a hop at every order, an order switch, loudness hops, mid/side and
            // correlation results, oscilloscope frames and a few full queues.
            const auto v = runAudioThread (processor, rate, blockSize, blockSize < 64 ? 0.4 : 1.0);

            EXPECT_EQ (v.total(), 0) << rate << " Hz, blocks of " << blockSize << ": " << v.allocations
                                     << " allocations, " << v.releases << " releases, " << v.locks << " locks, "
                                     << v.blockingCalls << " blocking calls; first: " << v.firstViolation;

            // Every publishing path ran inside the guarded calls.
            float value = 0.0f;
            EXPECT_TRUE (processor.lufsMeter.pollHops()) << rate << " Hz, blocks of " << blockSize << ": a loudness hop";
            EXPECT_TRUE (processor.lufsMeter.tapFifo.popOne (value)) << rate << " Hz, blocks of " << blockSize << ": the loudness tap";
            tavrin::FftFrame spectrum;
            EXPECT_TRUE (processor.fftVisualizer.tapFifo.popOne (spectrum)) << "the spectrum tap";
            tavrin::MidSideData midSide;
            EXPECT_TRUE (processor.midSideProcessor.readLatest (midSide)) << rate << " Hz, blocks of " << blockSize << ": a mid/side publish";
            tavrin::StereoSnapshot correlation;
            EXPECT_TRUE (processor.stereoAnalyzer.readLatest (correlation)) << "a correlation result";
            tavrin::LissajousFrame lissajous;
            EXPECT_TRUE (processor.lissajousCapture.readLatest (lissajous)) << "a Lissajous frame";
            tavrin::WaveformFrame waveform;
            EXPECT_TRUE (processor.waveformCapture.readLatest (waveform)) << rate << " Hz, blocks of " << blockSize << ": an oscilloscope frame";
        }
    }
}
