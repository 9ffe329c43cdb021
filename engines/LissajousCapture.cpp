/*
 * Cuts the stereo input into consecutive frames of kFrameLength samples, with every non-finite
 * sample stored as 0, and pushes each full frame to the display queue; prepare drops any partly
 * filled frame.
 */
#include "engines/LissajousCapture.h"

#include "engines/SampleGuard.h"

#include <algorithm>

namespace tavrin
{

void LissajousCapture::prepare()
{
    pending = {};
    fillIndex = 0;
    displayFifo.requestReset();   // a view may be reading: it drops the older records itself
}

void LissajousCapture::process (const float* left, const float* right, int numSamples) noexcept
{
    for (int done = 0; done < numSamples;)
    {
        // Each run stops where the current frame fills: with fillIndex 300 and 1000 samples, 212
        // complete one frame, 512 fill another, and 276 stay pending.
        const auto run = std::min (numSamples - done, kFrameLength - fillIndex);
        copyFinite (left + done, pending.left + fillIndex, run);
        copyFinite (right + done, pending.right + fillIndex, run);
        fillIndex += run;
        done += run;

        if (fillIndex == kFrameLength)
        {
            displayFifo.push (pending);
            fillIndex = 0;
        }
    }
}

} // namespace tavrin
