/*
 * Tests LoudnessSummary's integrated loudness and loudness range against EBU Tech 3341 and 3342
 * cases, libebur128 and inputs with nothing to measure. measure runs a stereo LUFSMeter in
 * 512-sample blocks with the tap enabled and collects two series: every momentary value from
 * tapFifo, and the short-term value of each hop once the window is full. integrated is given the
 * momentary series and range the short-term series. Both must return an empty optional when no
 * value remains to summarise.
 */
#include "engines/LUFSMeter.h"
#include "engines/LoudnessSummary.h"
#include "support/Signals.h"

#include <gtest/gtest.h>
#include <ebur128.h>

#include <cmath>

namespace
{
using tavrin::LoudnessSummary;
using tavrin::LUFSMeter;

constexpr double kRate = 48000.0;

/** A stereo 1 kHz sine in segments of (seconds, level in dBFS), phase continuous. */
std::vector<float> segments (std::initializer_list<std::pair<double, double>> parts)
{
    std::vector<float> out;
    for (const auto& [seconds, level] : parts)
    {
        // The length is rounded, not truncated, so 20.1 s gives exactly 964800 samples; the
        // running offset keeps the phase continuous.
        const auto part = kelvra::test::sine (1000.0, kRate, (int) std::lround (seconds * kRate), std::pow (10.0, level / 20.0),
                                              (int64_t) out.size());
        out.insert (out.end(), part.begin(), part.end());
    }
    return out;
}

/** Runs a meter over a stereo signal and keeps what offline analysis keeps: every momentary
    value of the tap and the short-term value of every full 3 s window. */
struct Programme
{
    // Momentary values start at the fourth hop; short-term values start at the hop that fills the
    // window.
    std::vector<float> momentary, shortTerm;
};

Programme measure (const std::vector<float>& left, const std::vector<float>& right)
{
    LUFSMeter meter;
    meter.prepare (kRate, 2);
    meter.tapEnabled = true;
    Programme programme;
    int hops = 0;

    for (size_t start = 0; start < left.size(); start += 512)
    {
        const auto n = (int) std::min ((size_t) 512, left.size() - start);
        const float* channels[] = { left.data() + start, right.data() + start };
        meter.process (channels, 2, n);

        while (meter.pollOneHop())
            if (++hops >= LUFSMeter::kShortTermHops)
                programme.shortTerm.push_back (meter.shortTermLufs());

        float value = 0.0f;
        // Draining the tap after every block keeps momentary values in arrival order, one per hop.
        while (meter.tapFifo.popOne (value))
            programme.momentary.push_back (value);
    }

    return programme;
}
}

TEST (LoudnessSummary, EbuTech3341IntegratedCases)
{
    struct Case { const char* name; std::vector<float> signal; };
    const Case cases[] = {
        { "case 3", segments ({ { 10.0, -36.0 }, { 60.0, -23.0 }, { 10.0, -36.0 } }) },
        { "case 4", segments ({ { 10.0, -72.0 }, { 10.0, -36.0 }, { 60.0, -23.0 }, { 10.0, -36.0 }, { 10.0, -72.0 } }) },
        { "case 5", segments ({ { 20.0, -26.0 }, { 20.1, -20.0 }, { 20.0, -26.0 } }) },
        { "case 1 (steady)", segments ({ { 20.0, -23.0 } }) },
    };

    for (const auto& c : cases)
    {
        const auto programme = measure (c.signal, c.signal);
        const auto integrated = LoudnessSummary::integrated (programme.momentary);
        ASSERT_TRUE (integrated.has_value()) << c.name;
        // Every case is built to have an integrated loudness of -23 LUFS.
        EXPECT_NEAR (*integrated, -23.0, 0.1) << c.name;
    }
}

