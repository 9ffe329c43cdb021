// The Spectrum keeps its frozen curve's dashed outline between paints: whatever happened before,
// a paint shows exactly what a new view shows after the same input, freezes and settings.

#include "support/RenderSupport.h"
#include "theme/TavrinLookAndFeel.h"
#include "views/SpectrumView.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace
{
using namespace kelvra::test;

constexpr double kRate = 48000.0;
constexpr int kHop = 1024;

struct Settings
{
    float slope = 0.0f, minDb = -90.0f;
    int width = 600, height = 400;
    float hoverX = 300.0f;
};

/** What happens to the engine before a paint; replayed as is on a new view, under the
    settings of its step (the engine tilts its frames by the slope). */
struct Input
{
    float gain;
    int freeze;   // 0: none, 1: FREEZE, 2: CLEAR
    Settings settings {};
};

struct FrozenStep
{
    const char* label;
    std::function<void (Settings&)> change;
    std::vector<Input> inputs;
};

struct SpectrumRig
{
    SpectrumRig()
    {
        engine.prepare (kRate);
        engine.peakHold = false;
        view = std::make_unique<SpectrumView> (engine);
    }

    void apply (const Input& input, const std::vector<float>& period)
    {
        engine.slope = input.settings.slope;
        engine.minDb = input.settings.minDb;
        auto scaled = period;
        for (auto& s : scaled)
            s *= input.gain;

        feed (engine, scaled, 0.3);
        engine.freezeRequest = input.freeze;
        view->timerCallback();
    }

    juce::Image paint (const Settings& s)
    {
        engine.slope = s.slope;
        engine.minDb = s.minDb;
        view->setBounds (0, 0, s.width, s.height);
        view->mouseMove (mouseAt (*view, s.hoverX, 100.0f));
        return render (*view, s.width, s.height, themeBase);
    }

    tavrin::FftVisualizer engine;
    std::unique_ptr<SpectrumView> view;
};

/** Pixels that differ, outside the "FROZEN ...s ago" caption: its seconds are the wall clock's. */
int differingOutsideTheCaption (const juce::Image& a, const juce::Image& b)
{
    const juce::Rectangle<int> caption (34 + 6, 16 + 16, 160, 14);
    return differingPixels (a, b, caption);
}

TEST (SpectrumFrozenCache, EveryPaintShowsWhatANewViewShows)
{
    const std::vector<FrozenStep> steps {
        { "first frame, nothing frozen", [] (Settings&) {}, { { 1.0f, 0 } } },
        { "frozen", [] (Settings&) {}, { { 1.0f, 1 } } },
        { "quieter live curve", [] (Settings&) {}, { { 0.1f, 0 } } },
        { "repaint without a frame", [] (Settings&) {}, {} },
        { "slope", [] (Settings& s) { s.slope = 4.5f; }, {} },
        { "floor -120", [] (Settings& s) { s.minDb = -120.0f; }, {} },
        { "smaller view", [] (Settings& s) { s.width = 500; s.height = 300; }, {} },
        { "frozen again, louder", [] (Settings&) {}, { { 0.5f, 0 }, { 0.5f, 1 } } },
        { "pointer moved", [] (Settings& s) { s.hoverX = 120.0f; }, {} },
        { "cleared", [] (Settings&) {}, { { 0.5f, 2 } } },
        { "frozen after a clear, slope back to flat", [] (Settings& s) { s.slope = 0.0f; }, { { 0.2f, 1 } } },
        { "larger view, floor -60", [] (Settings& s) { s.width = 700; s.height = 420; s.minDb = -60.0f; }, { { 1.0f, 0 } } },
    };

    const auto period = periodicNoise (kHop, kRate, -3.0f, 0.5f);
    SpectrumRig live;
    std::vector<Input> applied;
    Settings settings;

    for (const auto& step : steps)
    {
        step.change (settings);

        for (auto input : step.inputs)
        {
            input.settings = settings;
            applied.push_back (input);
            live.apply (input, period);
        }

        const auto kept = live.paint (settings);

        SpectrumRig fresh;
        for (const auto& input : applied)
            fresh.apply (input, period);

        const auto reference = fresh.paint (settings);

        EXPECT_EQ (live.view->hasFrozenCurve(), fresh.view->hasFrozenCurve()) << step.label;
        EXPECT_EQ (differingOutsideTheCaption (kept, reference), 0) << step.label;
    }
}
} // namespace
