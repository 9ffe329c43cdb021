#include "engines/RealFft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

namespace
{
/** The transform by its definition, in double precision. */
std::vector<std::complex<double>> directDft (const std::vector<float>& x)
{
    const auto n = x.size();
    std::vector<std::complex<double>> bins (n / 2 + 1);

    for (size_t k = 0; k < bins.size(); ++k)
        for (size_t t = 0; t < n; ++t)
            bins[k] += (double) x[t] * std::polar (1.0, -2.0 * M_PI * (double) ((k * t) % n) / (double) n);

    return bins;
}
} // namespace

// The spectrum engine's own FFTW plan: every size it uses, against the definition of the DFT on
// noise, with the result read back through the class's buffers.
TEST (RealFft, MatchesTheDirectTransformAtEveryEngineSize)
{
    // Single-precision FFTW against a double DFT: errors grow like log2(n) * eps * RMS * sqrt(n).
    static constexpr double kRelativeTolerance = 2.0e-5;

    for (int order = 8; order <= 12; order += 2)
    {
        tavrin::RealFft fft (order);
        const auto n = (size_t) fft.getSize();
        ASSERT_EQ (n, (size_t) 1 << order);

        std::mt19937 random ((unsigned) order);
        std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
        std::vector<float> x (n);
        for (auto& v : x)
            v = noise (random);

        std::copy (x.begin(), x.end(), fft.input());
        fft.perform();

        const auto expected = directDft (x);
        const auto scale = std::sqrt ((double) n);   // magnitude of a noise bin

        double worst = 0.0;
        for (size_t k = 0; k < expected.size(); ++k)
            worst = std::max (worst, std::abs (std::complex<double> (fft.output()[k]) - expected[k]) / scale);

        EXPECT_LT (worst, kRelativeTolerance) << "order " << order;
    }
}

// The input buffer survives the transform (it is out of place), so a caller can keep windowed
// samples in it, and a second transform of the same input gives the same bins.
TEST (RealFft, IsOutOfPlaceAndRepeatable)
{
    tavrin::RealFft fft (10);
    for (int i = 0; i < fft.getSize(); ++i)
        fft.input()[i] = std::sin (0.05f * (float) i);

    const std::vector<float> before (fft.input(), fft.input() + fft.getSize());
    fft.perform();
    const std::vector<std::complex<float>> first (fft.output(), fft.output() + fft.getSize() / 2 + 1);
    fft.perform();

    EXPECT_EQ (std::vector<float> (fft.input(), fft.input() + fft.getSize()), before);
    EXPECT_EQ (std::vector<std::complex<float>> (fft.output(), fft.output() + fft.getSize() / 2 + 1), first);
}
