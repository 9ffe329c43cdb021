#pragma once

#include "engines/SnapshotFifo.h"

namespace tavrin
{

/** 512 consecutive stereo samples for the goniometer, oldest first. */
struct LissajousFrame
{
    static constexpr int kLength = 512;

    float left[kLength] {};
    float right[kLength] {};
};

/** Publishes the raw input in non-overlapping stretches of 512 stereo samples. */
class LissajousCapture
{
public:
    static constexpr int kFrameLength = LissajousFrame::kLength;

    LissajousCapture() = default;

    void prepare();

    /** Audio thread: both channels of a stereo block. */
    void process (const float* left, const float* right, int numSamples) noexcept;

    /** Message thread: the newest frame, if one arrived since the last call. */
    bool readLatest (LissajousFrame& destination) noexcept { return displayFifo.readLatest (destination); }

private:
    LissajousFrame pending;   // the accumulation buffers
    int fillIndex = 0;
    SnapshotFifo<LissajousFrame, 4> displayFifo;

    JUCE_DECLARE_NON_COPYABLE (LissajousCapture)
};

} // namespace tavrin
