#include "views/ScopeView.h"

#include "theme/TavrinLookAndFeel.h"

#include <algorithm>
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
constexpr float kTriggerDash = 3.0f;
constexpr float kDenseStepPx = 2.0f;
constexpr int kDenseTraceSlices = 2;    // slices per pixel column of a dense trace (a few points a pixel)
constexpr int kSparseTraceSlices = 4;   // ... of a sparser one, whose steep segments are longer
constexpr int kMaxTraceSlices = 8;
constexpr int kCompositeBand = 16;      // columns of the trace layer composited together

/** A horizontal line of the given thickness, as drawLine draws it: the rectangle the thickness
    spans. Filled as a rectangle it costs no path scan over the whole clip. */
void horizontalLine (juce::Graphics& g, float x0, float x1, float y, float thickness)
{
    g.fillRect (juce::Rectangle<float> (x0, y - 0.5f * thickness, x1 - x0, thickness));
}

void verticalLine (juce::Graphics& g, float x, float y0, float y1, float thickness)
{
    g.fillRect (juce::Rectangle<float> (x - 0.5f * thickness, y0, thickness, y1 - y0));
}
} // namespace

//==============================================================================
void ScopeView::TouchedRows::reset (int numColumns)
{
    top.assign ((size_t) juce::jmax (0, numColumns), std::numeric_limits<int>::max());
    bottom.assign ((size_t) juce::jmax (0, numColumns), std::numeric_limits<int>::min());
}

void ScopeView::TouchedRows::clear (juce::Image& layer)
{
    juce::Image::BitmapData data (layer, juce::Image::BitmapData::readWrite);
    const auto columns = juce::jmin (data.width, (int) top.size());

    for (int x = 0; x < columns; ++x)
    {
        auto* pixel = data.getPixelPointer (x, 0);

        for (int y = juce::jmax (0, top[(size_t) x]); y < juce::jmin (data.height, bottom[(size_t) x]); ++y)
            reinterpret_cast<juce::PixelARGB*> (pixel + y * data.lineStride)->setARGB (0, 0, 0, 0);
    }

    reset (data.width);
}

//==============================================================================
float ScopeView::Geometry::y (float value) const noexcept
{
    return centre - juce::jlimit (-1.0f, 1.0f, value) * plotH * 0.5f;
}

bool ScopeView::LayerKey::operator== (const LayerKey& other) const noexcept
{
    return generation == other.generation && timeScale == other.timeScale && scale == other.scale
           && width == other.width && height == other.height && persistence == other.persistence;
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
        ++frameGeneration;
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
        verticalLine (g, x, geo.top, geo.height, 0.5f);
    }

    for (int k = 1; k < kHorizontalDivisions; ++k)
    {
        const auto y = geo.top + geo.plotH * (float) k / (float) kHorizontalDivisions;
        horizontalLine (g, 0.0f, geo.width, y, 0.5f);
    }

    // Amplitude references, the centre line stronger than the others.
    g.setFont (TavrinLookAndFeel::getMonoFont (9.0f));

    for (const auto v : kReferenceValues)
    {
        const auto y = geo.y (v);
        const auto centreLine = v == 0.0f;

        g.setColour (withAlphaByte (themeLine, centreLine ? 0xe6 : 0x80));
        horizontalLine (g, 0.0f, geo.width, y, centreLine ? 1.0f : 0.5f);

        g.setColour (themeMuted);
        g.drawText (juce::String (v, 1), juce::Rectangle<float> (2.0f, y - 12.0f, 40.0f, 11.0f),
                    juce::Justification::centredLeft, false);
    }
}

