// The Room's Graphics helpers against the juce::Graphics calls they stand for.

#include "room/RoomGraphics.h"
#include "support/ImageCompare.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
using namespace kelvra::test;

// Both sides are odd and larger than the default 80 by 60 picture, so most cases leave a strip of
// the target untouched, while the 130 by 90 case overhangs it on two sides.
constexpr int kTargetWidth = 97, kTargetHeight = 71;

/** An opaque picture with every byte of a pixel different, so a channel put in the wrong place
    or a row off by one shows. */
juce::Image scenePicture (int width, int height)
{
    // The image is not cleared because the loop below writes every pixel, and a software image
    // lets BitmapData write its memory directly.
    juce::Image image (juce::Image::RGB, width, height, false, juce::SoftwareImageType());
    const juce::Image::BitmapData data (image, juce::Image::BitmapData::writeOnly);

    // Each channel wraps through the uint8 cast. At x = 40, y = 3, red is 283 wrapped to 27, green
    // is 18 and blue is 40 xor 9 = 33, so neighbouring pixels and rows differ in every channel.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            reinterpret_cast<juce::PixelRGB*> (data.getPixelPointer (x, y))
                ->setARGB (255, (juce::uint8) (x * 7 + y), (juce::uint8) (y * 5 + 3), (juce::uint8) (x ^ (y * 3)));

    return image;
}

/** A target with something in it already, so pixels the copy must leave alone are checked. */
juce::Image targetPicture (juce::Image::PixelFormat format)
{
    // The image is cleared and then filled with a gradient from the top-left corner to the
    // bottom-right, so each area the copy should leave alone still holds varied colours a stray
    // write would change.
    juce::Image image (format, kTargetWidth, kTargetHeight, true, juce::SoftwareImageType());
    juce::Graphics g (image);
    g.setGradientFill ({ juce::Colour (0x80ff2040u), 0.0f, 0.0f, juce::Colour (0xff2080ffu), (float) kTargetWidth,
                         (float) kTargetHeight, false });
    g.fillAll();
    return image;
}

/** How the target's context is set up before the picture is drawn, and the picture's transform. */
struct BlitCase
{
    // Printed with any failure, so a mismatch names its case.
    const char* name;
    // Run on the context before the picture is drawn, giving it origin, clip, opacity, fill or
    // layer state that the helper must honour.
    std::function<void (juce::Graphics&)> setUp;
    juce::AffineTransform transform;
    int pictureWidth = 80, pictureHeight = 60;
    // When true, the layer begun in setUp is still open after drawing, so it is ended there before
    // the target is compared.
    bool inLayer = false;   // set up begins a transparency layer, ended after the drawing
};

// Each test runs once for every pairing of a BlitCase with a target pixel format.
class RoomOpaqueImageCases : public ::testing::TestWithParam<std::tuple<BlitCase, juce::Image::PixelFormat>>
{
};

TEST_P (RoomOpaqueImageCases, DrawsWhatTheRendererDraws)
{
    const auto& [c, format] = GetParam();
    const auto picture = scenePicture (c.pictureWidth, c.pictureHeight);

    // Every call paints a fresh target, so the helper's drawing and the renderer's drawing start
    // from identical pixels and identical context state.
    auto draw = [&, format = format] (bool throughHelper)
    {
        auto target = targetPicture (format);
        juce::Graphics g (target);
        c.setUp (g);

        if (throughHelper)
            tavrin::roomgraphics::drawOpaqueImage (g, picture, c.transform);
        else
            g.drawImageTransformed (picture, c.transform);

        // Ending the layer composites it onto the target; without this step the comparison would
        // see the target from before the layer.
        if (c.inLayer)
            g.endTransparencyLayer();

        return target;
    };

    const auto expected = draw (false);
    const auto actual = draw (true);
    // No per-pixel allowance is given, so the helper must match the renderer pixel for pixel.
    const auto d = differenceBetween (actual, expected);
    EXPECT_EQ (d.differing, 0) << c.name << (format == juce::Image::RGB ? " into RGB: " : " into ARGB: ") << d;
}

