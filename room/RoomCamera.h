#pragma once

#include "room/model/RoomScene.h"

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <vector>

/*  How the Room's scene is seen: the camera and its fit of the room box to the scene area, the
    shape of each node on screen, the order in which nodes are drawn, and their colours.

    Everything here is pure geometry, recomputed at every paint; nothing is drawn. A paint runs:

        RoomCamera camera (roomPresetAt (roomPreset), yaw, pitch, sceneArea);
        auto nodes = buildRoomNodes (store.tracks(), camera, nodeSize);      // far first
        auto links = findRoomCollisions (makeRoomPoints (store.tracks()), kCollisionMinScore);

    and draws the room with camera.project, each node's shadow, hull and ring in that order,
    then labels the nodes in the reverse order (nearest first).
*/
namespace tavrin
{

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

/** The opaque drawing colour of a hue at the scene's saturation and brightness. */
juce::Colour normalisedColourOfHue (float hue) noexcept;

/** The drawing colour of a raw track colour: its hue, saturation 0.45, brightness 0.72. */
juce::Colour normalisedColour (int32_t rawColour) noexcept;

} // namespace tavrin