void ScopeView::_paintTimeLabels (juce::Graphics& g, const Geometry& geo) const
{
    const auto bottom = geo.top + geo.plotH;
    const auto sampleRate = engine.sampleRate.load (std::memory_order_acquire);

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

    // Dashes of 3 on, 3 off from the left edge, each the rectangle of a 1-pixel line.
    g.setColour (withAlphaByte (themeAccentDeep, 0x8c));
    for (auto x = 0.0f; x < geo.width; x += 2.0f * kTriggerDash)
        horizontalLine (g, x, juce::jmin (x + kTriggerDash, geo.width), y, 1.0f);

    g.setFont (TavrinLookAndFeel::getMonoFont (9.0f));
    g.setColour (themeAccentDeep);
    // Clear of the amplitude labels, which sit at the left above the same lines (the default
    // level 0 is the centre line's).
    g.drawText ("TRIG", juce::Rectangle<float> (kTriggerLabelX, y - 14.0f, 40.0f, 11.0f), juce::Justification::centredLeft, false);
}

void ScopeView::_paintTraces (juce::Graphics& g, const Geometry& geo)
{
    if (! hasFrame)
    {
        g.setFont (TavrinLookAndFeel::getUIFont (14.0f));
        g.setColour (themeMuted);
        g.drawText ("Waiting for signal...", juce::Rectangle<float> (0.0f, geo.top, geo.width, geo.plotH),
                    juce::Justification::centred, false);
        return;
    }

    // The layer holds the view in physical pixels, so traces stay sharp on a scaled display.
    const auto scale = juce::jmax (1.0f, g.getInternalContext().getPhysicalPixelScaleFactor());
    const auto pixelW = juce::roundToInt (geo.width * scale);
    const auto pixelH = juce::roundToInt (geo.height * scale);

    if (pixelW < 1 || pixelH < 1)
        return;

    const LayerKey key { frameGeneration, timeScale, scale, geo.width, geo.height, persistence };

    if (hasDrawnLayer && key == drawnLayer && traceLayer.isValid())
    {
        _compositeTraceLayer (g, scale);
        return;
    }

    if (! traceLayer.isValid() || traceLayer.getWidth() != pixelW || traceLayer.getHeight() != pixelH)
    {
        traceLayer = juce::Image (juce::Image::ARGB, pixelW, pixelH, true, juce::SoftwareImageType());
        touchedRows.reset (pixelW);
    }
    else
    {
        touchedRows.clear (traceLayer);
    }

    const auto drawFrame = [&] (const tavrin::WaveformFrame& frame, bool glow, float alpha)
    {
        if (frame.hasRight)
            _drawTrace (geo, scale, frame.right, themeAccentDeep, glow, alpha);

        _drawTrace (geo, scale, frame.left, themeAccent, glow, alpha);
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

    drawnLayer = key;
    hasDrawnLayer = true;
    _compositeTraceLayer (g, scale);
}

void ScopeView::_drawTrace (const Geometry& geo, float scale, const float* samples, juce::Colour colour, bool glow, float alpha)
{
    // The centre N samples of the window, in the layer's pixels.
    const auto n = shownSamples (timeScale);
    const auto start = (kWindowLength - n) / 2;
    const auto width = geo.width * scale;

    for (int i = 0; i < n; ++i)
        traceYs[(size_t) i] = geo.y (samples[start + i]) * scale;

    // A line through (W i / (N - 1), y); N is at least 8. Longer steep segments (more than two
    // pixels a sample) get finer slices, so their sides stay as smooth as a stroke's.
    const auto slices = geo.width / (float) (n - 1) <= kDenseStepPx ? kDenseTraceSlices : kSparseTraceSlices;

    // The theme's alpha rule: clamped to 0..1 (the newest persistence trace's alpha can come
    // out a hair above 1), then rounded to a byte, as Colour::withAlpha does.
    const auto withAlpha = [colour] (float a) { return colour.withAlpha (juce::jlimit (0.0f, 1.0f, a)); };

    if (glow)
        drawTrace (traceLayer, traceYs.data(), n, width, kGlowThickness * scale, withAlpha (kGlowAlpha * alpha), slices,
                   &touchedRows);

    drawTrace (traceLayer, traceYs.data(), n, width, kTraceThickness * scale, withAlpha (alpha), slices, &touchedRows);
}

void ScopeView::_compositeTraceLayer (juce::Graphics& g, float scale) const
{
    // Bands of columns, each drawn over the rows its traces touched: the layer is transparent
    // everywhere else, so this draws what drawing all of it would.
    g.setColour (juce::Colours::black);
    const auto width = traceLayer.getWidth();

    for (int x0 = 0; x0 < width; x0 += kCompositeBand)
    {
        const auto x1 = juce::jmin (width, x0 + kCompositeBand);
        auto top = std::numeric_limits<int>::max(), bottom = std::numeric_limits<int>::min();

        for (int x = x0; x < x1; ++x)
        {
            top = juce::jmin (top, touchedRows.top[(size_t) x]);
            bottom = juce::jmax (bottom, touchedRows.bottom[(size_t) x]);
        }

        top = juce::jmax (top, 0);
        bottom = juce::jmin (bottom, traceLayer.getHeight());

        if (bottom <= top)
            continue;

        g.drawImageTransformed (traceLayer.getClippedImage ({ x0, top, x1 - x0, bottom - top }),
                                juce::AffineTransform::translation ((float) x0, (float) top).scaled (1.0f / scale));
    }
}

void ScopeView::drawTrace (juce::Image& layer, const float* y, int n, float width, float thickness, juce::Colour colour,
                           int slicesPerPixel, TouchedRows* touched)
{
    if (n < 2 || ! (width > 0.0f) || ! (thickness > 0.0f) || ! layer.isValid() || colour.isTransparent())
        return;

    jassert (layer.getFormat() == juce::Image::ARGB);
    jassert (touched == nullptr || (int) touched->top.size() == layer.getWidth());

    const auto slices = juce::jlimit (1, kMaxTraceSlices, slicesPerPixel);
    const auto step = width / (float) (n - 1);
    const auto invStep = 1.0f / step;
    const auto h = 0.5f * thickness;
    const auto layerH = (float) layer.getHeight();
    const auto lastColumn = juce::jmin ((int) std::ceil (width), layer.getWidth());
    const auto sliceWidth = 1.0f / (float) slices;

    // The stroke (round joints, flat ends, as strokePath draws it) is the union of each
    // segment's band between its two lines offset by h and of the discs of radius h at the
    // inner points. A band's edge spans the segment's x range shifted by
    // h slope / sqrt (1 + slope^2) (the lower edge one way, the upper the other); a slice whose
    // centre lies over that span meets the edge, and the discs of the points within h of it,
    // or the flat end at either end of the line, bound the rest. A slice takes the union's
    // extent at its centre.
    struct Segment
    {
        float slope, offset, shift;   // offset: h sqrt (1 + slope^2), each edge's height above or below
    };

    static thread_local std::vector<Segment> segments;
    segments.resize ((size_t) (n - 1));

    for (int i = 0; i < n - 1; ++i)
    {
        const auto slope = (y[i + 1] - y[i]) * invStep;
        const auto length = std::sqrt (1.0f + slope * slope);
        segments[(size_t) i] = { slope, h * length, h * slope / length };
    }

    juce::Image::BitmapData data (layer, juce::Image::BitmapData::readWrite);
    const auto source = colour.getPixelARGB();
    float low[kMaxTraceSlices], high[kMaxTraceSlices];

    for (int c = 0; c < lastColumn; ++c)
    {
        auto columnLow = layerH, columnHigh = 0.0f;

        for (int k = 0; k < slices; ++k)
        {
            const auto xc = (float) c + ((float) k + 0.5f) * sliceWidth;
            auto lo = std::numeric_limits<float>::max();
            auto hi = std::numeric_limits<float>::lowest();

            if (xc <= width)
            {
                const auto firstSegment = juce::jmax (0, (int) std::floor ((xc - h) * invStep) - 1);
                const auto lastSegment = juce::jmin (n - 2, (int) std::floor ((xc + h) * invStep) + 1);

                for (auto i = firstSegment; i <= lastSegment; ++i)
                {
                    const auto& segment = segments[(size_t) i];
                    const auto d = xc - (float) i * step;
                    const auto onLine = y[i] + segment.slope * d;

                    if (d >= -segment.shift && d <= step - segment.shift)
                        hi = juce::jmax (hi, onLine + segment.offset);

                    if (d >= segment.shift && d <= step + segment.shift)
                        lo = juce::jmin (lo, onLine - segment.offset);
                }

                // Round joints at the inner points.
                for (auto i = juce::jmax (1, (int) std::ceil ((xc - h) * invStep)); i < n - 1 && (float) i * step <= xc + h; ++i)
                {
                    const auto dx = (float) i * step - xc;
                    const auto r = std::sqrt (juce::jmax (0.0f, h * h - dx * dx));
                    lo = juce::jmin (lo, y[i] - r);
                    hi = juce::jmax (hi, y[i] + r);
                }

                // Flat ends, square to the first and last segment.
                const auto cap = [&] (int i, const Segment& segment)
                {
                    const auto reach = std::abs (segment.shift);

                    if (reach > 0.0f && std::abs (xc - (float) i * step) <= reach)
                    {
                        const auto onCap = y[i] - (xc - (float) i * step) / segment.slope;
                        lo = juce::jmin (lo, onCap);
                        hi = juce::jmax (hi, onCap);
                    }
                };

                cap (0, segments.front());
                cap (n - 1, segments.back());
            }

            // Outside the layer nothing is drawn; an empty slice has lo > hi.
            low[k] = juce::jmax (lo, 0.0f);
            high[k] = juce::jmin (hi, layerH);

            if (low[k] < high[k])
            {
                columnLow = juce::jmin (columnLow, low[k]);
                columnHigh = juce::jmax (columnHigh, high[k]);
            }
        }

        if (! (columnLow < columnHigh))
            continue;

        const auto rowStart = (int) columnLow;
        const auto rowEnd = juce::jmin ((int) std::ceil (columnHigh), layer.getHeight());

        // Between the slices' ends every row has the same coverage: such runs of rows are
        // blended at one level, and only the rows an end falls in are weighed one by one.
        float ends[2 * kMaxTraceSlices];
        auto numEnds = 0;

        for (int k = 0; k < slices; ++k)
        {
            if (low[k] < high[k])
            {
                ends[numEnds++] = low[k];
                ends[numEnds++] = high[k];
            }
        }

        std::sort (ends, ends + numEnds);

        auto* const column = data.getPixelPointer (c, 0);
        const auto stride = data.lineStride;
        const auto levelOf = [&] (int row)
        {
            auto coverage = 0.0f;

            for (int k = 0; k < slices; ++k)
                coverage += juce::jmax (0.0f, juce::jmin ((float) row + 1.0f, high[k]) - juce::jmax ((float) row, low[k]));

            return (int) (coverage * sliceWidth * 256.0f);
        };

        auto nextEnd = 0;

        for (auto row = rowStart; row < rowEnd;)
        {
            while (nextEnd < numEnds && ends[nextEnd] <= (float) row)
                ++nextEnd;

            const auto end = nextEnd < numEnds ? ends[nextEnd] : std::numeric_limits<float>::max();
            const auto runEnd = end < (float) row + 1.0f ? row + 1 : juce::jmin (rowEnd, (int) end);
            const auto level = levelOf (row);

            if (level >= 255)
            {
                for (; row < runEnd; ++row)
                    reinterpret_cast<juce::PixelARGB*> (column + row * stride)->blend (source);
            }
            else if (level > 0)
            {
                // What blend (source, level) adds, worked out once for the run.
                juce::PixelARGB part (0, 0, 0, 0);
                part.blend (source, (juce::uint32) level);

                for (; row < runEnd; ++row)
                    reinterpret_cast<juce::PixelARGB*> (column + row * stride)->blend (part);
            }
            else
            {
                row = runEnd;
            }
        }

        if (touched != nullptr)
        {
            touched->top[(size_t) c] = juce::jmin (touched->top[(size_t) c], rowStart);
            touched->bottom[(size_t) c] = juce::jmax (touched->bottom[(size_t) c], rowEnd);
        }
    }
}
