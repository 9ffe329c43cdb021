#include "theme/SoftwareTarget.h"

#include <cstring>
#include <optional>

#if JUCE_INTEL && (defined (__SSE2__) || defined (_M_X64) || defined (_M_AMD64))
 #include <emmintrin.h>
 #define KELVRA_SOFTWARE_TARGET_SSE2 1
#else
 #define KELVRA_SOFTWARE_TARGET_SSE2 0
#endif

namespace
{
using SoftwareState = juce::RenderingHelpers::SoftwareRendererSavedState;
using SoftwareContext = juce::RenderingHelpers::StackBasedLowLevelGraphicsContext<SoftwareState>;
using RectangleClip = juce::RenderingHelpers::ClipRegions<SoftwareState>::RectangleListRegion;
using LinearGradient = juce::RenderingHelpers::GradientPixelIterators::Linear;

// The renderer keeps its state stack to itself; a pointer to that member, taken in a class
// derived from it, reads it without copying or changing anything.
struct StateAccess : juce::LowLevelGraphicsSoftwareRenderer
{
    static auto stackMember() noexcept { return &StateAccess::stack; }
};

/** Blends one premultiplied colour over a run of bytes, each as Pixel::blend blends its
    component: the colour's byte plus the target's times (256 - the colour's alpha) / 256, held
    at 255. `colourBytes` is the colour's bytes in the order of the target's, repeating every
    `period` bytes (3 for RGB, 4 for ARGB) from the run's first byte. */
void blendBytes (juce::uint8* bytes, int count, const juce::uint8* colourBytes, int period, int keep) noexcept
{
    auto i = 0;

   #if KELVRA_SOFTWARE_TARGET_SSE2
    // Sixteen bytes at a time: the pattern of colour bytes under each chunk of sixteen repeats
    // every three chunks for RGB, every chunk for ARGB.
    alignas (16) juce::uint8 patterns[3][16];

    for (int c = 0; c < 3; ++c)
        for (int b = 0; b < 16; ++b)
            patterns[c][b] = colourBytes[(c * 16 + b) % period];

    const auto zero = _mm_setzero_si128();
    const auto keeps = _mm_set1_epi16 ((short) keep);
    const __m128i parts[3][2] = {
        { _mm_unpacklo_epi8 (_mm_load_si128 ((const __m128i*) patterns[0]), zero), _mm_unpackhi_epi8 (_mm_load_si128 ((const __m128i*) patterns[0]), zero) },
        { _mm_unpacklo_epi8 (_mm_load_si128 ((const __m128i*) patterns[1]), zero), _mm_unpackhi_epi8 (_mm_load_si128 ((const __m128i*) patterns[1]), zero) },
        { _mm_unpacklo_epi8 (_mm_load_si128 ((const __m128i*) patterns[2]), zero), _mm_unpackhi_epi8 (_mm_load_si128 ((const __m128i*) patterns[2]), zero) }
    };

    for (int chunk = 0; i + 16 <= count; i += 16, chunk = chunk == 2 ? 0 : chunk + 1)
    {
        auto* p = reinterpret_cast<__m128i*> (bytes + i);
        const auto d = _mm_loadu_si128 (p);
        const auto low = _mm_add_epi16 (_mm_mulhi_epu16 (_mm_unpacklo_epi8 (zero, d), keeps), parts[chunk][0]);
        const auto high = _mm_add_epi16 (_mm_mulhi_epu16 (_mm_unpackhi_epi8 (zero, d), keeps), parts[chunk][1]);
        _mm_storeu_si128 (p, _mm_packus_epi16 (low, high));
    }
   #endif

    for (; i < count; ++i)
        bytes[i] = (juce::uint8) juce::jmin (255, (int) colourBytes[i % period] + (((int) bytes[i] * keep) >> 8));
}

/** The renderer's linear gradient filler for a vertical gradient (one colour a row), with its
    full spans blended a chunk of bytes at a time; partly covered pixels as the renderer blends
    them. */
/** What the span fillers below share: the target's rows, the colour of full spans in the order
    of the target's bytes, and the renderer's rectangle callbacks in terms of its line callbacks. */
template <typename Filler, typename PixelType>
struct SpanTarget
{
    explicit SpanTarget (const juce::Image::BitmapData& data) : dest (data) {}

