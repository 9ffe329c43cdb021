/*
 * Checks the Room scene's geometry against worked numbers. Covers the presets, the frequency and
 * level mappings, RoomCamera projection and framing, and drag limits. Also covers how makeRoomNode
 * turns a measured track into room position, size and projected shapes, and how buildRoomNodes
 * orders nodes. _convexHull is checked against small hand cases, against projected ellipsoids and
 * random clouds compared with a reference monotone chain, and against the same reference in order.
 * The remaining tests cover normalised track colours, collision scores, sorting, and how
 * makeRoomPoints builds collision input from tracks.
 */
#include "room/RoomCamera.h"
#include "support/RoomStoreFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using tavrin::RoomCamera;
using tavrin::RoomCollision;
using tavrin::RoomNode;
using tavrin::RoomPoint;
using tavrin::RoomTrackState;

namespace
{
// Tolerance for unit-range values such as mapped frequencies and node sizes.
constexpr float kTol = 1.0e-4f;
// Tolerance for screen coordinates, in pixels.
constexpr float kPixelTol = 1.0e-2f;
const juce::Rectangle<float> kScene (0.0f, 0.0f, 640.0f, 420.0f);

// Sets measured to true, which decides whether makeRoomNode, buildRoomNodes and makeRoomPoints use
// the track at all.
RoomTrackState measuredTrack (int64_t lomId, float pan, const tavrin::RoomMeasurement& m, int32_t color = 0)
{
    RoomTrackState t;
    t.lomId = lomId;
    t.pan = pan;
    t.color = color;
    t.measured = true;
    t.measurement = m;
    return t;
}

bool finite (juce::Point<float> p) { return std::isfinite (p.x) && std::isfinite (p.y); }

/** Every point of a path is finite. */
bool finite (const juce::Path& path)
{
    // Every element's six coordinates are checked whatever its type, so a NaN anywhere fails the
    // check.
    juce::Path::Iterator it (path);
    while (it.next())
    {
        for (float v : { it.x1, it.y1, it.x2, it.y2, it.x3, it.y3 })
            if (! std::isfinite (v))
                return false;
    }
    return true;
}

// Counts only move-to and line-to elements, so curves would go uncounted. closed records whether
// any closePath appears.
int countPathPoints (const juce::Path& path, bool& closed)
{
    juce::Path::Iterator it (path);
    int points = 0;
    closed = false;
    while (it.next())
    {
        if (it.elementType == juce::Path::Iterator::startNewSubPath || it.elementType == juce::Path::Iterator::lineTo)
            ++points;
        if (it.elementType == juce::Path::Iterator::closePath)
            closed = true;
    }
    return points;
}

// The z component of (a − o) × (b − o), computed in double. It is positive when o → a → b turns
// counter-clockwise with y pointing up, and zero when the three points are collinear.
double cross (juce::Point<float> o, juce::Point<float> a, juce::Point<float> b)
{
    return ((double) a.x - o.x) * ((double) b.y - o.y) - ((double) a.y - o.y) * ((double) b.x - o.x);
}

/** The polygon turns the same strict way at every corner, and every point lies inside or on it. */
::testing::AssertionResult convexAndContains (const std::vector<juce::Point<float>>& hull,
                                              const std::vector<juce::Point<float>>& points, double tolerance)
{
    // Fewer than three corners cannot enclose an area.
    const auto n = hull.size();
    if (n < 3)
        return ::testing::AssertionFailure() << "hull of " << n << " points";

    int sign = 0;
    for (size_t i = 0; i < n; ++i)
    {
        // Tests the turn at corner i + 1. A zero turn fails as well, so a point lying on a
        // straight stretch of the hull counts as an error. The first corner fixes the winding that
        // all others must follow.
        const auto c = cross (hull[i], hull[(i + 1) % n], hull[(i + 2) % n]);
        const int s = c > 0 ? 1 : (c < 0 ? -1 : 0);
        if (s == 0 || (sign != 0 && s != sign))
            return ::testing::AssertionFailure() << "corner " << (i + 1) % n << " is not strictly convex";
        sign = s;
    }

    for (const auto& p : points)
    {
        for (size_t i = 0; i < n; ++i)
        {
            const auto edgeLength = hull[i].getDistanceFrom (hull[(i + 1) % n]);
            // The cross product divided by the edge length is the signed distance from the edge's
            // line. A point fails only when it lies more than tolerance outside, so 1e-3 allows
            // about a thousandth of a unit.
            if (sign * cross (hull[i], hull[(i + 1) % n], p) < -tolerance * edgeLength)
                return ::testing::AssertionFailure() << "point (" << p.x << ", " << p.y << ") outside edge " << i;
        }
    }

    return ::testing::AssertionSuccess();
}
} // namespace

//==============================================================================
TEST (RoomScene, PresetsOfTheRoom)
{
    struct Case
    {
        int index;
        const char* name;
        float w, d;
        int nx, nz;
        uint32_t floor;
        bool bars;
    };

    // Indices -1 and 4 lie outside the preset range and must come back as preset 0.
    const Case cases[] = {
        { 0, "STUDIO", 2.2f, 2.6f, 9, 9, 0x0f00d4aa, false },
        { 1, "CLUB", 3.0f, 3.4f, 7, 7, 0x0d00d4aa, true },
        { 2, "BOOTH", 1.7f, 2.0f, 6, 6, 0x1200d4aa, false },
        { 3, "VOID", 2.4f, 2.9f, 12, 12, 0x05ffffff, false },
        { -1, "STUDIO", 2.2f, 2.6f, 9, 9, 0x0f00d4aa, false },
        { 4, "STUDIO", 2.2f, 2.6f, 9, 9, 0x0f00d4aa, false },
    };

    for (const auto& c : cases)
    {
        const auto& p = tavrin::roomPresetAt (c.index);
        EXPECT_STREQ (p.name, c.name) << c.index;
        EXPECT_EQ (p.width, c.w) << c.index;
        EXPECT_EQ (p.depth, c.d) << c.index;
        EXPECT_EQ (p.widthLines, c.nx) << c.index;
        EXPECT_EQ (p.depthLines, c.nz) << c.index;
        EXPECT_EQ (p.floorArgb, c.floor) << c.index;
        EXPECT_EQ (p.frontBars, c.bars) << c.index;
    }
}

