/*
 * Computes integrated loudness and loudness range from series of LUFS values. Each value is turned
 * into linear power and passed through an absolute gate, then a relative gate. The result is
 * turned back into LUFS.
 */
#include "engines/LoudnessSummary.h"

#include "engines/LUFSMeter.h"

#include <algorithm>
#include <cmath>

namespace tavrin
{

namespace
{
    // toPower and toLufs invert each other around the meter's offset, so means are taken in power
    // rather than in LUFS.
    constexpr double kOffset = LUFSMeter::kLoudnessOffset;

    double toPower (double lufs) { return std::pow (10.0, (lufs - kOffset) / 10.0); }
    double toLufs (double power) { return kOffset + 10.0 * std::log10 (power); }

    /** The powers of the finite values above the absolute gate. */
    std::vector<double> gatedPowers (const std::vector<float>& lufs)
    {
        std::vector<double> powers;
        for (const auto value : lufs)
            if (std::isfinite (value) && (double) value > LoudnessSummary::kAbsoluteGateLufs)
                powers.push_back (toPower ((double) value));
        return powers;
    }

    double meanOf (const std::vector<double>& values)
    {
        double sum = 0.0;
        for (const auto v : values)
            sum += v;
        // Both callers return early on an empty vector, so this is only reached with at least one
        // value.
        return sum / (double) values.size();
    }
}

std::optional<double> LoudnessSummary::integrated (const std::vector<float>& momentaryLufs)
{
    const auto powers = gatedPowers (momentaryLufs);
    if (powers.empty())
        return std::nullopt;

    // A gate of -10 LU scales the mean power by 10^(-10/10) = 0.1.
    const auto gate = meanOf (powers) * std::pow (10.0, kIntegratedRelativeGateLu / 10.0);
    double loudSum = 0.0;
    size_t loudCount = 0;

    for (const auto p : powers)
    {
        if (p > gate)
        {
            loudSum += p;
            ++loudCount;
        }
    }

    if (loudCount == 0)
        return std::nullopt;

    return toLufs (loudSum / (double) loudCount);
}

std::optional<double> LoudnessSummary::range (const std::vector<float>& shortTermLufs)
{
    auto powers = gatedPowers (shortTermLufs);
    if (powers.empty())
        return std::nullopt;

    // A gate of -20 LU keeps values above 0.01 of the mean power.
    const auto gate = meanOf (powers) * std::pow (10.0, kRangeRelativeGateLu / 10.0);
    // Values equal to the gate are removed too, matching the strict comparison in integrated.
    powers.erase (std::remove_if (powers.begin(), powers.end(), [gate] (double p) { return p <= gate; }), powers.end());

    if (powers.empty())
        return std::nullopt;

    // Nearest-rank percentiles of the sorted values.
    std::sort (powers.begin(), powers.end());
    const auto at = [&powers] (double percentile)
    {
        // The index rounds (n - 1) × p to the nearest integer: with 21 values, p = 0.10 picks
        // index 2 and p = 0.95 picks index 19.
        return powers[(size_t) ((double) (powers.size() - 1) * percentile + 0.5)];
    };

    // Both ends are converted back to LUFS before subtracting, so the offset cancels and the
    // result is in LU.
    return toLufs (at (kRangeHighPercentile)) - toLufs (at (kRangeLowPercentile));
}

} // namespace tavrin