    PixelType* pixel (int x) const noexcept { return reinterpret_cast<PixelType*> (line + x * dest.pixelStride); }

    void setFullSpanColour (juce::PixelARGB colour) noexcept
    {
        const auto argb = colour.getNativeARGB();
        std::memcpy (colourBytes, &argb, sizeof (argb));
        keep = 256 - colour.getAlpha();
    }

    void handleEdgeTableLineFull (int x, int width) const noexcept
    {
        if (width > 0)
            blendBytes (reinterpret_cast<juce::uint8*> (pixel (x)), width * dest.pixelStride, colourBytes, dest.pixelStride, keep);
    }

    void handleEdgeTableRectangle (int x, int y, int width, int height, int alphaLevel) noexcept
    {
        auto& filler = static_cast<Filler&> (*this);

        while (--height >= 0)
        {
            filler.setEdgeTableYPos (y++);
            filler.handleEdgeTableLine (x, width, alphaLevel);
        }
    }

    void handleEdgeTableRectangleFull (int x, int y, int width, int height) noexcept
    {
        auto& filler = static_cast<Filler&> (*this);

        while (--height >= 0)
        {
            filler.setEdgeTableYPos (y++);
            filler.handleEdgeTableLineFull (x, width);
        }
    }

    const juce::Image::BitmapData& dest;
    juce::uint8* line = nullptr;
    juce::uint8 colourBytes[4] {};
    int keep = 256;
};

template <typename PixelType>
struct VerticalGradientSpans : LinearGradient, SpanTarget<VerticalGradientSpans<PixelType>, PixelType>
{
    using Target = SpanTarget<VerticalGradientSpans<PixelType>, PixelType>;
    using Target::pixel;
    using Target::handleEdgeTableLineFull;

    VerticalGradientSpans (const juce::Image::BitmapData& data, const juce::ColourGradient& gradient, const juce::PixelARGB* colours,
                           int numColours)
        : LinearGradient (gradient, {}, colours, numColours - 1), Target (data)
    {
    }

    void setEdgeTableYPos (int y) noexcept
    {
        this->line = this->dest.getLinePointer (y);
        setY (y);
        this->setFullSpanColour (linePix);   // the row's colour
    }

    void handleEdgeTablePixel (int x, int alphaLevel) const noexcept { pixel (x)->blend (linePix, (juce::uint32) alphaLevel); }
    void handleEdgeTablePixelFull (int x) const noexcept { pixel (x)->blend (linePix); }

    void handleEdgeTableLine (int x, int width, int alphaLevel) const noexcept
    {
        if (alphaLevel >= 0xff)
        {
            handleEdgeTableLineFull (x, width);
            return;
        }

        for (int i = 0; i < width; ++i)
            pixel (x + i)->blend (linePix, (juce::uint32) alphaLevel);
    }

};

/** The renderer's solid colour filler (blending, not replacing), with its full spans blended a
    chunk of bytes at a time; partly covered runs and pixels as the renderer blends them. */
template <typename PixelType>
struct SolidSpans : SpanTarget<SolidSpans<PixelType>, PixelType>
{
    using Target = SpanTarget<SolidSpans<PixelType>, PixelType>;
    using Target::pixel;

    SolidSpans (const juce::Image::BitmapData& data, juce::PixelARGB colourToUse) : Target (data), colour (colourToUse)
    {
        this->setFullSpanColour (colour);
    }

    void setEdgeTableYPos (int y) noexcept { this->line = this->dest.getLinePointer (y); }

