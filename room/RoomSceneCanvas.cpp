#include "room/RoomSceneCanvas.h"

#include <cstring>
#include <type_traits>

#if JUCE_INTEL && (JUCE_GCC || JUCE_CLANG)
 #include <immintrin.h>
 #define KELVRA_ROOM_SSSE3_BLEND 1
#else
 #define KELVRA_ROOM_SSSE3_BLEND 0
#endif

namespace tavrin
{

namespace
{
/** A premultiplied colour over an opaque pixel: as PixelRGB::blend, without its clamping (a
    premultiplied colour never carries a channel past 255). */
forcedinline void blendOver (juce::PixelRGB& dest, juce::PixelARGB source) noexcept
{
    const auto keep = 256u - source.getAlpha();
    dest.setARGB (255, (juce::uint8) (source.getRed() + ((dest.getRed() * keep) >> 8)),
                  (juce::uint8) (source.getGreen() + ((dest.getGreen() * keep) >> 8)),
                  (juce::uint8) (source.getBlue() + ((dest.getBlue() * keep) >> 8)));
}

forcedinline void blendOver (juce::PixelARGB& dest, juce::PixelARGB source) noexcept
{
    dest.blend (source);
}

/** One premultiplied colour over a run of pixels, as blendOver on each. Every byte of a pixel,
    alpha included, blends by the same rule, so the run is worked on as bytes, a block of whole
    pixels and whole vector registers at a time: the compiler vectorises the block's loop. */
template <typename PixelType>
void blendRun (PixelType* pixels, int count, juce::PixelARGB source) noexcept
{
    static constexpr int blockPixels = 16;
    static constexpr int pixelBytes = (int) sizeof (PixelType);
    static constexpr int blockBytes = blockPixels * pixelBytes;

    // Most runs are the one or two pixels where an edge crosses a row.
    if (count < blockPixels)
    {
        for (int i = 0; i < count; ++i)
            blendOver (pixels[i], source);

        return;
    }

    PixelType addend;
    addend.set (source);
    juce::uint8 pattern[(size_t) blockBytes];

    for (int i = 0; i < blockBytes; i += pixelBytes)
        std::memcpy (pattern + i, &addend, (size_t) pixelBytes);

    const auto keep = (juce::uint16) (256u - source.getAlpha());
    auto* bytes = reinterpret_cast<juce::uint8*> (pixels);
    const auto total = count * pixelBytes;
    auto done = 0;

    for (; done + blockBytes <= total; done += blockBytes)
        for (int i = 0; i < blockBytes; ++i)
            bytes[done + i] = (juce::uint8) (pattern[i] + ((bytes[done + i] * keep) >> 8));

    for (; done < total; ++done)
        bytes[done] = (juce::uint8) (pattern[done % pixelBytes] + ((bytes[done] * keep) >> 8));
}


/** What blendOver of a colour taken at `level` (its blend with a transparent pixel; at 255 the
    colour itself) does: a factor each level gives every byte of the colour, in 256ths. */
forcedinline juce::uint32 levelFactor (int level) noexcept
{
    return level >= 255 ? 256u : (juce::uint32) level;
}

forcedinline juce::PixelARGB colourAtLevel (juce::PixelARGB source, juce::uint32 factor) noexcept
{
    // (byte * level) >> 8 in each byte, as PixelARGB::blend (source, level) over nothing.
    auto at = [factor] (juce::uint8 byte) { return (juce::uint8) ((byte * factor) >> 8); };
    return { at (source.getAlpha()), at (source.getRed()), at (source.getGreen()), at (source.getBlue()) };
}

template <typename PixelType>
void blendLevelsOneAtATime (PixelType* pixels, juce::PixelARGB source, const int* levels, int count) noexcept
{
    for (int i = 0; i < count; ++i)
        if (levels[i] > 0)
            blendOver (pixels[i], colourAtLevel (source, levelFactor (levels[i])));
}

#if KELVRA_ROOM_SSSE3_BLEND
#if JUCE_LITTLE_ENDIAN
constexpr bool littleEndian = true;
#else
constexpr bool littleEndian = false;
#endif

/** Where an RGB pixel's bytes lie as an ARGB pixel's first three. */
constexpr bool rgbBytesLeadArgbWords = littleEndian && juce::PixelRGB::indexB == 0 && juce::PixelRGB::indexG == 1
                                       && juce::PixelRGB::indexR == 2 && juce::PixelARGB::indexB == 0
                                       && juce::PixelARGB::indexG == 1 && juce::PixelARGB::indexR == 2
                                       && juce::PixelARGB::indexA == 3;

/** blendOver of a colour each, from a table, on a run of RGB pixels, four at a time on
    processors that have SSSE3 (checked once, at run time): the same bytes as one at a time.
    Each step reads and writes just the twelve bytes of its four pixels (eight and four), so no
    read waits on the write before it. Returns the pixels done. */
__attribute__ ((target ("ssse3"))) int blendTableColoursFourAtATime (juce::PixelRGB* pixels, const juce::PixelARGB* colours,
                                                                     const int* index, int count) noexcept
{
    auto* bytes = reinterpret_cast<juce::uint8*> (pixels);
    const auto toWords = _mm_setr_epi8 (0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const auto toBytes = _mm_setr_epi8 (0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    const auto full = _mm_set1_epi32 (256);
    const auto zero = _mm_setzero_si128();
    auto i = 0;

    for (; i + 4 <= count; i += 4)
    {
        auto* p = bytes + 3 * i;
        juce::uint32 tail;
        std::memcpy (&tail, p + 8, sizeof (tail));
        const auto dest = _mm_unpacklo_epi64 (_mm_loadl_epi64 (reinterpret_cast<const __m128i*> (p)), _mm_cvtsi32_si128 ((int) tail));
        const auto source = _mm_setr_epi32 ((int) colours[index[i]].getNativeARGB(), (int) colours[index[i + 1]].getNativeARGB(),
                                            (int) colours[index[i + 2]].getNativeARGB(), (int) colours[index[i + 3]].getNativeARGB());

        // 256 - alpha in every 16-bit lane of its pixel.
        const auto keep32 = _mm_sub_epi32 (full, _mm_srli_epi32 (source, 24));
        const auto keep16 = _mm_or_si128 (keep32, _mm_slli_epi32 (keep32, 16));
        const auto words = _mm_shuffle_epi8 (dest, toWords);
        const auto low = _mm_srli_epi16 (_mm_mullo_epi16 (_mm_unpacklo_epi8 (words, zero), _mm_unpacklo_epi32 (keep16, keep16)), 8);
        const auto high = _mm_srli_epi16 (_mm_mullo_epi16 (_mm_unpackhi_epi8 (words, zero), _mm_unpackhi_epi32 (keep16, keep16)), 8);
        const auto blended = _mm_add_epi8 (_mm_packus_epi16 (low, high), source);
        const auto out = _mm_shuffle_epi8 (blended, toBytes);
        _mm_storel_epi64 (reinterpret_cast<__m128i*> (p), out);
        tail = (juce::uint32) _mm_cvtsi128_si32 (_mm_srli_si128 (out, 8));
        std::memcpy (p + 8, &tail, sizeof (tail));
    }

    return i;
}

/** blendOver of a colour each, from a table, on a run of ARGB pixels, four at a time (SSE2, which
    every such processor has): the same bytes as one at a time. Returns the pixels done. */
int blendTableColoursFourAtATime (juce::PixelARGB* pixels, const juce::PixelARGB* colours, const int* index, int count) noexcept
{
    const auto full = _mm_set1_epi32 (256);
    const auto zero = _mm_setzero_si128();
    auto i = 0;

    for (; i + 4 <= count; i += 4)
    {
        auto* p = reinterpret_cast<__m128i*> (pixels + i);
        const auto dest = _mm_loadu_si128 (p);
        const auto source = _mm_setr_epi32 ((int) colours[index[i]].getNativeARGB(), (int) colours[index[i + 1]].getNativeARGB(),
                                            (int) colours[index[i + 2]].getNativeARGB(), (int) colours[index[i + 3]].getNativeARGB());

        // 256 - alpha in every 16-bit lane of its pixel; a premultiplied colour over any pixel
        // never carries a byte past 255, so the bytes add without clamping.
        const auto keep32 = _mm_sub_epi32 (full, _mm_srli_epi32 (source, 24));
        const auto keep16 = _mm_or_si128 (keep32, _mm_slli_epi32 (keep32, 16));
        const auto low = _mm_srli_epi16 (_mm_mullo_epi16 (_mm_unpacklo_epi8 (dest, zero), _mm_unpacklo_epi32 (keep16, keep16)), 8);
        const auto high = _mm_srli_epi16 (_mm_mullo_epi16 (_mm_unpackhi_epi8 (dest, zero), _mm_unpackhi_epi32 (keep16, keep16)), 8);
        _mm_storeu_si128 (p, _mm_add_epi8 (_mm_packus_epi16 (low, high), source));
    }

    return i;
}

/** blendLevelsOneAtATime on ARGB pixels, four at a time (SSE2): the same bytes. A level of 0
    leaves a pixel's bytes as they are. Returns the pixels done. */
int blendLevelsFourAtATime (juce::PixelARGB* pixels, juce::PixelARGB source, const int* levels, int count) noexcept
{
    const auto zero = _mm_setzero_si128();
    const auto colour = _mm_unpacklo_epi8 (_mm_set1_epi32 ((int) source.getNativeARGB()), zero);
    const auto full = _mm_set1_epi16 (256);
    auto i = 0;

    auto blendTwo = [&] (__m128i dest, int a, int b)
    {
        const auto factors = _mm_setr_epi16 ((short) a, (short) a, (short) a, (short) a, (short) b, (short) b, (short) b, (short) b);
        const auto part = _mm_srli_epi16 (_mm_mullo_epi16 (colour, factors), 8);
        const auto alpha = _mm_shufflehi_epi16 (_mm_shufflelo_epi16 (part, 0xff), 0xff);
        const auto keep = _mm_sub_epi16 (full, alpha);
        return _mm_add_epi16 (part, _mm_srli_epi16 (_mm_mullo_epi16 (dest, keep), 8));
    };

    for (; i + 4 <= count; i += 4)
    {
        auto* p = reinterpret_cast<__m128i*> (pixels + i);
        const auto dest = _mm_loadu_si128 (p);
        const auto low = blendTwo (_mm_unpacklo_epi8 (dest, zero), (int) levelFactor (levels[i]), (int) levelFactor (levels[i + 1]));
        const auto high = blendTwo (_mm_unpackhi_epi8 (dest, zero), (int) levelFactor (levels[i + 2]), (int) levelFactor (levels[i + 3]));
        _mm_storeu_si128 (p, _mm_packus_epi16 (low, high));
    }

    return i;
}

const bool hasSsse3 = []
{
    __builtin_cpu_init();
    return __builtin_cpu_supports ("ssse3") != 0;
}();
#endif

/** One colour, at a level each, over a row of pixels. */
template <typename PixelType>
void blendLevels (PixelType* pixels, juce::PixelARGB source, const int* levels, int count) noexcept
{
    auto i = 0;

   #if KELVRA_ROOM_SSSE3_BLEND
    if constexpr (std::is_same_v<PixelType, juce::PixelARGB> && rgbBytesLeadArgbWords)
        i = blendLevelsFourAtATime (pixels, source, levels, count);
   #endif

    blendLevelsOneAtATime (pixels + i, source, levels + i, count - i);
}
} // namespace

//==============================================================================
void RoomSceneCanvas::setImage (const juce::Image& newImage, float newScale)
{
    image = newImage;
    scale = newScale;
}

void RoomSceneCanvas::copyFrom (const juce::Image& source)
{
    jassert (source.getBounds() == image.getBounds());
    const juce::Image::BitmapData from (source, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData to (image, juce::Image::BitmapData::writeOnly);
    const auto width = std::min (from.width, to.width);

    if (source.getFormat() == image.getFormat())
    {
        for (int y = 0; y < std::min (from.height, to.height); ++y)
            std::memcpy (to.getLinePointer (y), from.getLinePointer (y), (size_t) (width * to.pixelStride));

        return;
    }

    for (int y = 0; y < std::min (from.height, to.height); ++y)
        for (int x = 0; x < width; ++x)
            to.setPixelColour (x, y, from.getPixelColour (x, y));
}

RoomSceneCanvas::Backdrop::Backdrop (const juce::Image& source)
    : image (source)
{
    if (! image.isValid() || image.getFormat() != juce::Image::ARGB)
        return;

    const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);

    for (int y = 0; y < data.height; ++y)
    {
        const auto* row = reinterpret_cast<const juce::uint32*> (data.getLinePointer (y));
        auto same = 0;

        while (same < data.width && row[same] == row[0])
            ++same;

        sameAtStart.push_back (same);
    }
}

void RoomSceneCanvas::copyFrom (const Backdrop& source)
{
    if (source.sameAtStart.empty() || image.getFormat() != juce::Image::ARGB || source.image.getBounds() != image.getBounds())
    {
        copyFrom (source.image);
        return;
    }

    const juce::Image::BitmapData from (source.image, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData to (image, juce::Image::BitmapData::writeOnly);

    for (int y = 0; y < to.height; ++y)
    {
        const auto* s = reinterpret_cast<const juce::uint32*> (from.getLinePointer (y));
        auto* d = reinterpret_cast<juce::uint32*> (to.getLinePointer (y));
        const auto same = source.sameAtStart[(size_t) y];
        std::fill (d, d + same, s[0]);
        std::memcpy (d + same, s + same, (size_t) (to.width - same) * sizeof (juce::uint32));
    }
}

template <typename Shade, typename ShadeEach>
void RoomSceneCanvas::_fill (Shade&& shade, ShadeEach&& shadeEach)
{
    const juce::Image::BitmapData data (image, juce::Image::BitmapData::readWrite);

    // A run's pixels are adjacent: the software image's pixels are packed.
    if (image.getFormat() == juce::Image::RGB && data.pixelStride == (int) sizeof (juce::PixelRGB))
        raster.fill<juce::PixelRGB> (data, shade, shadeEach);
    else if (image.getFormat() == juce::Image::ARGB && data.pixelStride == (int) sizeof (juce::PixelARGB))
        raster.fill<juce::PixelARGB> (data, shade, shadeEach);
}

void RoomSceneCanvas::fill (const juce::Path& path, juce::Colour colour)
{
    if (colour.isTransparent() || ! raster.set (path, getTransform(), image.getBounds()))
        return;

    _fillSet (colour);
}

void RoomSceneCanvas::_fillSet (juce::Colour colour)
{
    const auto source = colour.getPixelARGB();
    _fill ([&source] (auto* pixel, int count, int, int, int level)
    {
        // What blend (source, level) adds, worked out once for the run.
        auto part = source;

        if (level < 255)
        {
            part = juce::PixelARGB (0, 0, 0, 0);
            part.blend (source, (juce::uint32) level);
        }

        blendRun (pixel, count, part);
    },
    [&source] (auto* pixels, const int* levels, int count, int, int)
    {
        blendLevels (pixels, source, levels, count);
    });
}

void RoomSceneCanvas::fill (const juce::Path& path, const juce::ColourGradient& gradient)
{
    jassert (gradient.isRadial);

    if (! raster.set (path, getTransform(), image.getBounds()))
        return;

    const auto centre = gradient.point1.transformedBy (getTransform());
    const auto edge = gradient.point2.transformedBy (getTransform());
    juce::HeapBlock<juce::PixelARGB> table;
    const auto last = gradient.createLookupTable (getTransform(), table) - 1;
    const auto indexScale = (float) last / centre.getDistanceFrom (edge);
    const auto* colours = table.get();

    auto shade = [=] (auto* pixel, int count, int x, int y, int level)
    {
        const auto dy = (float) y + 0.5f - centre.y;
        const auto dy2 = dy * dy;
        const auto dx0 = (float) x + 0.5f - centre.x;

        // The table indices of a stretch of the run first (a loop the compiler vectorises),
        // then the blends. At or past the radius the index reaches the last colour.
        constexpr int chunk = 64;
        int index[chunk];

        for (int start = 0; start < count; start += chunk)
        {
            const auto n = std::min (chunk, count - start);

            for (int i = 0; i < n; ++i)
            {
                const auto dx = dx0 + (float) (start + i);
                index[i] = std::min ((int) (std::sqrt (dx * dx + dy2) * indexScale + 0.5f), last);
            }

            if (level >= 255)
            {
                auto i = 0;

               #if KELVRA_ROOM_SSSE3_BLEND
                using Pixel = std::remove_pointer_t<decltype (pixel)>;

                if constexpr (std::is_same_v<Pixel, juce::PixelRGB> && rgbBytesLeadArgbWords)
                {
                    if (hasSsse3)
                        i = blendTableColoursFourAtATime (pixel + start, colours, index, n);
                }
                else if constexpr (std::is_same_v<Pixel, juce::PixelARGB> && rgbBytesLeadArgbWords)
                {
                    i = blendTableColoursFourAtATime (pixel + start, colours, index, n);
                }
               #endif

                for (; i < n; ++i)
                    blendOver (pixel[start + i], colours[index[i]]);
            }
            else
            {
                for (int i = 0; i < n; ++i)
                    pixel[start + i].blend (colours[index[i]], (juce::uint32) level);
            }
        }
    };

    _fill (shade, [&shade] (auto* pixels, const int* levels, int count, int x, int y)
    {
        for (int i = 0; i < count; ++i)
            if (levels[i] > 0)
                shade (pixels + i, 1, x + i, y, levels[i]);
    });
}

void RoomSceneCanvas::stroke (const juce::Path& path, const juce::PathStrokeType& type, juce::Colour colour)
{
    if (colour.isTransparent())
        return;

    if (! RoomStroke::handles (type))
    {
        juce::Path strokeOutline;
        type.createStrokedPath (strokeOutline, path, {}, scale);
        fill (strokeOutline, colour);
        return;
    }

    outline.build (path, type.getStrokeThickness(), scale);

    if (raster.set (outline, getTransform(), image.getBounds()))
        _fillSet (colour);
}

void RoomSceneCanvas::line (juce::Point<float> a, juce::Point<float> b, float thickness, juce::Colour colour)
{
    scratch.clear();
    scratch.addLineSegment ({ a, b }, thickness);
    fill (scratch, colour);
}

void RoomSceneCanvas::dashed (const juce::Path& path, float dash, float gap, float thickness, juce::Colour colour)
{
    if (colour.isTransparent())
        return;

    outline.buildDashed (path, dash, gap, thickness, 1.0f);

    if (raster.set (outline, getTransform(), image.getBounds()))
        _fillSet (colour);
}

void RoomSceneCanvas::dashedLine (juce::Point<float> a, juce::Point<float> b, float dash, float gap, float thickness,
                                  juce::Colour colour)
{
    scratch.clear();
    scratch.startNewSubPath (a);
    scratch.lineTo (b);
    dashed (scratch, dash, gap, thickness, colour);
}

} // namespace tavrin
