/*
 * Derives the Room scene's geometry from track measurements. Mapping functions turn frequency,
 * level and correlation into fractions of the room. RoomCamera turns, tilts and projects room
 * points, and fits the projected room box into the scene area. makeRoomNode builds each node's
 * silhouette, equator ring, floor shadow and anchor points through that camera, and buildRoomNodes
 * keeps the measured tracks and orders them farthest first. Separately, makeRoomPoints and
 * findRoomCollisions score pairs of measured tracks for masking from their shared frequency range,
 * their level gap and their stereo placement.
 */
#include "room/RoomScene.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tavrin
{

namespace
{
static constexpr double kPi = juce::MathConstants<double>::pi;
static constexpr double kLog10Of20Hz = 1.30103;
static constexpr double kDecades = 3.0;
static constexpr float kLowestFrequency = 20.0f;
static constexpr double kLevelRange = 60.0;   // dB from the front to the back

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

// Each track's stereo spread around its x is kSpreadScale times its stereo width plus
// kSpreadFloor, so even a mono track covers 0.06 either side.
static constexpr double kSpreadScale = 0.96;
static constexpr double kSpreadFloor = 0.06;
static constexpr double kMinNarrowOctaves = 0.1;
// Levels within kCloseLevelDb of each other count as fully close, levels kFarLevelDb or more apart
// not at all, with a linear change between.
static constexpr double kCloseLevelDb = 4.0;
static constexpr double kFarLevelDb = 10.0;
// Score factor for a pair whose stereo spreads do not overlap.
static constexpr double kSeparatePanFactor = 0.4;
} // namespace

//==============================================================================
const RoomPreset& roomPresetAt (int index) noexcept
{
    // An out-of-range index falls back to the first preset.
    if (index < 0 || index >= kNumRoomPresets)
        index = 0;

    return kRoomPresets[(size_t) index];
}

float unitFromFrequency (float hz) noexcept
{
    // NaN and anything below 20 Hz clamp to the floor; e.g. 2000 Hz gives (3.30103 - 1.30103) / 3
    // = 0.667, and anything above 20 kHz is held at 1.
    if (std::isnan (hz) || hz < kLowestFrequency)
        hz = kLowestFrequency;

    const auto unit = (std::log10 ((double) hz) - kLog10Of20Hz) / kDecades;
    return (float) juce::jlimit (0.0, 1.0, unit);
}

float depthFromLevel (float db) noexcept
{
    if (std::isnan (db))
        return 1.0f;

    // t runs from 0 at -60 dB to 1 at 0 dB; e.g. -30 dB gives t 0.5 and depth 0.5, while +6 dB
    // gives t 1.1, limited to 1, and depth 0.
    const auto t = ((double) db + kLevelRange) / kLevelRange;

    if (t < 0.0)
        return 1.0f;

    return (float) (1.0 - std::min (t, 1.0));
}

float stereoWidthFromCorr (float corr) noexcept
{
    if (! std::isfinite (corr))
        corr = 1.0f;

    // Uncorrelated and anti-phase signals get the full width; e.g. corr 0.6 gives sqrt(0.4 / 1.6)
    // = 0.5, and corr 1 gives 0.
    if (corr <= 0.0f)
        return 1.0f;

    return (float) std::min (std::sqrt ((1.0 - (double) corr) / (1.0 + (double) corr)), 1.0);
}

//==============================================================================
float RoomCamera::yawAfterDrag (float yawAtMouseDown, float dx) noexcept
{
    // Yaw follows the horizontal drag linearly, held within plus or minus kYawLimit; e.g. 100
    // pixels right adds 0.7 radians.
    return juce::jlimit (-kYawLimit, kYawLimit, yawAtMouseDown + kYawPerPixel * dx);
}

float RoomCamera::pitchAfterDrag (float pitchAtMouseDown, float dy) noexcept
{
    // Dragging down (positive dy) lowers the pitch: 100 pixels down takes 14 degrees off, held
    // within 4..42 degrees.
    return juce::jlimit (kMinPitch, kMaxPitch, pitchAtMouseDown - kPitchPerPixel * dy);
}

RoomCamera::RoomCamera (const RoomPreset& p, float yaw, float pitchDegrees, juce::Rectangle<float> sceneArea) noexcept
    : preset (p)
{
    // Yaw arrives in radians but pitch in degrees, so only the pitch is converted. The sines and
    // cosines are kept for every projection made with this camera.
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

    // The fit uses the unscaled projection of all eight room corners, so the whole box stays
    // visible at any yaw and pitch.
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

    // The smaller of the two scales keeps the box inside the area both ways, and origin then
    // centres the box's projected bounds in the area.
    scale = std::min (area.getWidth() / spanU, area.getHeight() / spanV);
    origin = { area.getX() + area.getWidth() * 0.5f - (maxU + minU) * scale * 0.5f,
               area.getY() + area.getHeight() * 0.5f - (maxV + minV) * scale * 0.5f };
}

RoomCamera::Tilted RoomCamera::_turnAndTilt (float x, float y, float z) const noexcept
{
    // Turns about the vertical axis by the yaw (mixing x and z), then tilts about the x axis by
    // the pitch (mixing y with the turned z).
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

    // v is negated so that room up is screen up, and is measured from kEyeHeight; a NaN distance
    // also fails the negated test and is projected at kMinEyeDistance.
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
    // The floor corners come first, then the ceiling corners in the same order.
    return { { { -hw, 0.0f, -hd }, { hw, 0.0f, -hd }, { hw, 0.0f, hd }, { -hw, 0.0f, hd },
               { -hw, kRoomHeight, -hd }, { hw, kRoomHeight, -hd }, { hw, kRoomHeight, hd }, { -hw, kRoomHeight, hd } } };
}

//==============================================================================
float nodeSizeFactor (float nodeSize) noexcept
{
    // A 0..100 percentage maps linearly to 0.55..1.0.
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
    // A NaN pan or balance centres the node, and any other value is held to the room's width.
    node.xc = std::isnan (across) ? 0.0f : juce::jlimit (-1.0f, 1.0f, across);
    node.zDepth = depthFromLevel (m.level);
    // A zero, negative or NaN centroid fails the test and puts the centroid at the floor.
    node.yCentroid = unitFromFrequency (m.centroid > 0.0f ? m.centroid : kLowestFrequency);

    float yLo, yHi;

    // A usable range needs low above zero and below high; otherwise the node is a thin band of
    // plus or minus kThinNodeHalfHeight around the centroid.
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
    // The half height has a floor scaled by the size factor; at the default size it is 0.035 *
    // 0.829, about 0.029.
    node.rY = std::max ((yHi - yLo) * 0.5f, kMinNodeHalfHeight * k);
    node.yBottom = node.yMid - node.rY;

    node.corr = m.stereo ? m.corr : 1.0f;
    // A mono node (corr 1) has stereo width 0, so it takes the floor width kMinNodeWidth * k.
    node.width = std::max (kMaxNodeWidth * stereoWidthFromCorr (node.corr), kMinNodeWidth * k);

    // The half depth follows the node's height and width in room units, divided by the room's
    // depth, and is held within 0.025..0.07.
    node.rZ = juce::jlimit (kMinNodeHalfDepth, kMaxNodeHalfDepth,
                            0.4f * (kRoomHeight * node.rY + preset.width * node.width * 0.5f) / preset.depth);

    const auto hw = preset.width * 0.5f;

    std::vector<juce::Point<float>> surface;
    surface.reserve ((size_t) ((kLatitudes + 1) * kLongitudes));

    // The ellipsoid is sampled at 13 latitudes from the bottom pole to the top and at 24
    // longitudes, and each sample is projected to the screen.
    for (int i = 0; i <= kLatitudes; ++i)
    {
        const auto theta = (double) i * kPi / kLatitudes - kPi / 2.0;

        for (int j = 0; j < kLongitudes; ++j)
        {
            const auto phi = (double) j * 2.0 * kPi / kLongitudes;
            const auto x = hw * (node.xc + node.width * (float) (std::cos (theta) * std::cos (phi)));
            const auto y = kRoomHeight * (node.yMid + node.rY * (float) std::sin (theta));
            const auto z = preset.depth * (node.zDepth + node.rZ * (float) (std::cos (theta) * std::sin (phi)) - 0.5f);
            surface.push_back (camera.project (x, y, z));
        }
    }

    // The silhouette is the convex hull of the projected samples, which approximates the body's
    // outline on screen.
    node.hullPoints = _convexHull (std::move (surface));
    node.hull = closedPath (node.hullPoints);

    const auto yRing = kRoomHeight * node.yMid;

    for (int i = 0; i <= kRingSegments; ++i)
    {
        // The last point repeats the first exactly.
        const auto a = (double) (i % kRingSegments) * 2.0 * kPi / kRingSegments;
        const auto x = hw * (node.xc + node.width * (float) std::cos (a));
        const auto z = preset.depth * (node.zDepth + node.rZ * (float) std::sin (a) - 0.5f);
        const auto onRing = camera.project (x, yRing, z);
        const auto onFloor = camera.project (x, 0.0f, z);

        // Ring and shadow take the same equator points, one set at mid height and one on the
        // floor.
        if (i == 0)
        {
            node.ring.startNewSubPath (onRing);
            node.shadow.startNewSubPath (onFloor);
        }
        else
        {
            node.ring.lineTo (onRing);

            // The shadow skips the repeated 49th point and is closed instead, while the ring stays
            // open with its last point on its first.
            if (i < kRingSegments)
                node.shadow.lineTo (onFloor);
        }
    }

    node.shadow.closeSubPath();

    // An empty hull leaves centre at its default and only sets the minimum half size.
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
    // The sort key is the eye distance of the node's centre at mid height; the anchor points below
    // use the same room x and z.
    node.depth = camera.eyeDistance (cx, yRing, cz);
    node.centroidPoint = camera.project (cx, kRoomHeight * node.yCentroid, cz);
    node.floorPoint = camera.project (cx, 0.0f, cz);
    node.bottomPoint = camera.project (cx, kRoomHeight * node.yBottom, cz);
    return node;
}

void sortByDepth (std::vector<RoomNode>& nodes)
{
    // The sort is stable, so nodes at equal depth keep the tracks' order.
    std::stable_sort (nodes.begin(), nodes.end(),
                      [] (const RoomNode& a, const RoomNode& b) { return a.depth > b.depth; });
}

std::vector<RoomNode> buildRoomNodes (const std::vector<RoomTrackState>& tracks, const RoomCamera& camera, float nodeSize)
{
    std::vector<RoomNode> nodes;

    for (const auto& track : tracks)
        if (track.measured)
            nodes.push_back (makeRoomNode (track, camera, nodeSize));

    sortByDepth (nodes);
    return nodes;
}

std::vector<juce::Point<float>> _convexHull (std::vector<juce::Point<float>> points)
{
    // Sorting by x then y and removing exact duplicates is what the monotone chain needs. Fewer
    // than three distinct points come back sorted, not as a hull.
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
        // Cross product of OA and OB in double: positive, zero for collinear points, or negative,
        // by the turn from A to B.
        return ((double) a.x - o.x) * ((double) b.y - o.y) - ((double) a.y - o.y) * ((double) b.x - o.x);
    };

    // 2n is an upper bound on the points the two chains can push.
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

    // lowerSize = k + 1 stops the upper chain from popping into the finished lower one. The walk
    // goes back over the points and ends on the first point again.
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

    // An empty list gives an empty path, and a single point gives a sub-path that is closed at
    // once.
    if (points.empty())
        return path;

    path.startNewSubPath (points.front());

    for (size_t i = 1; i < points.size(); ++i)
        path.lineTo (points[i]);

    path.closeSubPath();
    return path;
}