// The first two rectangles lie side by side and share rows 20 to 28. The second ends exactly at
// the target's right edge (50 + 47 = 97), and the third runs past the bottom (60 + 20 = 80 > 71).
juce::RectangleList<int> twoBands()
{
    juce::RectangleList<int> list;
    list.add ({ 3, 2, 40, 30 });
    list.add ({ 50, 20, 47, 9 });
    list.add ({ 10, 60, 20, 20 });
    return list;
}

// There are 17 cases, each drawn into an RGB and into an ARGB target, for 34 tests.
INSTANTIATE_TEST_SUITE_P (
    Targets, RoomOpaqueImageCases,
    ::testing::Combine (
        ::testing::Values (
            BlitCase { "in place", [] (juce::Graphics&) {}, {} },
            BlitCase { "larger than the target", [] (juce::Graphics&) {}, {}, 130, 90 },
            BlitCase { "moved by whole pixels", [] (juce::Graphics& g) { g.setOrigin ({ 11, 7 }); }, {} },
            BlitCase { "moved off the top left", [] (juce::Graphics&) {}, juce::AffineTransform::translation (-13.0f, -9.0f) },
            BlitCase { "a fraction off whole pixels, rounded", [] (juce::Graphics&) {}, juce::AffineTransform::translation (5.06f, 2.1f) },
            BlitCase { "half a pixel off", [] (juce::Graphics&) {}, juce::AffineTransform::translation (5.5f, 2.0f) },
            BlitCase { "half a pixel off at low quality", [] (juce::Graphics& g) {
                g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality); }, juce::AffineTransform::translation (5.5f, 2.0f) },
            BlitCase { "a doubled display, halved back", [] (juce::Graphics& g) {
                // The context doubles and the picture halves, so the net mapping is one picture
                // pixel per target pixel, through a scaled context; the 90 by 70 picture nearly
                // fills the 97 by 71 target.
                g.addTransform (juce::AffineTransform::scale (2.0f)); }, juce::AffineTransform::scale (0.5f), 90, 70 },
            BlitCase { "scaled", [] (juce::Graphics&) {}, juce::AffineTransform::scale (0.75f) },
            BlitCase { "clipped to a rectangle", [] (juce::Graphics& g) { g.reduceClipRegion (7, 5, 30, 41); }, {} },
            BlitCase { "clipped to rectangles", [] (juce::Graphics& g) { g.reduceClipRegion (twoBands()); }, {} },
            BlitCase { "clipped away", [] (juce::Graphics& g) { g.excludeClipRegion ({ 0, 0, kTargetWidth, kTargetHeight }); }, {} },
            BlitCase { "clipped to an ellipse", [] (juce::Graphics& g) {
                juce::Path p;
                p.addEllipse (4.0f, 3.0f, 60.0f, 50.0f);
                g.reduceClipRegion (p); }, {} },
            BlitCase { "at half opacity", [] (juce::Graphics& g) { g.setOpacity (0.5f); }, {} },
            BlitCase { "at no opacity", [] (juce::Graphics& g) { g.setOpacity (0.0f); }, {} },
            BlitCase { "after a gradient fill", [] (juce::Graphics& g) {
                g.setGradientFill ({ juce::Colours::red, 0.0f, 0.0f, juce::Colours::blue, 50.0f, 0.0f, false }); }, {} },
            BlitCase { "in a transparency layer", [] (juce::Graphics& g) {
                g.reduceClipRegion (4, 6, 70, 50);
                // The clip and a layer at 0.6 opacity are set before drawing; the trailing true
                // makes the test end the layer afterwards.
                g.beginTransparencyLayer (0.6f); }, juce::AffineTransform::translation (2.0f, 1.0f), 80, 60, true }),
        ::testing::Values (juce::Image::RGB, juce::Image::ARGB)));

} // namespace