    void handleEdgeTablePixel (int x, int alphaLevel) const noexcept { pixel (x)->blend (colour, (juce::uint32) alphaLevel); }
    void handleEdgeTablePixelFull (int x) const noexcept { pixel (x)->blend (colour); }

    void handleEdgeTableLine (int x, int width, int alphaLevel) const noexcept
    {
        auto p = colour;
        p.multiplyAlpha (alphaLevel);

        // An opaque part replaces the pixels, which blending it does as well.
        for (int i = 0; i < width; ++i)
            pixel (x + i)->blend (p);
    }

    const juce::PixelARGB colour;
};

static_assert (juce::PixelARGB::indexB == 0 && juce::PixelARGB::indexG == 1 && juce::PixelARGB::indexR == 2
                   && juce::PixelRGB::indexB == 0 && juce::PixelRGB::indexG == 1 && juce::PixelRGB::indexR == 2,
               "an RGB pixel's bytes are the first three of an ARGB pixel's");

enum class Shape
{
    unsupported,   // a state the straight fills do not cover
    empty,         // nothing is drawn
    made
};

/** The shape fillPath fills: an edge table over the clip's bounds, then the clip's rectangles
    cut out of it. */
Shape makeShape (SoftwareState& state, const juce::Path& path, std::optional<juce::EdgeTable>& shape)
{
    if (! state.transform.isOnlyTranslated)
        return Shape::unsupported;

    if (state.clip == nullptr)
        return Shape::empty;

    const auto* region = dynamic_cast<const RectangleClip*> (state.clip.get());
    const auto& target = state.image;

    if (region == nullptr || ! target.isValid() || ! (target.isRGB() || target.isARGB()))
        return Shape::unsupported;

    const auto trans = state.transform.getTransformWith ({});
    const auto clipBounds = region->clip.getBounds();

    if (! path.getBoundsTransformed (trans).getSmallestIntegerContainer().intersects (clipBounds))
        return Shape::empty;

    shape.emplace (clipBounds, path, trans);
    juce::RectangleList<int> inverse (shape->getMaximumBounds());

    if (inverse.subtract (region->clip))
        for (auto& r : inverse)
            shape->excludeRectangle (r);

    return shape->isEmpty() ? Shape::empty : Shape::made;
}

/** fillShape's gradient path for a vertical linear gradient, as the renderer takes it. False
    where the state is not one this covers (nothing drawn then). */
bool fillWithGradientStraight (SoftwareState& state, const juce::Path& path)
{
    if (! state.fillType.isGradient() || state.fillType.gradient == nullptr || state.fillType.gradient->isRadial
        || ! state.transform.isOnlyTranslated)
        return false;

    auto gradient = *state.fillType.gradient;
    gradient.multiplyOpacity (state.fillType.getOpacity());
    const auto t = state.transform.getTransformWith (state.fillType.transform).translated (-0.5f, -0.5f);

    if (! t.isOnlyTranslation())
        return false;

    gradient.point1.applyTransform (t);
    gradient.point2.applyTransform (t);

    juce::HeapBlock<juce::PixelARGB> lookup;
    const auto numEntries = gradient.createLookupTable ({}, lookup);

    if (numEntries <= 0 || ! LinearGradient (gradient, {}, lookup, numEntries - 1).vertical)
        return false;

    std::optional<juce::EdgeTable> shape;
    const auto made = makeShape (state, path, shape);

    if (made != Shape::made)
        return made == Shape::empty;

    juce::Image::BitmapData data (state.image, juce::Image::BitmapData::readWrite);

    if (state.image.isRGB())
    {
        VerticalGradientSpans<juce::PixelRGB> spans (data, gradient, lookup, numEntries);
        shape->iterate (spans);
    }
    else
    {
        VerticalGradientSpans<juce::PixelARGB> spans (data, gradient, lookup, numEntries);
        shape->iterate (spans);
    }

    return true;
}

/** An opaque colour written over the rectangle's pixels inside the clip: the first row of each
    clip rectangle pixel by pixel, then copied, which is what blending an opaque colour gives.
    False where the state is not one this covers (nothing drawn then). */
bool fillOpaqueRectStraight (SoftwareState& state, juce::Rectangle<int> area, juce::PixelARGB colour)
{
    if (! state.transform.isOnlyTranslated || ! state.fillType.isColour() || colour.getAlpha() != 0xff)
        return false;

    if (state.clip == nullptr)
        return true;   // nothing is drawn

    const auto* region = dynamic_cast<const RectangleClip*> (state.clip.get());
    auto& target = state.image;

    if (region == nullptr || ! target.isValid() || ! (target.isRGB() || target.isARGB()))
        return false;

    const auto translated = state.transform.translated (area).getIntersection (target.getBounds());

    if (translated.isEmpty())
        return true;

    juce::Image::BitmapData data (target, juce::Image::BitmapData::readWrite);
    const auto stride = data.pixelStride;
    const auto argb = colour.getNativeARGB();

    for (const auto& clipRect : region->clip)
    {
        const auto r = clipRect.getIntersection (translated);

        if (r.isEmpty())
            continue;

        auto* first = data.getPixelPointer (r.getX(), r.getY());
        const auto rowBytes = (size_t) (r.getWidth() * stride);

        for (int x = 0; x < r.getWidth(); ++x)
            std::memcpy (first + x * stride, &argb, (size_t) stride);

        for (int y = r.getY() + 1; y < r.getBottom(); ++y)
            std::memcpy (data.getPixelPointer (r.getX(), y), first, rowBytes);
    }

    return true;
}

/** fillShape's solid colour path (blending), as the renderer takes it. */
bool fillWithColourStraight (SoftwareState& state, const juce::Path& path)
{
    if (! state.fillType.isColour())
        return false;

    std::optional<juce::EdgeTable> shape;
    const auto made = makeShape (state, path, shape);

    if (made != Shape::made)
        return made == Shape::empty;

    const auto colour = state.fillType.colour.getPixelARGB();
    juce::Image::BitmapData data (state.image, juce::Image::BitmapData::readWrite);

    if (state.image.isRGB())
    {
        SolidSpans<juce::PixelRGB> spans (data, colour);
        shape->iterate (spans);
    }
    else
    {
        SolidSpans<juce::PixelARGB> spans (data, colour);
        shape->iterate (spans);
    }

    return true;
}
} // namespace

