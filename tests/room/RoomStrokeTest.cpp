// The Room's stroke outlines against the renderer's stroker: the same points, and the same
// pixels once filled.

#include "room/RoomSceneCanvas.h"
#include "room/RoomStroke.h"
#include "support/RenderSupport.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
using namespace kelvra::test;

// The first point starts the sub-path and each further point adds a line to it; a single point
// leaves a bare start, and an empty list gives an empty path.
juce::Path polyline (std::initializer_list<juce::Point<float>> points, bool closed)
{
    juce::Path p;
    auto first = true;

    for (auto point : points)
    {
        if (first)
            p.startNewSubPath (point);
        else
            p.lineTo (point);

        first = false;
    }

    if (closed)
        p.closeSubPath();

    return p;
}

/** A node's equator as the scene draws it: 48 segments, the last point repeating the first. */
juce::Path ring (juce::Point<float> centre, float rx, float ry)
{
    juce::Path p;

    // i runs to 48 inclusive and i % 48 maps the last step back to angle 0, so the open sub-path
    // ends exactly on its first point without closeSubPath.
    for (int i = 0; i <= 48; ++i)
    {
        const auto a = (float) (i % 48) * juce::MathConstants<float>::twoPi / 48.0f;
        const juce::Point<float> point (centre.x + rx * std::cos (a), centre.y + ry * std::sin (a));

        if (i == 0)
            p.startNewSubPath (point);
        else
            p.lineTo (point);
    }

    return p;
}

struct PathCase
{
    const char* name;
    std::function<juce::Path()> make;
};

// Besides plain shapes the cases reach the stroker's edge cases: a repeated point, segments a few
// thousandths long, a line that reverses on itself, a single point, an empty path, two sub-paths,
// curves (ellipse and rounded rectangle, which the stroker flattens) and points outside the image.
const PathCase kPaths[] = {
    { "convex hull", [] { return polyline ({ { 20.3f, 40.1f }, { 34.7f, 18.2f }, { 61.5f, 12.9f }, { 88.2f, 25.4f }, { 95.1f, 51.3f },
                                             { 70.4f, 72.6f }, { 31.9f, 66.0f } }, true); } },
    { "ring", [] { return ring ({ 60.0f, 45.0f }, 44.3f, 9.7f); } },
    { "flat ring", [] { return ring ({ 58.2f, 30.6f }, 50.0f, 1.2f); } },
    { "wall", [] { return polyline ({ { 10.0f, 70.0f }, { 110.0f, 70.0f }, { 104.5f, 8.25f }, { 15.5f, 8.25f } }, true); } },
    { "zigzag with sharp turns", [] { return polyline ({ { 6.0f, 70.0f }, { 17.3f, 18.25f }, { 28.6f, 72.5f }, { 39.9f, 18.25f },
                                                         { 51.2f, 72.5f }, { 52.0f, 10.0f } }, false); } },
    { "straight on and back", [] { return polyline ({ { 10.0f, 20.0f }, { 50.0f, 20.0f }, { 90.0f, 20.0f }, { 40.0f, 20.0f } }, false); } },
    { "vertical then horizontal", [] { return polyline ({ { 30.0f, 10.0f }, { 30.0f, 50.0f }, { 80.0f, 50.0f }, { 80.0f, 50.0f }, { 80.0f, 80.0f } }, false); } },
    { "segments too short to turn", [] { return polyline ({ { 10.0f, 10.0f }, { 10.004f, 10.003f }, { 10.006f, 10.001f }, { 60.0f, 40.0f },
                                                            { 60.0f, 40.0f }, { 60.005f, 40.0f } }, false); } },
    { "one segment", [] { return polyline ({ { 12.0f, 80.0f }, { 100.5f, 33.3f } }, false); } },
    { "two points closed", [] { return polyline ({ { 12.0f, 20.0f }, { 90.5f, 60.3f } }, true); } },
    { "a single point", [] { return polyline ({ { 40.0f, 40.0f } }, true); } },
    { "nothing", [] { return juce::Path(); } },
    { "two sub-paths", [] {
          auto p = polyline ({ { 10.0f, 10.0f }, { 50.0f, 12.0f }, { 30.0f, 40.0f } }, true);
          p.addPath (polyline ({ { 60.0f, 80.0f }, { 110.0f, 60.0f }, { 100.0f, 85.0f } }, false));
          return p; } },
    { "ellipse", [] { juce::Path p; p.addEllipse (12.5f, 10.5f, 90.0f, 60.0f); return p; } },
    { "rounded tag", [] { juce::Path p; p.addRoundedRectangle (juce::Rectangle<float> (30.2f, 37.1f, 61.7f, 16.0f), 3.0f); return p; } },
    { "past the image's edges", [] { return polyline ({ { -30.0f, 40.0f }, { 60.0f, -20.0f }, { 150.0f, 45.0f }, { 60.0f, 130.0f } }, true); } },
};

