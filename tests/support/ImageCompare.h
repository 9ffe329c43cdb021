#pragma once

#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <cstdlib>
#include <ostream>

namespace kelvra::test
{

/** A pixel as it is stored, premultiplied; an RGB pixel is opaque. */
inline juce::PixelARGB storedPixel (const juce::Image::BitmapData& data, int x, int y)
{
    const auto* p = data.getPixelPointer (x, y);
    juce::PixelARGB pixel (0, 0, 0, 0);

    switch (data.pixelFormat)
    {
        case juce::Image::ARGB:          pixel.set (*reinterpret_cast<const juce::PixelARGB*> (p)); break;
        case juce::Image::RGB:           pixel.set (*reinterpret_cast<const juce::PixelRGB*> (p)); break;
        case juce::Image::SingleChannel: pixel.set (*reinterpret_cast<const juce::PixelAlpha*> (p)); break;
        case juce::Image::UnknownFormat:
        default:                         break;
    }

    return pixel;
}

/** How far two pictures of one size lie apart. A pixel's difference is the largest of the
    differences of its four stored (premultiplied) channels, 0..255. */
struct ImageDifference
{
    int maxDifference = 0;   // over all pixels
    int differing = 0;       // pixels that differ at all
    int beyond = 0;          // pixels that differ by more than the tolerance asked for
    int inked = 0;           // pixels where either picture is not the background
    double meanOverInk = 0.0;   // mean difference over those pixels
};

inline std::ostream& operator<< (std::ostream& os, const ImageDifference& d)
{
    return os << "max " << d.maxDifference << ", " << d.differing << " differing, " << d.beyond << " beyond tolerance, mean "
              << d.meanOverInk << " over " << d.inked << " inked";
}

/** Compares two pictures pixel by pixel; `background` is what both hold where nothing is drawn. */
inline ImageDifference differenceBetween (const juce::Image& a, const juce::Image& b, int tolerance = 0,
                                          juce::Colour background = juce::Colours::transparentBlack)
{
    jassert (a.getBounds() == b.getBounds());
    ImageDifference d;
    double sum = 0.0;
    const auto bg = background.getPixelARGB();

    const juce::Image::BitmapData da (a, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData db (b, juce::Image::BitmapData::readOnly);

    for (int y = 0; y < a.getHeight(); ++y)
    {
        for (int x = 0; x < a.getWidth(); ++x)
        {
            const auto p = storedPixel (da, x, y), q = storedPixel (db, x, y);
            const auto diff = std::max ({ std::abs (p.getRed() - q.getRed()), std::abs (p.getGreen() - q.getGreen()),
                                          std::abs (p.getBlue() - q.getBlue()), std::abs (p.getAlpha() - q.getAlpha()) });

            d.maxDifference = std::max (d.maxDifference, diff);
            d.differing += diff > 0 ? 1 : 0;
            d.beyond += diff > tolerance ? 1 : 0;

            if (p.getNativeARGB() != bg.getNativeARGB() || q.getNativeARGB() != bg.getNativeARGB())
            {
                ++d.inked;
                sum += diff;
            }
        }
    }

    d.meanOverInk = d.inked > 0 ? sum / d.inked : 0.0;
    return d;
}

/** The sum of the alpha channel, 0..255 a pixel: how much a coverage picture covers. */
inline double inkOf (const juce::Image& image)
{
    const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);
    double sum = 0.0;

    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            sum += storedPixel (data, x, y).getAlpha();

    return sum;
}

} // namespace kelvra::test
