#include "views/ScopeView.h"

#include "theme/TavrinLookAndFeel.h"
#include "theme/SoftwareTarget.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#if JUCE_INTEL && (defined (__SSE2__) || defined (_M_X64) || defined (_M_AMD64)) && (JUCE_GCC || JUCE_CLANG)
 #include <immintrin.h>
 #define KELVRA_SCOPE_COMPOSITE_SSSE3 1
#else
 #define KELVRA_SCOPE_COMPOSITE_SSSE3 0
#endif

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
constexpr int kCompositeBand = 16;      // columns of the trace layer composited together
constexpr int kComposeBlock = 16;       // columns of the trace layer drawn together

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

using RectangleClip = juce::RenderingHelpers::ClipRegions<juce::RenderingHelpers::SoftwareRendererSavedState>::RectangleListRegion;

/** Blends pixels [from, n) of a row of premultiplied pixels over a target row, each as the
    renderer's drawImage blends it (Pixel::blend); transparent pixels change nothing. */
template <typename TargetPixel>
void blendOneByOne (juce::uint8* target, int stride, const juce::PixelARGB* source, int from, int n) noexcept
{
    for (int i = from; i < n; ++i)
        if (source[i].getNativeARGB() != 0)
            reinterpret_cast<TargetPixel*> (target + i * stride)->blend (source[i]);
}

#if KELVRA_SCOPE_COMPOSITE_SSSE3
static_assert (juce::PixelARGB::indexA == 3 && juce::PixelRGB::indexB == 0 && juce::PixelRGB::indexR == 2,
               "a target pixel's bytes are the first three of a layer pixel's");

/** Pixel::blend four pixels at a time, a byte to a 16-bit lane: each byte of the target becomes
    the layer's byte plus the target's times (256 - the layer's alpha) / 256, held at 255. An RGB
    target's three bytes a pixel are spread to four and packed back (the fourth is not kept).
    Checked once, at run time, for SSSE3. Returns the pixels done. */
template <bool rgb>
__attribute__ ((target ("ssse3"))) int blendFourAtATime (juce::uint8* target, const juce::PixelARGB* source, int n,
                                                         int readable) noexcept
{
    const auto zero = _mm_setzero_si128();
    const auto whole = _mm_set1_epi16 (256);
    const auto spread = _mm_setr_epi8 (0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const auto pack = _mm_setr_epi8 (0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    constexpr int bytesPerPixel = rgb ? 3 : 4;

    const auto blendWords = [&] (__m128i targetBytes, __m128i sourceBytes, bool high)
    {
        const auto d = high ? _mm_unpackhi_epi8 (zero, targetBytes) : _mm_unpacklo_epi8 (zero, targetBytes);
        const auto s = high ? _mm_unpackhi_epi8 (sourceBytes, zero) : _mm_unpacklo_epi8 (sourceBytes, zero);
        const auto keep = _mm_sub_epi16 (whole, _mm_shufflehi_epi16 (_mm_shufflelo_epi16 (s, 0xff), 0xff));
        return _mm_add_epi16 (_mm_mulhi_epu16 (d, keep), s);
    };

    // An RGB group reads 16 bytes, four past its twelve (and writes back only its twelve): it
    // stops while those are still the target row's.
    const auto last = rgb ? juce::jmin (n - 4, readable - 6) : n - 4;
    auto i = 0;

    for (; i <= last; i += 4)
    {
        const auto s = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (source + i));

        if (_mm_movemask_epi8 (_mm_cmpeq_epi8 (s, zero)) == 0xffff)
            continue;

        auto* t = target + i * bytesPerPixel;
        auto d = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (t));

        if (rgb)
            d = _mm_shuffle_epi8 (d, spread);

        auto blended = _mm_packus_epi16 (blendWords (d, s, false), blendWords (d, s, true));

        if (rgb)
        {
            blended = _mm_shuffle_epi8 (blended, pack);
            _mm_storel_epi64 (reinterpret_cast<__m128i*> (t), blended);
            const auto rest = _mm_cvtsi128_si32 (_mm_srli_si128 (blended, 8));
            std::memcpy (t + 8, &rest, sizeof (rest));
        }
        else
        {
            _mm_storeu_si128 (reinterpret_cast<__m128i*> (t), blended);
        }
    }

    return juce::jmax (0, i);
}

