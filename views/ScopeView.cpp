#include "views/ScopeView.h"

#include "editor/TavrinLookAndFeel.h"

#include <cmath>
#include <limits>

namespace
{
constexpr int kVerticalDivisions = 8;
constexpr int kHorizontalDivisions = 6;
constexpr float kReferenceValues[] = { -1.0f, -0.5f, 0.0f, 0.5f, 1.0f };
constexpr float kStatusWidth = 200.0f;
constexpr float kMinPersistenceAlpha = 0.15f;
constexpr float kGlowAlpha = 0.25f;
constexpr float kGlowThickness = 4.0f;
constexpr float kTraceThickness = 1.5f;
constexpr float kTriggerLabelX = 34.0f;
constexpr float kDenseStepPx = 2.0f;
constexpr int kTraceSubColumns = 2;   // slices per pixel column of a dense trace
constexpr int kTraceProbes = 4;       // points of the line probed either side of a slice

/** The theme's alpha rule: a clamped to 0..1, then rounded to a byte. */
juce::Colour withAlpha (juce::Colour role, float alpha)
{
    return withAlphaByte (role, juce::roundToInt (juce::jlimit (0.0f, 1.0f, alpha) * 255.0f));
}
} // namespace

//==============================================================================
float ScopeView::Geometry::y (float value) const noexcept
{
    return centre - juce::jlimit (-1.0f, 1.0f, value) * plotH * 0.5f;
}

//==============================================================================
ScopeView::ScopeView (tavrin::WaveformCapture& engineToShow)
    : engine (engineToShow)
{
    startTimer (kTimerIntervalMs);
}

ScopeView::~ScopeView()
{
    stopTimer();
}

void ScopeView::resized() {}

int ScopeView::shownSamples (float scale) noexcept
{
    // The controls keep the scale in 0.05..1; anything else is held to the window.
    const auto clamped = std::isfinite (scale) ? juce::jlimit (0.0f, kMaxTimeScale, scale) : kMaxTimeScale;
    return juce::jmax ((int) (clamped * (float) kWindowLength), kMinShownSamples);
}

double ScopeView::msPerDivision (float scale, double sampleRate) noexcept
{
    return (double) shownSamples (scale) / sampleRate * 1000.0 / kVerticalDivisions;
}

const tavrin::WaveformFrame& ScopeView::getHistoryFrame (int index) const noexcept
{
    const auto back = juce::jlimit (0, kHistorySize - 1, historyCount - 1 - index);
    return history[(size_t) ((newestSlot - back + kHistorySize) % kHistorySize)];
}

void ScopeView::timerCallback()
{
    // The slot after the newest is the oldest; a failed read leaves it as it was.
    const auto next = (newestSlot + 1) % kHistorySize;

    if (engine.readLatest (history[(size_t) next]))
    {
        hasFrame = true;
        newestSlot = next;
        historyCount = juce::jmin (historyCount + 1, kHistorySize);
    }

    repaint();
}

ScopeView::TriggerState ScopeView::_triggerState() const noexcept
{
    if (! engine.triggerEnabled.load())
        return TriggerState::freeRunning;

    return engine.lastTriggered.load() ? TriggerState::locked : TriggerState::noTrigger;
}

juce::String ScopeView::getStatusText() const
{
    switch (_triggerState())
    {
        case TriggerState::locked:    return "LOCKED";
        case TriggerState::noTrigger: return "NO TRIGGER";
        case TriggerState::freeRunning:
        default:                      return "FREE-RUN";
    }
}

juce::String ScopeView::getStatusDetailText() const
{
    switch (_triggerState())
    {
        case TriggerState::locked:    return "TRIGGER - RISING EDGE";
        case TriggerState::noTrigger: return "TRIGGER - LEVEL NOT REACHED";
        case TriggerState::freeRunning:
        default:                      return "TRIGGER - OFF";
    }
}

ScopeView::Geometry ScopeView::_geometry() const noexcept
{
    Geometry geo;
    geo.width = (float) getWidth();
    geo.height = (float) getHeight();
    geo.top = juce::jmin (geo.height, (float) kStatusBandHeight);
    geo.plotH = geo.height - geo.top;
    geo.centre = geo.top + geo.plotH * 0.5f;
    return geo;
}

//==============================================================================
void ScopeView::paint (juce::Graphics& g)
{
    const auto geo = _geometry();

    // Without a plot (a view 40 px high or less) only the status lines are shown; the labels
    // of the plot would all pile up at its bottom edge.
    if (! (geo.plotH > 0.0f))
    {
        _paintStatus (g, geo);
        return;
    }

    _paintGraticule (g, geo);
    _paintTimeLabels (g, geo);
    _paintStatus (g, geo);
    _paintTriggerLevel (g, geo);
    _paintTraces (g, geo);
}