TEST (RoomScene, FrequencyAndLevelMappings)
{
    struct FrequencyCase
    {
        float hz;
        float unit;
    };

    // The expected units fit log10(hz / 20) / 3: 200 Hz gives 1/3 and 1000 Hz gives log10(50) / 3
    // = 0.566323. Inputs below 20 Hz, and NaN, give 0; inputs above 20 kHz give 1.
    const FrequencyCase frequencies[] = {
        { 20.0f, 0.0f }, { 10.0f, 0.0f }, { 0.0f, 0.0f }, { -50.0f, 0.0f }, { 200.0f, 1.0f / 3.0f },
        { 2000.0f, 2.0f / 3.0f }, { 20000.0f, 1.0f }, { 96000.0f, 1.0f }, { 1000.0f, 0.566323f },
        { NAN, 0.0f }, { INFINITY, 1.0f }, { -INFINITY, 0.0f },
    };

    for (const auto& c : frequencies)
        EXPECT_NEAR (tavrin::unitFromFrequency (c.hz), c.unit, kTol) << c.hz << " Hz";

    struct LevelCase
    {
        float db;
        float depth;
    };

    // The expected depths fit -dB / 60 clamped to [0, 1], so -45 dB gives 0.75. NaN and -∞ go to
    // the far end, 1.
    const LevelCase levels[] = {
        { 0.0f, 0.0f }, { 6.0f, 0.0f }, { -30.0f, 0.5f }, { -15.0f, 0.25f }, { -45.0f, 0.75f }, { -60.0f, 1.0f },
        { -90.0f, 1.0f }, { -100.0f, 1.0f }, { NAN, 1.0f }, { -INFINITY, 1.0f }, { INFINITY, 0.0f },
    };

    for (const auto& c : levels)
        EXPECT_NEAR (tavrin::depthFromLevel (c.db), c.depth, kTol) << c.db << " dB";
}

TEST (RoomScene, ProjectionFollowsTheCameraFormulas)
{
    struct Case
    {
        const char* what;
        float yaw, pitch;
        float x, y, z;
        float u, v;
    };

    // The yaw-0, pitch-0 rows fit u = x / (3.4 + z) and v = -(y - 0.15) / (3.4 + z). For example,
    // (1, 0.15, 1.6) gives u = 1 / 5. The quarter-turn rows show z taking x's place, with the sign
    // flipped.
    const Case cases[] = {
        { "eye height ahead", 0.0f, 0.0f, 0.0f, 0.15f, 0.0f, 0.0f, 0.0f },
        { "corner straight on", 0.0f, 0.0f, 1.0f, 1.15f, 0.0f, 1.0f / 3.4f, -1.0f / 3.4f },
        { "farther is smaller", 0.0f, 0.0f, 1.0f, 0.15f, 1.6f, 1.0f / 5.0f, 0.0f },
        { "quarter turn", 1.5707964f, 0.0f, 1.0f, 0.15f, 0.0f, 0.0f, 0.0f },
        { "quarter turn, depth becomes across", 1.5707964f, 0.0f, 0.0f, 0.15f, 1.0f, -1.0f / 3.4f, 0.0f },
        { "looking straight down", 0.0f, 90.0f, 0.0f, 0.0f, 1.0f, 0.0f, -0.85f / 3.4f },
    };

    for (const auto& c : cases)
    {
        RoomCamera camera (tavrin::roomPresetAt (0), c.yaw, c.pitch, kScene);
        const auto uv = camera.projectUnscaled (c.x, c.y, c.z);
        EXPECT_NEAR (uv.x, c.u, kTol) << c.what;
        EXPECT_NEAR (uv.y, c.v, kTol) << c.what;

        // project must be the unscaled projection scaled by getScale and offset by getOrigin.
        const auto screen = camera.project (c.x, c.y, c.z);
        EXPECT_NEAR (screen.x, camera.getOrigin().x + camera.getScale() * c.u, kPixelTol) << c.what;
        EXPECT_NEAR (screen.y, camera.getOrigin().y + camera.getScale() * c.v, kPixelTol) << c.what;
    }
}

TEST (RoomScene, DefaultCameraShowsTheFrontEdgeLowestAndWidest)
{
    const juce::Rectangle<float> scenes[] = { kScene, { 0, 0, 534, 400 }, { 0, 0, 1200, 300 }, { 0, 0, 300, 900 } };

    for (int preset = 0; preset < tavrin::kNumRoomPresets; ++preset)
    {
        for (const auto& scene : scenes)
        {
            RoomCamera camera (tavrin::roomPresetAt (preset), RoomCamera::kDefaultYaw, RoomCamera::kDefaultPitch, scene);
            const auto& p = camera.getPreset();
            // hw and hd are half the preset's width and depth; top is the room height.
            const auto hw = p.width / 2, hd = p.depth / 2, top = tavrin::kRoomHeight;
            const auto where = std::string (p.name) + " in " + scene.toString().toStdString();

            const auto frontL = camera.project (-hw, 0, -hd), frontR = camera.project (hw, 0, -hd);
            const auto backL = camera.project (-hw, 0, hd), backR = camera.project (hw, 0, hd);
            const auto wallL = camera.project (-hw, top, hd), wallR = camera.project (hw, top, hd);

            // The two front floor corners (y 0, z < 0) are skipped, because the front edge itself
            // is what is measured. Every other corner must project above its left end.
            for (const auto& corner : camera.roomCorners())
            {
                if (corner.y == 0 && corner.z < 0)
                    continue;
                EXPECT_GT (frontL.y, camera.project (corner).y) << where;
            }

            const auto frontWidth = frontR.x - frontL.x;
            EXPECT_GT (frontWidth, backR.x - backL.x) << where;
            EXPECT_GT (frontWidth, wallR.x - wallL.x) << where;
            // At the default camera the front edge projects horizontally level.
            EXPECT_NEAR (frontL.y, frontR.y, kPixelTol) << where;

            // The back wall rises above the floor's back edge, which lies above the front edge.
            EXPECT_LT (wallL.y, backL.y) << where;
            EXPECT_LT (backL.y, frontL.y) << where;
            EXPECT_GT (camera.eyeDistance (0, 0, hd), camera.eyeDistance (0, 0, -hd)) << where;
        }
    }
}

