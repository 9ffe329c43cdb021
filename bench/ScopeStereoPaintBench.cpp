#include "editor/ScopeAppChrome.h"
#include "editor/TavrinLookAndFeel.h"
#include "views/ScopeControls.h"
#include "views/ScopeView.h"
#include "views/StereoControls.h"
#include "views/StereoView.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

namespace
{
constexpr double kRate = 48000.0;
constexpr int kWidth = 1080, kHeight = 605;
constexpr int kSeconds = 1;

/** A busy stereo signal: a low tone in both channels and independent noise in each. */
struct StereoSignal
{
    std::vector<float> left, right;

    StereoSignal()
    {
        std::mt19937 rng (5);
        std::uniform_real_distribution<float> noise (-0.2f, 0.2f);
        const auto n = (size_t) (kRate * kSeconds);
        left.resize (n);
        right.resize (n);

        for (size_t i = 0; i < n; ++i)
        {
            const auto tone = 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 110.0 * (double) i / kRate);
            left[i] = tone + noise (rng);
            right[i] = tone + noise (rng);
        }
    }
};

/** The editor's chrome with four tabs, painted into a 1080 x 605 software image, on one tab. */
struct ChromeBench
{
    TavrinLookAndFeel lookAndFeel;
    ScopeAppChrome chrome;
    juce::Component spectrum, room;

    void add (juce::Component& scope, juce::Component* scopeStrip, juce::Component& stereo, juce::Component* stereoStrip)
    {
        chrome.setLookAndFeel (&lookAndFeel);
        chrome.addTab ("Spectrum", spectrum, nullptr, false);
        chrome.addTab ("Scope", scope, scopeStrip, false);
        chrome.addTab ("Stereo", stereo, stereoStrip, false);
        chrome.addTab ("The Room", room, nullptr, true);
        chrome.setContextText ("MASTER - 48 kHz - 2 ch");
        chrome.setLoudnessText ("-14.2");
        chrome.setPeakText ("-1.0");
        chrome.setBounds (0, 0, kWidth, kHeight);
    }

    void run (benchmark::State& state)
    {
        juce::Image image (juce::Image::RGB, kWidth, kHeight, true, juce::SoftwareImageType());

        for (auto _ : state)
        {
            juce::Graphics g (image);
            chrome.paintEntireComponent (g, true);
            benchmark::DoNotOptimize (image.getPixelAt (500, 300));
        }

        chrome.setLookAndFeel (nullptr);
    }
};

/** The Scope tab with the full 2048-sample window. Arg 0: one trace; arg 1: the worst case,
    persistence over eight stereo frames (sixteen paths, each stroked twice for the newest). */
void scopeTabPaint (benchmark::State& state)
{
    const auto persistence = state.range (0) != 0;
    const StereoSignal signal;

    tavrin::WaveformCapture engine;
    engine.prepare (kRate);
    engine.captureRight = persistence;
    ScopeView view (engine);
    ScopeControls controls (engine, view);
    juce::Component stereo;

    // A frame is released at each rising edge of the tone after the holdoff; the view takes each.
    for (size_t start = 0; start + 256 <= signal.left.size(); start += 256)
    {
        engine.process (signal.left.data() + start, signal.right.data() + start, 256);
        view.timerCallback();
    }

    view.persistence = persistence;

    ChromeBench bench;
    bench.add (view, &controls, stereo, nullptr);
    bench.chrome.setActiveTab (1);
    bench.run (state);
}
BENCHMARK (scopeTabPaint)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond)->UseRealTime();

/** The Stereo tab. Arg 0: Lissajous (512 dots); arg 1: mid/side bars. */
void stereoTabPaint (benchmark::State& state)
{
    const StereoSignal signal;

    tavrin::LissajousCapture lissajous;
    tavrin::StereoAnalyzer analyzer;
    tavrin::MidSideProcessor midSide;
    lissajous.prepare();
    analyzer.prepare();
    midSide.prepare (kRate);
    StereoView view (lissajous, analyzer, midSide);
    StereoControls controls (view, analyzer);
    juce::Component scope;

    for (size_t start = 0; start + 512 <= signal.left.size(); start += 512)
    {
        lissajous.process (signal.left.data() + start, signal.right.data() + start, 512);
        analyzer.process (signal.left.data() + start, signal.right.data() + start, 512);
        midSide.process (signal.left.data() + start, signal.right.data() + start, 512);
        view.timerCallback();
    }

    view.mode = (int) state.range (0);

    ChromeBench bench;
    bench.add (scope, nullptr, view, &controls);
    bench.chrome.setActiveTab (2);
    bench.run (state);
}
BENCHMARK (stereoTabPaint)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond)->UseRealTime();
} // namespace
