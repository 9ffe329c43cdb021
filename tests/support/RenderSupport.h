#pragma once

#include "EditorSnapshot.h"
#include "MessagePump.h"
#include "engines/FftVisualizer.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <climits>
#include <cmath>
#include <functional>
#include <random>
#include <vector>

namespace kelvra::test
{

/** Paints a component (and its children) into a fresh ARGB image of the given size, over an
    optional background, the way the software renderer would draw it on screen. */
inline juce::Image render (juce::Component& component, int width, int height,
                           juce::Colour background = juce::Colours::transparentBlack)
{
    component.setBounds (0, 0, width, height);
    juce::Image image (juce::Image::ARGB, juce::jmax (1, width), juce::jmax (1, height), true,
                       juce::SoftwareImageType());
    juce::Graphics g (image);

    if (! background.isTransparent())
        g.fillAll (background);

    component.paintEntireComponent (g, true);
    return image;
}

inline bool isBlank (const juce::Image& image)
{
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt (x, y).getAlpha() != 0)
                return false;

    return true;
}

/** Counts the pixels inside an area for which the predicate holds. */
inline int countPixels (const juce::Image& image, juce::Rectangle<int> area,
                        const std::function<bool (juce::Colour)>& predicate)
{
    area = area.getIntersection (image.getBounds());
    int count = 0;

    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (predicate (image.getPixelAt (x, y)))
                ++count;

    return count;
}

/** The smallest rectangle holding every pixel of the area for which the predicate holds. */
inline juce::Rectangle<int> extentOf (const juce::Image& image, juce::Rectangle<int> area,
                                      const std::function<bool (juce::Colour)>& predicate)
{
    area = area.getIntersection (image.getBounds());
    int left = INT_MAX, top = INT_MAX, right = INT_MIN, bottom = INT_MIN;

    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (predicate (image.getPixelAt (x, y)))
            {
                left = juce::jmin (left, x);
                top = juce::jmin (top, y);
                right = juce::jmax (right, x);
                bottom = juce::jmax (bottom, y);
            }

    return right < left ? juce::Rectangle<int>() : juce::Rectangle<int> (left, top, right - left + 1, bottom - top + 1);
}

/** Pixels that differ between two images of one size, outside `ignored`; -1 when the sizes differ. */
inline int differingPixels (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> ignored = {})
{
    if (a.getBounds() != b.getBounds())
        return -1;

    int differing = 0;

    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (! ignored.contains (x, y))
                differing += a.getPixelAt (x, y) != b.getPixelAt (x, y) ? 1 : 0;

    return differing;
}

/** A software image of random pixels (opaque unless ARGB), the same for the same seed. */
inline juce::Image noiseImage (juce::Image::PixelFormat format, int width, int height, unsigned seed)
{
    std::mt19937 rng (seed);
    juce::Image image (format, width, height, true, juce::SoftwareImageType());

    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixelAt (x, y, juce::Colour ((juce::uint8) (rng() % 256), (juce::uint8) (rng() % 256), (juce::uint8) (rng() % 256),
                                                  format == juce::Image::ARGB ? (juce::uint8) (rng() % 256) : (juce::uint8) 255));

    return image;
}

/** Limits `g` to the union of `rectangles`; an empty list leaves it as it is. */
inline void clipTo (juce::Graphics& g, const std::vector<juce::Rectangle<int>>& rectangles)
{
    if (rectangles.empty())
        return;

    juce::RectangleList<int> clip;

    for (const auto& r : rectangles)
        clip.add (r);

    g.reduceClipRegion (clip);
}

inline bool nearColour (juce::Colour a, juce::Colour b, int tolerance = 3)
{
    return std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance
           && std::abs (a.getBlue() - b.getBlue()) <= tolerance && std::abs (a.getAlpha() - b.getAlpha()) <= tolerance;
}

/** A colour drawn over an opaque background, as the renderer blends it. */
inline juce::Colour over (juce::Colour background, juce::Colour drawn)
{
    return background.overlaidWith (drawn);
}

/** The centre of a primary (accent) button over a background: the three glow ellipses, then
    the body at the state alpha. */
inline juce::Colour primaryFill (juce::Colour background, juce::Colour accent, float stateAlpha)
{
    auto c = background;
    for (const auto alpha : { 0x14, 0x26, 0x40 })
        c = over (c, accent.withAlpha ((juce::uint8) alpha));
    return over (c, accent.withAlpha (stateAlpha));
}

/** One period of a steady test signal made of sines on the FFT's bin grid: with a period equal
    to the analysis hop every analysis sees the same samples, so the curve settles exactly.
    `tiltDbPerOctave` shapes the spectrum (0 = white, -3 = pink). */
