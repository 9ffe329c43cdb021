#include <juce_dsp/juce_dsp.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

// juce::dsp::FFT falls back silently to its own, much slower engine when FFTW is missing;
// the core library links FFTW for real, so constructing an FFT must have it mapped.
TEST (FftwEngine, IsMappedOnceAnFftExists)
{
    juce::dsp::FFT fft (12);
    std::vector<float> data (8192, 0.0f);
    data[1] = 1.0f;
    fft.performFrequencyOnlyForwardTransform (data.data(), true);

    std::ifstream maps ("/proc/self/maps");
    std::string line;
    bool found = false;
    while (std::getline (maps, line))
        found = found || line.find ("libfftw3f") != std::string::npos;

    EXPECT_TRUE (found) << "libfftw3f is not mapped: juce::dsp::FFT is not using FFTW";
    EXPECT_NEAR (data[100], 1.0f, 1.0e-5f) << "an impulse at sample 1 has a flat magnitude spectrum";
}
