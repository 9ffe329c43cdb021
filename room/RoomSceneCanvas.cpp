#include "room/RoomSceneCanvas.h"

#include <cstring>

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
} // namespace

//==============================================================================
void RoomSceneCanvas::setImage (const juce::Image& newImage, float newScale)
{
    image = newImage;
    scale = newScale;
}

void RoomSceneCanvas::copyFrom (const juce::Image& source)
{
    jassert (source.getBounds() == image.getBounds() && source.getFormat() == image.getFormat());
    const juce::Image::BitmapData from (source, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData to (image, juce::Image::BitmapData::writeOnly);

    for (int y = 0; y < to.height; ++y)
        std::memcpy (to.getLinePointer (y), from.getLinePointer (y), (size_t) (to.width * to.pixelStride));
}

template <typename Shade>
void RoomSceneCanvas::_fill (Shade&& shade)
{
    const juce::Image::BitmapData data (image, juce::Image::BitmapData::readWrite);

    // A run's pixels are adjacent: the software image's pixels are packed.
    if (image.getFormat() == juce::Image::RGB && data.pixelStride == (int) sizeof (juce::PixelRGB))
        raster.fill<juce::PixelRGB> (data, shade);
    else if (image.getFormat() == juce::Image::ARGB && data.pixelStride == (int) sizeof (juce::PixelARGB))
        raster.fill<juce::PixelARGB> (data, shade);
}

void RoomSceneCanvas::fill (const juce::Path& path, juce::Colour colour)
{
    if (colour.isTransparent() || ! raster.set (path, getTransform(), image.getBounds()))
        return;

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

    _fill ([=] (auto* pixel, int count, int x, int y, int level)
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
                for (int i = 0; i < n; ++i)
                    blendOver (pixel[start + i], colours[index[i]]);
            }
            else
            {
                for (int i = 0; i < n; ++i)
                    pixel[start + i].blend (colours[index[i]], (juce::uint32) level);
            }
        }
    });
}

void RoomSceneCanvas::stroke (const juce::Path& path, const juce::PathStrokeType& type, juce::Colour colour)
{
    juce::Path outline;
    type.createStrokedPath (outline, path, {}, scale);
    fill (outline, colour);
}

void RoomSceneCanvas::line (juce::Point<float> a, juce::Point<float> b, float thickness, juce::Colour colour)
{
    juce::Path p;
    p.addLineSegment ({ a, b }, thickness);
    fill (p, colour);
}

void RoomSceneCanvas::dashed (const juce::Path& path, float dash, float gap, float thickness, juce::Colour colour)
{
    const float pattern[] = { dash, gap };
    juce::Path dashes;
    juce::PathStrokeType (thickness).createDashedStroke (dashes, path, pattern, 2);
    fill (dashes, colour);
}

void RoomSceneCanvas::dashedLine (juce::Point<float> a, juce::Point<float> b, float dash, float gap, float thickness,
                                  juce::Colour colour)
{
    juce::Path p;
    p.startNewSubPath (a);
    p.lineTo (b);
    dashed (p, dash, gap, thickness, colour);
}

} // namespace tavrin