const bool hasSsse3 = []
{
    __builtin_cpu_init();
    return __builtin_cpu_supports ("ssse3") != 0;
}();
#endif

/** blendRow over all n pixels; `readable` pixels of the target row, n or more, start at the first. */
template <typename TargetPixel>
void blendRow (juce::uint8* target, int stride, const juce::PixelARGB* source, int n, int readable) noexcept
{
    auto done = 0;

   #if KELVRA_SCOPE_COMPOSITE_SSSE3
    if (hasSsse3 && stride == (int) sizeof (TargetPixel))
        done = blendFourAtATime<std::is_same_v<TargetPixel, juce::PixelRGB>> (target, source, n, readable);
   #else
    juce::ignoreUnused (readable);
   #endif

    blendOneByOne<TargetPixel> (target, stride, source, done, n);
}
} // namespace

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
    return history[(size_t) _slotOf (index)];
}

int ScopeView::_slotOf (int index) const noexcept
{
    const auto back = juce::jlimit (0, kHistorySize - 1, historyCount - 1 - index);
    return (newestSlot - back + kHistorySize) % kHistorySize;
}

void ScopeView::timerCallback()
{
    // The slot after the newest is the oldest; a failed read leaves it as it was.
    const auto next = (newestSlot + 1) % kHistorySize;

    if (engine.readLatest (history[(size_t) next]))
    {
        hasFrame = true;
        slotGenerations[(size_t) next] = ++frameGeneration;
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
        compositeTraceLayer (g, traceLayer, touchedRows, scale);
        return;
    }

    if (! traceLayer.isValid() || traceLayer.getWidth() != pixelW || traceLayer.getHeight() != pixelH)
    {
        traceLayer = juce::Image (juce::Image::ARGB, pixelW, pixelH, true, juce::SoftwareImageType());
        touchedRows.reset (pixelW);
    }

    // The traces in drawing order: per frame the right channel (when there is one) under the
    // left, each with its glow under it on the newest frame.
    layerTraces.clear();

    const auto addFrame = [&] (int index, bool glow, float alpha)
    {
        const auto slot = _slotOf (index);

        // The theme's alpha rule: clamped to 0..1 (the newest persistence trace's alpha can
        // come out a hair above 1), then rounded to a byte, as Colour::withAlpha does.
        const auto add = [&] (int channel, juce::Colour colour)
        {
            const auto withAlpha = [colour] (float a) { return colour.withAlpha (juce::jlimit (0.0f, 1.0f, a)); };

            if (glow)
                layerTraces.push_back ({ &_coverage (geo, scale, slot, channel, true), withAlpha (kGlowAlpha * alpha).getPixelARGB() });

            layerTraces.push_back ({ &_coverage (geo, scale, slot, channel, false), withAlpha (alpha).getPixelARGB() });
        };

        if (history[(size_t) slot].hasRight)
            add (1, themeAccentDeep);

        add (0, themeAccent);
    };

    if (persistence && historyCount > 1)
    {
        for (int j = 0; j < historyCount; ++j)
            addFrame (j, j == historyCount - 1,
                      kMinPersistenceAlpha + (1.0f - kMinPersistenceAlpha) * (float) j / (float) (historyCount - 1));
    }
    else
    {
        addFrame (historyCount - 1, true, 1.0f);
    }

    _composeTraceLayer();

    drawnLayer = key;
    hasDrawnLayer = true;
    compositeTraceLayer (g, traceLayer, touchedRows, scale);
}

