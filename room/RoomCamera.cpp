#include "room/RoomCamera.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tavrin
{

namespace
{
static constexpr double kPi = juce::MathConstants<double>::pi;
static constexpr float kMaxNodeWidth = 0.96f;
static constexpr float kMinNodeWidth = 0.06f;       // times the size factor
static constexpr float kMinNodeHalfHeight = 0.035f; // times the size factor
static constexpr float kThinNodeHalfHeight = 0.03f; // a node without a frequency range
static constexpr float kMinNodeHalfDepth = 0.025f;
static constexpr float kMaxNodeHalfDepth = 0.07f;
static constexpr int kLatitudes = 12;               // 13 rings of 24 points: 312 surface points
static constexpr int kLongitudes = 24;
static constexpr int kRingSegments = 48;
static constexpr float kMinSpan = 0.001f;

/** The unit sphere's surface points and the unit circle's ring points, the same for every node
    and every frame: worked out once, as each node used to work them out. */
struct UnitSphere
{
    std::array<float, (size_t) ((kLatitudes + 1) * kLongitudes)> across {}, up {}, deep {};
    std::array<float, (size_t) kRingSegments> ringCos {}, ringSin {};

    UnitSphere()
    {
        size_t p = 0;

        for (int i = 0; i <= kLatitudes; ++i)
        {
            const auto theta = (double) i * kPi / kLatitudes - kPi / 2.0;

            for (int j = 0; j < kLongitudes; ++j, ++p)
            {
                const auto phi = (double) j * 2.0 * kPi / kLongitudes;
                across[p] = (float) (std::cos (theta) * std::cos (phi));
                up[p] = (float) std::sin (theta);
                deep[p] = (float) (std::cos (theta) * std::sin (phi));
            }
        }

        for (int i = 0; i < kRingSegments; ++i)
        {
            const auto a = (double) i * 2.0 * kPi / kRingSegments;
            ringCos[(size_t) i] = (float) std::cos (a);
            ringSin[(size_t) i] = (float) std::sin (a);
        }
    }
};

const UnitSphere& unitSphere()
{
    static const UnitSphere sphere;
    return sphere;
}

/** The points that are not strictly inside the polygon of the set's extreme points in eight
    directions: no point inside it can be a corner of the hull. Orientation tests on float
    coordinates in double are exact (the differences and products are), so the hull of what is
    kept is the hull of the whole set, corner for corner. */
void dropInteriorPoints (std::vector<juce::Point<float>>& points)
{
    if (points.size() < 16)
        return;

    // Support points for the directions 0, 45, ... 315 degrees, in that (turning) order; the
    // sums are exact in double, so each is a true extreme point.
    auto keysOf = [] (juce::Point<float> q)
    {
        const auto x = (double) q.x, y = (double) q.y;
        return std::array<double, 8> { x, x + y, y, y - x, -x, -x - y, -y, x - y };
    };

    std::array<juce::Point<float>, 8> corners;
    corners.fill (points.front());
    auto best = keysOf (points.front());

    for (const auto& q : points)
    {
        if (! std::isfinite (q.x) || ! std::isfinite (q.y))
            return;

        const auto keys = keysOf (q);

        for (size_t k = 0; k < 8; ++k)
        {
            if (keys[k] > best[k])
            {
                best[k] = keys[k];
                corners[k] = q;
            }
        }
    }

    struct Edge
    {
        double ax, ay, dx, dy;
    };

    std::array<Edge, 8> edges {};
    size_t numEdges = 0;

    for (size_t k = 0; k < 8; ++k)
    {
        const auto a = corners[k], b = corners[(k + 1) % 8];

        if (a != b)
            edges[numEdges++] = { (double) a.x, (double) a.y, (double) b.x - a.x, (double) b.y - a.y };
    }

    if (numEdges < 3)
        return;

    points.erase (std::remove_if (points.begin(), points.end(), [&edges, numEdges] (const juce::Point<float>& q)
    {
        for (size_t e = 0; e < numEdges; ++e)
        {
            const auto& edge = edges[e];

            if (edge.dx * ((double) q.y - edge.ay) - edge.dy * ((double) q.x - edge.ax) <= 0.0)
                return false;
        }

        return true;
    }), points.end());
}
} // namespace

//==============================================================================
float RoomCamera::yawAfterDrag (float yawAtMouseDown, float dx) noexcept
{
    return juce::jlimit (-kYawLimit, kYawLimit, yawAtMouseDown + kYawPerPixel * dx);
}

float RoomCamera::pitchAfterDrag (float pitchAtMouseDown, float dy) noexcept
{
    return juce::jlimit (kMinPitch, kMaxPitch, pitchAtMouseDown - kPitchPerPixel * dy);
}

RoomCamera::RoomCamera (const RoomPreset& p, float yaw, float pitchDegrees, juce::Rectangle<float> sceneArea) noexcept
    : preset (p)
{
    const auto pitch = (double) pitchDegrees * kPi / 180.0;
    cosYaw = (float) std::cos ((double) yaw);
    sinYaw = (float) std::sin ((double) yaw);
    cosPitch = (float) std::cos (pitch);
    sinPitch = (float) std::sin (pitch);

    // Each removal is limited to what is left, so a small view keeps a (possibly empty) area.
    area = sceneArea;
    area.removeFromLeft (kMarginLeft);
    area.removeFromRight (kMarginRight);
    area.removeFromTop (kMarginTop);
    area.removeFromBottom (kMarginBottom);

    auto minU = std::numeric_limits<float>::max(), maxU = std::numeric_limits<float>::lowest();
    auto minV = minU, maxV = maxU;

    for (const auto& corner : roomCorners())
    {
        const auto uv = projectUnscaled (corner.x, corner.y, corner.z);
        minU = std::min (minU, uv.x);
        maxU = std::max (maxU, uv.x);
        minV = std::min (minV, uv.y);
        maxV = std::max (maxV, uv.y);
    }

    // The vertical span cannot vanish within the camera limits; it gets the same floor as the
    // horizontal one so that a degenerate camera still yields a finite scale.
    const auto spanU = std::max (maxU - minU, kMinSpan);
    const auto spanV = std::max (maxV - minV, kMinSpan);

    scale = std::min (area.getWidth() / spanU, area.getHeight() / spanV);
    origin = { area.getX() + area.getWidth() * 0.5f - (maxU + minU) * scale * 0.5f,
               area.getY() + area.getHeight() * 0.5f - (maxV + minV) * scale * 0.5f };
}

RoomCamera::Tilted RoomCamera::_turnAndTilt (float x, float y, float z) const noexcept
{
    const auto x1 = x * cosYaw - z * sinYaw;
    const auto z1 = x * sinYaw + z * cosYaw;
    const auto y2 = y * cosPitch + z1 * sinPitch;
    const auto z2 = z1 * cosPitch - y * sinPitch;
    return { x1, y2, z2 };
}

float RoomCamera::eyeDistance (float x, float y, float z) const noexcept
{
    return _turnAndTilt (x, y, z).z2 + kEyeDistance;
}

juce::Point<float> RoomCamera::projectUnscaled (float x, float y, float z) const noexcept
{
    const auto t = _turnAndTilt (x, y, z);
    auto d = t.z2 + kEyeDistance;

    // A point at, or behind, the eye would divide by zero or mirror through the eye.
    if (! (d > kMinEyeDistance))
        d = kMinEyeDistance;

    return { t.x1 / d, -(t.y2 - kEyeHeight) / d };
}

juce::Point<float> RoomCamera::project (float x, float y, float z) const noexcept
{
    const auto uv = projectUnscaled (x, y, z);
    return { origin.x + scale * uv.x, origin.y + scale * uv.y };
}

std::array<RoomCoord, 8> RoomCamera::roomCorners() const noexcept
{
    const auto hw = preset.width * 0.5f;
    const auto hd = preset.depth * 0.5f;
    return { { { -hw, 0.0f, -hd }, { hw, 0.0f, -hd }, { hw, 0.0f, hd }, { -hw, 0.0f, hd },
               { -hw, kRoomHeight, -hd }, { hw, kRoomHeight, -hd }, { hw, kRoomHeight, hd }, { -hw, kRoomHeight, hd } } };
}

//==============================================================================
float nodeSizeFactor (float nodeSize) noexcept
{
    return (nodeSize / 100.0f) * 0.45f + 0.55f;
}

RoomNode makeRoomNode (const RoomTrackState& track, const RoomCamera& camera, float nodeSize)
{
    const auto& m = track.measurement;
    const auto& preset = camera.getPreset();
    const auto k = nodeSizeFactor (nodeSize);
    RoomNode node;
    node.track = &track;

    // A stereo capture places the node where the track really sits, not where its knob is.
    const auto across = m.stereo ? m.balance : track.pan;
    node.xc = std::isnan (across) ? 0.0f : juce::jlimit (-1.0f, 1.0f, across);
    node.zDepth = depthFromLevel (m.level);
    node.yCentroid = unitFromFrequency (m.centroid > 0.0f ? m.centroid : kLowestFrequencyHz);

    float yLo, yHi;

    if (m.low > 0.0f && m.low < m.high)
    {
        yLo = unitFromFrequency (m.low);
        yHi = unitFromFrequency (m.high);
    }
    else
    {
        yLo = node.yCentroid - kThinNodeHalfHeight;
        yHi = node.yCentroid + kThinNodeHalfHeight;
    }

    node.yMid = (yLo + yHi) * 0.5f;
    node.rY = std::max ((yHi - yLo) * 0.5f, kMinNodeHalfHeight * k);
    node.yBottom = node.yMid - node.rY;

    node.corr = m.stereo ? m.corr : 1.0f;
    node.width = std::max (kMaxNodeWidth * stereoWidthFromCorr (node.corr), kMinNodeWidth * k);

    node.rZ = juce::jlimit (kMinNodeHalfDepth, kMaxNodeHalfDepth,
                            0.4f * (kRoomHeight * node.rY + preset.width * node.width * 0.5f) / preset.depth);

    const auto hw = preset.width * 0.5f;

    const auto& unit = unitSphere();
    std::vector<juce::Point<float>> surface;
    surface.reserve (unit.across.size());

    for (size_t p = 0; p < unit.across.size(); ++p)
    {
        const auto x = hw * (node.xc + node.width * unit.across[p]);
        const auto y = kRoomHeight * (node.yMid + node.rY * unit.up[p]);
        const auto z = preset.depth * (node.zDepth + node.rZ * unit.deep[p] - 0.5f);
        surface.push_back (camera.project (x, y, z));
    }

    node.hullPoints = _convexHull (std::move (surface));
    node.hull = closedPath (node.hullPoints);

    const auto yRing = kRoomHeight * node.yMid;

    // Three numbers a point (a marker and its coordinates) and one to close.
    node.ring.preallocateSpace (3 * (kRingSegments + 1));
    node.shadow.preallocateSpace (3 * kRingSegments + 1);

    for (int i = 0; i <= kRingSegments; ++i)
    {
        // The last point repeats the first exactly.
        const auto a = (size_t) (i % kRingSegments);
        const auto x = hw * (node.xc + node.width * unit.ringCos[a]);
        const auto z = preset.depth * (node.zDepth + node.rZ * unit.ringSin[a] - 0.5f);
        const auto onRing = camera.project (x, yRing, z);
        const auto onFloor = camera.project (x, 0.0f, z);

        if (i == 0)
        {
            node.ring.startNewSubPath (onRing);
            node.shadow.startNewSubPath (onFloor);
        }
        else
        {
            node.ring.lineTo (onRing);

            if (i < kRingSegments)
                node.shadow.lineTo (onFloor);
        }
    }

    node.shadow.closeSubPath();

    if (! node.hullPoints.empty())
    {
        auto bounds = juce::Rectangle<float>::findAreaContainingPoints (node.hullPoints.data(), (int) node.hullPoints.size());
        node.centre = bounds.getCentre();
        node.halfSize = { std::max (bounds.getWidth() * 0.5f, RoomNode::kMinHalfSize),
                          std::max (bounds.getHeight() * 0.5f, RoomNode::kMinHalfSize) };
    }
    else
    {
        node.halfSize = { RoomNode::kMinHalfSize, RoomNode::kMinHalfSize };
    }

    const auto cx = camera.roomX (node.xc);
    const auto cz = camera.roomZ (node.zDepth);
    node.depth = camera.eyeDistance (cx, yRing, cz);
    node.centroidPoint = camera.project (cx, kRoomHeight * node.yCentroid, cz);
    node.floorPoint = camera.project (cx, 0.0f, cz);
    node.bottomPoint = camera.project (cx, kRoomHeight * node.yBottom, cz);
    return node;
}

void sortByDepth (std::vector<RoomNode>& nodes)
{
    std::stable_sort (nodes.begin(), nodes.end(),
                      [] (const RoomNode& a, const RoomNode& b) { return a.depth > b.depth; });
}

std::vector<RoomNode> buildRoomNodes (const std::vector<RoomTrackState>& tracks, const RoomCamera& camera, float nodeSize)
{
    std::vector<RoomNode> nodes;
    nodes.reserve (tracks.size());

    for (const auto& track : tracks)
        if (track.measured)
            nodes.push_back (makeRoomNode (track, camera, nodeSize));

    sortByDepth (nodes);
    return nodes;
}

std::vector<juce::Point<float>> _convexHull (std::vector<juce::Point<float>> points)
{
    dropInteriorPoints (points);

    std::sort (points.begin(), points.end(), [] (const juce::Point<float>& a, const juce::Point<float>& b)
    {
        return a.x < b.x || (a.x == b.x && a.y < b.y);
    });

    points.erase (std::unique (points.begin(), points.end()), points.end());
    const auto n = points.size();

    if (n < 3)
        return points;

    auto cross = [] (juce::Point<float> o, juce::Point<float> a, juce::Point<float> b)
    {
        return ((double) a.x - o.x) * ((double) b.y - o.y) - ((double) a.y - o.y) * ((double) b.x - o.x);
    };

    std::vector<juce::Point<float>> hull (2 * n);
    size_t k = 0;

    // Lower hull, then upper hull back over the sorted points; a turn that is not strictly
    // convex (collinear included) removes the middle point.
    for (size_t i = 0; i < n; ++i)
    {
        while (k >= 2 && cross (hull[k - 2], hull[k - 1], points[i]) <= 0.0)
            --k;
        hull[k++] = points[i];
    }

    for (size_t i = n - 1, lowerSize = k + 1; i > 0; --i)
    {
        while (k >= lowerSize && cross (hull[k - 2], hull[k - 1], points[i - 1]) <= 0.0)
            --k;
        hull[k++] = points[i - 1];
    }

    // The last point repeats the first.
    hull.resize (k - 1);
    return hull;
}

juce::Path closedPath (const std::vector<juce::Point<float>>& points)
{
    juce::Path path;

    if (points.empty())
        return path;

    path.preallocateSpace (3 * (int) points.size() + 1);
    path.startNewSubPath (points.front());

    for (size_t i = 1; i < points.size(); ++i)
        path.lineTo (points[i]);

    path.closeSubPath();
    return path;
}

//==============================================================================

juce::Colour normalisedColourOfHue (float hue) noexcept
{
    return juce::Colour::fromHSV (hue, kNodeSaturation, kNodeBrightness, 1.0f);
}

juce::Colour normalisedColour (int32_t rawColour) noexcept
{
    return normalisedColourOfHue (trackColourHue (rawColour));
}

//==============================================================================

} // namespace tavrin