inline std::vector<float> periodicNoise (int period, double sampleRate, float tiltDbPerOctave, float peak,
                                         double lowHz = 20.0, double highHz = 20000.0, uint32_t seed = 7)
{
    std::vector<double> out ((size_t) period, 0.0);
    std::mt19937 rng (seed);
    std::uniform_real_distribution<double> phaseDist (0.0, 2.0 * juce::MathConstants<double>::pi);
    const auto binHz = sampleRate / period;

    for (int k = 1; k < period / 2; ++k)
    {
        const auto hz = k * binHz;
        const auto phase = phaseDist (rng);

        if (hz < lowHz || hz > highHz)
            continue;

        const auto amplitude = std::pow (10.0, tiltDbPerOctave * std::log2 (hz / 1000.0) / 20.0);

        for (int i = 0; i < period; ++i)
            out[(size_t) i] += amplitude * std::sin (2.0 * juce::MathConstants<double>::pi * k * i / period + phase);
    }

    double maxAbs = 1.0e-12;
    for (auto v : out)
        maxAbs = std::max (maxAbs, std::abs (v));

    std::vector<float> result ((size_t) period);
    for (size_t i = 0; i < out.size(); ++i)
        result[i] = (float) (out[i] * peak / maxAbs);

    return result;
}

/** Feeds a periodic signal into the engine for about the given time (whole periods). The
    engine keeps at most one frame pending and drops newer ones, so the frame pending at the end
    is made by the last period, the way a view reading every 16 ms would see it. */
inline void feed (tavrin::FftVisualizer& engine, const std::vector<float>& period, double seconds)
{
    const auto periods = juce::jmax (1, (int) (seconds * engine.sampleRate / (double) period.size()));

    for (int i = 0; i < periods - 1; ++i)
        engine.process (period.data(), (int) period.size());

    tavrin::FftFrame stale;
    engine.readLatest (stale);
    engine.process (period.data(), (int) period.size());
}

/** A click as the user makes it: the button's own click path, run by the message loop. */
inline void click (juce::Button& button)
{
    button.triggerClick();
    kelvra::pumpFor (20);
}

/** A mouse event at a position in the component, from the main mouse source; clicks is the
    number of clicks in a row (2 for a double click). */
inline juce::MouseEvent mouseAt (juce::Component& component, juce::Point<float> position, int clicks = 1)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), position, {},
                             juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                             juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                             juce::MouseInputSource::defaultTiltY, &component, &component, now, position, now, clicks, false);
}

inline juce::MouseEvent mouseAt (juce::Component& component, float x, float y)
{
    return mouseAt (component, { x, y });
}

} // namespace kelvra::test

namespace kelvra::test
{

/** The share of the text's pixels, rendered on its own over the background with the same font,
    colour, rectangle and justification, that the image shows the same: 1 means the text is
    drawn there, low values mean other text or none. Only the text's stronger pixels count. */
inline float textCoverage (const juce::Image& image, const juce::Font& font, const juce::String& text,
                           juce::Rectangle<float> area, juce::Justification justification, juce::Colour colour,
                           juce::Colour background, int tolerance = 6)
{
    juce::Image reference (juce::Image::ARGB, image.getWidth(), image.getHeight(), true, juce::SoftwareImageType());
    {
        juce::Graphics g (reference);
        g.fillAll (background);
        g.setFont (font);
        g.setColour (colour);
        g.drawText (text, area, justification, false);
    }

    const auto distance = [] (juce::Colour a, juce::Colour b)
    {
        return std::abs (a.getRed() - b.getRed()) + std::abs (a.getGreen() - b.getGreen()) + std::abs (a.getBlue() - b.getBlue());
    };
    const auto strong = distance (colour, background) / 2;
    int solid = 0, matching = 0;

    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto expected = reference.getPixelAt (x, y);

            if (distance (expected, background) >= strong)
            {
                ++solid;
                if (nearColour (image.getPixelAt (x, y), expected, tolerance))
                    ++matching;
            }
        }

    return solid == 0 ? 0.0f : (float) matching / (float) solid;
}

/** Writes the image to $KELVRA_TEST_DUMP/<name>.png when that variable is set, to look at. */
inline void dumpImage (const juce::Image& image, const juce::String& name)
{
    const auto dir = juce::SystemStats::getEnvironmentVariable ("KELVRA_TEST_DUMP", {});

    if (dir.isEmpty())
        return;

    kelvra::EditorSnapshot::writePng (image, juce::File (dir).getChildFile (name + ".png"));
}

} // namespace kelvra::test