namespace SoftwareTarget
{
juce::RenderingHelpers::SoftwareRendererSavedState* stateOf (juce::Graphics& g)
{
    auto* renderer = dynamic_cast<juce::LowLevelGraphicsSoftwareRenderer*> (&g.getInternalContext());

    if (renderer == nullptr)
        return nullptr;

    SoftwareContext& context = *renderer;
    return (context.*StateAccess::stackMember()).operator->();
}

void fillPathWithGradient (juce::Graphics& g, const juce::Path& path, const juce::ColourGradient& gradient, Fill how)
{
    g.setGradientFill (gradient);
    auto* state = how == Fill::fastest ? stateOf (g) : nullptr;

    if (state == nullptr || ! fillWithGradientStraight (*state, path))
        g.fillPath (path);
}

void fillOpaqueRect (juce::Graphics& g, juce::Rectangle<int> area, juce::Colour colour, Fill how)
{
    jassert (colour.isOpaque());
    g.setColour (colour);
    auto* state = how == Fill::fastest && colour.isOpaque() ? stateOf (g) : nullptr;

    if (state == nullptr || ! fillOpaqueRectStraight (*state, area, state->fillType.colour.getPixelARGB()))
        g.fillRect (area);
}

void fillPath (juce::Graphics& g, const juce::Path& path, Fill how)
{
    auto* state = how == Fill::fastest ? stateOf (g) : nullptr;

    if (state == nullptr || ! fillWithColourStraight (*state, path))
        g.fillPath (path);
}
} // namespace SoftwareTarget