const ScopeTraceCoverage& ScopeView::_coverage (const Geometry& geo, float scale, int slot, int channel, bool glow)
{
    auto& cached = glow ? glows[(size_t) channel] : traces[(size_t) slot][(size_t) channel];
    const LayerKey key { slotGenerations[(size_t) slot], timeScale, scale, geo.width, geo.height, false };

    if (cached.valid && cached.key == key)
        return cached.coverage;

    // The centre N samples of the window, in the layer's pixels.
    const auto& frame = history[(size_t) slot];
    const auto* samples = channel == 0 ? frame.left : frame.right;
    const auto n = shownSamples (timeScale);
    const auto start = (kWindowLength - n) / 2;

    for (int i = 0; i < n; ++i)
        traceYs[(size_t) i] = geo.y (samples[start + i]) * scale;

    // A line through (W i / (N - 1), y); N is at least 8. Longer steep segments (more than two
    // pixels a sample) get finer slices, so their sides stay as smooth as a stroke's.
    const auto slices = geo.width / (float) (n - 1) <= kDenseStepPx ? kDenseTraceSlices : kSparseTraceSlices;

    cached.coverage.compute (traceYs.data(), n, geo.width * scale, (glow ? kGlowThickness : kTraceThickness) * scale, slices,
                             traceLayer.getWidth(), traceLayer.getHeight());
    cached.key = key;
    cached.valid = true;
    return cached.coverage;
}

void ScopeView::_composeTraceLayer()
{
    // The layer is transparent outside the rows the last traces touched. Column by column,
    // the rows that either the last or these traces touch are drawn again from transparent:
    // every trace in order into a block of columns held column by column, where each run is a
    // stretch of adjacent pixels, then the block into the layer.
    const auto width = traceLayer.getWidth();
    const auto height = traceLayer.getHeight();

    layerTops.assign ((size_t) width, std::numeric_limits<int>::max());
    layerBottoms.assign ((size_t) width, std::numeric_limits<int>::min());

    for (const auto& t : layerTraces)
    {
        if (t.colour.getAlpha() == 0)
            continue;

        for (int x = 0; x < juce::jmin (width, t.coverage->getNumColumns()); ++x)
        {
            if (t.coverage->getTop (x) < t.coverage->getBottom (x))
            {
                layerTops[(size_t) x] = juce::jmin (layerTops[(size_t) x], t.coverage->getTop (x));
                layerBottoms[(size_t) x] = juce::jmax (layerBottoms[(size_t) x], t.coverage->getBottom (x));
            }
        }
    }

    juce::Image::BitmapData data (traceLayer, juce::Image::BitmapData::readWrite);

    for (int x0 = 0; x0 < width; x0 += kComposeBlock)
    {
        const auto columns = juce::jmin (kComposeBlock, width - x0);
        auto top = height, bottom = 0;

        for (int x = x0; x < x0 + columns; ++x)
        {
            top = std::min ({ top, juce::jmax (0, touchedRows.top[(size_t) x]), juce::jmax (0, layerTops[(size_t) x]) });
            bottom = std::max ({ bottom, juce::jmin (height, touchedRows.bottom[(size_t) x]),
                                 juce::jmin (height, layerBottoms[(size_t) x]) });
        }

        if (bottom <= top)
            continue;

        const auto rows = bottom - top;
        blockPixels.assign ((size_t) (columns * rows), juce::PixelARGB (0, 0, 0, 0));

        for (const auto& t : layerTraces)
            t.coverage->blendIntoBlock (blockPixels.data(), x0, columns, top, rows, t.colour);

        for (int y = top; y < bottom; ++y)
        {
            auto* line = reinterpret_cast<juce::PixelARGB*> (data.getLinePointer (y)) + x0;

            for (int x = 0; x < columns; ++x)
                line[x] = blockPixels[(size_t) (x * rows + y - top)];
        }
    }

    touchedRows.top.swap (layerTops);
    touchedRows.bottom.swap (layerBottoms);
}

