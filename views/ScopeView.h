#pragma once

#include "engines/WaveformCapture.h"
#include "views/ScopeTraceCoverage.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <cstdint>
#include <vector>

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

    /** The rows, per pixel column, that traces have touched in a layer: [top, bottom). */
    using TouchedRows = ScopeTraceCoverage::TouchedRows;

    /** Blends into an ARGB image, in the given colour, what a line through (width x i / (n - 1),
        y[i]) stroked with the given thickness and round joints covers. Each pixel column is cut
        into `slicesPerPixel` vertical slices; a slice spans the stroke's extent at its centre,
        and the slices' overlaps with a pixel give its coverage. The rows each column touched
        are added to `touched` when it is given (sized to the image's width).

        This draws the same line as stroking a path through the points, at a small part of the
        cost for thousands of short, steep segments. */
    static void drawTrace (juce::Image& layer, const float* y, int n, float width, float thickness, juce::Colour colour,
                           int slicesPerPixel = 2, TouchedRows* touched = nullptr);

    /** How a trace layer is drawn over the target: straight into the target image's pixels
        where the Graphics is the software renderer drawing into an image, only translated and
        clipped to rectangles, otherwise with drawImage; or always with drawImage. Both give the
        same pixels. */
    enum class Composite
    {
        fastest,
        throughDrawImage
    };

    /** Draws the rows `touched` gives of a trace layer (transparent elsewhere) over the
        Graphics, at 1 / scale of its size, as drawing the whole layer would. */
    static void compositeTraceLayer (juce::Graphics&, const juce::Image& layer, const TouchedRows& touched, float scale,
                                     Composite how = Composite::fastest);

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
    void _paintTraces (juce::Graphics&, const Geometry&);
    int _slotOf (int index) const noexcept;
    const ScopeTraceCoverage& _coverage (const Geometry&, float scale, int slot, int channel, bool glow);
    void _composeTraceLayer();

    tavrin::WaveformCapture& engine;
    bool hasFrame = false;

    // A ring of the last frames: newestSlot holds the newest, the slots before it (cyclically)
    // the older ones. Only historyCount of them hold frames. A new frame is read straight into
    // the slot after the newest, the oldest one, so rolling the history copies nothing.
    std::array<tavrin::WaveformFrame, kHistorySize> history {};
    int newestSlot = kHistorySize - 1;
    int historyCount = 0;

    // The traces are drawn into this layer (the view's size in physical pixels, transparent
    // where no trace is) and then drawn over the graticule at once. Only the rows the last
    // traces touched are cleared and composited.
    juce::Image traceLayer;
    TouchedRows touchedRows;
    std::array<float, kWindowLength> traceYs {};

    // What the layer was last drawn from. The timer repaints every 16 ms but a frame arrives
    // only every 40-odd ms: while nothing here changes, the layer already holds the traces
    // and a paint only composites it.
    struct LayerKey
    {
        uint64_t generation = 0;
        float timeScale = 0, scale = 0, width = 0, height = 0;
        bool persistence = false;

        bool operator== (const LayerKey&) const noexcept;
    };

    uint64_t frameGeneration = 0;   // bumped by every frame taken into the history
    LayerKey drawnLayer;
    bool hasDrawnLayer = false;

    // Each trace's coverage, kept while its frame and the geometry stay: with persistence a new
    // frame changes every trace's alpha but adds only the new frame's traces to work out. The
    // key's generation is that of the frame in the slot.
    struct CachedTrace
    {
        LayerKey key;
        bool valid = false;
        ScopeTraceCoverage coverage;
    };

    std::array<uint64_t, kHistorySize> slotGenerations {};
    std::array<std::array<CachedTrace, 2>, kHistorySize> traces;   // [slot][left, right]
    std::array<CachedTrace, 2> glows;                               // the newest frame's [left, right]

    // The traces of one paint in drawing order, and the columns of the layer they are blended
    // in, a block at a time (column by column, so each run is contiguous).
    struct LayerTrace
    {
        const ScopeTraceCoverage* coverage;
        juce::PixelARGB colour;
    };

    std::vector<LayerTrace> layerTraces;
    std::vector<int> layerTops, layerBottoms;
    std::vector<juce::PixelARGB> blockPixels;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ScopeView)
};
