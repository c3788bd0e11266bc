#pragma once

#include <cmath>
#include <complex>
#include <functional>
#include <vector>

namespace vesk::test
{
// The magnitude spectrum of a stretch of signal, Kaiser-windowed (beta 20: side lobes below
// -180 dB, main lobe about +-7 bins), for measuring tones and the spurs around them.
class ToneSpectrum
{
public:
    // Uses the largest power of two of samples that count holds.
    ToneSpectrum (const float* samples, size_t count, double sampleRate) : rate (sampleRate)
    {
        size = 1;
        while (size * 2 <= count)
            size *= 2;
        std::vector<std::complex<double>> bins (size);
        const double beta = 20.0;
        for (size_t i = 0; i < size; ++i)
        {
            const double x = 2.0 * (double) i / (double) (size - 1) - 1.0;
            bins[i] = samples[i] * besselI0 (beta * std::sqrt (std::max (0.0, 1.0 - x * x))) / besselI0 (beta);
        }
        fft (bins);
        magnitude.resize (size / 2 + 1);
        for (size_t k = 0; k < magnitude.size(); ++k)
            magnitude[k] = std::abs (bins[k]);
    }

    double binHz() const { return rate / (double) size; }

    // The strongest bin within +-widthHz of hz, in dB.
    double peakDb (double hz, double widthHz) const
    {
        return strongestDb ([&] (double f) { return std::abs (f - hz) <= widthHz; });
    }

    // The strongest bin whose frequency the predicate takes, in dB (-400 when none).
    double strongestDb (const std::function<bool (double)>& counts) const
    {
        const auto k = strongestBin (counts);
        return k < magnitude.size() && magnitude[k] > 0 ? 20.0 * std::log10 (magnitude[k]) : -400.0;
    }

    // Its frequency (-1 when none).
    double strongestHz (const std::function<bool (double)>& counts) const
    {
        const auto k = strongestBin (counts);
        return k < magnitude.size() ? (double) k * binHz() : -1.0;
    }

    // The strongest component above 20 Hz farther than guardHz from toneHz, relative to the tone
    // (dBc); an offset at 0 Hz is no spur.
    double strongestSpurDbc (double toneHz, double guardHz = 100.0) const
    {
        return strongestDb ([&] (double f) { return f > 20.0 && std::abs (f - toneHz) > guardHz; })
               - peakDb (toneHz, guardHz);
    }

private:
    size_t strongestBin (const std::function<bool (double)>& counts) const
    {
        size_t best = magnitude.size();
        for (size_t k = 0; k < magnitude.size(); ++k)
            if (counts ((double) k * binHz()) && (best == magnitude.size() || magnitude[k] > magnitude[best]))
                best = k;
        return best;
    }

    static double besselI0 (double x)
    {
        double sum = 1.0, term = 1.0;
        for (int k = 1; k < 200 && term > sum * 1.0e-17; ++k)
        {
            term *= (x / (2.0 * k)) * (x / (2.0 * k));
            sum += term;
        }
        return sum;
    }

    static void fft (std::vector<std::complex<double>>& a)
    {
        const size_t n = a.size();
        for (size_t i = 1, j = 0; i < n; ++i)
        {
            size_t bit = n >> 1;
            for (; j & bit; bit >>= 1)
                j ^= bit;
            j ^= bit;
            if (i < j)
                std::swap (a[i], a[j]);
        }
        for (size_t length = 2; length <= n; length <<= 1)
        {
            const double angle = -2.0 * M_PI / (double) length;
            for (size_t i = 0; i < n; i += length)
                for (size_t k = 0; k < length / 2; ++k)
                {
                    const auto w = std::polar (1.0, angle * (double) k);
                    const auto u = a[i + k], v = a[i + k + length / 2] * w;
                    a[i + k] = u + v;
                    a[i + k + length / 2] = u - v;
                }
        }
    }

    double rate;
    size_t size = 0;
    std::vector<double> magnitude;
};
} // namespace vesk::test