namespace
{
/** The columns [x0, x1) of a layer, over the rows its traces touched; empty when none. */
juce::Rectangle<int> touchedBand (const ScopeView::TouchedRows& touched, int x0, int x1, int layerHeight)
{
    auto top = std::numeric_limits<int>::max(), bottom = std::numeric_limits<int>::min();

    for (int x = x0; x < x1; ++x)
    {
        top = juce::jmin (top, touched.top[(size_t) x]);
        bottom = juce::jmax (bottom, touched.bottom[(size_t) x]);
    }

    top = juce::jmax (top, 0);
    bottom = juce::jmin (bottom, layerHeight);
    return bottom > top ? juce::Rectangle<int> (x0, top, x1 - x0, bottom - top) : juce::Rectangle<int>();
}

/** The layer blended straight into the software renderer's image, as drawImage would blend it,
    where the Graphics draws into one only translated and clipped to rectangles (the editor's
    and the snapshots' case): no edge table, no clip walk per band, and the layer's transparent
    pixels skipped. False where that does not hold. */
bool compositeStraight (juce::Graphics& g, const juce::Image& layer, const ScopeView::TouchedRows& touched, float scale)
{
    auto* state = SoftwareTarget::stateOf (g);

    if (state == nullptr || ! state->transform.isOnlyTranslated || scale != 1.0f || ! state->fillType.isColour()
        || state->fillType.colour.getAlpha() != 0xff)
        return false;

    if (state->clip == nullptr)
        return true;   // nothing is drawn

    const auto* region = dynamic_cast<const RectangleClip*> (state->clip.get());
    auto& target = state->image;

    if (region == nullptr || ! target.isValid() || ! (target.isARGB() || target.isRGB()))
        return false;

    const auto offset = state->transform.offset;
    const auto targetBounds = target.getBounds();
    const auto width = juce::jmin (layer.getWidth(), (int) touched.top.size());
    juce::Image::BitmapData dest (target, juce::Image::BitmapData::readWrite);
    const juce::Image::BitmapData source (layer, juce::Image::BitmapData::readOnly);
    const auto rgb = target.isRGB();

    for (int x0 = 0; x0 < width; x0 += kCompositeBand)
    {
        const auto band = touchedBand (touched, x0, juce::jmin (width, x0 + kCompositeBand), layer.getHeight()) + offset;

        if (band.isEmpty())
            continue;

        for (const auto& clipRect : region->clip)
        {
            const auto area = band.getIntersection (clipRect).getIntersection (targetBounds);

            for (int y = area.getY(); y < area.getBottom(); ++y)
            {
                auto* to = dest.getPixelPointer (area.getX(), y);
                const auto* from = reinterpret_cast<const juce::PixelARGB*> (source.getPixelPointer (area.getX() - offset.x,
                                                                                                    y - offset.y));

                const auto readable = targetBounds.getRight() - area.getX();

                if (rgb)
                    blendRow<juce::PixelRGB> (to, dest.pixelStride, from, area.getWidth(), readable);
                else
                    blendRow<juce::PixelARGB> (to, dest.pixelStride, from, area.getWidth(), readable);
            }
        }
    }

    return true;
}
} // namespace

void ScopeView::compositeTraceLayer (juce::Graphics& g, const juce::Image& layer, const TouchedRows& touched, float scale,
                                     Composite how)
{
    if (! layer.isValid() || ! (scale > 0.0f))
        return;

    jassert (layer.getFormat() == juce::Image::ARGB);
    g.setColour (juce::Colours::black);

    if (how == Composite::fastest && compositeStraight (g, layer, touched, scale))
        return;

    // Bands of columns, each drawn over the rows its traces touched: the layer is transparent
    // everywhere else, so this draws what drawing all of it would.
    const auto width = juce::jmin (layer.getWidth(), (int) touched.top.size());

    for (int x0 = 0; x0 < width; x0 += kCompositeBand)
    {
        const auto band = touchedBand (touched, x0, juce::jmin (width, x0 + kCompositeBand), layer.getHeight());

        if (! band.isEmpty())
            g.drawImageTransformed (layer.getClippedImage (band),
                                    juce::AffineTransform::translation ((float) band.getX(), (float) band.getY()).scaled (1.0f / scale));
    }
}

void ScopeView::drawTrace (juce::Image& layer, const float* y, int n, float width, float thickness, juce::Colour colour,
                           int slicesPerPixel, TouchedRows* touched)
{
    if (! layer.isValid() || colour.isTransparent())
        return;

    static thread_local ScopeTraceCoverage coverage;
    coverage.compute (y, n, width, thickness, slicesPerPixel, layer.getWidth(), layer.getHeight());
    coverage.blendInto (layer, colour, touched);
}
