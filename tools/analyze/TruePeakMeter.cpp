#include "TruePeakMeter.h"

#include "engines/SampleGuard.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kelvra::analyze
{

const float TruePeakMeter::kCoefficients[kPhases][kTaps] = {
    { 0.0017089843750f, 0.0109863281250f, -0.0196533203125f, 0.0332031250000f, -0.0594482421875f, 0.1373291015625f,
      0.9721679687500f, -0.1022949218750f, 0.0476074218750f, -0.0266113281250f, 0.0148925781250f, -0.0083007812500f },
    { -0.0291748046875f, 0.0292968750000f, -0.0517578125000f, 0.0891113281250f, -0.1665039062500f, 0.4650878906250f,
      0.7797851562500f, -0.2003173828125f, 0.1015625000000f, -0.0582275390625f, 0.0330810546875f, -0.0189208984375f },
    { -0.0189208984375f, 0.0330810546875f, -0.0582275390625f, 0.1015625000000f, -0.2003173828125f, 0.7797851562500f,
      0.4650878906250f, -0.1665039062500f, 0.0891113281250f, -0.0517578125000f, 0.0292968750000f, -0.0291748046875f },
    { -0.0083007812500f, 0.0148925781250f, -0.0266113281250f, 0.0476074218750f, -0.1022949218750f, 0.9721679687500f,
      0.1373291015625f, -0.0594482421875f, 0.0332031250000f, -0.0196533203125f, 0.0109863281250f, 0.0017089843750f },
};

namespace
{
constexpr int kHistory = TruePeakMeter::kTaps - 1;

/** |value| as its IEEE bits: for values without a sign, the order of the bits is the order of
    the numbers, and a maximum over integers vectorises where one over floats (with its NaN
    rules) does not. The samples are finite here, so no NaN can come out. */
inline int32_t magnitudeBits (float value) noexcept
{
    int32_t bits;
    std::memcpy (&bits, &value, sizeof (bits));
    return bits & 0x7fffffff;
}

/** The largest |value| of the samples run[kHistory ..] and of the chosen phases interpolated
    between them, as bits. Each value is summed tap by tap in the same order whatever the
    vector width, so every machine gets the same figure. */
template <int Phases, int PhaseStep>
inline __attribute__ ((always_inline)) int32_t runPeak (const float* run, int count) noexcept
{
    const auto& h = TruePeakMeter::kCoefficients;
    int32_t peak = 0;

    for (int i = 0; i < count; ++i)
    {
        const auto* x = run + i + kHistory;
        peak = std::max (peak, magnitudeBits (x[0]));

        for (int p = 0; p < Phases; ++p)
        {
            auto y = 0.0f;
            for (int j = 0; j < TruePeakMeter::kTaps; ++j)
                y += h[p * PhaseStep][j] * x[-j];

            peak = std::max (peak, magnitudeBits (y));
        }
    }

    return peak;
}

// Wider vectors where the processor has them; the figures are the same either way.
__attribute__ ((target_clones ("avx2", "default"))) int32_t fourPhasePeak (const float* run, int count) noexcept
{
    return runPeak<4, 1> (run, count);
}

__attribute__ ((target_clones ("avx2", "default"))) int32_t twoPhasePeak (const float* run, int count) noexcept
{
    return runPeak<2, 2> (run, count);
}

int32_t samplePeak (const float* run, int count) noexcept
{
    return runPeak<0, 1> (run, count);
}
} // namespace

void TruePeakMeter::prepare (double sampleRate, int channels)
{
    phases = oversamplingFor (sampleRate);
    numChannels = std::clamp (channels, 0, kMaxChannels);
    history.assign ((size_t) numChannels, {});
    run.assign ((size_t) (kHistory + kMaxBlock), 0.0f);
    peakBits = 0;
}

void TruePeakMeter::process (const float* const* channels, int channelCount, int numSamples) noexcept
{
    channelCount = std::min (channelCount, numChannels);

    for (int start = 0; start < numSamples; start += kMaxBlock)
    {
        const auto count = std::min (kMaxBlock, numSamples - start);

        for (int c = 0; c < channelCount; ++c)
        {
            auto& kept = history[(size_t) c];
            auto* x = run.data();

            std::copy (kept.begin(), kept.end(), x);
            tavrin::copyFinite (channels[c] + start, x + kHistory, count);

            const auto peak = phases == 4 ? fourPhasePeak (x, count) : (phases == 2 ? twoPhasePeak (x, count) : samplePeak (x, count));
            peakBits = std::max (peakBits, (uint32_t) peak);

            std::copy (x + count, x + count + kHistory, kept.begin());
        }
    }
}

float TruePeakMeter::getPeak() const noexcept
{
    float peak;
    std::memcpy (&peak, &peakBits, sizeof (peak));
    return peak;
}

std::optional<double> TruePeakMeter::getPeakDbtp() const noexcept
{
    const auto peak = getPeak();

    if (! (peak > 0.0f))
        return std::nullopt;

    return 20.0 * std::log10 ((double) peak);
}

} // namespace kelvra::analyze
