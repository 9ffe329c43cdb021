// The standard true peak (BS.1770-4 Annex 2) against libebur128's ebur128_true_peak, over signals
// with inter-sample overs and without.

#include "TruePeakMeter.h"

#include "support/Signals.h"

#include <gtest/gtest.h>
#include <ebur128.h>

#include <cmath>
#include <functional>

namespace
{
using Channels = std::vector<std::vector<float>>;

// The largest allowed difference from libebur128, in dB.
constexpr double kToleranceDb = 0.2;

// 0.5 gives about -6.02 dB; 0 gives minus infinity.
double decibels (double linear) { return 20.0 * std::log10 (linear); }

/** libebur128's true peak of the signal, the largest of its channels, linear. */
double libebur128Peak (const Channels& signal, double rate)
{
    const auto channels = signal.size();
    const auto n = signal[0].size();
    // Interleaves frame by frame: sample i of channel c goes to index i * channels + c, the layout
    // libebur128 takes.
    std::vector<float> interleaved (channels * n);
    for (size_t i = 0; i < n; ++i)
        for (size_t c = 0; c < channels; ++c)
            interleaved[i * channels + c] = signal[c][i];

    auto* state = ebur128_init ((unsigned) channels, (unsigned long) rate, EBUR128_MODE_TRUE_PEAK);
    ebur128_add_frames_float (state, interleaved.data(), n);

    double peak = 0.0;
    // The signal's peak is the largest of the per-channel true peaks.
    for (unsigned c = 0; c < (unsigned) channels; ++c)
    {
        double channelPeak = 0.0;
        ebur128_true_peak (state, c, &channelPeak);
        peak = std::max (peak, channelPeak);
    }

    ebur128_destroy (&state);
    return peak;
}

/** The meter's peak, fed in blocks of an awkward size. */
float meterPeak (const Channels& signal, double rate, int block = 1000)
{
    kelvra::analyze::TruePeakMeter meter;
    meter.prepare (rate, (int) signal.size());

    const auto n = (int) signal[0].size();
    std::vector<const float*> pointers (signal.size());

    // Advances every channel pointer by the same offset; the last block is cut to what remains,
    // e.g. 1000, 1000, 500 for 2500 samples.
    for (int start = 0; start < n; start += block)
    {
        for (size_t c = 0; c < signal.size(); ++c)
            pointers[c] = signal[c].data() + start;
        meter.process (pointers.data(), (int) signal.size(), std::min (block, n - start));
    }

    // A linear peak; callers convert it with decibels.
    return meter.getPeak();
}

std::vector<float> sineAt (double hz, double rate, double seconds, double amplitude, double phaseDegrees)
{
    // Converts the phase from degrees to radians before generating the sine.
    return kelvra::test::sine (hz, rate, (int) (seconds * rate), amplitude, 0, phaseDegrees * kelvra::test::kTwoPi / 360.0);
}

/** A master's worth of material: a bass line, chords with their harmonics up to 8 kHz and
    low-passed noise, which is band-limited before the clip as a mix is. */
std::vector<float> programme (double rate, double seconds, uint32_t seed)
{
    const auto n = (int) (seconds * rate);
    const auto noise = kelvra::test::whiteNoise (n, seed, 1.0f);
    std::vector<float> x ((size_t) n);
    double lp1 = 0.0, lp2 = 0.0;

    for (int i = 0; i < n; ++i)
    {
        const auto t = i / rate;
        auto v = 0.3 * std::sin (kelvra::test::kTwoPi * 55.0 * t);
        // Three chord notes with every harmonic below 8 kHz, at amplitude 0.08 / h and phase
        // offset h.
        for (const auto f : { 220.0, 277.2, 329.6 })
            for (int h = 1; f * h < 8000.0; ++h)
                v += 0.08 / h * std::sin (kelvra::test::kTwoPi * f * h * t + h);

        // Two one-pole low-pass stages in series, both with coefficient 0.3, smooth the noise.
        lp1 += 0.3 * (noise[(size_t) i] - lp1);
        lp2 += 0.3 * (lp1 - lp2);
        x[(size_t) i] = (float) (v + 0.25 * lp2);
    }

    return x;
}

// Applies the gain, then hard-clips to ±ceiling.
std::vector<float> clipped (std::vector<float> x, float gain, float ceiling)
{
    for (auto& v : x)
        v = std::clamp (v * gain, -ceiling, ceiling);
    return x;
}
} // namespace

