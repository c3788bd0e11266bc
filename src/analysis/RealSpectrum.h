#pragma once

#include <memory>

namespace vesk
{
// Magnitude spectrum of real blocks of one power-of-two size, through FFTW (planned without
// measuring, so the same input always gives the same output). Not shared between threads.
class RealSpectrum
{
public:
    explicit RealSpectrum (int order);
    ~RealSpectrum();
    RealSpectrum (const RealSpectrum&) = delete;
    RealSpectrum& operator= (const RealSpectrum&) = delete;

    int getSize() const { return size; }
    // Writes the magnitudes of bins 0 .. size / 2 of the block of getSize() samples.
    void magnitudes (const float* block, float* bins);

private:
    struct Plan;
    int size;
    std::unique_ptr<Plan> plan;
};
} // namespace vesk