TEST (RoomScene, RoomBoxFillsTheProjectionAreaCentredForEveryCamera)
{
    struct Case
    {
        int preset;
        float yaw, pitch;
        juce::Rectangle<float> scene;
    };

    const Case cases[] = {
        { 0, 0.0f, 16.0f, kScene },
        { 1, 1.047198f, 4.0f, kScene },
        { 1, -1.047198f, 42.0f, kScene },
        { 2, 0.5f, 30.0f, { 10, 20, 900, 300 } },
        { 3, -0.8f, 4.0f, { 0, 0, 300, 900 } },
        { 0, 0.0f, 42.0f, { 0, 0, 129, 91 } },
    };

    for (const auto& c : cases)
    {
        RoomCamera camera (tavrin::roomPresetAt (c.preset), c.yaw, c.pitch, c.scene);
        const auto area = camera.getProjectionArea();
        const auto where = std::string (camera.getPreset().name) + " yaw " + std::to_string (c.yaw) + " pitch " + std::to_string (c.pitch);

        // The projection area is the scene less 64 at left and right, 46 at the top and 44 at the
        // bottom; the 640 × 420 scene gives (64, 46, 512, 330).
        EXPECT_EQ (area, c.scene.withTrimmedLeft (64).withTrimmedRight (64).withTrimmedTop (46).withTrimmedBottom (44)) << where;

        std::vector<juce::Point<float>> corners;
        for (const auto& corner : camera.roomCorners())
            corners.push_back (camera.project (corner));
        // The screen bounding box of all the room's projected corners.
        const auto box = juce::Rectangle<float>::findAreaContainingPoints (corners.data(), (int) corners.size());

        EXPECT_GE (box.getX(), area.getX() - kPixelTol) << where;
        EXPECT_GE (box.getY(), area.getY() - kPixelTol) << where;
        EXPECT_LE (box.getRight(), area.getRight() + kPixelTol) << where;
        EXPECT_LE (box.getBottom(), area.getBottom() + kPixelTol) << where;
        EXPECT_NEAR (box.getCentreX(), area.getCentreX(), kPixelTol) << where;
        EXPECT_NEAR (box.getCentreY(), area.getCentreY(), kPixelTol) << where;

        const bool fillsWidth = std::abs (box.getWidth() - area.getWidth()) < kPixelTol;
        const bool fillsHeight = std::abs (box.getHeight() - area.getHeight()) < kPixelTol;
        // The box is scaled until it meets the area in one dimension, so it fills either the width
        // or the height.
        EXPECT_TRUE (fillsWidth || fillsHeight) << where;
    }
}

TEST (RoomScene, TinySceneAreasStayFinite)
{
    // A zero-sized scene and scenes narrower or lower than the trimmed margins.
    const juce::Rectangle<float> scenes[] = { { 0, 0, 0, 0 }, { 0, 0, 100, 80 }, { 0, 0, 128, 500 }, { 0, 0, 500, 90 } };

    for (const auto& scene : scenes)
    {
        RoomCamera camera (tavrin::roomPresetAt (0), 0.3f, 20.0f, scene);
        EXPECT_TRUE (std::isfinite (camera.getScale())) << scene.toString();
        EXPECT_GE (camera.getScale(), 0.0f) << scene.toString();
        EXPECT_GE (camera.getProjectionArea().getWidth(), 0.0f) << scene.toString();
        EXPECT_GE (camera.getProjectionArea().getHeight(), 0.0f) << scene.toString();

        // Even with a degenerate camera, the node's outline stays finite and keeps at least
        // kMinHalfSize in each direction.
        const auto node = tavrin::makeRoomNode (measuredTrack (1, 0, kelvra::test::reading (-20.0f)), camera, 62.0f);
        EXPECT_TRUE (finite (node.hull)) << scene.toString();
        EXPECT_GE (node.halfSize.x, RoomNode::kMinHalfSize) << scene.toString();
        EXPECT_GE (node.halfSize.y, RoomNode::kMinHalfSize) << scene.toString();
    }
}

TEST (RoomScene, DraggingTurnsTheCameraWithinItsLimits)
{
    struct Case
    {
        float start, delta, expected;
    };

    // The yaw cases fit start + 0.007 × delta, clamped to ±1.047198: 100 gives 0.7, and 1.0 + 10
    // hits the limit.
    const Case yaws[] = { { 0, 100, 0.7f }, { 0, -100, -0.7f }, { 0, 1000, 1.047198f }, { 0, -1000, -1.047198f }, { 1.0f, 10, 1.047198f } };
    for (const auto& c : yaws)
        EXPECT_NEAR (RoomCamera::yawAfterDrag (c.start, c.delta), c.expected, 1.0e-6f) << c.start << " + " << c.delta;

    // The pitch cases fit start − 0.14 × delta, clamped to [4, 42]: 16 − (−100 × 0.14) = 30, and
    // 16 − 50 × 0.14 = 9.
    const Case pitches[] = { { 16, -100, 30 }, { 16, 50, 9 }, { 16, -1000, 42 }, { 16, 1000, 4 }, { 4, 0, 4 } };
    for (const auto& c : pitches)
        EXPECT_NEAR (RoomCamera::pitchAfterDrag (c.start, c.delta), c.expected, 1.0e-4f) << c.start << " + " << c.delta;
}

//==============================================================================
TEST (RoomScene, LevelPlacesTheNodeFromFrontToBack)
{
    struct Case
    {
        float level;
        float z;   // room z as a share of D/2
    };

    // The rows fit z = 2 × depthFromLevel(level) − 1: 0 dB is at the front edge, −60 dB at the
    // back, and −45 dB gives 0.5.
    const Case cases[] = { { 0.0f, -1.0f }, { 3.0f, -1.0f }, { -30.0f, 0.0f }, { -60.0f, 1.0f }, { -80.0f, 1.0f }, { -45.0f, 0.5f } };

    for (int preset = 0; preset < tavrin::kNumRoomPresets; ++preset)
    {
        RoomCamera camera (tavrin::roomPresetAt (preset), 0.0f, 16.0f, kScene);
        const auto hd = camera.getPreset().depth / 2;

        for (const auto& c : cases)
        {
            const auto track = measuredTrack (1, 0.0f, kelvra::test::reading (c.level));
            const auto node = tavrin::makeRoomNode (track, camera, 62.0f);
            // Pan 0 with a reading that has no stereo part puts the node at x 0, so only z varies.
            const auto expected = camera.project (0.0f, 0.0f, c.z * hd);
            EXPECT_NEAR (node.floorPoint.x, expected.x, kPixelTol) << c.level << " dB in " << camera.getPreset().name;
            EXPECT_NEAR (node.floorPoint.y, expected.y, kPixelTol) << c.level << " dB in " << camera.getPreset().name;
        }
    }
}

