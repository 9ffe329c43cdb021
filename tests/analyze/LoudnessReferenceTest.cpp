// The programme figures kelvra-analyze prints, "lufsIntegrated" and "loudnessRange", against
// libebur128 as an independent reference, in its global (integrated) and range modes.
//
// The signals are 32-bit float WAV files, so both sides read the very same samples, and the
// figures are taken from kelvra-analyze's JSON, the way a user gets them.
//
// About the loudness range: EBU Tech 3342 takes the short-term loudness (3 s windows) at a rate
// of at least 10 per second, and kelvra-analyze does so, once per 100 ms hop. libebur128's range
// mode takes one short-term value per second, which quantises the 10th and 95th percentiles: on
// the programme below its range is about 0.4 LU lower, and even on a slow ramp about 0.2 LU,
// from the sampling alone. So the range is compared, within 0.1 LU, with libebur128's own
// short-term loudness taken every 100 ms and gated here after Tech 3342 (absolute -70 LUFS,
// relative -20 LU, 10th to 95th percentile). That the sampling is the whole difference is checked
// too: every tenth of those values (the ones at 3 s, 4 s, ...), gated the same way, gives
// libebur128's range-mode figure.

#include "support/AudioFiles.h"
#include "support/ScratchFolder.h"
#include "support/Signals.h"
#include "support/ToolProcess.h"

#include <gtest/gtest.h>
#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace
{
constexpr double kRate = 48000.0;
constexpr int kHop = 4800;                 // 100 ms
constexpr int kShortTermHops = 30;         // 3 s
constexpr double kTolerance = 0.1;         // LU

using Channels = std::pair<std::vector<float>, std::vector<float>>;

/** Stereo noise whose level ramps from -32 to -14 dBFS and back over 60 s: a range of about
    15 LU that any sampling of the short-term values sees the same. */
Channels rampedNoise()
{
    const auto n = (int) (60.0 * kRate);
    auto left = kelvra::test::whiteNoise (n, 31u);
    auto right = kelvra::test::whiteNoise (n, 32u);

    for (int i = 0; i < n; ++i)
    {
        const auto t = i / kRate;
        const auto db = -32.0 + 18.0 * (1.0 - std::abs (t - 30.0) / 30.0);
        const auto gain = (float) std::pow (10.0, db / 20.0);
        left[(size_t) i] *= gain;
        right[(size_t) i] *= gain;
    }

    return { left, right };
}

/** Steady stereo noise, 20 s. */
Channels steadyNoise()
{
    const auto n = (int) (20.0 * kRate);
    auto left = kelvra::test::whiteNoise (n, 41u, 0.3f);
    auto right = kelvra::test::whiteNoise (n, 42u, 0.3f);
    return { left, right };
}

/** A programme-like mix of 75 s: a kick every 500 ms, a bass line, a pad of filtered noise and
    hats, arranged in sections whose levels jump at odd times (intro, verse, chorus, a quiet
    break, chorus, fading outro), with a second of silence in the break. */
Channels programme()
{
    const auto n = (int) (75.0 * kRate);
    std::vector<float> left ((size_t) n), right ((size_t) n);
    std::mt19937 rng (77u);
    std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);

    struct Section { double start; double gainDb; bool drums; };
    const Section sections[] = {
        { 0.0, -14.0, false }, { 9.3, -6.0, true }, { 24.7, 0.0, true }, { 38.1, -19.0, false },
        { 46.6, 0.0, true }, { 61.2, -4.0, true },
    };

    double padL = 0.0, padR = 0.0;
    const double bassNotes[] = { 55.0, 55.0, 65.41, 49.0 };

    for (int i = 0; i < n; ++i)
    {
        const auto t = i / kRate;
        const Section* s = &sections[0];
        for (const auto& candidate : sections)
            if (t >= candidate.start)
                s = &candidate;

        auto gainDb = s->gainDb;
        if (t > 61.2)
            gainDb -= (t - 61.2) * 1.6;   // the fade
        const auto silent = t >= 41.0 && t < 42.0;
        const auto gain = silent ? 0.0 : std::pow (10.0, gainDb / 20.0);

        // Pad: one-pole low-passed noise, independent per side.
        padL += 0.05 * ((double) uniform (rng) - padL);
        padR += 0.05 * ((double) uniform (rng) - padR);
        auto l = 0.9 * padL, r = 0.9 * padR;

        const auto beat = std::fmod (t, 0.5);
        const auto bass = 0.18 * std::sin (kelvra::test::kTwoPi * bassNotes[(int) (t / 2.0) % 4] * t);
        l += bass;
        r += bass;

        if (s->drums)
        {
            const auto kick = 0.5 * std::sin (kelvra::test::kTwoPi * (50.0 * beat + 60.0 * (1.0 - std::exp (-beat / 0.03)) * 0.03))
                            * std::exp (-beat / 0.12);
            const auto hatAge = std::fmod (t, 0.125);
            const auto hat = 0.08 * (double) uniform (rng) * std::exp (-hatAge / 0.02);
            l += kick + hat;
            r += kick - 0.5 * hat;
        }

        left[(size_t) i] = (float) (gain * l);
        right[(size_t) i] = (float) (gain * r);
    }

    return { left, right };
}

