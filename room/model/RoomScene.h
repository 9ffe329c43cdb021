#pragma once

#include "room/model/RoomTrackStore.h"

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <vector>

/*  The Room's scene model: where every measured track sits in a small 3-D room, and the pairs
    of tracks that likely mask each other. Plain numbers, no drawing: the camera, the node shapes
    and their colours are the view's (room/RoomCamera.h).

    Room coordinates: x runs left (-) to right (+), y up from the floor (0) to the ceiling
    (kRoomHeight), z from the front (-) to the back (+). The room is the box
    [-W/2, W/2] x [0, kRoomHeight] x [-D/2, D/2] of the preset.
*/
namespace tavrin
{

static constexpr float kRoomHeight = 1.15f;

/** The frequency at the floor, Hz; also where a node without a centroid sits. */
static constexpr float kLowestFrequencyHz = 20.0f;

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

//==============================================================================
/** The hue (0..1, red 0, green 1/3, blue 2/3) of a raw 0xRRGGBB track colour; 0 for greys. */
float trackColourHue (int32_t rawColour) noexcept;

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