/** The sub-paths of a path of lines: each one's points, from its start. */
std::vector<std::vector<juce::Point<float>>> subPathsOf (const juce::Path& path)
{
    std::vector<std::vector<juce::Point<float>>> subPaths;

    // A start opens a new point list and a line appends to the last one; a close only ends the
    // sub-path, and any curve element fails the test, because the comparison is over line points.
    for (juce::Path::Iterator it (path); it.next();)
    {
        if (it.elementType == juce::Path::Iterator::startNewSubPath)
            subPaths.push_back ({ { it.x1, it.y1 } });
        else if (it.elementType == juce::Path::Iterator::lineTo)
            subPaths.back().push_back ({ it.x1, it.y1 });
        else
            EXPECT_EQ (it.elementType, juce::Path::Iterator::closePath) << "the stroker's outline is made of lines";
    }

    return subPaths;
}

// RoomStroke keeps all points in one buffer, and starts[s] is the index of sub-path s's first
// point; each sub-path runs to the next start or to the end, e.g. starts {0, 5} over 9 points
// gives [0, 5) and [5, 9).
std::vector<std::vector<juce::Point<float>>> subPathsOf (const tavrin::RoomStroke& stroke)
{
    std::vector<std::vector<juce::Point<float>>> subPaths;
    const auto& points = stroke.getPoints();
    const auto& starts = stroke.getStarts();

    for (size_t s = 0; s < starts.size(); ++s)
    {
        const auto end = s + 1 < starts.size() ? (size_t) starts[s + 1] : points.size();
        subPaths.emplace_back (points.begin() + starts[s], points.begin() + (std::ptrdiff_t) end);
    }

    return subPaths;
}

struct StrokeCase
{
    float thickness, extraAccuracy;
};

// Pairs of thickness and extra accuracy, from hairlines to an 8 px line at accuracy 1.5.
constexpr StrokeCase kStrokes[] = { { 1.0f, 1.0f }, { 1.5f, 1.0f }, { 1.0f, 2.0f }, { 8.0f, 1.5f } };

TEST (RoomStroke, BuildsTheStrokersOutlinePointForPoint)
{
    // One stroke object is reused for every case, so each build must replace the previous outline
    // entirely.
    tavrin::RoomStroke stroke;

    for (const auto& c : kPaths)
    {
        for (const auto& s : kStrokes)
        {
            const auto source = c.make();
            juce::Path expected;
            // The reference is JUCE's stroker with its default joint and end style, no transform
            // and the same extra accuracy.
            juce::PathStrokeType (s.thickness).createStrokedPath (expected, source, {}, s.extraAccuracy);
            stroke.build (source, s.thickness, s.extraAccuracy);

            const auto where = juce::String (c.name) + ", thickness " + juce::String (s.thickness) + ", accuracy "
                               + juce::String (s.extraAccuracy);
            // Points are compared with exact float equality, sub-path by sub-path, not within a
            // tolerance.
            EXPECT_EQ (subPathsOf (stroke), subPathsOf (expected)) << where;

            // Bounds are compared only when the reference produced an outline.
            if (! expected.isEmpty())
            {
                EXPECT_EQ (stroke.getBounds(), expected.getBounds()) << where;
            }
        }
    }
}