void ScopeView::_paintGraticule (juce::Graphics& g, const Geometry& geo) const
{
    g.setColour (withAlphaByte (themeLine, 0x59));

    for (int k = 1; k < kVerticalDivisions; ++k)
    {
        const auto x = geo.width * (float) k / (float) kVerticalDivisions;
        g.drawLine (x, geo.top, x, geo.height, 0.5f);
    }

    for (int k = 1; k < kHorizontalDivisions; ++k)
    {
        const auto y = geo.top + geo.plotH * (float) k / (float) kHorizontalDivisions;
        g.drawLine (0.0f, y, geo.width, y, 0.5f);
    }

    // Amplitude references, the centre line stronger than the others.
    g.setFont (TavrinLookAndFeel::getMonoFont (9.0f));

    for (const auto v : kReferenceValues)
    {
        const auto y = geo.y (v);
        const auto centreLine = v == 0.0f;

        g.setColour (withAlphaByte (themeLine, centreLine ? 0xe6 : 0x80));
        g.drawLine (0.0f, y, geo.width, y, centreLine ? 1.0f : 0.5f);

        g.setColour (themeMuted);
        g.drawText (juce::String (v, 1), juce::Rectangle<float> (2.0f, y - 12.0f, 40.0f, 11.0f),
                    juce::Justification::centredLeft, false);
    }
}

void ScopeView::_paintTimeLabels (juce::Graphics& g, const Geometry& geo) const
{
    const auto bottom = geo.top + geo.plotH;
    const auto sampleRate = engine.sampleRate;

    g.setFont (TavrinLookAndFeel::getMonoFont (9.0f));
    g.setColour (themeMuted);

    // A rate of zero (never prepared with a real one) would label every division "inf".
    if (sampleRate > 0.0 && std::isfinite (sampleRate))
    {
        const auto msPerDiv = msPerDivision (timeScale, sampleRate);

        for (int k = 1; k < kVerticalDivisions; ++k)
        {
            const auto x = geo.width * (float) k / (float) kVerticalDivisions;
            g.drawText (juce::String (msPerDiv * k, 1), juce::Rectangle<float> (x - 20.0f, bottom - 12.0f, 40.0f, 11.0f),
                        juce::Justification::centred, false);
        }
    }

    // The unit closes the row at the right: at the left it would cover the "-1.0" label, which
    // sits just above the same bottom line.
    g.drawText ("ms", juce::Rectangle<float> (geo.width - 32.0f, bottom - 12.0f, 30.0f, 11.0f),
                juce::Justification::centredRight, false);
}

void ScopeView::_paintStatus (juce::Graphics& g, const Geometry& geo) const
{
    const auto sw = juce::jmin (geo.width, kStatusWidth);
    const auto x0 = geo.width - sw + 6.0f;
    const auto width = juce::jmax (sw - 12.0f, 0.0f);
    const auto hb = juce::jmax (geo.top - 8.0f, 0.0f);
    const auto h1 = juce::jmin (hb, 20.0f);

    g.setFont (TavrinLookAndFeel::getMonoFont (16.0f));
    g.setColour (_triggerState() == TriggerState::locked ? themeAccent : themeMuted);
    g.drawText (getStatusText(), juce::Rectangle<float> (x0, 4.0f, width, h1), juce::Justification::centredRight, false);

    g.setFont (TavrinLookAndFeel::getMonoFont (9.5f));
    g.setColour (themeMuted);
    g.drawText (getStatusDetailText(), juce::Rectangle<float> (x0, h1 + 4.0f, width, hb - h1),
                juce::Justification::centredRight, false);
}

void ScopeView::_paintTriggerLevel (juce::Graphics& g, const Geometry& geo) const
{
    const auto level = engine.triggerLevel.load();
    const auto y = geo.y (std::isfinite (level) ? level : 0.0f);
    const float dashes[] = { 3.0f, 3.0f };

    g.setColour (withAlphaByte (themeAccentDeep, 0x8c));
    g.drawDashedLine (juce::Line<float> (0.0f, y, geo.width, y), dashes, 2, 1.0f);

    g.setFont (TavrinLookAndFeel::getMonoFont (9.0f));
    g.setColour (themeAccentDeep);
    // Clear of the amplitude labels, which sit at the left above the same lines (the default
    // level 0 is the centre line's).
    g.drawText ("TRIG", juce::Rectangle<float> (kTriggerLabelX, y - 14.0f, 40.0f, 11.0f), juce::Justification::centredLeft, false);
}