struct Reference
{
    double integrated = 0.0;   // libebur128, global mode
    double range1s = 0.0;      // libebur128, range mode (one short-term value per second)
    double range100ms = 0.0;   // libebur128's short-term values every 100 ms, gated here
    double range100msEvery10th = 0.0;   // the same values, one per second
};

/** Tech 3342 on short-term values: absolute gate -70 LUFS, relative gate 20 LU below the power
    mean of those, then the 95th minus the 10th percentile (nearest rank). */
double techRange (std::vector<double> values)
{
    const auto power = [] (double lufs) { return std::pow (10.0, lufs / 10.0); };

    values.erase (std::remove_if (values.begin(), values.end(), [] (double v) { return ! (v > -70.0); }), values.end());
    if (values.empty())
        return 0.0;

    double sum = 0.0;
    for (auto v : values)
        sum += power (v);
    const auto relativeGate = 10.0 * std::log10 (sum / (double) values.size()) - 20.0;

    values.erase (std::remove_if (values.begin(), values.end(), [=] (double v) { return v <= relativeGate; }), values.end());
    std::sort (values.begin(), values.end());
    const auto at = [&values] (double p) { return values[(size_t) ((double) (values.size() - 1) * p + 0.5)]; };
    return at (0.95) - at (0.10);
}

Reference reference (const Channels& signal)
{
    const auto n = signal.first.size();
    std::vector<float> interleaved (2 * n);
    for (size_t i = 0; i < n; ++i)
    {
        interleaved[2 * i] = signal.first[i];
        interleaved[2 * i + 1] = signal.second[i];
    }

    Reference r;

    auto* whole = ebur128_init (2, (unsigned long) kRate, EBUR128_MODE_I | EBUR128_MODE_LRA);
    ebur128_add_frames_float (whole, interleaved.data(), n);
    ebur128_loudness_global (whole, &r.integrated);
    ebur128_loudness_range (whole, &r.range1s);
    ebur128_destroy (&whole);

    auto* hops = ebur128_init (2, (unsigned long) kRate, EBUR128_MODE_S);
    std::vector<double> shortTerm;
    for (size_t start = 0, hop = 1; start + kHop <= n; start += kHop, ++hop)
    {
        ebur128_add_frames_float (hops, interleaved.data() + 2 * start, (size_t) kHop);
        double value = 0.0;
        if (hop >= (size_t) kShortTermHops && ebur128_loudness_shortterm (hops, &value) == EBUR128_SUCCESS)
            shortTerm.push_back (value);
    }
    ebur128_destroy (&hops);

    r.range100ms = techRange (shortTerm);

    std::vector<double> everySecond;
    for (size_t i = 0; i < shortTerm.size(); i += 10)
        everySecond.push_back (shortTerm[i]);
    r.range100msEvery10th = techRange (everySecond);
    return r;
}

class LoudnessReference : public kelvra::test::ScratchFolder
{
protected:
    LoudnessReference() : ScratchFolder ("kelvra-loudness-reference") {}

    /** kelvra-analyze's JSON for the signal, written as a 32-bit float WAV. */
    juce::var analyse (const char* name, const Channels& signal)
    {
        const auto file = folder.getChildFile (juce::String (name) + ".wav");
        if (! kelvra::test::writeAudioFile (file, kelvra::test::stereoBuffer (signal.first, signal.second), kRate, 32))
            return {};

        const auto run = kelvra::test::runAnalyze ({ file.getFullPathName().toStdString() });
        EXPECT_EQ (run.exitCode, 0) << name;

        juce::var json;
        EXPECT_TRUE (juce::JSON::parse (juce::String::fromUTF8 (run.out.c_str()), json).wasOk()) << name;
        return json;
    }
};
} // namespace

TEST_F (LoudnessReference, IntegratedAndRangeAgreeWithLibebur128)
{
    struct Case { const char* name; Channels signal; };
    const Case cases[] = {
        { "steady noise", steadyNoise() },
        { "noise ramped up and down", rampedNoise() },
        { "programme", programme() },
    };

    for (const auto& c : cases)
    {
        const auto json = analyse (c.name, c.signal);
        const auto expected = reference (c.signal);

        ASSERT_TRUE (json["lufsIntegrated"].isDouble()) << c.name;
        ASSERT_TRUE (json["loudnessRange"].isDouble()) << c.name;
        const auto integrated = (double) json["lufsIntegrated"];
        const auto range = (double) json["loudnessRange"];

        EXPECT_NEAR (integrated, expected.integrated, kTolerance) << c.name << ": integrated, libebur128 global mode";
        EXPECT_NEAR (range, expected.range100ms, kTolerance) << c.name << ": range from libebur128's short-term values every 100 ms";
        EXPECT_NEAR (expected.range100msEvery10th, expected.range1s, 0.01)
            << c.name << ": one value per second of the reference is libebur128's range mode";

        std::cout << "[ figures  ] " << c.name << ": integrated " << integrated << " (libebur128 " << expected.integrated << "), range "
                  << range << " (libebur128 every 100 ms " << expected.range100ms << ", range mode " << expected.range1s << ")\n";
    }
}
