#pragma once

#include <juce_dsp/juce_dsp.h>

#include <algorithm>

namespace tavrin
{

/** A set of independent second-order sections, one per lane, that advance together by one
    sample per call.

    Each lane does exactly the arithmetic of juce::dsp::IIR::Filter<float>::processSample for
    an order-2 coefficient set (transposed direct form II, same operations in the same order),
    so a lane gives the same output as a JUCE filter with the same coefficients. Keeping the
    lanes in arrays lets the compiler run them side by side in vector registers, which a
    sequence of separate JUCE filters does not allow. A lane without coefficients outputs 0.
*/
template <int Lanes>
struct BiquadBank
{
    static constexpr int numLanes = Lanes;

    alignas (64) float b0[(size_t) Lanes] {};
    alignas (64) float b1[(size_t) Lanes] {};
    alignas (64) float b2[(size_t) Lanes] {};
    alignas (64) float a1[(size_t) Lanes] {};
    alignas (64) float a2[(size_t) Lanes] {};
    alignas (64) float s1[(size_t) Lanes] {};
    alignas (64) float s2[(size_t) Lanes] {};

    /** Takes an order-2 coefficient set (b0, b1, b2, a1, a2, as JUCE stores them normalised). */
    void setLane (int lane, const juce::dsp::IIR::Coefficients<float>& coefficients) noexcept
    {
        jassert (coefficients.getFilterOrder() == 2);
        const auto* c = coefficients.getRawCoefficients();
        b0[lane] = c[0];
        b1[lane] = c[1];
        b2[lane] = c[2];
        a1[lane] = c[3];
        a2[lane] = c[4];
    }

    /** A lane that filters nothing: its output is always 0. */
    void clearLane (int lane) noexcept
    {
        b0[lane] = b1[lane] = b2[lane] = a1[lane] = a2[lane] = 0.0f;
        s1[lane] = s2[lane] = 0.0f;
    }

    void resetState() noexcept
    {
        std::fill (s1, s1 + Lanes, 0.0f);
        std::fill (s2, s2 + Lanes, 0.0f);
    }

    /** One sample on every lane: in[k] goes into lane k, its output lands in out[k]. */
    inline void process (const float* in, float* out) noexcept
    {
        for (int k = 0; k < Lanes; ++k)
        {
            const auto x = in[k];
            const auto y = (b0[k] * x) + s1[k];
            s1[k] = (b1[k] * x) - (a1[k] * y) + s2[k];
            s2[k] = (b2[k] * x) - (a2[k] * y);
            out[k] = y;
        }
    }

    /** One sample, the same input on every lane. */
    inline void processBroadcast (float x, float* out) noexcept
    {
        for (int k = 0; k < Lanes; ++k)
        {
            const auto y = (b0[k] * x) + s1[k];
            s1[k] = (b1[k] * x) - (a1[k] * y) + s2[k];
            s2[k] = (b2[k] * x) - (a2[k] * y);
            out[k] = y;
        }
    }
};

} // namespace tavrin