//==============================================================================
float trackColourHue (int32_t rawColour) noexcept
{
    // The masks ignore the top byte, alpha or sign. The hue is computed from the sector of the
    // strongest channel.
    const auto rgb = (uint32_t) rawColour;
    const auto r = (int) ((rgb >> 16) & 0xff);
    const auto g = (int) ((rgb >> 8) & 0xff);
    const auto b = (int) (rgb & 0xff);
    const auto hi = std::max ({ r, g, b });
    const auto lo = std::min ({ r, g, b });

    if (hi == lo)
        return 0.0f;

    const auto delta = (double) (hi - lo);
    double sector;

    // E.g. 0xFF8000: r 255 is highest, delta 255, sector 128 / 255, hue about 0.084; 0xFF0080
    // gives sector -0.502, which wraps to a hue of about 0.916.
    if (hi == r)
        sector = (g - b) / delta;
    else if (hi == g)
        sector = (b - r) / delta + 2.0;
    else
        sector = (r - g) / delta + 4.0;

    auto hue = sector / 6.0;

    if (hue < 0.0)
        hue += 1.0;

    return (float) hue;
}

juce::Colour normalisedColourOfHue (float hue) noexcept
{
    return juce::Colour::fromHSV (hue, kNodeSaturation, kNodeBrightness, 1.0f);
}

