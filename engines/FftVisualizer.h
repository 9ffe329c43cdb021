#pragma once

#include "engines/RealFft.h"
#include "engines/SnapshotFifo.h"

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

namespace tavrin
{

/** One published spectrum: 512 points from 20 Hz to min (Nyquist, 20 kHz), log-spaced. */
struct FftFrame
{
    static constexpr int kNumPoints = 512;

    float levels[kNumPoints] {};     // smoothed level, dB, display tilt added
    float peaks[kNumPoints] {};      // held peak, dB, display tilt added
    float rawLevels[kNumPoints] {};  // smoothed level, dB, no tilt
    int32_t count = 0;
};

/** The spectrum engine: a short-time FFT with 75 % overlap, exact band integration of the
    power spectrum, attack/release ballistics in dB, peak hold and a display tilt.

    Settings are atomics written on the message thread; the audio thread reads fftOrder once
    per process() call and everything else once per analysis hop.
*/
class FftVisualizer
{
public:
    static constexpr int kNumPoints = FftFrame::kNumPoints;
    static constexpr int kMinOrder = 10;
    static constexpr int kMaxOrder = 12;
    static constexpr int kMaxSize = 1 << kMaxOrder;
    static constexpr float kFloorDb = -120.0f;
    static constexpr float kPeakFallDbPerSecond = 12.0f;
    static constexpr float kTapSmoothingOctaves = 1.0f / 6.0f;
    static constexpr float kSpeedTaus[3][2] = { { 0.01f, 0.12f }, { 0.02f, 0.30f }, { 0.05f, 0.90f } };

    FftVisualizer();
    ~FftVisualizer();

    // Settings (message thread writes, audio thread reads).
    std::atomic<int> fftOrder { 12 };
    std::atomic<int> speed { 1 };
    std::atomic<float> smoothing { 1.0f / 6.0f };
    std::atomic<float> slope { 4.5f };
    std::atomic<bool> peakHold { true };
    std::atomic<int> refGenre { -1 };
    std::atomic<int> freezeRequest { 0 };
    std::atomic<float> minDb { -90.0f };
    std::atomic<float> maxDb { 0.0f };
    std::atomic<bool> tapEnabled { false };

    /** The FFT size in use (1 << current order), published for the view's resolution caption. */
    std::atomic<int> fftSize { kMaxSize };

    /** Written only by prepare(), on a host thread; read on the message thread by the view and
        the room capture to place the points, so it is atomic (release on write, acquire on read). */
    std::atomic<double> sampleRate { 44100.0 };

    /** The spectrum tap of a room capture: one instantaneous 1/6-octave spectrum per hop while
        tapEnabled is set (see CaptureTaps). */
    SnapshotFifo<FftFrame, 16> tapFifo;

    void prepare (double newSampleRate);
    void process (const float* samples, int numSamples) noexcept;

    /** Message thread: the newest display frame, if one arrived since the last call. */
    bool readLatest (FftFrame& destination) noexcept { return displayFifo.readLatest (destination); }

    /** Mean power per bin over a band of the last analysis; see bandSpan() for the band. */
    float _powerAt (float frequencyHz, float halfWidthOctaves, float smoothingOctaves) const noexcept;

    /** Frequency of display point j for a given sample rate (shared with every reader). */
    static float pointFrequency (int pointIndex, double rate, int numPoints = kNumPoints) noexcept;

private:
    /** Where a band lies in the power spectrum, worked out once per order and smoothing. */
    struct BandSpan
    {
        bool peakPick = false;        // smoothing off and at least one bin wide: largest bin
        int firstBin = 0, lastBin = -1;
        int loIndex = 0, hiIndex = 0; // integration: the bins and fractions of both band edges
        float loFraction = 0.0f, hiFraction = 0.0f;
        float invWidth = 0.0f;
    };

    BandSpan _bandSpan (float frequencyHz, float halfWidthOctaves, float smoothingOctaves) const noexcept;
    float _bandPower (const BandSpan& span) const noexcept;
    double _integralAt (int index, float fraction) const noexcept;
    void _locate (double position, int& index, float& fraction) const noexcept;
    void _selectOrder (int order) noexcept;
    void _analyse() noexcept;
    void _refreshDisplaySpans (float smoothingOctaves) noexcept;
    void _refreshTilt (float slopeDbPerOctave) noexcept;

    std::array<std::unique_ptr<RealFft>, 3> plans;
    std::array<std::unique_ptr<juce::dsp::WindowingFunction<float>>, 3> windows;

    double rate = 44100.0;  // sampleRate as prepare() set it, for the audio thread
    int currentOrder = 0;   // 0 until the first prepare()
    int fftN = kMaxSize;
    int hop = kMaxSize / 4;

    std::array<float, kMaxSize> ring {};
    int writePos = 0;
    int samplesSinceHop = 0;

    std::array<float, kMaxSize / 2 + 1> power {};
    std::array<double, kMaxSize / 2 + 1> integral {};

    std::array<float, kNumPoints> smoothed {};
    std::array<float, kNumPoints> held {};

    // Per-point values that depend only on the sample rate, the order and the smoothing,
    // computed when one of those changes rather than on every hop.
    std::array<float, kNumPoints> pointHz {};
    std::array<float, kNumPoints> pointOctavesFrom1k {};
    std::array<float, kNumPoints> tiltDb {};
    float tiltSlope = 0.0f;
    float pointHalfWidth = 0.0f;
    std::array<float, kNumPoints> levelScratch {};
    std::array<BandSpan, kNumPoints> displaySpans {};
    std::array<BandSpan, kNumPoints> tapSpans {};
    int displaySpansOrder = 0;
    float displaySpansSmoothing = -1.0f;

    FftFrame frame;
    SnapshotFifo<FftFrame, 2> displayFifo;

    JUCE_DECLARE_NON_COPYABLE (FftVisualizer)
};

} // namespace tavrin
