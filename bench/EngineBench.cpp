/*
 * Measures the cost of each stereo engine run alone on ten seconds of stereo noise at 48 kHz, with
 * libebur128's short-term loudness on the same signal for comparison. A function-local static
 * builds the noise once and every benchmark reads it. runBlocks feeds it in 512-frame blocks to a
 * lambda that processes each block and then reads the engine's latest result. perSampleCounter
 * turns each iteration's time into nanoseconds per stereo frame. The libebur128 case walks the
 * interleaved copy in its own loop, with the same block boundaries.
 */
#include "engines/LUFSMeter.h"
#include "engines/LissajousCapture.h"
#include "engines/MidSideProcessor.h"
#include "engines/StereoAnalyzer.h"
#include "engines/WaveformCapture.h"

#include <benchmark/benchmark.h>
#include <ebur128.h>

#include <random>
#include <vector>

// Each engine alone at 48 kHz on stereo noise, in ns per stereo sample ("per_sample").
namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 512;
constexpr int kBufferSeconds = 10;

/** Ten seconds of stereo noise, as channel vectors and interleaved. */
struct StereoNoise
{
    StereoNoise()
    {
        // 10 s at 48 kHz gives 480000 frames per channel, so the interleaved copy holds 960000
        // floats.
        const auto n = (size_t) (kBufferSeconds * kRate);
        // A fixed seed gives identical noise on every run, so results from different runs compare.
        std::mt19937 rng (3);
        std::uniform_real_distribution<float> dist (-0.5f, 0.5f);
        left.resize (n);
        right.resize (n);
        interleaved.resize (2 * n);

        for (size_t i = 0; i < n; ++i)
        {
            left[i] = dist (rng);
            right[i] = dist (rng);
            // Both layouts hold the same samples, so libebur128 measures exactly the signal the
            // engines see.
            interleaved[2 * i] = left[i];
            interleaved[2 * i + 1] = right[i];
        }
    }

    int numFrames() const { return (int) left.size(); }

    std::vector<float> left, right, interleaved;
};

const StereoNoise& noise()
{
    // Built on the first call and shared afterwards; every caller takes it before its timing loop,
    // so generating the noise is never timed.
    static const StereoNoise signal;
    return signal;
}

void perSampleCounter (benchmark::State& state, int samplesPerIteration)
{
    // The iteration-invariant rate multiplies the frame count by the iterations and divides by
    // elapsed seconds; kInvert flips that into seconds per frame.
    state.counters["per_sample"] = benchmark::Counter ((double) samplesPerIteration,
                                                       benchmark::Counter::kIsIterationInvariantRate
                                                           | benchmark::Counter::kInvert);
}

/** Runs one engine over the whole buffer in blocks of kBlock per iteration. */
template <typename Feed>
void runBlocks (benchmark::State& state, Feed&& feed)
{
    const auto& signal = noise();

    for (auto _ : state)
    {
        // Only whole blocks are fed: 480000 / 512 gives 937 blocks (479744 frames), and the last
        // 256 frames are never used.
        for (int start = 0; start + kBlock <= signal.numFrames(); start += kBlock)
            feed (signal.left.data() + start, signal.right.data() + start, kBlock);
    }

    // Integer division before multiplying makes the count 479744, the frames actually fed.
    perSampleCounter (state, signal.numFrames() / kBlock * kBlock);
}

void waveformCaptureCost (benchmark::State& state)
{
    tavrin::WaveformCapture engine;
    engine.prepare (kRate);
    engine.captureRight = true;
    tavrin::WaveformFrame frame;
    runBlocks (state, [&] (const float* l, const float* r, int n) { engine.process (l, r, n); engine.readLatest (frame); });
}
BENCHMARK (waveformCaptureCost)->Unit (benchmark::kMillisecond);

void lissajousCaptureCost (benchmark::State& state)
{
    tavrin::LissajousCapture engine;
    engine.prepare();
    tavrin::LissajousFrame frame;
    runBlocks (state, [&] (const float* l, const float* r, int n) { engine.process (l, r, n); engine.readLatest (frame); });
}
BENCHMARK (lissajousCaptureCost)->Unit (benchmark::kMillisecond);

void stereoAnalyzerCost (benchmark::State& state)
{
    tavrin::StereoAnalyzer engine;
    engine.prepare();
    tavrin::StereoSnapshot snapshot;
    runBlocks (state, [&] (const float* l, const float* r, int n) { engine.process (l, r, n); engine.readLatest (snapshot); });
}
BENCHMARK (stereoAnalyzerCost)->Unit (benchmark::kMillisecond);

void midSideProcessorCost (benchmark::State& state)
{
    tavrin::MidSideProcessor engine;
    engine.prepare (kRate);
    tavrin::MidSideData data;
    runBlocks (state, [&] (const float* l, const float* r, int n) { engine.process (l, r, n); engine.readLatest (data); });
}
BENCHMARK (midSideProcessorCost)->Unit (benchmark::kMillisecond);

/** The loudness meter alone, fed in blocks of 512, with the short-term value read every hop as
    the editor does. Compare with ebur128ShortTermCost from the same run. */
void lufsMeterCost (benchmark::State& state)
{
    tavrin::LUFSMeter meter;
    meter.prepare (kRate, 2);
    meter.tapEnabled = true;
    float momentary = 0.0f;
    float shortTerm = 0.0f;

    runBlocks (state, [&] (const float* l, const float* r, int n)
    {
        const float* channels[] = { l, r };
        meter.process (channels, 2, n);
        // Empties the tap queue after every block, so draining it is part of the measured cost.
        while (meter.tapFifo.popOne (momentary)) {}
        if (meter.pollHops())
            shortTerm = meter.shortTermLufs();
    });

    benchmark::DoNotOptimize (shortTerm);
}
BENCHMARK (lufsMeterCost)->Unit (benchmark::kMillisecond);

/** libebur128 in short-term mode on the same buffer (interleaved), same blocks, with the
    short-term loudness read every 100 ms. */
void ebur128ShortTermCost (benchmark::State& state)
{
    const auto& signal = noise();
    auto* meter = ebur128_init (2, (unsigned long) kRate, EBUR128_MODE_S);
    // 4800 frames, one read every 100 ms.
    const auto hop = (int) (kRate / 10.0);
    double shortTerm = 0.0;

    for (auto _ : state)
    {
        // Reset on each pass, so every pass reads at the same points: first after 10 blocks (5120
        // frames), carrying 320 over.
        int sinceHop = 0;

        for (int start = 0; start + kBlock <= signal.numFrames(); start += kBlock)
        {
            ebur128_add_frames_float (meter, signal.interleaved.data() + 2 * (size_t) start, kBlock);
            sinceHop += kBlock;

            if (sinceHop >= hop)
            {
                // Subtracting keeps the remainder, so reads average one per 4800 frames rather
                // than drifting to one per 5120.
                sinceHop -= hop;
                ebur128_loudness_shortterm (meter, &shortTerm);
            }
        }
    }

    benchmark::DoNotOptimize (shortTerm);
    // The meter lives across all iterations, so its state carries from one pass over the buffer to
    // the next.
    ebur128_destroy (&meter);
    perSampleCounter (state, signal.numFrames() / kBlock * kBlock);
}
BENCHMARK (ebur128ShortTermCost)->Unit (benchmark::kMillisecond);
}
