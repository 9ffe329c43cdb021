#pragma once

namespace tavrin
{

/** The sample itself when it is a finite number, otherwise 0.

    One NaN or infinity from the host would latch filter states, ballistics and running sums
    for good, so every engine analyses such a sample as silence. Written as a compare and a
    select on values (x - x is NaN exactly for NaN and the infinities) so loops over it
    vectorise; it must not be compiled with -ffast-math.
*/
inline float finiteOrZero (float x) noexcept
{
    const auto difference = x - x;
    return difference == difference ? x : 0.0f;
}

/** Copies n samples, replacing every non-finite one with 0. */
inline void copyFinite (const float* source, float* destination, int n) noexcept
{
    for (int i = 0; i < n; ++i)
        destination[i] = finiteOrZero (source[i]);
}

/** True when none of the n values is NaN or infinite. */
inline bool allFinite (const float* values, int n) noexcept
{
    // x * 0 is 0 for every finite x and NaN otherwise, and a NaN survives the sum.
    auto probe = 0.0f;
    for (int i = 0; i < n; ++i)
        probe += values[i] * 0.0f;
    return probe == 0.0f;
}

} // namespace tavrin
