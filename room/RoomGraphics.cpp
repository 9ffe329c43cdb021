#include "room/RoomGraphics.h"

#include "theme/SoftwareTarget.h"

#include <cstring>
#include <type_traits>

#if JUCE_INTEL && (JUCE_GCC || JUCE_CLANG)
 #include <immintrin.h>
 #define KELVRA_ROOM_SSSE3_ROWS 1
#else
 #define KELVRA_ROOM_SSSE3_ROWS 0
#endif

namespace tavrin::roomgraphics
{

namespace
{
bool resolvesItalic (const juce::Font& font)
{
    auto typeface = font.getTypefacePtr();
    const auto style = typeface != nullptr ? typeface->getStyle() : juce::String();
    return style.containsIgnoreCase ("Italic") || style.containsIgnoreCase ("Oblique");
}

using SoftwareState = juce::RenderingHelpers::SoftwareRendererSavedState;

#if JUCE_LITTLE_ENDIAN
constexpr bool littleEndian = true;
#else
constexpr bool littleEndian = false;
#endif

/** Where an RGB pixel's three bytes lie in the order of an ARGB pixel's first three. */
constexpr bool rgbBytesLeadArgbWords = juce::PixelRGB::indexB == 0 && juce::PixelRGB::indexG == 1 && juce::PixelRGB::indexR == 2
                                       && juce::PixelARGB::indexB == 0 && juce::PixelARGB::indexG == 1
                                       && juce::PixelARGB::indexR == 2 && juce::PixelARGB::indexA == 3 && littleEndian;

#if KELVRA_ROOM_SSSE3_ROWS
/** RGB bytes to ARGB words four pixels at a time, on processors that have SSSE3 (checked once,
    at run time): each step reads sixteen bytes for the twelve of four pixels, so it stops where
    fewer than sixteen are left in the row. Returns the pixels done. */
__attribute__ ((target ("ssse3"))) int rgbToArgbFourAtATime (const juce::uint8* src, juce::uint8* dest, int count) noexcept
{
    const auto spread = _mm_setr_epi8 (0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const auto opaque = _mm_set1_epi32 ((int) 0xff000000u);
    auto i = 0;

    for (; 3 * i + 16 <= 3 * count; i += 4)
    {
        const auto bytes = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (src + 3 * i));
        _mm_storeu_si128 (reinterpret_cast<__m128i*> (dest + 4 * i), _mm_or_si128 (_mm_shuffle_epi8 (bytes, spread), opaque));
    }

    return i;
}

const bool hasSsse3 = []
{
    __builtin_cpu_init();
    return __builtin_cpu_supports ("ssse3") != 0;
}();
#endif

/** Rows of an opaque RGB image into a target's rectangle, as the renderer's blit at full
    opacity writes them: the source's colour with alpha 255. */
template <typename DestPixel>
void copyRows (const juce::Image::BitmapData& dest, const juce::Image::BitmapData& src, juce::Rectangle<int> r, int tx, int ty)
{
    for (int y = r.getY(); y < r.getBottom(); ++y)
    {
        auto* d = reinterpret_cast<DestPixel*> (dest.getPixelPointer (r.getX(), y));
        const auto* s = reinterpret_cast<const juce::PixelRGB*> (src.getPixelPointer (r.getX() - tx, y - ty));

        if constexpr (std::is_same_v<DestPixel, juce::PixelRGB>)
        {
            std::memcpy (d, s, (size_t) r.getWidth() * sizeof (juce::PixelRGB));
        }
        else if constexpr (rgbBytesLeadArgbWords)
        {
            // Four bytes from each pixel's first: its blue, green and red where an ARGB word
            // keeps them, and the next pixel's first byte where the alpha goes. The last pixel
            // is read alone, so nothing past the row's end is touched.
            const auto* bytes = reinterpret_cast<const juce::uint8*> (s);
            auto* out = reinterpret_cast<juce::uint8*> (d);
            const auto last = r.getWidth() - 1;
            auto start = 0;

           #if KELVRA_ROOM_SSSE3_ROWS
            if (hasSsse3)
                start = rgbToArgbFourAtATime (bytes, out, r.getWidth());
           #endif

            for (int i = start; i < last; ++i)
            {
                juce::uint32 word;
                std::memcpy (&word, bytes + 3 * i, sizeof (word));
                word |= 0xff000000u;
                std::memcpy (out + sizeof (word) * (size_t) i, &word, sizeof (word));
            }

            d[last].setARGB (255, s[last].getRed(), s[last].getGreen(), s[last].getBlue());
        }
        else
        {
            for (int i = 0; i < r.getWidth(); ++i)
                d[i].setARGB (255, s[i].getRed(), s[i].getGreen(), s[i].getBlue());
        }
    }
}

/** Where the renderer would blit an opaque RGB image of this size under the transform: the
    target, its clip and the whole pixel the image's top left lands on. */
struct Blit
{
    juce::Image target;
    const juce::RectangleList<int>* clip = nullptr;
    int tx = 0, ty = 0;
};

enum class BlitKind
{
    renderer,   // left to the renderer
    nothing,    // the renderer would draw nothing
    rows        // copied row by row into the target
};

BlitKind findBlit (juce::Graphics& g, const juce::AffineTransform& transform, Blit& blit)
{
    auto* softwareState = SoftwareTarget::stateOf (g);

    if (softwareState == nullptr)
        return BlitKind::renderer;

    auto& state = *softwareState;

    if (state.clip == nullptr || state.fillType.colour.isTransparent())
        return BlitKind::nothing;

    if (state.fillType.colour.getAlpha() != 255)
        return BlitKind::renderer;

    // The renderer's own test for a plain blit, and its rounding to whole pixels.
    const auto t = state.transform.getTransformWith (transform);
    constexpr float tolerance = 0.002f;

    if (std::abs (t.mat01) >= tolerance || std::abs (t.mat10) >= tolerance || std::abs (t.mat00 - 1.0f) >= tolerance
        || std::abs (t.mat11 - 1.0f) >= tolerance)
        return BlitKind::renderer;

    auto tx = (int) (t.getTranslationX() * 256.0f);
    auto ty = (int) (t.getTranslationY() * 256.0f);

    if (state.interpolationQuality != juce::Graphics::lowResamplingQuality && ((tx | ty) & 224) != 0)
        return BlitKind::renderer;

    auto* rectangles = dynamic_cast<SoftwareState::RectangleListRegionType*> (state.clip.get());
    const auto& target = state.image;

    if (rectangles == nullptr || ! target.isValid()
        || (target.getFormat() != juce::Image::RGB && target.getFormat() != juce::Image::ARGB))
        return BlitKind::renderer;

    const juce::Image::BitmapData dest (target, juce::Image::BitmapData::readOnly);

    if (dest.pixelStride != (target.getFormat() == juce::Image::RGB ? (int) sizeof (juce::PixelRGB) : (int) sizeof (juce::PixelARGB)))
        return BlitKind::renderer;

    blit.target = target;
    blit.clip = &rectangles->clip;
    blit.tx = (tx + 128) >> 8;
    blit.ty = (ty + 128) >> 8;
    return BlitKind::rows;
}

/** The blit where the context allows it; false leaves the drawing to the renderer. */
bool copyIntoSoftwareTarget (juce::Graphics& g, const juce::Image& image, const juce::AffineTransform& transform)
{
    if (image.getFormat() != juce::Image::RGB)
        return false;

    Blit blit;
    const auto kind = findBlit (g, transform, blit);

    if (kind != BlitKind::rows)
        return kind == BlitKind::nothing;

    const auto& target = blit.target;
    const auto tx = blit.tx, ty = blit.ty;
    const juce::Image::BitmapData src (image, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData dest (target, juce::Image::BitmapData::readWrite);

    if (src.pixelStride != (int) sizeof (juce::PixelRGB))
        return false;

    const auto area = juce::Rectangle<int> (tx, ty, image.getWidth(), image.getHeight()).getIntersection (target.getBounds());

    for (const auto& clipRect : *blit.clip)
    {
        const auto r = clipRect.getIntersection (area);

        if (r.isEmpty())
            continue;

        if (target.getFormat() == juce::Image::RGB)
            copyRows<juce::PixelRGB> (dest, src, r, tx, ty);
        else
            copyRows<juce::PixelARGB> (dest, src, r, tx, ty);
    }

    return true;
}

/** Pixels of another image, drawn into as an image of their own with its origin at their top
    left: the renderer draws into them exactly as into a separate image of that size. */
class PixelsOfImage final : public juce::ImagePixelData
{
public:
    PixelsOfImage (const juce::Image& imageToUse, juce::Rectangle<int> area)
        : juce::ImagePixelData (imageToUse.getFormat(), area.getWidth(), area.getHeight()),
          image (imageToUse)
    {
        const juce::Image::BitmapData pixels (image, area.getX(), area.getY(), area.getWidth(), area.getHeight(),
                                              juce::Image::BitmapData::readWrite);
        data = pixels.data;
        lineStride = pixels.lineStride;
        pixelStride = pixels.pixelStride;
    }

    std::unique_ptr<juce::LowLevelGraphicsContext> createLowLevelContext() override
    {
        sendDataChangeMessage();
        return std::make_unique<juce::LowLevelGraphicsSoftwareRenderer> (juce::Image (*this));
    }

    void initialiseBitmapData (juce::Image::BitmapData& bitmap, int x, int y, juce::Image::BitmapData::ReadWriteMode mode) override
    {
        const auto offset = (size_t) x * (size_t) pixelStride + (size_t) y * (size_t) lineStride;
        bitmap.data = data + offset;
        bitmap.size = (size_t) ((height - 1) * lineStride + width * pixelStride) - offset;
        bitmap.pixelFormat = pixelFormat;
        bitmap.lineStride = lineStride;
        bitmap.pixelStride = pixelStride;

        if (mode != juce::Image::BitmapData::readOnly)
            sendDataChangeMessage();
    }

    Ptr clone() override
    {
        juce::Image copy (pixelFormat, width, height, false, juce::SoftwareImageType());
        const juce::Image::BitmapData to (copy, juce::Image::BitmapData::writeOnly);

        for (int y = 0; y < height; ++y)
            std::memcpy (to.getLinePointer (y), data + (size_t) y * (size_t) lineStride, (size_t) (width * pixelStride));

        return copy.getPixelData();
    }

    std::unique_ptr<juce::ImageType> createType() const override { return std::make_unique<juce::SoftwareImageType>(); }

private:
    juce::Image image;   // whose pixels these are, kept while they are drawn into
    juce::uint8* data = nullptr;
    int lineStride = 0, pixelStride = 0;
};
} // namespace

void fillPathTight (juce::Graphics& g, const juce::Path& path)
{
    if (path.isEmpty())
        return;

    juce::Graphics::ScopedSaveState state (g);

    if (g.reduceClipRegion (path.getBounds().getSmallestIntegerContainer().expanded (1)))
        g.fillPath (path);
}

void strokePathTight (juce::Graphics& g, const juce::Path& path, const juce::PathStrokeType& type)
{
    juce::Path stroke;
    type.createStrokedPath (stroke, path, {}, g.getInternalContext().getPhysicalPixelScaleFactor());
    fillPathTight (g, stroke);
}

void strokeLine (juce::Graphics& g, juce::Point<float> a, juce::Point<float> b, float thickness)
{
    juce::Path line;
    line.addLineSegment ({ a, b }, thickness);
    fillPathTight (g, line);
}

void drawOpaqueImage (juce::Graphics& g, const juce::Image& image, const juce::AffineTransform& transform)
{
    if (! image.isValid() || g.isClipEmpty())
        return;

    if (! copyIntoSoftwareTarget (g, image, transform))
        g.drawImageTransformed (image, transform);
}

juce::Image opaqueImageTarget (juce::Graphics& g, int width, int height, const juce::AffineTransform& transform)
{
    if (width < 1 || height < 1 || g.isClipEmpty())
        return {};

    Blit blit;

    if (findBlit (g, transform, blit) != BlitKind::rows)
        return {};

    const juce::Rectangle<int> area (blit.tx, blit.ty, width, height);

    if (! blit.target.getBounds().contains (area) || ! blit.clip->containsRectangle (area))
        return {};

    return juce::Image (juce::ImagePixelData::Ptr (new PixelsOfImage (blit.target, area)));
}

void fillRoundedRectangle (juce::Graphics& g, juce::Rectangle<float> r, float cornerSize)
{
    juce::Path p;
    p.addRoundedRectangle (r, cornerSize);
    fillPathTight (g, p);
}

void drawRoundedRectangle (juce::Graphics& g, juce::Rectangle<float> r, float cornerSize, float thickness)
{
    juce::Path p;
    p.addRoundedRectangle (r, cornerSize);
    strokePathTight (g, p, juce::PathStrokeType (thickness));
}

juce::Font italicOf (const juce::Font& font)
{
    auto italic = font.italicised();

    if (! resolvesItalic (italic))
    {
        auto oblique = font.withTypefaceStyle ("Oblique");
        if (resolvesItalic (oblique))
            return oblique;
    }

    return italic;
}

void drawText (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> bounds, const juce::Font& font,
               juce::Colour colour, juce::Justification justification, bool ellipsis)
{
    g.setFont (font);
    g.setColour (colour);

    if (font.isItalic() && ! resolvesItalic (font))
    {
        // No slanted face installed: slant the upright one about the text's middle.
        juce::Graphics::ScopedSaveState state (g);
        const auto cy = bounds.getCentreY();
        g.addTransform (juce::AffineTransform::translation (0.0f, -cy).sheared (-0.2f, 0.0f).translated (0.0f, cy));
        g.drawText (text, bounds, justification, ellipsis);
    }
    else
    {
        g.drawText (text, bounds, justification, ellipsis);
    }
}

void drawFittedText (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> bounds, const juce::Font& font,
                     juce::Colour colour, juce::Justification justification, int maxLines)
{
    g.setFont (font);
    g.setColour (colour);
    g.drawFittedText (text, bounds.toNearestInt(), justification, maxLines, 1.0f);
}

} // namespace tavrin::roomgraphics
