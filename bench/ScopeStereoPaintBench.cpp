#include "ChromeBench.h"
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

enum class ScopePaint
{
    newFrame,        // the whole window, each paint after a tick that took a new frame
    unchangedFrame,  // the whole window, the frame drawn before
    viewTick         // only the view's area, as a tick without a new frame repaints it
};

/** The Scope tab showing a share of the 2048-sample window; one trace or, with persistence,
    eight stereo frames (sixteen traces, the newest two with their glow). */
void paintScopeTab (benchmark::State& state, bool persistence, float timeScale, ScopePaint what)
{
    const StereoSignal signal;

    tavrin::WaveformCapture engine;
    engine.prepare (kRate);
    engine.captureRight = persistence;
    ScopeView view (engine);
    ScopeControls controls (engine, view);

    // A frame is released at each rising edge of the tone after the holdoff; the view takes each.
    for (size_t start = 0; start + 256 <= signal.left.size(); start += 256)
    {
        engine.process (signal.left.data() + start, signal.right.data() + start, 256);
        view.timerCallback();
    }

    view.persistence = persistence;
    view.timeScale = timeScale;

    kelvra::bench::ChromeBench bench (1, view, &controls);

    if (what == ScopePaint::unchangedFrame)
    {
        bench.run (state);
        return;
    }

    juce::Image image (juce::Image::RGB, bench.kWidth, bench.kHeight, true, juce::SoftwareImageType());

    if (what == ScopePaint::viewTick)
    {
        for (auto _ : state)
        {
            juce::Graphics g (image);
            g.reduceClipRegion (view.getBounds());
            bench.chrome.paintEntireComponent (g, true);
            benchmark::DoNotOptimize (image.getPixelAt (500, 300));
        }

        return;
    }

    // Rising edges lie at most a tone period (436 samples) past the 2048-sample holdoff, so
    // every chunk of this length releases a frame.
    constexpr size_t chunk = 2560;
    const auto wrap = signal.left.size() - chunk;
    size_t start = 0;

    for (auto _ : state)
    {
        engine.process (signal.left.data() + start, signal.right.data() + start, (int) chunk);
        start = (start + chunk) % wrap;
        view.timerCallback();

        juce::Graphics g (image);
        bench.chrome.paintEntireComponent (g, true);
        benchmark::DoNotOptimize (image.getPixelAt (500, 300));
    }
}

/** The full window (2048 samples, about two a pixel), a new frame each paint. Arg 0: one trace;
    arg 1: the worst case, persistence over eight stereo frames. */
void scopeTabPaint (benchmark::State& state)
{
    paintScopeTab (state, state.range (0) != 0, 1.0f, ScopePaint::newFrame);
}
BENCHMARK (scopeTabPaint)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond)->UseRealTime();

/** A quarter of the window (512 samples, about two pixels a sample): the traces are drawn as
    lines through the samples. Arg 0: one trace; arg 1: persistence over eight stereo frames. */
void scopeTabPaintZoomed (benchmark::State& state)
{
    paintScopeTab (state, state.range (0) != 0, 0.25f, ScopePaint::newFrame);
}
BENCHMARK (scopeTabPaintZoomed)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond)->UseRealTime();

/** The full window repainted without a new frame (the timer's ticks between frames). Arg 0: one
    trace; arg 1: persistence over eight stereo frames. */
void scopeTabPaintUnchangedFrame (benchmark::State& state)
{
    paintScopeTab (state, state.range (0) != 0, 1.0f, ScopePaint::unchangedFrame);
}
BENCHMARK (scopeTabPaintUnchangedFrame)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond)->UseRealTime();

/** The view's 16 ms tick without a new frame: only the view's area of the window is painted,
    the chrome's content background under it and the view. Arg 0: one trace; arg 1:
    persistence over eight stereo frames. */
void scopeViewTickPaint (benchmark::State& state)
{
    paintScopeTab (state, state.range (0) != 0, 1.0f, ScopePaint::viewTick);
}
BENCHMARK (scopeViewTickPaint)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond)->UseRealTime();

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

    for (size_t start = 0; start + 512 <= signal.left.size(); start += 512)
    {
        lissajous.process (signal.left.data() + start, signal.right.data() + start, 512);
        analyzer.process (signal.left.data() + start, signal.right.data() + start, 512);
        midSide.process (signal.left.data() + start, signal.right.data() + start, 512);
        view.timerCallback();
    }

    view.mode = (int) state.range (0);

    kelvra::bench::ChromeBench bench (2, view, &controls);
    bench.run (state);
}
BENCHMARK (stereoTabPaint)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond)->UseRealTime();
} // namespace

namespace
{
/** One trace of the busy signal drawn into the Scope's trace layer (1080 x 565, the plot of the
    tab), then its pixels cleared, as each paint does. Args: the samples shown (2048: the full
    window; 512: a quarter of it) and the slices per pixel column the view uses for them. */
void scopeTraceDraw (benchmark::State& state)
{
    const StereoSignal signal;
    const auto n = (int) state.range (0);
    const auto slices = (int) state.range (1);
    constexpr int width = kWidth, height = 565;

    std::vector<float> ys ((size_t) n);
    for (int i = 0; i < n; ++i)
        ys[(size_t) i] = (float) height * 0.5f * (1.0f - juce::jlimit (-1.0f, 1.0f, signal.left[(size_t) (4000 + i)]));

    juce::Image layer (juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
    ScopeView::TouchedRows touched;
    touched.reset (width);
    const auto colour = juce::Colour (0xff00d4aau).withAlpha ((juce::uint8) 0x80);

    for (auto _ : state)
    {
        ScopeView::drawTrace (layer, ys.data(), n, (float) width, 1.5f, colour, slices, &touched);
        benchmark::DoNotOptimize (layer.getPixelAt (width / 2, height / 2));
        touched.clear (layer);
    }
}
BENCHMARK (scopeTraceDraw)->Args ({ 2048, 2 })->Args ({ 512, 4 })->Unit (benchmark::kMicrosecond);
} // namespace
