#pragma once

#include "room/RoomPathRaster.h"

#include <juce_graphics/juce_graphics.h>

#include <vector>

namespace tavrin
{

/** Where the Room's scene is drawn: a software image in physical pixels (scale times the
    view's) and the rasteriser that fills the scene's paths into it, in the view's coordinates.
    Fills blend as Graphics::fillPath blends them; texts and anything else are drawn through a
    juce::Graphics on the image, scaled the same.
*/
class RoomSceneCanvas
{
public:
    /** Draws into this image (RGB or ARGB, software) from now on, scale physical pixels a
        view pixel. The image is shared, not copied. */
    void setImage (const juce::Image& newImage, float newScale);

    const juce::Image& getImage() const noexcept { return image; }
    float getScale() const noexcept { return scale; }
    juce::AffineTransform getTransform() const noexcept { return juce::AffineTransform::scale (scale); }

    /** Replaces the image's pixels with those of an image of the same size (an opaque one's
        opaque in an image with alpha). */
    void copyFrom (const juce::Image& source);

    /** An opaque image copied again and again (a background): each row's run of one colour at
        its start is written, not read. */
    struct Backdrop
    {
        juce::Image image;
        std::vector<int> sameAtStart;   // a row's leading pixels that equal its first

        explicit Backdrop (const juce::Image& source = {});
    };

    /** Replaces the image's pixels with those of a backdrop of the same size and format. */
    void copyFrom (const Backdrop& source);

    void fill (const juce::Path&, juce::Colour);

    /** A radial gradient from its first point (colour 1) to the distance of its second, sampled
        at pixel centres from the renderer's own table of colours. */
    void fill (const juce::Path&, const juce::ColourGradient& radialGradient);

    void stroke (const juce::Path&, const juce::PathStrokeType&, juce::Colour);

    /** A straight line with flat ends. */
    void line (juce::Point<float> a, juce::Point<float> b, float thickness, juce::Colour);

    /** The path stroked with dashes of `dash` and gaps of `gap`, the pattern starting at its start. */
    void dashed (const juce::Path&, float dash, float gap, float thickness, juce::Colour);
    void dashedLine (juce::Point<float> a, juce::Point<float> b, float dash, float gap, float thickness, juce::Colour);

private:
    template <typename Shade, typename ShadeEach>
    void _fill (Shade&&, ShadeEach&&);

    /** Blends the colour over what the rasteriser was last set to. */
    void _fillSet (juce::Colour);

    juce::Image image;
    float scale = 1.0f;
    RoomPathRaster raster;
    RoomStroke outline;
    juce::Path scratch;   // the lines' paths, kept from one to the next
};

} // namespace tavrin
