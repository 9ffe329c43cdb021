/*
 * Wraps an FFTW single-precision real-to-complex plan of 2^order points over FFTW-allocated,
 * aligned input and output arrays. The constructor allocates and plans, perform runs the plan on
 * whatever the input holds, and the destructor releases the plan and both arrays.
 */
#include "engines/RealFft.h"

#include <fftw3.h>

#include <mutex>

namespace tavrin
{

namespace
{
    // FFTW's planner is not thread-safe, and hosts may prepare several instances at once.
    std::mutex& plannerMutex()
    {
        static std::mutex m;
        return m;
    }
}

RealFft::RealFft (int order)
    : size (1 << order)
{
    // Allocation, planning and destruction all hold the one process-wide mutex; perform does not
    // take it.
    const std::lock_guard<std::mutex> lock (plannerMutex());
    in = fftwf_alloc_real ((size_t) size);
    out = reinterpret_cast<std::complex<float>*> (fftwf_alloc_complex ((size_t) size / 2 + 1));
    plan = fftwf_plan_dft_r2c_1d (size, in, reinterpret_cast<fftwf_complex*> (out), FFTW_ESTIMATE);

    // The input starts as silence, so a perform before any write yields all-zero bins.
    for (int i = 0; i < size; ++i)
        in[i] = 0.0f;
}

RealFft::~RealFft()
{
    const std::lock_guard<std::mutex> lock (plannerMutex());
    fftwf_destroy_plan (static_cast<fftwf_plan> (plan));
    fftwf_free (out);
    fftwf_free (in);
}

void RealFft::perform() noexcept
{
    fftwf_execute (static_cast<fftwf_plan> (plan));
}

} // namespace tavrin