TEST (TruePeakMeter, AgreesWithLibebur128WithinAFifthOfADecibel)
{
    constexpr double k48 = 48000.0;

    // The sign flips every 24 samples, so one period is 48 samples, which is 1 kHz at 48 kHz.
    std::vector<float> square ((size_t) k48);
    for (size_t i = 0; i < square.size(); ++i)
        square[i] = (i / 24) % 2 == 0 ? 0.9f : -0.9f;   // 1 kHz, never band-limited

    std::vector<float> impulse (4800, 0.0f);
    impulse[1000] = 0.5f;

    // When expectedDbtp is set, the measured value must also be within 0.1 dB of it, on top of
    // agreeing with libebur128.
    struct Case { const char* name; Channels signal; double rate; std::optional<double> expectedDbtp; };
    const Case cases[] = {
        { "sine at fs/4, 45 degrees off its crests", { sineAt (12000.0, k48, 1.0, 1.0, 45.0) }, k48, 0.0 },
        { "sine at fs/4 on its crests", { sineAt (12000.0, k48, 1.0, 1.0, 90.0) }, k48, 0.0 },
        { "half-scale sine at fs/4, 45 degrees off", { sineAt (12000.0, k48, 1.0, 0.5, 45.0), sineAt (12000.0, k48, 1.0, 0.5, 45.0) }, k48, -6.02 },
        { "997 Hz at -1 dBFS", { sineAt (997.0, k48, 1.0, std::pow (10.0, -1.0 / 20.0), 0.0) }, k48, -1.0 },
        { "sine at 20 kHz", { sineAt (20000.0, k48, 1.0, 0.8, 17.0) }, k48, {} },
        { "clipped master: 997 Hz, 6 dB into a 0 dBFS clip", { clipped (sineAt (997.0, k48, 1.0, 1.0, 0.0), 2.0f, 1.0f) }, k48, {} },
        { "clipped master", { clipped (programme (k48, 2.0, 5u), 1.6f, 0.98f), clipped (programme (k48, 2.0, 6u), 1.6f, 0.98f) }, k48, {} },
        { "master clipped 6 dB", { clipped (programme (k48, 2.0, 7u), 2.5f, 1.0f) }, k48, {} },
        { "44.1 kHz: clipped master", { clipped (programme (44100.0, 2.0, 8u), 2.0f, 1.0f) }, 44100.0, {} },
        { "square wave at 1 kHz", { square }, k48, {} },
        { "one impulse", { impulse }, k48, decibels (0.5) },
        { "44.1 kHz: sine at fs/4, 45 degrees off", { sineAt (11025.0, 44100.0, 1.0, 1.0, 45.0) }, 44100.0, 0.0 },
        { "96 kHz (2x): sine at fs/4, 45 degrees off", { sineAt (24000.0, 96000.0, 1.0, 1.0, 45.0) }, 96000.0, 0.0 },
        { "96 kHz (2x): clipped 3 kHz", { clipped (sineAt (3000.0, 96000.0, 1.0, 1.0, 10.0), 3.0f, 1.0f) }, 96000.0, {} },
        { "192 kHz (samples only): sine at fs/4, 45 degrees off", { sineAt (48000.0, 192000.0, 1.0, 1.0, 45.0) }, 192000.0, decibels (std::sqrt (0.5)) },
        { "8 channels, the loudest in the last", Channels (7, sineAt (500.0, k48, 0.5, 0.1, 0.0)), k48, {} },
    };

    for (const auto& c : cases)
    {
        auto signal = c.signal;
        // Appends an eighth channel, an fs/4 sine gained by 1.5 and clipped at 1.0, so the loudest
        // channel comes last after seven channels at 0.1.
        if (std::string (c.name).rfind ("8 channels", 0) == 0)
            signal.push_back (clipped (sineAt (12000.0, k48, 0.5, 1.0, 45.0), 1.5f, 1.0f));

        const auto reference = decibels (libebur128Peak (signal, c.rate));
        const auto measured = decibels ((double) meterPeak (signal, c.rate));

        EXPECT_NEAR (measured, reference, kToleranceDb) << c.name;

        if (c.expectedDbtp)
        {
            EXPECT_NEAR (measured, *c.expectedDbtp, 0.1) << c.name << ": the known true peak";
        }

        std::cout << "[ dBTP     ] " << c.name << ": " << measured << " (libebur128 " << reference << ")\n";
    }
}

TEST (TruePeakMeter, SilenceAndNonFiniteSamplesHaveNoPeak)
{
    kelvra::analyze::TruePeakMeter meter;
    meter.prepare (48000.0, 2);
    // Before any sample, the peak in dB is empty rather than minus infinity.
    EXPECT_FALSE (meter.getPeakDbtp()) << "before any sample";

    std::vector<float> silence (5000, 0.0f), broken (5000, std::numeric_limits<float>::quiet_NaN());
    broken[7] = std::numeric_limits<float>::infinity();
    const float* channels[] = { silence.data(), broken.data() };
    meter.process (channels, 2, 5000);
    // A block of zeros in one channel and NaN or infinity in the other must leave the peak empty.
    EXPECT_FALSE (meter.getPeakDbtp()) << "NaN and infinity are silence";

    const auto tone = sineAt (1000.0, 48000.0, 0.1, 0.25, 0.0);
    const float* mono[] = { tone.data() };
    meter.process (mono, 1, (int) tone.size());
    ASSERT_TRUE (meter.getPeakDbtp());
    // 0.25 is about -12.04 dB.
    EXPECT_NEAR (*meter.getPeakDbtp(), decibels (0.25), 0.05);
}

TEST (TruePeakMeter, TheBlockSizeDoesNotChangeThePeak)
{
    // Clipped noise: the level hits the 0.9 ceiling often, which makes for many inter-sample
    // overs.
    const auto noise = clipped (kelvra::test::whiteNoise (30000, 9u, 1.0f), 2.0f, 0.9f);
    const Channels signal { noise, noise };
    const auto whole = meterPeak (signal, 48000.0, 30000);

    // Exact float equality: block sizes of 1, 7, 512 and 4096, which do not divide 30000, and
    // 5000, which does, must all give the same peak as a single block.
    for (const auto block : { 1, 7, 512, 4096, 5000 })
        EXPECT_EQ (meterPeak (signal, 48000.0, block), whole) << "blocks of " << block;
}