TEST (RoomScene, NodeHeightFollowsTheFrequencyRange)
{
    struct Case
    {
        const char* what;
        float nodeSize, centroid, low, high;
        float yCentroid, yMid, rY;
    };

    // yMid and rY are the midpoint and half-span of the band in frequency units: 100–400 Hz gives
    // 0.232990 and 0.433677, so the midpoint is 0.333333 and the half-span 0.100343. A missing or
    // inverted band falls back to the centroid, with a half-height that grows with node size. The
    // 1000–1010 Hz band's own half-span of 0.00072 is raised to the 0.029015 minimum.
    const Case cases[] = {
        { "range 100-400 Hz", 62, 200, 100, 400, 1.0f / 3.0f, 0.333333f, 0.100343f },
        { "no range: thin node of 0.03", 62, 1000, 0, 0, 0.566323f, 0.566323f, 0.03f },
        { "no range at full size: 0.035 k", 100, 1000, 0, 0, 0.566323f, 0.566323f, 0.035f },
        { "no range, no centroid: on the floor", 62, 0, 0, 0, 0.0f, 0.0f, 0.03f },
        { "negative centroid reads as 20 Hz", 62, -5, 0, 0, 0.0f, 0.0f, 0.03f },
        { "low equal to high is no range", 62, 1000, 500, 500, 0.566323f, 0.566323f, 0.03f },
        { "low above high is no range", 62, 1000, 800, 500, 0.566323f, 0.566323f, 0.03f },
        { "negative low is no range", 62, 1000, -5, 500, 0.566323f, 0.566323f, 0.03f },
        { "a narrow range gets the minimum half height", 62, 1000, 1000, 1010, 0.566323f, 0.567043f, 0.0290150f },
        { "full range", 20, 1000, 20, 20000, 0.566323f, 0.5f, 0.5f },
    };

    RoomCamera camera (tavrin::roomPresetAt (0), 0.0f, 16.0f, kScene);

    for (const auto& c : cases)
    {
        const auto track = measuredTrack (1, 0.0f, kelvra::test::reading (-20.0f, c.centroid, c.low, c.high));
        const auto node = tavrin::makeRoomNode (track, camera, c.nodeSize);
        EXPECT_NEAR (node.yCentroid, c.yCentroid, kTol) << c.what;
        EXPECT_NEAR (node.yMid, c.yMid, kTol) << c.what;
        EXPECT_NEAR (node.rY, c.rY, kTol) << c.what;
        EXPECT_NEAR (node.yBottom, c.yMid - c.rY, kTol) << c.what;
    }
}

TEST (RoomScene, NodeWidthAndPlaceFollowTheStereoReading)
{
    struct Case
    {
        const char* what;
        float nodeSize, pan;
        bool stereo;
        float corr, balance;
        float xc, width, usedCorr;
    };

    // The stereo widths fit 0.96 × sqrt((1 − corr) / (1 + corr)), floored at a minimum that grows
    // with node size: corr 0.6 gives 0.96 × 0.5 = 0.48. Corr at or below 0 takes the full 0.96. A
    // stereo reading places the node at its balance, otherwise at the pan, clamped to ±1. Without
    // a stereo reading the node uses corr 1.
    const Case cases[] = {
        { "no stereo reading: on the pan, minimum width", 62, 0.3f, false, -1.0f, 0.8f, 0.3f, 0.04974f, 1.0f },
        { "no stereo reading at full size", 100, -0.5f, false, 0.0f, 0.0f, -0.5f, 0.06f, 1.0f },
        { "mono stereo reading: on the balance", 62, 0.9f, true, 1.0f, -0.4f, -0.4f, 0.04974f, 1.0f },
        { "corr 0: the whole room", 62, 0.0f, true, 0.0f, 0.0f, 0.0f, 0.96f, 0.0f },
        { "corr below 0: the whole room", 62, 0.0f, true, -0.7f, 0.1f, 0.1f, 0.96f, -0.7f },
        { "corr 0.6", 62, 0.0f, true, 0.6f, 0.0f, 0.0f, 0.48f, 0.6f },
        { "corr 0.99 is wider than the minimum", 62, 0.0f, true, 0.99f, 0.0f, 0.0f, 0.0680525f, 0.99f },
        { "balance beyond the room is clamped", 62, 0.0f, true, 0.5f, 1.7f, 1.0f, 0.554256f, 0.5f },
        { "pan beyond the room is clamped", 62, -3.0f, false, 0.5f, 0.0f, -1.0f, 0.04974f, 1.0f },
    };

    RoomCamera camera (tavrin::roomPresetAt (0), 0.0f, 16.0f, kScene);

    for (const auto& c : cases)
    {
        const auto track = measuredTrack (1, c.pan, kelvra::test::reading (-20.0f, 1000.0f, 100.0f, 4000.0f, c.stereo, c.corr, c.balance));
        const auto node = tavrin::makeRoomNode (track, camera, c.nodeSize);
        EXPECT_NEAR (node.xc, c.xc, kTol) << c.what;
        EXPECT_NEAR (node.width, c.width, kTol) << c.what;
        // node.corr keeps a negative correlation as measured, even though the width is already at
        // its limit.
        EXPECT_EQ (node.corr, c.usedCorr) << c.what;
    }
}

TEST (RoomScene, NodeHalfDepthIsLimited)
{
    struct Case
    {
        const char* what;
        int preset;
        float corr, low, high;
        float rZ;
    };

    // rZ is held between 0.025 and 0.07 for every input.
    const Case cases[] = {
        { "thin mono node: lower limit", 0, 1.0f, 0.0f, 0.0f, 0.025f },
        { "wide node: upper limit", 0, 0.0f, 100.0f, 4000.0f, 0.07f },
        { "in between", 2, 0.9f, 200.0f, 800.0f, 0.0605196f },
    };

    for (const auto& c : cases)
    {
        RoomCamera camera (tavrin::roomPresetAt (c.preset), 0.0f, 16.0f, kScene);
        const auto track = measuredTrack (1, 0.0f, kelvra::test::reading (-20.0f, 400.0f, c.low, c.high, true, c.corr, 0.0f));
        EXPECT_NEAR (tavrin::makeRoomNode (track, camera, 62.0f).rZ, c.rZ, kTol) << c.what;
    }
}

