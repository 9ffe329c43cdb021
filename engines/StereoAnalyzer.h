#pragma once

#include "engines/SnapshotFifo.h"

#include <atomic>

namespace tavrin
{

/** The left/right correlation of the last 4096 stereo samples, after smoothing. */
struct StereoSnapshot
{
    float correlation = 1.0f;
};

/** Pearson correlation of left and right (means removed) over blocks of 4096 samples, with
    optional exponential smoothing between results. */
class StereoAnalyzer
{
public:
    static constexpr int kWindow = 4096;

    StereoAnalyzer() = default;

    /** Smoothing weight of a new result, 0.01..1 (its writer clamps); 1 means none. */
    std::atomic<float> response { 1.0f };

    void prepare();

    /** Audio thread: both channels of a stereo block. */
    void process (const float* left, const float* right, int numSamples) noexcept;

    /** Message thread: the newest result, if one arrived since the last call. */
    bool readLatest (StereoSnapshot& destination) noexcept { return displayFifo.readLatest (destination); }

private:
    void _publish() noexcept;

    double sumL = 0.0, sumR = 0.0, sumLL = 0.0, sumRR = 0.0, sumLR = 0.0;
    int count = 0;
    float smoothed = 1.0f;
    bool hasValue = false;
    SnapshotFifo<StereoSnapshot, 4> displayFifo;

    JUCE_DECLARE_NON_COPYABLE (StereoAnalyzer)
};

} // namespace tavrin
