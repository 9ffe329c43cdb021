#pragma once

#include "engines/SnapshotFifo.h"

#include <array>
#include <atomic>

namespace tavrin
{

/** One oscilloscope window: the 2048 most recent samples at publication, oldest first. */
struct WaveformFrame
{
    static constexpr int kLength = 2048;

    float left[kLength] {};
    float right[kLength] {};   // meaningful only when hasRight
    bool hasRight = false;
};

/** The oscilloscope engine: keeps the last 4096 samples of the left channel (and, on request,
    of the right one) and publishes 2048-sample windows, either when the left signal crosses
    the trigger level upwards or, free-running, every 2048 samples. In trigger mode a window
    that waits longer than half a second is published untriggered.
*/
class WaveformCapture
{
public:
    static constexpr int kRingSize = 4096;
    static constexpr int kFrameLength = WaveformFrame::kLength;
    static constexpr int kHoldoff = kFrameLength;
    static constexpr double kTimeoutSeconds = 0.5;

    WaveformCapture() = default;

    // Settings (message thread writes, audio thread reads once per block).
    std::atomic<bool> triggerEnabled { true };
    std::atomic<float> triggerLevel { 0.0f };
    std::atomic<bool> captureRight { false };

    /** Status: the last published frame was released by a trigger. */
    std::atomic<bool> lastTriggered { false };

    /** Written only by prepare(), on a host thread; the view reads it on the message thread to
        label its time axis, so it is atomic. */
    std::atomic<double> sampleRate { 44100.0 };

    void prepare (double newSampleRate);

    /** Audio thread. right is null for a one-channel block. */
    void process (const float* left, const float* right, int numSamples) noexcept;

    /** Message thread: the newest frame, if one arrived since the last call. */
    bool readLatest (WaveformFrame& destination) noexcept { return displayFifo.readLatest (destination); }

private:
    void _writeRings (const float* left, const float* right, int start, int count, bool stereo) noexcept;
    void _publish (int endPosition, bool stereo, bool triggered) noexcept;

    // Free-running blocks can go on for days; any count at or above the timeout acts the same.
    static constexpr int kSinceFrameCeiling = 1 << 30;

    alignas (64) std::array<float, kRingSize> leftRing {};
    alignas (64) std::array<float, kRingSize> rightRing {};
    int writePos = 0;
    float previous = 0.0f;
    int freeRunCounter = 0;
    int holdoff = 0;
    int samplesSinceFrame = 0;
    int timeout = 0;

    WaveformFrame frame;
    SnapshotFifo<WaveformFrame, 2> displayFifo;

    JUCE_DECLARE_NON_COPYABLE (WaveformCapture)
};

} // namespace tavrin
