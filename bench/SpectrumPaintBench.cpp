#include "ChromeBench.h"
#include "views/SpectrumControls.h"
#include "views/SpectrumView.h"

#include <benchmark/benchmark.h>

#include <random>

namespace
{
constexpr double kRate = 48000.0;

/** Pink noise (Paul Kellet's filter over white noise), the usual test signal for a spectrum. */
std::vector<float> pinkNoise (int numSamples)
{
    std::mt19937 rng (3);
    std::uniform_real_distribution<float> white (-1.0f, 1.0f);
    std::vector<float> out ((size_t) numSamples);
    float b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0;

    for (auto& x : out)
    {
        const auto w = white (rng);
        b0 = 0.99886f * b0 + w * 0.0555179f;
        b1 = 0.99332f * b1 + w * 0.0750759f;
        b2 = 0.96900f * b2 + w * 0.1538520f;
        b3 = 0.86650f * b3 + w * 0.3104856f;
        b4 = 0.55000f * b4 + w * 0.5329522f;
        b5 = -0.7616f * b5 - w * 0.0168980f;
        x = 0.05f * (b0 + b1 + b2 + b3 + b4 + b5 + b6 + w * 0.5362f);
        b6 = w * 0.115926f;
    }

    return out;
}

/** The Spectrum tab as the editor shows it: the chrome with four tabs, the view with a
    settled pink-noise curve, and the control strip, painted into a 1080 x 605 software image.
    Arg 1 adds everything the view can draw at once: genre corridor with excess markers, the
    frozen curve and the pointer readout. */
void spectrumTabPaint (benchmark::State& state)
{
    const auto everything = state.range (0) != 0;

    tavrin::FftVisualizer engine;
    engine.prepare (kRate);
    engine.peakHold = true;
    engine.refGenre = everything ? 4 : -1;

    SpectrumView view (engine);
    SpectrumControls controls (engine);
    kelvra::bench::ChromeBench bench (0, view, &controls);
    bench.chrome.setHintText ("Visual reference - levels in dBFS (sine-calibrated) - smoothing trades detail for legibility");

    const auto noise = pinkNoise ((int) kRate * 2);
    tavrin::FftFrame stale;
    engine.process (noise.data(), (int) noise.size() - 1024);
    engine.readLatest (stale);
    engine.process (noise.data() + noise.size() - 1024, 1024);
    view.timerCallback();

    if (everything)
    {
        engine.freezeRequest = 1;
        view.timerCallback();
        const auto now = juce::Time::getCurrentTime();
        view.mouseMove (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), { 600.0f, 200.0f }, {},
                                          1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &view, &view, now, { 600.0f, 200.0f }, now, 0, false));
    }

    bench.run (state);
}
BENCHMARK (spectrumTabPaint)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond)->UseRealTime();
} // namespace
