#include "engines/StereoAnalyzer.h"

#include "engines/SampleGuard.h"

#include <algorithm>
#include <cmath>

namespace tavrin
{

namespace
{
    constexpr double kMinDeviationProduct = 1.0e-12;
}

void StereoAnalyzer::prepare()
{
    sumL = sumR = sumLL = sumRR = sumLR = 0.0;
    count = 0;
    hasValue = false;
    displayFifo.requestReset();   // a view may be reading: it drops the older records itself
}

void StereoAnalyzer::process (const float* left, const float* right, int numSamples) noexcept
{
    for (int done = 0; done < numSamples;)
    {
        const auto run = std::min (numSamples - done, kWindow - count);

        // Local accumulators keep the five sums in registers; the order of the additions is
        // the same as summing into the members sample by sample.
        auto l1 = sumL, r1 = sumR, ll = sumLL, rr = sumRR, lr = sumLR;

        for (int i = done; i < done + run; ++i)
        {
            const auto l = (double) finiteOrZero (left[i]);
            const auto r = (double) finiteOrZero (right[i]);
            l1 += l;
            r1 += r;
            ll += l * l;
            rr += r * r;
            lr += l * r;
        }

        sumL = l1; sumR = r1; sumLL = ll; sumRR = rr; sumLR = lr;
        count += run;
        done += run;

        if (count == kWindow)
            _publish();
    }
}

void StereoAnalyzer::_publish() noexcept
{
    constexpr double n = kWindow;
    const auto varianceL = n * sumLL - sumL * sumL;
    const auto varianceR = n * sumRR - sumR * sumR;
    const auto deviation = std::sqrt (std::max (varianceL * varianceR, 0.0));

    // Silence or a constant signal counts as fully correlated.
    const auto c = deviation > kMinDeviationProduct ? (n * sumLR - sumL * sumR) / deviation : 1.0;
    const auto correlation = (float) std::clamp (c, -1.0, 1.0);

    const auto alpha = response.load (std::memory_order_relaxed);

    if (alpha >= 1.0f || ! hasValue)
    {
        smoothed = correlation;
        hasValue = true;
    }
    else
    {
        smoothed += alpha * (correlation - smoothed);
    }

    displayFifo.push (StereoSnapshot { smoothed });
    sumL = sumR = sumLL = sumRR = sumLR = 0.0;
    count = 0;
}

} // namespace tavrin
