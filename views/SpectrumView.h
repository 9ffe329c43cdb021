#pragma once

#include "engines/FftVisualizer.h"
#include "views/GenreCorridors.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <cstdint>

/** The Spectrum tab's drawing: a log-frequency axis from 20 Hz to min (Nyquist, 20 kHz), the
    dB grid, the live curve with its fill and glow, the peak-hold line, a frozen comparison
    curve, a genre reference corridor with excess markers, a status caption and a pointer
    readout. It draws no background of its own.

    Every 16 ms it takes the newest frame from the engine and repaints; the settings are read
    from the engine's atomics on every paint.
*/
class SpectrumView : public juce::Component,
                     public juce::Timer
{
public:
    static constexpr int kNumPoints = tavrin::FftFrame::kNumPoints;
    static constexpr int kNumBands = kelvra::kNumCorridorBands;
    static constexpr int kTimerIntervalMs = 16;

    explicit SpectrumView (tavrin::FftVisualizer& engine);
    ~SpectrumView() override;

    void timerCallback() override;
    void paint (juce::Graphics&) override;
    void resized() override;
    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;

    /** "A4" for 440 Hz, "C4" for 261.6 Hz; empty for 0 Hz and below. */
    static juce::String noteNameForHz (float hz);

    /** The pointer readout as it is drawn now; empty when no readout is shown. */
    juce::String getReadoutText() const;

    /** One band of the smoothed genre corridor, in the view's dB scale (untilted). */
    struct CorridorBand
    {
        float hz = 0.0f, lo = 0.0f, mid = 0.0f, hi = 0.0f;
        bool valid = false;
    };

    CorridorBand getCorridorBand (int band) const noexcept;
    int getCorridorGenre() const noexcept { return corridorGenre; }
    bool hasAnyFrame() const noexcept { return hasFrame; }
    bool hasFrozenCurve() const noexcept { return frozenCount > 0 && frozenCount == frame.count; }

private:
    /** The frequency of each display point and its distance from 1 kHz in octaves, for one top
        frequency (that is, sample rate) and point count; worked out again only when either
        changes, not for every point on every tick and paint. */
    struct PointTable
    {
        float fMax = 0;
        int n = -1;
        std::array<float, kNumPoints> hz {};
        std::array<float, kNumPoints> octavesFrom1k {};

        void update (float topHz, int numPoints) noexcept;
    };

    /** Everything that paint and the readout derive from the size, the settings and the frame. */
    struct Geometry
    {
        float left = 0, top = 0, plotW = 0, plotH = 0, right = 0, bottom = 0;
        float minDb = -90, maxDb = 0, slope = 0, fMax = 20000;
        double sampleRate = 44100;
        int n = 0;
        const PointTable* points = nullptr;

        float x (float hz) const noexcept;
        float y (float db) const noexcept;
        float pointX (int i) const noexcept;
        float pointHz (int i) const noexcept;
        float pointTilt (int i) const noexcept;
        float tilt (float hz) const noexcept;
    };

    Geometry _geometry() const;
    bool _hasSignal (const Geometry&) const noexcept;
    void _updateCorridor();
    void _paintGrid (juce::Graphics&, const Geometry&) const;
    void _paintCorridor (juce::Graphics&, const Geometry&, int genre) const;
    void _paintFrozen (juce::Graphics&, const Geometry&);
    void _paintLiveCurve (juce::Graphics&, const Geometry&) const;
    void _paintCaption (juce::Graphics&, const Geometry&) const;
    void _paintReadout (juce::Graphics&, const Geometry&) const;
    juce::String _readoutText (const Geometry&, int idx) const;
    int _readoutIndex (const Geometry&) const noexcept;

    tavrin::FftVisualizer& engine;
    tavrin::FftFrame frame;
    mutable PointTable points;   // kept up to date by _geometry()
    bool hasFrame = false;
    float hoverX = -1.0f;

    std::array<float, kNumPoints> frozen {};
    int frozenCount = 0;
    int64_t frozenAtMs = 0;
    uint64_t frozenGeneration = 0;   // bumped by every freeze

    // The frozen curve's dashed outline, kept while the curve and what places it stay: dashing
    // a 512-point line is most of the frozen curve's cost, and the curve only moves when the
    // plot, the level axis or the slope does.
    struct FrozenKey
    {
        uint64_t generation = 0;
        float left = 0, top = 0, plotW = 0, plotH = 0, minDb = 0, maxDb = 0, slope = 0, fMax = 0;
        int n = 0;

        bool operator== (const FrozenKey&) const noexcept;
    };

    FrozenKey dashedFrozenKey;
    bool hasDashedFrozen = false;
    juce::Path dashedFrozen;

    int corridorGenre = -1;
    std::array<float, kNumBands> corridorHz {};
    std::array<float, kNumBands> corridorLo {};
    std::array<float, kNumBands> corridorMid {};
    std::array<float, kNumBands> corridorHi {};
    std::array<bool, kNumBands> corridorValid {};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SpectrumView)
};
