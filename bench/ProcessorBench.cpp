#include "plugin/ScopeProcessor.h"

#include <benchmark/benchmark.h>

#include <random>

namespace
{
constexpr double kRate = 48000.0;

juce::AudioBuffer<float> noiseBlock (int numSamples)
{
    juce::AudioBuffer<float> buffer (2, numSamples);
    std::mt19937 rng (1);
    std::uniform_real_distribution<float> dist (-0.5f, 0.5f);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < numSamples; ++i)
            buffer.setSample (c, i, dist (rng));
    return buffer;
}

/** Whole processBlock at 48 kHz stereo; reports ns per stereo sample and the real-time factor. */
void processBlockCost (benchmark::State& state)
{
    const auto blockSize = (int) state.range (0);
    auto processor = std::make_unique<KelvraAudioProcessor>();
    processor->prepareToPlay (kRate, blockSize);
    auto buffer = noiseBlock (blockSize);
    juce::MidiBuffer midi;

    for (auto _ : state)
    {
        processor->processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    // Shown as seconds per stereo sample ("n" = ns); 400x real time at 48 kHz is 52 ns.
    state.counters["per_sample"] = benchmark::Counter ((double) blockSize,
                                                       benchmark::Counter::kIsIterationInvariantRate
                                                           | benchmark::Counter::kInvert);
}
BENCHMARK (processBlockCost)->Arg (64)->Arg (512)->Arg (2048);

/** The same during a room capture: both capture taps on and every queue drained after each block,
    as the editor and the capture controller do. */
void processBlockCostWithTaps (benchmark::State& state)
{
    const auto blockSize = (int) state.range (0);
    auto processor = std::make_unique<KelvraAudioProcessor>();
    processor->prepareToPlay (kRate, blockSize);
    processor->fftVisualizer.tapEnabled = true;
    processor->lufsMeter.tapEnabled = true;
    processor->waveformCapture.captureRight = true;
    auto buffer = noiseBlock (blockSize);
    juce::MidiBuffer midi;

    // Large records live on the heap, as they do in the views.
    auto spectrum = std::make_unique<tavrin::FftFrame>();
    auto waveform = std::make_unique<tavrin::WaveformFrame>();
    auto lissajous = std::make_unique<tavrin::LissajousFrame>();
    tavrin::StereoSnapshot correlation;
    tavrin::MidSideData midSide;
    float momentary = 0.0f;
    BlockSums sums;

    for (auto _ : state)
    {
        processor->processBlock (buffer, midi);
        processor->fftVisualizer.readLatest (*spectrum);
        processor->fftVisualizer.tapFifo.discardAll();
        processor->waveformCapture.readLatest (*waveform);
        processor->lissajousCapture.readLatest (*lissajous);
        processor->stereoAnalyzer.readLatest (correlation);
        processor->midSideProcessor.readLatest (midSide);
        processor->lufsMeter.pollHops();
        while (processor->lufsMeter.tapFifo.popOne (momentary)) {}
        while (processor->blockSumsTap.popOne (sums)) {}
    }

    state.counters["per_sample"] = benchmark::Counter ((double) blockSize,
                                                       benchmark::Counter::kIsIterationInvariantRate
                                                           | benchmark::Counter::kInvert);
}
BENCHMARK (processBlockCostWithTaps)->Arg (64)->Arg (512)->Arg (2048);

/** One spectrum analysis hop (the FFT, the band integration and the 512-point curve) at each order. */
void spectrumHopCost (benchmark::State& state)
{
    tavrin::FftVisualizer engine;
    engine.prepare (kRate);
    engine.fftOrder = (int) state.range (0);
    const auto hop = (1 << state.range (0)) / 4;
    std::vector<float> samples ((size_t) hop, 0.25f);
    engine.process (samples.data(), 1);   // take the order switch outside the loop
    tavrin::FftFrame frame;

    for (auto _ : state)
    {
        engine.process (samples.data(), hop);
        engine.readLatest (frame);
    }
}
BENCHMARK (spectrumHopCost)->DenseRange (10, 12);
}
