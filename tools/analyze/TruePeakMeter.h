#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <optional>
#include <vector>

namespace kelvra::analyze
{

/** The true-peak level of ITU-R BS.1770-4, Annex 2: every channel oversampled with the
    Annex's 48-tap interpolating filter (four phases of 12 taps), the largest absolute value of
    the oversampled signal and of the samples themselves, in dBTP.

    The Annex gives the filter for 4x oversampling at 48 kHz; as is usual (and as libebur128
    does), rates of 96 kHz and more take 2x (the filter's phases 0 and 2) and rates of 192 kHz
    and more no oversampling, since their samples already lie that close. This is an offline
    meter of the whole file, independent of the plug-in's inter-sample estimate (Stereo tab,
    "TP"), which looks at 2048 samples at a time with a shorter interpolator.

    A sample that is NaN or infinite is measured as silence, as the plug-in's engines take it.
*/
class TruePeakMeter
{
public:
    static constexpr int kTaps = 12;
    static constexpr int kPhases = 4;
    static constexpr int kMaxChannels = 8;
    static constexpr int kMaxBlock = 4096;   // longer blocks are measured in pieces

    /** The Annex's coefficients, phase by phase; tap j weighs the sample j steps back. */
    static const float kCoefficients[kPhases][kTaps];

    TruePeakMeter() = default;

    void prepare (double sampleRate, int numChannels);

    /** Measures numSamples of the first numChannels channels (at most the prepared count). */
    void process (const float* const* channels, int numChannels, int numSamples) noexcept;

    /** The oversampling factor for a sample rate: 4 below 96 kHz, 2 below 192 kHz, else 1. */
    static int oversamplingFor (double sampleRate) noexcept { return sampleRate < 96000.0 ? 4 : (sampleRate < 192000.0 ? 2 : 1); }

    /** The largest absolute value so far, linear (0 for silence). */
    float getPeak() const noexcept;

    /** The peak in dBTP; nothing for silence or before any sample. */
    std::optional<double> getPeakDbtp() const noexcept;

private:

    int phases = kPhases;
    int numChannels = 0;
    std::vector<std::array<float, kTaps - 1>> history;   // the last samples of each channel, oldest first
    std::vector<float> run;                               // history followed by the block
    uint32_t peakBits = 0;                                // of the largest |value|, as IEEE bits

    JUCE_DECLARE_NON_COPYABLE (TruePeakMeter)
};

} // namespace kelvra::analyze