TEST (RoomStroke, BuildsTheDashedOutlinePointForPoint)
{
    struct DashCase
    {
        float dash, gap, thickness;
    };

    constexpr DashCase kDashes[] = { { 2.0f, 3.0f, 1.0f }, { 3.0f, 4.0f, 1.5f }, { 4.0f, 3.0f, 1.5f }, { 0.5f, 0.25f, 1.0f } };
    tavrin::RoomStroke stroke;

    for (const auto& c : kPaths)
    {
        for (const auto& d : kDashes)
        {
            const auto source = c.make();
            const float pattern[] = { d.dash, d.gap };
            juce::Path expected;
            juce::PathStrokeType (d.thickness).createDashedStroke (expected, source, pattern, 2);
            // The last argument, 1.0, is the extra accuracy that createDashedStroke uses by
            // default, so both dash the path with the same flattening.
            stroke.buildDashed (source, d.dash, d.gap, d.thickness, 1.0f);

            const auto where = juce::String (c.name) + ", dashes " + juce::String (d.dash) + "/" + juce::String (d.gap) + " of "
                               + juce::String (d.thickness);
            EXPECT_EQ (subPathsOf (stroke), subPathsOf (expected)) << where;

            if (! expected.isEmpty())
            {
                EXPECT_EQ (stroke.getBounds(), expected.getBounds()) << where;
            }
        }
    }
}

TEST (RoomStroke, DashesOfNoLengthDrawNothing)
{
    tavrin::RoomStroke stroke;
    // A pattern of zero-length dashes and gaps must leave the outline empty.
    stroke.buildDashed (ring ({ 50.0f, 50.0f }, 30.0f, 10.0f), 0.0f, 0.0f, 1.0f, 1.0f);
    EXPECT_TRUE (stroke.isEmpty());
}

TEST (RoomStroke, TheCanvasFillsTheOutlineAsItFillsTheStrokersPath)
{
    // Over a background that differs from pixel to pixel, in the canvas's image formats and
    // scales: the outline taken straight from the buffers against the stroker's path.
    struct Target
    {
        juce::Image::PixelFormat format;
        float scale;
    };

    // Both pixel formats at scale 1, and RGB at the fractional scale 1.25 and at 2.
    constexpr Target kTargets[] = { { juce::Image::RGB, 1.0f }, { juce::Image::ARGB, 1.0f }, { juce::Image::RGB, 2.0f }, { juce::Image::RGB, 1.25f } };
    const juce::Colour colour (0x8cd0a040u);
    tavrin::RoomSceneCanvas canvas;

    for (const auto& t : kTargets)
    {
        // The logical 120 by 90 area in device pixels, e.g. 240 by 180 at scale 2.
        const auto w = juce::roundToInt (120.0f * t.scale), h = juce::roundToInt (90.0f * t.scale);

        for (const auto& c : kPaths)
        {
            const auto source = c.make();
            const auto where = juce::String (c.name) + ", scale " + juce::String (t.scale) + (t.format == juce::Image::RGB ? ", RGB" : ", ARGB");

            // Both images come from the same noise seed, so any pixel that differs is due to
            // drawing alone.
            auto expected = noiseImage (t.format, w, h, 7);
            canvas.setImage (expected, t.scale);
            juce::Path outline;
            // The reference passes the scale as the extra accuracy; canvas.stroke must flatten the
            // same way for the pixels to match.
            juce::PathStrokeType (1.0f).createStrokedPath (outline, source, {}, t.scale);
            canvas.fill (outline, colour);

            const float pattern[] = { 4.0f, 3.0f };
            juce::Path dashes;
            juce::PathStrokeType (1.5f).createDashedStroke (dashes, source, pattern, 2);
            canvas.fill (dashes, colour);

            auto actual = noiseImage (t.format, w, h, 7);
            canvas.setImage (actual, t.scale);
            // The canvas strokes and dashes the source straight from its own buffers; the result
            // must match filling the stroker's paths with no pixel differing.
            canvas.stroke (source, juce::PathStrokeType (1.0f), colour);
            canvas.dashed (source, 4.0f, 3.0f, 1.5f, colour);

            EXPECT_EQ (differingPixels (expected, actual), 0) << where;
        }
    }
}
} // namespace