void ScopeView::_paintTraces (juce::Graphics& g, const Geometry& geo) const
{
    if (! hasFrame)
    {
        g.setFont (TavrinLookAndFeel::getUIFont (14.0f));
        g.setColour (themeMuted);
        g.drawText ("Waiting for signal...", juce::Rectangle<float> (0.0f, geo.top, geo.width, geo.plotH),
                    juce::Justification::centred, false);
        return;
    }

    const auto drawFrame = [&] (const tavrin::WaveformFrame& frame, bool glow, float alpha)
    {
        if (frame.hasRight)
            _paintTrace (g, geo, frame.right, themeAccentDeep, glow, alpha);

        _paintTrace (g, geo, frame.left, themeAccent, glow, alpha);
    };

    if (persistence && historyCount > 1)
    {
        for (int j = 0; j < historyCount; ++j)
        {
            const auto alpha = kMinPersistenceAlpha
                               + (1.0f - kMinPersistenceAlpha) * (float) j / (float) (historyCount - 1);
            drawFrame (getHistoryFrame (j), j == historyCount - 1, alpha);
        }
    }
    else
    {
        drawFrame (getHistoryFrame (historyCount - 1), true, 1.0f);
    }
}

void ScopeView::fillTraceColumns (juce::Graphics& g, const float* y, int n, float width, float thickness)
{
    if (n < 2 || ! (width > 0.0f) || ! (thickness > 0.0f))
        return;

    const auto step = width / (float) (n - 1);
    const auto h = 0.5f * thickness;
    const auto yAt = [&] (float x)
    {
        const auto position = juce::jlimit (0.0f, (float) (n - 1), x / step);
        const auto i = juce::jmin ((int) position, n - 2);
        return y[i] + (y[i + 1] - y[i]) * (position - (float) i);
    };

    const auto clip = g.getClipBounds();
    const auto first = juce::jmax (0, clip.getX());
    const auto last = juce::jmin ((int) std::ceil (width), clip.getRight());

    juce::RectangleList<float> spans;
    spans.ensureStorageAllocated (kTraceSubColumns * juce::jmax (0, last - first));

    // The stroke is the union of discs of radius h along the line. Each slice of a pixel column
    // takes that union's extent at its centre: every point of the line within h of it, the
    // samples there and evenly spaced points in between, reaches r = sqrt (h^2 - dx^2) up and
    // down. The renderer turns the slices' fractional widths and ends into antialiasing.
    constexpr auto sliceWidth = 1.0f / (float) kTraceSubColumns;

    for (int c = first; c < last; ++c)
    {
        for (int k = 0; k < kTraceSubColumns; ++k)
        {
            const auto xc = (float) c + ((float) k + 0.5f) * sliceWidth;

            if (xc > width)
                break;

            auto low = std::numeric_limits<float>::max();
            auto high = std::numeric_limits<float>::lowest();
            const auto reach = [&] (float x, float value)
            {
                const auto dx = x - xc;
                const auto r = std::sqrt (juce::jmax (0.0f, h * h - dx * dx));
                low = juce::jmin (low, value - r);
                high = juce::jmax (high, value + r);
            };

            for (int j = -kTraceProbes; j <= kTraceProbes; ++j)
            {
                const auto x = xc + h * (float) j / (float) kTraceProbes;

                if (x >= 0.0f && x <= width)
                    reach (x, yAt (x));
            }

            const auto from = juce::jmax (0, (int) std::ceil ((xc - h) / step));
            for (auto i = from; i < n && (float) i * step <= xc + h; ++i)
                reach ((float) i * step, y[i]);

            if (high >= low)
                spans.addWithoutMerging ({ xc - 0.5f * sliceWidth, low, sliceWidth, high - low });
        }
    }

    g.fillRectList (spans);
}

void ScopeView::_paintTrace (juce::Graphics& g, const Geometry& geo, const float* samples, juce::Colour colour,
                             bool glow, float alpha) const
{
    // The centre N samples of the window.
    const auto n = shownSamples (timeScale);
    const auto start = (kWindowLength - n) / 2;
    const auto d = n < 3 ? 1.0f : (float) (n - 1);

    std::array<float, kWindowLength> ys;
    for (int i = 0; i < n; ++i)
        ys[(size_t) i] = geo.y (samples[start + i]);

    // A dense trace (two pixels per sample or fewer) is filled column by column: it covers the
    // same pixels as the stroked line, at a small part of the cost of stroking thousands of
    // short, steep segments. Sparser traces are stroked.
    if (geo.width / d <= kDenseStepPx)
    {
        if (glow)
        {
            g.setColour (withAlpha (colour, kGlowAlpha * alpha));
            fillTraceColumns (g, ys.data(), n, geo.width, kGlowThickness);
        }

        g.setColour (withAlpha (colour, alpha));
        fillTraceColumns (g, ys.data(), n, geo.width, kTraceThickness);
        return;
    }

    juce::Path path;
    path.preallocateSpace (3 * n + 3);
    path.startNewSubPath (0.0f, ys[0]);

    for (int i = 1; i < n; ++i)
        path.lineTo (geo.width * (float) i / d, ys[(size_t) i]);

    if (glow)
    {
        g.setColour (withAlpha (colour, kGlowAlpha * alpha));
        g.strokePath (path, juce::PathStrokeType (kGlowThickness, juce::PathStrokeType::curved));
    }

    g.setColour (withAlpha (colour, alpha));
    g.strokePath (path, juce::PathStrokeType (kTraceThickness, juce::PathStrokeType::curved));
}
