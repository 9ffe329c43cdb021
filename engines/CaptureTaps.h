#pragma once

#include "engines/FftVisualizer.h"

#include <cstdint>

/** The energy sums of one audio block, carried by the block-sums tap. */
struct BlockSums
{
    double sumLL = 0.0;
    double sumRR = 0.0;
    double sumLR = 0.0;
    int32_t numSamples = 0;
};

namespace tavrin
{

/** What a room capture listens to: three single-producer queues that the audio thread fills
    and the capture drains on the message thread.

    - The spectrum tap: one instantaneous 1/6-octave spectrum per analysis hop, while enabled.
    - The loudness tap: one momentary loudness (LUFS) per 100 ms hop, while enabled.
    - The block-sums tap: the channel energy sums of every audio block, always fed.

    The processor implements it; the capture controller sees nothing else of the processor.
*/
class CaptureTaps
{
public:
    virtual ~CaptureTaps() = default;

    /** Opens or closes the spectrum and loudness taps (release order; the block-sums tap is
        always open). */
    virtual void setCaptureTapsEnabled (bool enabled) noexcept = 0;

    virtual bool popSpectrumFrame (FftFrame& frame) noexcept = 0;
    virtual bool popMomentaryLoudness (float& lufs) noexcept = 0;
    virtual bool popBlockSums (BlockSums& sums) noexcept = 0;

    /** Empties the loudness tap, then the spectrum tap, then the block-sums tap. */
    virtual void discardCaptureTaps() noexcept = 0;

    /** The sample rate the spectrum tap's frames were analysed at. */
    virtual double getSpectrumSampleRate() const noexcept = 0;
};

} // namespace tavrin
