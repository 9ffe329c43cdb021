#pragma once

#include <array>
#include <cstdint>
#include <limits>

namespace kelvra
{

static constexpr int kNumCorridorBands = 31;
static constexpr int kNumGenres = 5;

/** The spectral balance of one genre's reference tracks: per third-octave band, the 10th
    percentile, median and 90th percentile of the band's power relative to the track's total
    power over the bands 20 Hz to 12.5 kHz, in dB. NaN marks a band without reference.
*/
struct GenreCorridor
{
    const char* id;
    const char* label;
    int32_t referenceCount;
    float p10[kNumCorridorBands];
    float median[kNumCorridorBands];
    float p90[kNumCorridorBands];
};

/** Centres of the 31 third-octave bands, 20 Hz to 20 kHz. */
extern const std::array<float, kNumCorridorBands> kCorridorCentersHz;

/** Organic House, House, Tech House, Melodic Techno, Techno: the REF choices 0 to 4. */
extern const std::array<GenreCorridor, kNumGenres> kGenreCorridors;

} // namespace kelvra
