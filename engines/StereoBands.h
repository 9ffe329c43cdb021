#pragma once

#include <array>
#include <utility>

namespace tavrin
{

/** The seven analysis bands of the stereo engines and the stereo view, low to high. */
inline constexpr int kNumBands = 7;

/** Band edges (low, high) in Hz. */
inline constexpr std::array<std::pair<float, float>, kNumBands> kBandEdges { {
    { 20.0f, 60.0f },
    { 60.0f, 200.0f },
    { 200.0f, 500.0f },
    { 500.0f, 2000.0f },
    { 2000.0f, 5000.0f },
    { 5000.0f, 10000.0f },
    { 10000.0f, 20000.0f },
} };

inline constexpr std::array<const char*, kNumBands> kBandNames { {
    "Sub", "Low", "Lo-Mid", "Mid", "Up-Mid", "Presence", "Air",
} };

} // namespace tavrin
