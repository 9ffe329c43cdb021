#pragma once

#include "engines/LissajousCapture.h"
#include "engines/MidSideProcessor.h"
#include "engines/StereoAnalyzer.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** The Stereo tab's drawing. The main area on the left shows a Lissajous (goniometer) display
    of the raw samples or, per band, bars of the mid and side shares; the side panel on the
    right always shows the phase correlation meter and the stereo width of each band.

    Every 16 ms it takes the newest record of each of its three engines and repaints. Records
    stay shown once they arrived; the mid/side parts fall back to "Waiting for signal..." while
    the peak of the last record is at or below -60 dBFS.
*/
class StereoView : public juce::Component,
                   public juce::Timer
{
public:
    static constexpr int kTimerIntervalMs = 16;
    static constexpr int kNumBands = tavrin::kNumBands;
    static constexpr float kSidePanelShare = 0.35f;
    static constexpr float kMaxSidePanelWidth = 250.0f;
    static constexpr float kSilentPeakDb = -60.0f;
    static constexpr float kBandRangeDb = 24.0f;
    static constexpr float kMinShare = 0.05f;
    static constexpr float kMaxShare = 0.95f;

    StereoView (tavrin::LissajousCapture& lissajous, tavrin::StereoAnalyzer& analyzer,
                tavrin::MidSideProcessor& midSide);
    ~StereoView() override;

    void timerCallback() override;
    void paint (juce::Graphics&) override;
    void resized() override;

    /** 0 = Lissajous, 1 = mid/side bars; written by the controls. */
    int mode = 0;

    /** The mid share f of a band's mid-minus-side level in dB: f = 0 below -24 dB, else
        min (v, 24) / 48 + 0.5, then held within 0.05..0.95. The side (width) share is 1 - f. */
    static float midShare (float bandMidSideDb) noexcept;

    /** The side panel's width for a view width: 35 %, at most 250 px. */
    static float sidePanelWidth (float viewWidth) noexcept;

    /** The "TP" readout of a peak level: one decimal, "+" above 0 ("+1.3", "0.0", "-3.2"). */
    static juce::String formatPeak (float peakDb);

    /** The correlation as the side panel writes it: two decimals, "--" before the first result. */
    juce::String getCorrelationText() const;

    bool hasLissajousData() const noexcept { return hasLissajous; }
    bool hasStereoData() const noexcept { return hasStereo; }
    bool hasMidSideData() const noexcept { return hasMidSide; }
    float getCorrelation() const noexcept { return stereo.correlation; }
    float getTruePeakDb() const noexcept { return midSide.truePeakDb; }
    const tavrin::MidSideData& getMidSideData() const noexcept { return midSide; }

    /** Whether the mid/side bars and width rows have a signal to show. */
    bool showsMidSide() const noexcept;

private:
    struct Geometry
    {
        float width = 0, height = 0, sw = 0, mw = 0, iw = 0, ih = 0;
    };

    Geometry _geometry() const noexcept;
    void _paintLissajous (juce::Graphics&, const Geometry&) const;
    void _paintMidSide (juce::Graphics&, const Geometry&) const;
    void _paintSidePanel (juce::Graphics&, const Geometry&) const;
    void _paintWaiting (juce::Graphics&, const Geometry&) const;

    tavrin::LissajousCapture& lissajousCapture;
    tavrin::StereoAnalyzer& stereoAnalyzer;
    tavrin::MidSideProcessor& midSideProcessor;

    tavrin::LissajousFrame lissajous;
    tavrin::StereoSnapshot stereo { 0.0f };   // nothing shown before the first result
    tavrin::MidSideData midSide;   // truePeakDb starts at -80, the bands at 0

    bool hasLissajous = false;
    bool hasStereo = false;
    bool hasMidSide = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StereoView)
};
