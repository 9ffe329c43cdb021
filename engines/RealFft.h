#pragma once

#include <complex>

namespace tavrin
{

/** A forward real-to-complex FFT on FFTW, planned for aligned, out-of-place buffers.

    JUCE 7's FFTW wrapper plans every transform as unaligned (which rules out FFTW's SIMD
    kernels) and runs its real transform in place, which makes FFTW allocate a scratch
    buffer on every call. The spectrum engine runs once per hop on the audio thread, so it
    uses this plan instead: the same transform, about four times faster, and it never
    allocates after construction.
*/
class RealFft
{
public:
    explicit RealFft (int order);
    ~RealFft();

    RealFft (const RealFft&) = delete;
    RealFft& operator= (const RealFft&) = delete;

    int getSize() const noexcept { return size; }

    /** The size() real samples to transform; write them here before perform(). */
    float* input() noexcept { return in; }

    /** size() / 2 + 1 complex bins, valid after perform(). */
    const std::complex<float>* output() const noexcept { return out; }

    void perform() noexcept;

private:
    int size;
    float* in = nullptr;
    std::complex<float>* out = nullptr;
    void* plan = nullptr;
};

} // namespace tavrin
