#pragma once

#include "room/RoomTrackStore.h"

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <cstdint>
#include <vector>

/*  The Room's scene model: where every measured track sits in a small 3-D room, how the room is
    seen by the camera and fitted to the scene area, the shape of each node, the order in which
    nodes are drawn, their colours, and the pairs of tracks that likely mask each other.

    Room coordinates: x runs left (-) to right (+), y up from the floor (0) to the ceiling
    (kRoomHeight), z from the front (-) to the back (+). The room is the box
    [-W/2, W/2] x [0, kRoomHeight] x [-D/2, D/2] of the preset.

    Everything here is pure geometry, recomputed at every paint; nothing is drawn. A paint runs:

        RoomCamera camera (roomPresetAt (roomPreset), yaw, pitch, sceneArea);
        auto nodes = buildRoomNodes (store.tracks(), camera, nodeSize);      // far first
        auto links = findRoomCollisions (makeRoomPoints (store.tracks()), kCollisionMinScore);

    and draws the room with camera.project, each node's shadow, hull and ring in that order,
    then labels the nodes in the reverse order (nearest first).
*/
namespace tavrin
{

static constexpr float kRoomHeight = 1.15f;

//==============================================================================
/** One of the four rooms the scene can show. */
struct RoomPreset
{
    const char* name;
    float width;          // W, room units
    float depth;          // D, room units
    int widthLines;       // nx: floor lines running front to back
    int depthLines;       // nz: floor lines running across
    uint32_t floorArgb;
    bool frontBars;       // the two vertical bars near the front corners
};

static constexpr int kNumRoomPresets = 4;

inline constexpr std::array<RoomPreset, kNumRoomPresets> kRoomPresets { {
    { "STUDIO", 2.2f, 2.6f, 9, 9, 0x0f00d4aau, false },
    { "CLUB", 3.0f, 3.4f, 7, 7, 0x0d00d4aau, true },
    { "BOOTH", 1.7f, 2.0f, 6, 6, 0x1200d4aau, false },
    { "VOID", 2.4f, 2.9f, 12, 12, 0x05ffffffu, false },
} };

/** The preset of a `roomPreset` index; an index out of range gives STUDIO. */
const RoomPreset& roomPresetAt (int index) noexcept;

//==============================================================================
/** Height fraction of a frequency: 20 Hz is the floor (0), 20 kHz the ceiling (1), linear in
    log frequency. NaN reads as the floor.
*/
float unitFromFrequency (float hz) noexcept;

/** Depth fraction of a level: 0 dBFS and louder at the front (0), -60 dBFS and quieter at the
    back (1). NaN reads as the back.
*/
float depthFromLevel (float db) noexcept;

/** The stereo width of a correlation: 1 at corr 0 or below, else min(sqrt((1 - c) / (1 + c)), 1).
    A non-finite correlation reads as 1 (mono), like a track without a stereo reading.
*/
float stereoWidthFromCorr (float corr) noexcept;

//==============================================================================
/** A point in room coordinates. */
struct RoomCoord
{
    float x = 0.0f, y = 0.0f, z = 0.0f;
};

/** The camera, its perspective projection and the fit of the whole room box to the scene area,
    for one paint. Build it from the view's preset, `yaw` (radians) and `pitch` (degrees).
*/
class RoomCamera
{
public:
    static constexpr float kDefaultYaw = 0.0f;
    static constexpr float kDefaultPitch = 16.0f;
    static constexpr float kYawLimit = 1.047198f;       // plus or minus pi/3
    static constexpr float kMinPitch = 4.0f;
    static constexpr float kMaxPitch = 42.0f;
    static constexpr float kDefaultNodeSize = 62.0f;
    static constexpr float kEyeDistance = 3.4f;         // eye in front of the room centre
    static constexpr float kEyeHeight = 0.15f;          // eye above the room centre, tilted frame

    /** Points at or closer than this to the eye are projected as if they lay at it, so that no
        coordinate becomes infinite or flips through the eye.
    */
    static constexpr float kMinEyeDistance = 0.05f;

    /** Margins of the projection area inside the scene area, pixels. */
    static constexpr float kMarginLeft = 64.0f;
    static constexpr float kMarginRight = 64.0f;
    static constexpr float kMarginTop = 46.0f;
    static constexpr float kMarginBottom = 44.0f;

    /** Camera after a drag of (dx, dy) pixels from the mouse-down position. */
    static constexpr float kYawPerPixel = 0.007f;
    static constexpr float kPitchPerPixel = 0.14f;
    static float yawAfterDrag (float yawAtMouseDown, float dx) noexcept;
    static float pitchAfterDrag (float pitchAtMouseDown, float dy) noexcept;

    RoomCamera (const RoomPreset& preset, float yaw, float pitchDegrees, juce::Rectangle<float> sceneArea) noexcept;

    /** Room coordinates to a screen point. */
    juce::Point<float> project (float x, float y, float z) const noexcept;
    juce::Point<float> project (const RoomCoord& p) const noexcept { return project (p.x, p.y, p.z); }

    /** Room coordinates to the unscaled perspective coordinates (u, v). */
    juce::Point<float> projectUnscaled (float x, float y, float z) const noexcept;

    /** The eye distance d of a room point, as computed (not limited). */
    float eyeDistance (float x, float y, float z) const noexcept;

