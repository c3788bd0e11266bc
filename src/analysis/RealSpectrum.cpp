/*
 * Wraps an FFTW single-precision real-to-complex transform of one power-of-two size. Plan owns the
 * input and output buffers from FFTW's allocator and the plan itself. magnitudes copies a block
 * in, executes the plan and turns each complex bin into its magnitude.
 */
#include "analysis/RealSpectrum.h"

#include <cmath>
#include <cstring>
#include <fftw3.h>
#include <mutex>
#include <new>

namespace vesk
{
namespace
{
// FFTW's planner is not thread-safe; executing a plan is.
std::mutex& plannerLock()
{
    // A function-local static is built on first use, thread-safely, so the lock exists before any
    // plan does.
    static std::mutex lock;
    return lock;
}
} // namespace

struct RealSpectrum::Plan
{
    explicit Plan (int size)
    {
        const std::lock_guard<std::mutex> guard (plannerLock());
        input = fftwf_alloc_real ((size_t) size);
        output = fftwf_alloc_complex ((size_t) size / 2 + 1);
        if (input != nullptr && output != nullptr)
            plan = fftwf_plan_dft_r2c_1d (size, input, output, FFTW_ESTIMATE);
        // A failed allocation or plan throws, after freeing whatever was allocated.
        if (plan == nullptr)
        {
            release();
            throw std::bad_alloc();
        }
    }

    ~Plan()
    {
        // Destroying a plan goes through the planner too, so it holds the same lock.
        const std::lock_guard<std::mutex> guard (plannerLock());
        release();
    }

    void release()
    {
        if (plan != nullptr)
            fftwf_destroy_plan (plan);
        fftwf_free (input);
        fftwf_free (output);
        plan = nullptr;
        input = nullptr;
        output = nullptr;
    }

    float* input = nullptr;
    fftwf_complex* output = nullptr;
    fftwf_plan plan = nullptr;
};

RealSpectrum::RealSpectrum (int order) : size (1 << order), plan (std::make_unique<Plan> (1 << order)) {}

RealSpectrum::~RealSpectrum() = default;

void RealSpectrum::magnitudes (const float* block, float* bins)
{
    std::memcpy (plan->input, block, sizeof (float) * (size_t) size);
    fftwf_execute (plan->plan);
    // A real transform of size N has N/2 + 1 distinct bins, from 0 (DC) up to N/2 (Nyquist).
    for (int i = 0; i <= size / 2; ++i)
        bins[i] = std::sqrt (plan->output[i][0] * plan->output[i][0] + plan->output[i][1] * plan->output[i][1]);
}
} // namespace vesk
