#pragma once

#include <optional>
#include <vector>

namespace tavrin
{

/** Programme figures over a whole run of the loudness meter, for offline analysis. */
struct LoudnessSummary
{
    static constexpr double kAbsoluteGateLufs = -70.0;
    static constexpr double kIntegratedRelativeGateLu = -10.0;
    static constexpr double kRangeRelativeGateLu = -20.0;
    static constexpr double kRangeLowPercentile = 0.10;
    static constexpr double kRangeHighPercentile = 0.95;

    /** Integrated loudness after ITU-R BS.1770-4 from the momentary values (400 ms blocks every
        100 ms, as the loudness tap carries them): blocks above -70 LUFS, then above the mean of
        those minus 10 LU, averaged as power. Nothing when no block passes the gates. */
    static std::optional<double> integrated (const std::vector<float>& momentaryLufs);

    /** Loudness range after EBU Tech 3342 from short-term values of full 3 s windows: values
        above -70 LUFS, then above their power mean minus 20 LU; the range from the 10th to the
        95th percentile. Nothing when no value passes the gates. */
    static std::optional<double> range (const std::vector<float>& shortTermLufs);
};

} // namespace tavrin
