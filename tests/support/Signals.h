#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace kelvra::test
{

constexpr double kTwoPi = 6.283185307179586476925286766559;

/** Fills a mono signal with a sine, continuing the phase from a running sample index. */
inline std::vector<float> sine (double frequencyHz, double sampleRate, int numSamples,
                                double amplitude = 1.0, int64_t startSample = 0, double phase = 0.0)
{
    std::vector<float> out ((size_t) numSamples);
    for (int i = 0; i < numSamples; ++i)
        out[(size_t) i] = (float) (amplitude * std::sin (kTwoPi * frequencyHz * (double) (startSample + i) / sampleRate + phase));
    return out;
}

/** Uniform white noise in [-amplitude, amplitude], reproducible from the seed. */
inline std::vector<float> whiteNoise (int numSamples, uint32_t seed, float amplitude = 1.0f)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-amplitude, amplitude);
    std::vector<float> out ((size_t) numSamples);
    for (auto& x : out)
        x = dist (rng);
    return out;
}

/** A stereo buffer from two channel vectors of the same length. */
inline juce::AudioBuffer<float> stereoBuffer (const std::vector<float>& left, const std::vector<float>& right)
{
    juce::AudioBuffer<float> buffer (2, (int) left.size());
    buffer.copyFrom (0, 0, left.data(), (int) left.size());
    buffer.copyFrom (1, 0, right.data(), (int) right.size());
    return buffer;
}

} // namespace kelvra::test