TEST (RoomScene, NodeShapesAreProjectedFromTheRoomPlace)
{
    RoomCamera camera (tavrin::roomPresetAt (1), 0.4f, 25.0f, kScene);
    const auto track = measuredTrack (7, 0.0f, kelvra::test::reading (-18.0f, 900.0f, 300.0f, 3000.0f, true, 0.4f, -0.3f));
    const auto node = tavrin::makeRoomNode (track, camera, 62.0f);
    const auto& p = camera.getPreset();
    // Converts the node's unit values to room coordinates: xc spans ±W/2, zDepth 0…1 spans ±D/2,
    // and heights are shares of kRoomHeight.
    const auto x = p.width / 2 * node.xc, z = p.depth * (node.zDepth - 0.5f), h = tavrin::kRoomHeight;

    // The node points at the track it was built from, not at a copy.
    EXPECT_EQ (node.track, &track);
    const struct { const char* what; juce::Point<float> got, expected; } points[] = {
        { "centroid", node.centroidPoint, camera.project (x, h * node.yCentroid, z) },
        { "floor", node.floorPoint, camera.project (x, 0, z) },
        { "bottom", node.bottomPoint, camera.project (x, h * node.yBottom, z) },
    };
    for (const auto& pt : points)
    {
        EXPECT_NEAR (pt.got.x, pt.expected.x, kPixelTol) << pt.what;
        EXPECT_NEAR (pt.got.y, pt.expected.y, kPixelTol) << pt.what;
    }
    EXPECT_NEAR (node.depth, camera.eyeDistance (x, h * node.yMid, z), 1.0e-5f);

    // The silhouette holds every surface point of the ellipsoid.
    std::vector<juce::Point<float>> surface;
    // Samples the node's ellipsoid at 13 latitudes × 24 longitudes, 312 points in all, and
    // projects each one.
    for (int i = 0; i <= 12; ++i)
        for (int j = 0; j < 24; ++j)
        {
            const auto theta = i * juce::MathConstants<double>::pi / 12 - juce::MathConstants<double>::halfPi;
            const auto phi = j * juce::MathConstants<double>::twoPi / 24;
            surface.push_back (camera.project (p.width / 2 * (node.xc + node.width * (float) (std::cos (theta) * std::cos (phi))),
                                               h * (node.yMid + node.rY * (float) std::sin (theta)),
                                               p.depth * (node.zDepth + node.rZ * (float) (std::cos (theta) * std::sin (phi)) - 0.5f)));
        }
    EXPECT_TRUE (convexAndContains (node.hullPoints, surface, 1.0e-3));

    bool closed = false;
    EXPECT_EQ (countPathPoints (node.hull, closed), (int) node.hullPoints.size());
    EXPECT_TRUE (closed);
    // The ring has 49 points and stays open, while the shadow has 48 and is closed.
    EXPECT_EQ (countPathPoints (node.ring, closed), 49);
    EXPECT_FALSE (closed);
    EXPECT_EQ (countPathPoints (node.shadow, closed), 48);
    EXPECT_TRUE (closed);

    const auto bounds = juce::Rectangle<float>::findAreaContainingPoints (node.hullPoints.data(), (int) node.hullPoints.size());
    // centre and halfSize must equal exactly the centre and half extent of the hull points'
    // bounding box.
    EXPECT_EQ (node.centre, bounds.getCentre());
    EXPECT_EQ (node.halfSize, juce::Point<float> (bounds.getWidth() / 2, bounds.getHeight() / 2));

    // The shadow lies on the floor below the ring.
    EXPECT_GT (node.shadow.getBounds().getBottom(), node.ring.getBounds().getBottom());
}

TEST (RoomScene, WidestNodesAtTheTurnedClubFrontStayFinite)
{
    const auto widest = [] (float balance, float level)
    {
        return kelvra::test::reading (level, 1000.0f, 20.0f, 20000.0f, true, -1.0f, balance);
    };

    for (const float yaw : { RoomCamera::kYawLimit, -RoomCamera::kYawLimit })
    {
        // CLUB at the yaw limit with the lowest pitch brings the front wall closest. The tracks
        // use the widest correlation and full range at several levels and balances.
        RoomCamera turned (tavrin::roomPresetAt (1), yaw, 4.0f, kScene);
        std::vector<RoomTrackState> tracks { measuredTrack (1, 0, widest (-1.0f, 0.0f)), measuredTrack (2, 0, widest (1.0f, 0.0f)),
                                             measuredTrack (3, 0, widest (0.0f, -30.0f)), measuredTrack (4, 0, widest (-1.0f, 6.0f)),
                                             measuredTrack (5, 0, widest (1.0f, -60.0f)) };

        // The case is real: some surface point of these nodes lies at or behind the eye.
        float nearest = 1.0e9f;
        const auto& p = turned.getPreset();
        for (const auto& t : tracks)
        {
            const auto n = tavrin::makeRoomNode (t, turned, 100.0f);
            for (int i = 0; i <= 12; ++i)
                for (int j = 0; j < 24; ++j)
                {
                    const auto theta = i * juce::MathConstants<double>::pi / 12 - juce::MathConstants<double>::halfPi;
                    const auto phi = j * juce::MathConstants<double>::twoPi / 24;
                    nearest = std::min (nearest, turned.eyeDistance (p.width / 2 * (n.xc + n.width * (float) (std::cos (theta) * std::cos (phi))),
                                                                     tavrin::kRoomHeight * (n.yMid + n.rY * (float) std::sin (theta)),
                                                                     p.depth * (n.zDepth + n.rZ * (float) (std::cos (theta) * std::sin (phi)) - 0.5f)));
                }
        }
        // Confirms that the projection really meets points at or behind the eye, where a plain
        // perspective divide would break, before checking that nothing goes non-finite.
        EXPECT_LE (nearest, 0.0f) << "yaw " << yaw;

        const auto nodes = tavrin::buildRoomNodes (tracks, turned, 100.0f);
        ASSERT_EQ (nodes.size(), tracks.size());

        for (const auto& n : nodes)
        {
            const auto what = "yaw " + std::to_string (yaw) + ", lomId " + std::to_string (n.track->lomId);
            EXPECT_GE (n.hullPoints.size(), 3u) << what;
            for (const auto& h : n.hullPoints)
                ASSERT_TRUE (finite (h)) << what;
            EXPECT_TRUE (finite (n.hull)) << what;
            EXPECT_TRUE (finite (n.ring)) << what;
            EXPECT_TRUE (finite (n.shadow)) << what;
            EXPECT_TRUE (finite (n.centre)) << what;
            EXPECT_TRUE (finite (n.halfSize)) << what;
            EXPECT_TRUE (finite (n.centroidPoint)) << what;
            EXPECT_TRUE (finite (n.floorPoint)) << what;
            EXPECT_TRUE (finite (n.bottomPoint)) << what;
            EXPECT_TRUE (std::isfinite (n.depth)) << what;
            // The node's sort depth must stay positive even when parts of its surface are behind
            // the eye.
            EXPECT_GT (n.depth, 0.0f) << what;
            EXPECT_TRUE (n.hull.getBounds().isFinite()) << what;
        }
    }
}

TEST (RoomScene, NodesAreDrawnFarthestFirst)
{
    RoomCamera camera (tavrin::roomPresetAt (0), 0.2f, 16.0f, kScene);

    std::vector<RoomTrackState> tracks { measuredTrack (1, 0.0f, kelvra::test::reading (-10.0f)),
                                         measuredTrack (2, 0.5f, kelvra::test::reading (-50.0f)),
                                         measuredTrack (3, -0.5f, kelvra::test::reading (-30.0f)) };
    RoomTrackState unmeasured;
    unmeasured.lomId = 4;
    tracks.push_back (unmeasured);

    // The unmeasured track gets no node. The others run from the quietest (farthest, −50 dB) to
    // the loudest, so nearer nodes are drawn over farther ones.
    const auto nodes = tavrin::buildRoomNodes (tracks, camera, 62.0f);

    ASSERT_EQ (nodes.size(), 3u);
    EXPECT_EQ (nodes[0].track->lomId, 2);
    EXPECT_EQ (nodes[1].track->lomId, 3);
    EXPECT_EQ (nodes[2].track->lomId, 1);
    EXPECT_GT (nodes[0].depth, nodes[1].depth);
    EXPECT_GT (nodes[1].depth, nodes[2].depth);
}

