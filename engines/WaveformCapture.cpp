#include "engines/WaveformCapture.h"

#include "engines/SampleGuard.h"

#include <algorithm>

namespace tavrin
{

namespace
{
    // Samples are written into the rings a chunk ahead of the trigger scan. A chunk this short
    // never reaches the 2048 samples of a window that ends inside it (the ring holds 4096).
    constexpr int kChunk = 256;
    static_assert (kChunk + WaveformFrame::kLength <= WaveformCapture::kRingSize, "a chunk must not overwrite a window");
}

void WaveformCapture::prepare (double newSampleRate)
{
    sampleRate.store (newSampleRate, std::memory_order_release);
    timeout = (int) (kTimeoutSeconds * newSampleRate);
    samplesSinceFrame = 0;
    holdoff = 0;
    leftRing.fill (0.0f);
    rightRing.fill (0.0f);
    writePos = 0;
    previous = 0.0f;
    freeRunCounter = 0;
    lastTriggered.store (false, std::memory_order_release);
    displayFifo.requestReset();   // a view may be reading: it drops the older records itself
}

void WaveformCapture::_writeRings (const float* left, const float* right, int start, int count, bool stereo) noexcept
{
    // At most two runs: up to the end of the ring, then from its start.
    for (int done = 0; done < count;)
    {
        const auto position = (writePos + done) & (kRingSize - 1);
        const auto run = std::min (count - done, kRingSize - position);
        copyFinite (left + start + done, leftRing.data() + position, run);

        if (stereo)
            copyFinite (right + start + done, rightRing.data() + position, run);

        done += run;
    }
}

void WaveformCapture::_publish (int endPosition, bool stereo, bool triggered) noexcept
{
    // The window ends just after the sample that released it: left[2047] is that sample.
    const auto first = (endPosition - kFrameLength) & (kRingSize - 1);
    const auto firstRun = std::min (kFrameLength, kRingSize - first);

    std::copy (leftRing.begin() + first, leftRing.begin() + first + firstRun, frame.left);
    std::copy (leftRing.begin(), leftRing.begin() + (kFrameLength - firstRun), frame.left + firstRun);

    if (stereo)
    {
        std::copy (rightRing.begin() + first, rightRing.begin() + first + firstRun, frame.right);
        std::copy (rightRing.begin(), rightRing.begin() + (kFrameLength - firstRun), frame.right + firstRun);
    }

    frame.hasRight = stereo;
    displayFifo.push (frame);
    lastTriggered.store (triggered, std::memory_order_release);
}

void WaveformCapture::process (const float* left, const float* right, int numSamples) noexcept
{
    const auto triggerMode = triggerEnabled.load (std::memory_order_relaxed);
    const auto level = triggerLevel.load (std::memory_order_relaxed);
    const auto stereo = right != nullptr && captureRight.load (std::memory_order_relaxed);

    for (int start = 0; start < numSamples; start += kChunk)
    {
        const auto count = std::min (kChunk, numSamples - start);
        const auto chunkPos = writePos;
        _writeRings (left, right, start, count, stereo);
        writePos = (writePos + count) & (kRingSize - 1);

        const auto* ring = leftRing.data();
        const auto at = [&] (int i) noexcept { return (chunkPos + i) & (kRingSize - 1); };

        for (int i = 0; i < count;)
        {
            if (triggerMode)
            {
                // Samples that can neither fire (holdoff still above 0 after them) nor time out
                // are only counted.
                const auto quiet = std::min ({ holdoff - 1, timeout - 1 - samplesSinceFrame, count - i });

                if (quiet > 0)
                {
                    holdoff -= quiet;
                    samplesSinceFrame += quiet;
                    previous = ring[at (i + quiet - 1)];
                    i += quiet;
                    continue;
                }

                const auto x = ring[at (i)];

                if (holdoff > 0)
                    --holdoff;

                samplesSinceFrame = std::min (samplesSinceFrame + 1, kSinceFrameCeiling);

                const auto fired = holdoff == 0 && x > level && previous <= level;

                if (fired || samplesSinceFrame >= timeout)
                {
                    holdoff = kHoldoff;
                    samplesSinceFrame = 0;
                    _publish (at (i) + 1, stereo, fired);
                }

                previous = x;
                ++i;
            }
            else
            {
                // Holdoff and the samples since the last frame keep counting but gate nothing.
                const auto quiet = std::min (kFrameLength - 1 - freeRunCounter, count - i);

                if (quiet > 0)
                {
                    freeRunCounter += quiet;
                    holdoff = std::max (0, holdoff - quiet);
                    samplesSinceFrame = std::min (samplesSinceFrame, kSinceFrameCeiling - quiet) + quiet;
                    previous = ring[at (i + quiet - 1)];
                    i += quiet;
                    continue;
                }

                if (holdoff > 0)
                    --holdoff;

                samplesSinceFrame = std::min (samplesSinceFrame + 1, kSinceFrameCeiling);
                freeRunCounter = 0;
                _publish (at (i) + 1, stereo, false);
                previous = ring[at (i)];
                ++i;
            }
        }
    }
}

} // namespace tavrin