juce::Colour normalisedColour (int32_t rawColour) noexcept
{
    return normalisedColourOfHue (trackColourHue (rawColour));
}

//==============================================================================
std::vector<RoomPoint> makeRoomPoints (const std::vector<RoomTrackState>& tracks)
{
    std::vector<RoomPoint> points;

    for (const auto& t : tracks)
    {
        if (! t.measured)
            continue;

        const auto& m = t.measurement;
        // x is the balance for a stereo reading, else the pan; unlike the node's x, it is neither
        // clamped nor NaN-checked.
        points.push_back ({ t.lomId, m.stereo ? m.balance : t.pan, m.level, m.low, m.high, m.stereo ? m.corr : 1.0f });
    }

    return points;
}

std::vector<RoomCollision> findRoomCollisions (const std::vector<RoomPoint>& points, float minScore)
{
    std::vector<RoomCollision> result;

    // A pair is scored only when both tracks have a usable range and the ranges overlap; a NaN
    // bound fails hasRange.
    auto hasRange = [] (const RoomPoint& p) { return p.low > 0.0f && p.high > p.low; };
    auto spread = [] (const RoomPoint& p) { return kSpreadScale * (double) stereoWidthFromCorr (p.corr) + kSpreadFloor; };

    for (size_t a = 0; a < points.size(); ++a)
    {
        const auto& pa = points[a];

        if (! hasRange (pa))
            continue;

        for (size_t b = a + 1; b < points.size(); ++b)
        {
            const auto& pb = points[b];

            if (! hasRange (pb))
                continue;

            const auto lowHz = std::max (pa.low, pb.low);
            const auto highHz = std::min (pa.high, pb.high);

            if (highHz <= lowHz)
                continue;

            // Shared octaves as a share of the narrower track's octaves.
            const auto narrower = std::min (std::log2 ((double) pa.high / pa.low), std::log2 ((double) pb.high / pb.low));
            // E.g. A 100-400 Hz (2 octaves) and B 200-1600 Hz (3 octaves) share 200-400 Hz, one
            // octave, over the narrower 2, giving overlap 0.5. The 0.1-octave floor keeps a very
            // narrow track from dividing by almost zero.
            const auto overlap = juce::jlimit (0.0, 1.0, std::log2 ((double) highHz / lowHz) / std::max (narrower, kMinNarrowOctaves));

            const auto dL = std::abs ((double) pa.level - (double) pb.level);
            // E.g. 7 dB apart gives (10 - 7) / 6 = 0.5. A NaN level makes the closeness, and so
            // the score, NaN, which then fails the threshold test.
            const auto closeness = dL <= kCloseLevelDb ? 1.0
                                 : (dL >= kFarLevelDb ? 0.0 : (kFarLevelDb - dL) / (kFarLevelDb - kCloseLevelDb));

            const auto sa = spread (pa);
            const auto sb = spread (pb);
            // Each track covers x plus or minus its spread, and intervals that only touch still
            // count as overlapping.
            const bool overlapping = (double) pa.x - sa <= (double) pb.x + sb && (double) pb.x - sb <= (double) pa.x + sa;
            const auto panFactor = overlapping ? 1.0 : kSeparatePanFactor;

            // With the examples above, overlap 0.5, closeness 1 and overlapping pans score 0.5,
            // above the scene's 0.45; separated pans would bring it down to 0.2.
            const auto score = (float) (overlap * closeness * panFactor);

            if (score >= minScore)
                result.push_back ({ pa.lomId, pb.lomId, lowHz, highHz, score });
        }
    }

    // The sort is stable, so equal scores keep their pair order: by A's index, then B's.
    std::stable_sort (result.begin(), result.end(),
                      [] (const RoomCollision& x, const RoomCollision& y) { return x.score > y.score; });
    return result;
}

} // namespace tavrin
