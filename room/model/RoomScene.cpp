/*
 * Turns a track's measured values into positions in the room and scores which pairs of tracks
 * likely mask each other. Frequency becomes height, level becomes depth, and correlation becomes
 * stereo width. `makeRoomPoints` picks the measured tracks out of the store's list, and
 * `findRoomCollisions` scores every pair of those points. The collision spread uses the same
 * `stereoWidthFromCorr` as the scene's width, so a wider node also collides over a wider span of
 * x.
 */
#include "room/model/RoomScene.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tavrin
{

namespace
{
static constexpr double kLog10Of20Hz = 1.30103;
static constexpr double kDecades = 3.0;
static constexpr double kLevelRange = 60.0;   // dB from the front to the back

static constexpr double kSpreadScale = 0.96;
static constexpr double kSpreadFloor = 0.06;
static constexpr double kMinNarrowOctaves = 0.1;
static constexpr double kCloseLevelDb = 4.0;
static constexpr double kFarLevelDb = 10.0;
static constexpr double kSeparatePanFactor = 0.4;
} // namespace

//==============================================================================
const RoomPreset& roomPresetAt (int index) noexcept
{
    // Any index outside 0 .. kNumRoomPresets - 1, negative ones included, falls back to preset 0.
    if (index < 0 || index >= kNumRoomPresets)
        index = 0;

    return kRoomPresets[(size_t) index];
}

float unitFromFrequency (float hz) noexcept
{
    if (std::isnan (hz) || hz < kLowestFrequencyHz)
        hz = kLowestFrequencyHz;

    // The log scale spans three decades above 20 Hz. For example, 2000 Hz gives (3.30103 -
    // 1.30103) / 3 = 0.667, and anything above 20 kHz is clamped to 1.
    const auto unit = (std::log10 ((double) hz) - kLog10Of20Hz) / kDecades;
    return (float) juce::jlimit (0.0, 1.0, unit);
}

float depthFromLevel (float db) noexcept
{
    if (std::isnan (db))
        return 1.0f;

    // t is 0 at -60 dB and 1 at 0 dB. For example, -15 dB gives t = 0.75 and a depth of 0.25. A
    // level above 0 dB makes t larger than 1, which is clamped to depth 0.
    const auto t = ((double) db + kLevelRange) / kLevelRange;

    if (t < 0.0)
        return 1.0f;

    return (float) (1.0 - std::min (t, 1.0));
}

float stereoWidthFromCorr (float corr) noexcept
{
    if (! std::isfinite (corr))
        corr = 1.0f;

    // A correlation of zero or below is already full width. Returning early also keeps the
    // division away from corr near -1.
    if (corr <= 0.0f)
        return 1.0f;

    return (float) std::min (std::sqrt ((1.0 - (double) corr) / (1.0 + (double) corr)), 1.0);
}

//==============================================================================

float trackColourHue (int32_t rawColour) noexcept
{
    // The cast keeps the bits of a negative value. The masks read only the low 24 bits, so the top
    // byte never affects the hue.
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

    // This is the standard RGB-to-hue sector. For example, 0xFF8000 gives r = 255, g = 128, b = 0,
    // so the sector is 128 / 255 = 0.502 and the hue is about 0.084.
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

//==============================================================================
std::vector<RoomPoint> makeRoomPoints (const std::vector<RoomTrackState>& tracks)
{
    std::vector<RoomPoint> points;

    for (const auto& t : tracks)
    {
        if (! t.measured)
            continue;

        const auto& m = t.measurement;
        // A track without a stereo reading is placed by its pan and treated as mono (corr 1), so
        // its collision spread is only kSpreadFloor.
        points.push_back ({ t.lomId, m.stereo ? m.balance : t.pan, m.level, m.low, m.high, m.stereo ? m.corr : 1.0f });
    }

    return points;
}

std::vector<RoomCollision> findRoomCollisions (const std::vector<RoomPoint>& points, float minScore)
{
    std::vector<RoomCollision> result;

    // A point needs low > 0 and high > low; otherwise the log2 of the ratio is undefined or not
    // positive.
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
            // The floor on the narrower span keeps a very thin band from dividing by nearly zero.
            // For example, with A at 100-400 Hz (2 octaves) and B at 200-1600 Hz, the shared
            // 200-400 Hz is 1 octave, so the overlap is 0.5.
            const auto overlap = juce::jlimit (0.0, 1.0, std::log2 ((double) highHz / lowHz) / std::max (narrower, kMinNarrowOctaves));

            const auto dL = std::abs ((double) pa.level - (double) pb.level);
            // Levels within 4 dB count fully, and levels 10 dB or more apart not at all. For
            // example, a 7 dB gap gives (10 - 7) / 6 = 0.5.
            const auto closeness = dL <= kCloseLevelDb ? 1.0
                                 : (dL >= kFarLevelDb ? 0.0 : (kFarLevelDb - dL) / (kFarLevelDb - kCloseLevelDb));

            const auto sa = spread (pa);
            const auto sb = spread (pb);
            // Each point covers x ± its spread. If the intervals are disjoint, the score is scaled
            // by 0.4 rather than dropped.
            const bool overlapping = (double) pa.x - sa <= (double) pb.x + sb && (double) pb.x - sb <= (double) pa.x + sa;
            const auto panFactor = overlapping ? 1.0 : kSeparatePanFactor;

            const auto score = (float) (overlap * closeness * panFactor);

            if (score >= minScore)
                result.push_back ({ pa.lomId, pb.lomId, lowHz, highHz, score });
        }
    }

    // The sort is stable, so pairs with equal scores keep their order by A, then B.
    std::stable_sort (result.begin(), result.end(),
                      [] (const RoomCollision& x, const RoomCollision& y) { return x.score > y.score; });
    return result;
}

} // namespace tavrin