TEST (LoudnessSummary, EbuTech3342RangeCases)
{
    struct Case { const char* name; std::vector<float> signal; double expected; };
    const Case cases[] = {
        { "case 1", segments ({ { 20.0, -20.0 }, { 20.0, -30.0 } }), 10.0 },
        { "case 2", segments ({ { 20.0, -20.0 }, { 20.0, -15.0 } }), 5.0 },
        { "case 3", segments ({ { 20.0, -40.0 }, { 20.0, -20.0 } }), 20.0 },
        { "case 4", segments ({ { 20.0, -50.0 }, { 20.0, -35.0 }, { 20.0, -20.0 }, { 20.0, -35.0 }, { 20.0, -50.0 } }), 15.0 },
    };

    for (const auto& c : cases)
    {
        const auto programme = measure (c.signal, c.signal);
        const auto range = LoudnessSummary::range (programme.shortTerm);
        ASSERT_TRUE (range.has_value()) << c.name;
        // Range cases allow 1 LU, since range is read from a distribution of short-term values.
        EXPECT_NEAR (*range, c.expected, 1.0) << c.name;
    }
}

TEST (LoudnessSummary, IntegratedAgreesWithLibebur128)
{
    // Noise, and a programme-like signal: noise bursts at varying levels with pauses.
    const auto n = (int) (40.0 * kRate);
    auto left = kelvra::test::whiteNoise (n, 201u, 0.2f);
    auto right = kelvra::test::whiteNoise (n, 202u, 0.2f);
    auto programmeLeft = left, programmeRight = right;
    for (int i = 0; i < n; ++i)
    {
        const auto second = i / (int) kRate;
        // Seconds 3, 10, 17 and so on (second mod 7 = 3) are silent. Other seconds are attenuated
        // by (5·second mod 23) dB; second 5, for example, gives 25 mod 23 = 2 dB.
        const auto gain = (second % 7 == 3) ? 0.0f : std::pow (10.0f, -(float) ((second * 5) % 23) / 20.0f);
        programmeLeft[(size_t) i] *= gain;
        // The right channel is a further 0.7 of the left gain, so the channels differ in level.
        programmeRight[(size_t) i] *= gain * 0.7f;
    }

    struct Case { const char* name; const std::vector<float>& left; const std::vector<float>& right; };
    const Case cases[] = { { "noise", left, right }, { "programme", programmeLeft, programmeRight } };

    for (const auto& c : cases)
    {
        // Integrated mode is needed for ebur128_loudness_global.
        auto* reference = ebur128_init (2, (unsigned long) kRate, EBUR128_MODE_I);
        std::vector<float> interleaved (2 * (size_t) n);
        for (size_t i = 0; i < (size_t) n; ++i)
        {
            interleaved[2 * i] = c.left[i];
            interleaved[2 * i + 1] = c.right[i];
        }
        ebur128_add_frames_float (reference, interleaved.data(), (size_t) n);
        double expected = 0.0;
        ebur128_loudness_global (reference, &expected);
        ebur128_destroy (&reference);

        const auto integrated = LoudnessSummary::integrated (measure (c.left, c.right).momentary);
        ASSERT_TRUE (integrated.has_value()) << c.name;
        EXPECT_NEAR (*integrated, expected, 0.1) << c.name;
    }
}

TEST (LoudnessSummary, NothingAboveTheGatesGivesNoFigure)
{
    const auto silence = std::vector<float> ((size_t) (5.0 * kRate), 0.0f);
    const auto programme = measure (silence, silence);
    EXPECT_FALSE (LoudnessSummary::integrated (programme.momentary).has_value());
    EXPECT_FALSE (LoudnessSummary::range (programme.shortTerm).has_value());
    EXPECT_FALSE (LoudnessSummary::integrated ({}).has_value());
    EXPECT_FALSE (LoudnessSummary::range ({}).has_value());
    // A single value has the same low and high end, so its range is zero, not empty.
    EXPECT_EQ (*LoudnessSummary::range ({ -20.0f }), 0.0) << "one value spans no range";
}