//==============================================================================
TEST (RoomScene, ConvexHullKeepsOnlyStrictCorners)
{
    using P = juce::Point<float>;

    struct Case
    {
        const char* what;
        std::vector<P> points;
        std::vector<P> corners;   // as a set
    };

    // Points on edges and inside are dropped, and duplicates collapse. Collinear input leaves only
    // its two ends, a single repeated point leaves one point, and an empty input gives an empty
    // hull.
    const Case cases[] = {
        { "square with edge midpoints and inner points",
          { { 0, 0 }, { 1, 0 }, { 2, 0 }, { 2, 1 }, { 2, 2 }, { 1, 2 }, { 0, 2 }, { 0, 1 }, { 1, 1 }, { 0.5f, 1.5f } },
          { { 0, 0 }, { 2, 0 }, { 2, 2 }, { 0, 2 } } },
        { "triangle with a point on each edge",
          { { 0, 0 }, { 4, 0 }, { 0, 4 }, { 2, 0 }, { 2, 2 }, { 0, 2 }, { 1, 1 } },
          { { 0, 0 }, { 4, 0 }, { 0, 4 } } },
        { "repeated points", { { 1, 1 }, { 1, 1 }, { 3, 1 }, { 3, 1 }, { 2, 5 }, { 2, 5 } }, { { 1, 1 }, { 3, 1 }, { 2, 5 } } },
        { "all collinear", { { 0, 0 }, { 1, 1 }, { 2, 2 }, { 3, 3 } }, { { 0, 0 }, { 3, 3 } } },
        { "vertical line", { { 1, 3 }, { 1, 0 }, { 1, 2 } }, { { 1, 0 }, { 1, 3 } } },
        { "one point many times", { { 2, 2 }, { 2, 2 }, { 2, 2 } }, { { 2, 2 } } },
        { "two points", { { 5, 1 }, { 0, 0 } }, { { 0, 0 }, { 5, 1 } } },
        { "no points", {}, {} },
    };

    for (const auto& c : cases)
    {
        auto hull = tavrin::_convexHull (c.points);
        EXPECT_EQ (hull.size(), c.corners.size()) << c.what;
        for (const auto& corner : c.corners)
            EXPECT_NE (std::find (hull.begin(), hull.end(), corner), hull.end()) << c.what << ": (" << corner.x << ", " << corner.y << ")";

        // Only hulls with three or more corners can be tested for convexity.
        if (c.corners.size() >= 3)
        {
            EXPECT_TRUE (convexAndContains (hull, c.points, 0.0)) << c.what;
        }

        bool closed = false;
        EXPECT_EQ (countPathPoints (tavrin::closedPath (hull), closed), (int) hull.size()) << c.what;
        // closedPath closes its path only when the hull has at least one point.
        EXPECT_EQ (closed, ! hull.empty()) << c.what;
    }
}

TEST (RoomScene, ConvexHullOfAProjectedCircleIsConvex)
{
    std::vector<juce::Point<float>> points;
    // An outer ellipse of 360 points with a smaller one inside it, so the hull must come from the
    // outer ring. At most 360 corners, and at least 300, must survive.
    for (int i = 0; i < 360; ++i)
    {
        const auto a = i * juce::MathConstants<float>::twoPi / 360.0f;
        points.push_back ({ 100.0f + 80.0f * std::cos (a), 50.0f + 20.0f * std::sin (a) });
        points.push_back ({ 100.0f + 40.0f * std::cos (a), 50.0f + 10.0f * std::sin (a) });
    }

    const auto hull = tavrin::_convexHull (points);
    EXPECT_TRUE (convexAndContains (hull, points, 1.0e-3));
    EXPECT_LE (hull.size(), 360u);
    EXPECT_GE (hull.size(), 300u);
}

/** Monotone chain over every point: what the hull must come to, corner for corner and in
    order, however many points it passes over without looking. */