    const RoomPreset& getPreset() const noexcept { return preset; }
    juce::Rectangle<float> getProjectionArea() const noexcept { return area; }
    float getScale() const noexcept { return scale; }
    juce::Point<float> getOrigin() const noexcept { return origin; }

    /** Room x of a pan-unit value (-1..+1) and room z of a depth fraction (0 front..1 back). */
    float roomX (float panUnits) const noexcept { return panUnits * preset.width * 0.5f; }
    float roomZ (float depthFraction) const noexcept { return preset.depth * (depthFraction - 0.5f); }

    /** The eight corners of the room box. */
    std::array<RoomCoord, 8> roomCorners() const noexcept;

private:
    struct Tilted
    {
        float x1, y2, z2;
    };

    Tilted _turnAndTilt (float x, float y, float z) const noexcept;

    RoomPreset preset;
    float cosYaw, sinYaw, cosPitch, sinPitch;
    juce::Rectangle<float> area;
    float scale = 1.0f;
    juce::Point<float> origin;
};

//==============================================================================
/** One measured track in the scene: where it sits and the screen geometry to draw. */
struct RoomNode
{
    const RoomTrackState* track = nullptr;   // into the store; valid for this paint only
    float xc = 0.0f;          // centre across the room, -1..+1 (pan units)
    float yMid = 0.0f;        // centre height, 0..1
    float zDepth = 0.0f;      // centre depth, 0 (front)..1 (back)
    float width = 0.0f;       // half width across the room, pan units
    float rY = 0.0f;          // half height, height fractions
    float rZ = 0.0f;          // half depth, depth fractions
    float yCentroid = 0.0f;   // height of the spectral centroid, 0..1
    float yBottom = 0.0f;     // yMid - rY
    float corr = 1.0f;        // measured corr with a stereo reading, else 1

    std::vector<juce::Point<float>> hullPoints;   // silhouette corners, in drawing order
    juce::Path hull;          // closed silhouette
    juce::Path ring;          // equator at yMid, 49 points, the last equal to the first
    juce::Path shadow;        // the equator ellipse on the floor, closed
    juce::Point<float> centre;     // centre of the hull's bounding box
    juce::Point<float> halfSize;   // its half width and half height, each at least kMinHalfSize
    float depth = 0.0f;       // eye distance of the centre, the sort key
    juce::Point<float> centroidPoint, floorPoint, bottomPoint;

    static constexpr float kMinHalfSize = 4.0f;
};

/** sizeFactor k of a NODE SIZE percentage: 0.829 at the default 62. */
float nodeSizeFactor (float nodeSize) noexcept;

/** The node of one track (which should be measured). */
RoomNode makeRoomNode (const RoomTrackState& track, const RoomCamera& camera, float nodeSize);

/** Sorts nodes by depth, farthest first: the drawing order. Labels go in the reverse order. */
void sortByDepth (std::vector<RoomNode>& nodes);

/** The nodes of every measured track of the list, in drawing order (farthest first). */
std::vector<RoomNode> buildRoomNodes (const std::vector<RoomTrackState>& tracks, const RoomCamera& camera, float nodeSize);

/** Convex hull by monotone chain, in drawing order; collinear points are dropped. */
std::vector<juce::Point<float>> _convexHull (std::vector<juce::Point<float>> points);

/** A closed path through the points in order (empty for no points). */
juce::Path closedPath (const std::vector<juce::Point<float>>& points);

//==============================================================================
static constexpr float kNodeSaturation = 0.45f;
static constexpr float kNodeBrightness = 0.72f;

/** The hue (0..1, red 0, green 1/3, blue 2/3) of a raw 0xRRGGBB track colour; 0 for greys. */
float trackColourHue (int32_t rawColour) noexcept;

/** The opaque drawing colour of a hue at the scene's saturation and brightness. */
juce::Colour normalisedColourOfHue (float hue) noexcept;

/** The drawing colour of a raw track colour: its hue, saturation 0.45, brightness 0.72. */
juce::Colour normalisedColour (int32_t rawColour) noexcept;

//==============================================================================
/** Input of the collision finder, one per measured track. */
struct RoomPoint
{
    int64_t lomId = 0;
    float x = 0.0f;       // balance with a stereo reading, else pan; not clamped
    float level = 0.0f;   // dB
    float low = 0.0f;     // Hz
    float high = 0.0f;    // Hz
    float corr = 1.0f;    // measured corr with a stereo reading, else 1
};

/** One pair of tracks that likely mask each other. */
struct RoomCollision
{
    int64_t lomIdA = 0;
    int64_t lomIdB = 0;
    float lowHz = 0.0f;
    float highHz = 0.0f;
    float score = 0.0f;   // 0.45..1 at the scene's threshold
};

/** The scene's threshold for `findRoomCollisions`. */
static constexpr float kCollisionMinScore = 0.45f;

/** The collision points of every measured track, in store order. */
std::vector<RoomPoint> makeRoomPoints (const std::vector<RoomTrackState>& tracks);

/** Scores every pair (A before B) with a frequency range; returns those scoring at least
    minScore, highest score first.
*/
std::vector<RoomCollision> findRoomCollisions (const std::vector<RoomPoint>& points, float minScore);

} // namespace tavrin
