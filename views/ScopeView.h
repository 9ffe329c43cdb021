#pragma once

#include "engines/WaveformCapture.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

/** The Scope tab's drawing: the newest captured window of the input like an oscilloscope, with
    a graticule, amplitude and time labels, the trigger status and level, an optional right
    channel and up to eight fading persistence traces. It draws no background of its own.

    Every 16 ms it takes the newest frame from the engine into its history and repaints; the
    trigger settings and the sample rate are read from the engine on every paint.
*/
class ScopeView : public juce::Component,
                  public juce::Timer
{
public:
    static constexpr int kTimerIntervalMs = 16;
    static constexpr int kHistorySize = 8;
    static constexpr int kWindowLength = tavrin::WaveformFrame::kLength;
    static constexpr int kMinShownSamples = 8;
    static constexpr float kMinTimeScale = 0.05f;
    static constexpr float kMaxTimeScale = 1.0f;
    static constexpr int kStatusBandHeight = 40;

    explicit ScopeView (tavrin::WaveformCapture& engine);
    ~ScopeView() override;

    void timerCallback() override;
    void paint (juce::Graphics&) override;
    void resized() override;

    /** The fraction of the capture window that is shown, 0.05..1; written by the controls. */
    float timeScale = 1.0f;

    /** Draw the last frames as fading traces; written by the controls. */
    bool persistence = false;

    /** How many samples of the window a time scale shows: int (timeScale x 2048), at least 8. */
    static int shownSamples (float timeScale) noexcept;

    /** Milliseconds per graticule division (one eighth of the shown samples). */
    static double msPerDivision (float timeScale, double sampleRate) noexcept;

    /** The status lines for the engine's trigger state: "LOCKED" / "TRIGGER - RISING EDGE" ... */
    juce::String getStatusText() const;
    juce::String getStatusDetailText() const;

    bool hasAnyFrame() const noexcept { return hasFrame; }
    int getHistoryCount() const noexcept { return historyCount; }

    /** Fills, in the current colour, what a line through (width x i / (n - 1), y[i]) stroked with
        the given thickness covers, one pixel column at a time. Meant for dense lines (a few
        pixels per point or fewer), where it matches the stroke to within antialiasing. */
    static void fillTraceColumns (juce::Graphics&, const float* y, int n, float width, float thickness);

    /** A frame of the history, 0 the oldest kept, getHistoryCount() - 1 the newest. */
    const tavrin::WaveformFrame& getHistoryFrame (int index) const noexcept;

private:
    struct Geometry
    {
        float width = 0, height = 0, top = 0, plotH = 0, centre = 0;

        float y (float value) const noexcept;
    };

    enum class TriggerState
    {
        freeRunning,
        locked,
        noTrigger
    };

    Geometry _geometry() const noexcept;
    TriggerState _triggerState() const noexcept;
    void _paintGraticule (juce::Graphics&, const Geometry&) const;
    void _paintTimeLabels (juce::Graphics&, const Geometry&) const;
    void _paintStatus (juce::Graphics&, const Geometry&) const;
    void _paintTriggerLevel (juce::Graphics&, const Geometry&) const;
    void _paintTraces (juce::Graphics&, const Geometry&) const;
    void _paintTrace (juce::Graphics&, const Geometry&, const float* samples, juce::Colour colour,
                      bool glow, float alpha) const;

    tavrin::WaveformCapture& engine;
    bool hasFrame = false;

    // A ring of the last frames: newestSlot holds the newest, the slots before it (cyclically)
    // the older ones. Only historyCount of them hold frames. A new frame is read straight into
    // the slot after the newest, the oldest one, so rolling the history copies nothing.
    std::array<tavrin::WaveformFrame, kHistorySize> history {};
    int newestSlot = kHistorySize - 1;
    int historyCount = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ScopeView)
};