std::vector<juce::Point<float>> hullOfEveryPoint (std::vector<juce::Point<float>> points)
{
    // Sorts by x, then y, and removes exact duplicates, because the chains below need distinct
    // points in that order.
    std::sort (points.begin(), points.end(), [] (auto a, auto b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
    points.erase (std::unique (points.begin(), points.end()), points.end());

    // Two or fewer distinct points are returned in sorted order as their own hull.
    if (points.size() < 3)
        return points;

    auto cross = [] (auto o, auto a, auto b)
    { return ((double) a.x - o.x) * ((double) b.y - o.y) - ((double) a.y - o.y) * ((double) b.x - o.x); };

    std::vector<juce::Point<float>> hull;

    for (const auto& p : points)
    {
        // A cross product ≤ 0 means the last point does not turn left, so collinear points are
        // removed as well and only strict corners stay.
        while (hull.size() >= 2 && cross (hull[hull.size() - 2], hull.back(), p) <= 0.0)
            hull.pop_back();
        hull.push_back (p);
    }

    // Walks back from the right end to build the other chain. lower is one more than the finished
    // first chain, so popping can never reach into it.
    for (auto i = points.size() - 1, lower = hull.size() + 1; i > 0; --i)
    {
        while (hull.size() >= lower && cross (hull[hull.size() - 2], hull.back(), points[i - 1]) <= 0.0)
            hull.pop_back();
        hull.push_back (points[i - 1]);
    }

    // The walk back ends by pushing points[0] again, so that repeat is removed. The hull then
    // starts at the lowest-x, lowest-y point and runs counter-clockwise with y up, the order
    // _convexHull must match corner for corner.
    hull.pop_back();
    return hull;
}

TEST (RoomScene, ConvexHullOfLargeSetsMatchesTheHullOfEveryPoint)
{
    using P = juce::Point<float>;
    // A fixed seed keeps every generated case the same from run to run.
    juce::Random random (20261213);

    struct Case
    {
        juce::String what;
        std::vector<P> points;
    };

    std::vector<Case> cases;

    // Nodes as the scene projects them, under cameras all round and at every preset.
    for (int preset = 0; preset < 4; ++preset)
    {
        // Includes both yaw limits, yaw 0 and a yaw just off 0, at three pitches for each preset.
        for (auto yaw : { -1.047198f, -0.4f, 0.0f, 0.0001f, 0.7f, 1.047198f })
        {
            for (auto pitch : { 4.0f, 16.0f, 42.0f })
            {
                const RoomCamera camera (tavrin::roomPresetAt (preset), yaw, pitch, kScene);
                const auto pan = random.nextFloat() * 2.0f - 1.0f;
                std::vector<P> surface;

                for (int i = 0; i <= 12; ++i)
                    for (int j = 0; j < 24; ++j)
                    {
                        const auto theta = (double) i * juce::MathConstants<double>::pi / 12.0 - juce::MathConstants<double>::halfPi;
                        const auto phi = (double) j * juce::MathConstants<double>::twoPi / 24.0;
                        surface.push_back (camera.project (1.5f * pan + 0.6f * (float) (std::cos (theta) * std::cos (phi)),
                                                           0.6f + 0.3f * (float) std::sin (theta),
                                                           0.2f * (float) (std::cos (theta) * std::sin (phi))));
                    }

                cases.push_back ({ "ellipsoid, preset " + juce::String (preset) + ", yaw " + juce::String (yaw) + ", pitch "
                                       + juce::String (pitch), surface });
            }
        }
    }

    // Many points on the edges and corners shared by several extremes.
    {
        std::vector<P> grid;
        for (int y = 0; y < 9; ++y)
            for (int x = 0; x < 13; ++x)
                grid.push_back ({ (float) x * 0.5f, (float) y * 0.25f });
        cases.push_back ({ "a grid", grid });

        std::vector<P> diamond;
        for (int i = -8; i <= 8; ++i)
            for (int j = -8; j <= 8; ++j)
                if (std::abs (i) + std::abs (j) <= 8)
                    diamond.push_back ({ (float) i, (float) j });
        cases.push_back ({ "a diamond of whole points", diamond });

        std::vector<P> line;
        for (int i = 0; i < 40; ++i)
            line.push_back ({ 3.0f + 0.75f * (float) i, 2.0f - 0.5f * (float) i });
        cases.push_back ({ "a line", line });

        // Forty copies of one point must reduce to that single point.
        cases.push_back ({ "one point forty times", std::vector<P> (40, P { 7.25f, -3.5f }) });
    }

    // Clouds: uniform, and a tight core with a few far points, and points a hair apart.
    for (int n = 0; n < 20; ++n)
    {
        std::vector<P> cloud;
        const auto count = 16 + random.nextInt (400);
        for (int i = 0; i < count; ++i)
            cloud.push_back ({ 800.0f * random.nextFloat(), 600.0f * random.nextFloat() });
        cases.push_back ({ "cloud " + juce::String (n), cloud });

        std::vector<P> core;
        for (int i = 0; i < count; ++i)
            core.push_back ({ 400.0f + random.nextFloat(), 300.0f + random.nextFloat() });
        for (int i = 0; i < 5; ++i)
            core.push_back ({ 1000.0f * random.nextFloat() - 100.0f, 1000.0f * random.nextFloat() - 200.0f });
        cases.push_back ({ "core with outliers " + juce::String (n), core });

        std::vector<P> hair;
        // Only 5 x steps and 7 y steps are possible, so there are at most 35 distinct positions,
        // packed very close together. Duplicates and nearly collinear triples stress the hull's
        // tie handling.
        for (int i = 0; i < count; ++i)
            hair.push_back ({ 512.0f + (float) random.nextInt (5) * 0.00006103515625f, 64.0f + (float) random.nextInt (7) * 0.0000076293945f });
        cases.push_back ({ "points a hair apart " + juce::String (n), hair });
    }

    for (const auto& c : cases)
    {
        const auto expected = hullOfEveryPoint (c.points);
        const auto hull = tavrin::_convexHull (c.points);
        // Must match the reference in size and in each corner's position in the order.
        ASSERT_EQ (hull.size(), expected.size()) << c.what;

        for (size_t i = 0; i < hull.size(); ++i)
            EXPECT_EQ (hull[i], expected[i]) << c.what << ", corner " << i;
    }
}

//==============================================================================
TEST (RoomScene, NormalisedColourKeepsTheHueOnly)
{
    struct Case
    {
        int32_t raw;
        float hue;
        uint8_t r, g, b;
    };

    // Each hue comes back at one fixed strength, so the channels are 184 at the hue and 101
    // elsewhere. Greys, black and white have no hue and read as 0. The top byte is ignored, which
    // is why 0xff00ff00 is green and −1 reads as white.
    const Case cases[] = {
        { 0xff0000, 0.0f, 184, 101, 101 },
        { 0x00ff00, 1.0f / 3.0f, 101, 184, 101 },
        { 0x0000ff, 2.0f / 3.0f, 101, 101, 184 },
        { 0xffff00, 1.0f / 6.0f, 184, 184, 101 },
        { 0x00ffff, 0.5f, 101, 184, 184 },
        { 0xff00ff, 5.0f / 6.0f, 184, 101, 184 },
        { 0xff8000, 128.0f / 255.0f / 6.0f, 184, 142, 101 },
        { 0x400000, 0.0f, 184, 101, 101 },
        { 0x808080, 0.0f, 184, 101, 101 },
        { 0x000000, 0.0f, 184, 101, 101 },
        { 0xffffff, 0.0f, 184, 101, 101 },
        { (int32_t) 0xff00ff00u, 1.0f / 3.0f, 101, 184, 101 },
        { -1, 0.0f, 184, 101, 101 },
    };

    for (const auto& c : cases)
    {
        EXPECT_NEAR (tavrin::trackColourHue (c.raw), c.hue, 1.0e-6f) << std::hex << c.raw;
        const auto colour = tavrin::normalisedColour (c.raw);
        EXPECT_EQ (colour.getAlpha(), 255) << std::hex << c.raw;
        EXPECT_NEAR (colour.getRed(), c.r, 1) << std::hex << c.raw;
        EXPECT_NEAR (colour.getGreen(), c.g, 1) << std::hex << c.raw;
        EXPECT_NEAR (colour.getBlue(), c.b, 1) << std::hex << c.raw;
    }

    // Normalising by hue directly must give the same colour as normalising a raw colour of that
    // hue.
    EXPECT_EQ (tavrin::normalisedColourOfHue (5.0f / 6.0f), tavrin::normalisedColour (0xff00ff));
}

//==============================================================================
namespace
{
// corr defaults to 1, a mono point.
RoomPoint point (int64_t lomId, float x, float level, float low, float high, float corr = 1.0f)
{
    return { lomId, x, level, low, high, corr };
}
} // namespace

TEST (RoomScene, CollisionScores)
{
    struct Case
    {
        const char* what;
        RoomPoint a, b;
        float score;      // -1: the pair is skipped
        float lowHz, highHz;
    };

    // The scores fit (shared octaves ÷ the narrower band's octaves, taking at least 0.1) × a level
    // factor that is 1 up to 4 dB apart and falls to 0 at 10 dB. For example, one shared octave of
    // two at 7 dB apart gives 0.5 × 0.5 = 0.25, and 1000–1010 Hz gives 0.01436 / 0.1 = 0.1436.
    // Places that do not overlap, by their correlation-widened spread, multiply the score by 0.4.
    const Case cases[] = {
        { "one shared octave of two, 2 dB apart, centred", point (1, 0, -10, 100, 400), point (2, 0, -12, 200, 800), 0.5f, 200, 400 },
        { "the same 7 dB apart", point (1, 0, -10, 100, 400), point (2, 0, -17, 200, 800), 0.25f, 200, 400 },
        { "the same hard left and right, mono", point (1, -1, -10, 100, 400), point (2, 1, -12, 200, 800), 0.2f, 200, 400 },
        { "4 dB apart is close", point (1, 0, -10, 100, 400), point (2, 0, -14, 100, 400), 1.0f, 100, 400 },
        { "10 dB apart scores 0", point (1, 0, -10, 100, 400), point (2, 0, -20, 100, 400), 0.0f, 100, 400 },
        { "more than 10 dB apart scores 0", point (1, 0, -10, 100, 400), point (2, 0, -40, 100, 400), 0.0f, 100, 400 },
        { "the narrower track inside the wider one", point (1, 0, -10, 50, 5000), point (2, 0, -10, 200, 400), 1.0f, 200, 400 },
        { "a sliver counts at least 0.1 octave", point (1, 0, -10, 1000, 1010), point (2, 0, -10, 500, 2000), 0.143553f, 1000, 1010 },
        { "bands that only touch", point (1, 0, -10, 100, 200), point (2, 0, -10, 200, 400), -1, 0, 0 },
        { "separate bands", point (1, 0, -10, 100, 200), point (2, 0, -10, 300, 600), -1, 0, 0 },
        { "no range on one side", point (1, 0, -10, 0, 400), point (2, 0, -10, 100, 400), -1, 0, 0 },
        { "high below low on one side", point (1, 0, -10, 400, 100), point (2, 0, -10, 100, 400), -1, 0, 0 },
        { "x is not clamped", point (1, 1.5f, -10, 100, 400), point (2, 1.0f, -10, 100, 400), 0.4f, 100, 400 },
        { "a decorrelated track spreads wide", point (1, -0.9f, -10, 100, 400, -0.5f), point (2, 0.1f, -10, 100, 400), 1.0f, 100, 400 },
        { "a mono track at the same place does not", point (1, -0.9f, -10, 100, 400), point (2, 0.1f, -10, 100, 400), 0.4f, 100, 400 },
        { "stereo spreads just overlapping", point (1, -0.5f, -10, 100, 400, 0.6f), point (2, 0.5f, -10, 100, 400, 0.6f), 1.0f, 100, 400 },
        { "stereo spreads just apart", point (1, -0.6f, -10, 100, 400, 0.6f), point (2, 0.6f, -10, 100, 400, 0.6f), 0.4f, 100, 400 },
    };

    for (const auto& c : cases)
    {
        const auto all = tavrin::findRoomCollisions ({ c.a, c.b }, 0.0f);

        // Touching, separate, empty or inverted bands yield no pair, not a pair scored 0.
        if (c.score < 0)
        {
            EXPECT_TRUE (all.empty()) << c.what;
            continue;
        }

        ASSERT_EQ (all.size(), 1u) << c.what;
        EXPECT_EQ (all[0].lomIdA, 1) << c.what;
        EXPECT_EQ (all[0].lomIdB, 2) << c.what;
        EXPECT_NEAR (all[0].score, c.score, 1.0e-5f) << c.what;
        // The reported band is the overlap of the two tracks' bands.
        EXPECT_EQ (all[0].lowHz, c.lowHz) << c.what;
        EXPECT_EQ (all[0].highHz, c.highHz) << c.what;

        // With the minimum score as the threshold, only pairs at or above kCollisionMinScore
        // remain.
        const auto flagged = tavrin::findRoomCollisions ({ c.a, c.b }, tavrin::kCollisionMinScore);
        EXPECT_EQ (flagged.size(), c.score >= tavrin::kCollisionMinScore ? 1u : 0u) << c.what;
    }
}

TEST (RoomScene, CollisionsAreSortedByScoreWithPairsInStoreOrder)
{
    const std::vector<RoomPoint> points {
        point (10, 0, -10, 100, 400),      // with 20: 0.5; with 30: 1; with 40: 0.07
        point (20, 0, -12, 200, 800),      // with 30: 0.5; with 40: 0.28
        point (30, 0, -11, 100, 400),      // with 40: 0.08
        point (40, 0.9f, -15, 300, 3000),
    };

    // A threshold of 0.45 keeps the 1.0 pair and the two 0.5 pairs. Equal scores keep the store's
    // order, with A before B.
    const auto flagged = tavrin::findRoomCollisions (points, 0.45f);

    ASSERT_EQ (flagged.size(), 3u);
    EXPECT_EQ (flagged[0].lomIdA, 10);
    EXPECT_EQ (flagged[0].lomIdB, 30);
    EXPECT_NEAR (flagged[0].score, 1.0f, 1.0e-5f);
    for (size_t i = 1; i < flagged.size(); ++i)
    {
        EXPECT_GE (flagged[i - 1].score, flagged[i].score);
        EXPECT_NEAR (flagged[i].score, 0.5f, 1.0e-5f);
        EXPECT_LT (flagged[i].lomIdA, flagged[i].lomIdB) << "A comes before B in store order";
    }

    const auto all = tavrin::findRoomCollisions (points, 0.0f);
    // All six pairs of four points overlap in frequency, so with no threshold every pair is
    // reported, sorted by score.
    EXPECT_EQ (all.size(), 6u);
    for (size_t i = 1; i < all.size(); ++i)
        EXPECT_GE (all[i - 1].score, all[i].score);
}

TEST (RoomScene, CollisionPointsComeFromMeasuredTracks)
{
    std::vector<RoomTrackState> tracks { measuredTrack (1, 0.3f, kelvra::test::reading (-6.0f, 500, 100, 900, true, 0.25f, -0.75f)),
                                         measuredTrack (2, 0.3f, kelvra::test::reading (-9.0f, 500, 100, 900, false, -0.5f, 0.9f)) };
    RoomTrackState unmeasured;
    unmeasured.lomId = 3;
    tracks.insert (tracks.begin() + 1, unmeasured);

    // The unmeasured track in the middle is skipped, and the other two keep their order.
    const auto points = tavrin::makeRoomPoints (tracks);

    ASSERT_EQ (points.size(), 2u);
    EXPECT_EQ (points[0].lomId, 1);
    EXPECT_EQ (points[0].x, -0.75f);
    EXPECT_EQ (points[0].corr, 0.25f);
    EXPECT_EQ (points[0].level, -6.0f);
    EXPECT_EQ (points[0].low, 100.0f);
    EXPECT_EQ (points[0].high, 900.0f);
    EXPECT_EQ (points[1].lomId, 2);
    // Without a stereo reading, x comes from the pan and corr is 1, whatever correlation and
    // balance the reading holds.
    EXPECT_EQ (points[1].x, 0.3f);
    EXPECT_EQ (points[1].corr, 1.0f);
}
