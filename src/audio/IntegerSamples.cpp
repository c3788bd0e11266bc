/*
 * Converts float samples to integers of 16 or 24 bits and shifts each into the top bits of a
 * 32-bit int, clipping out-of-range input and mapping NaN to 0.
 */
#include "audio/IntegerSamples.h"

#include <cmath>
#include <cstdint>

namespace vesk
{
void floatsToLeftJustifiedInts (const float* source, int* dest, int numSamples, int bits)
{
    // For 16 bits fullScale is 32768, so the clip range is -32768..32767 and 0.5 scales to 16384.
    const float fullScale = (float) (1 << (bits - 1));
    const float highest = fullScale - 1.0f, lowest = -fullScale;
    const int shift = 32 - bits;
    for (int i = 0; i < numSamples; ++i)
    {
        auto scaled = source[i] * fullScale;
        // Written so that NaN fails both tests and becomes 0.
        scaled = scaled >= highest ? highest : (scaled <= lowest ? lowest : (scaled == scaled ? scaled : 0.0f));
        const auto value = (std::int32_t) std::lrint (scaled);
        // The value is shifted as unsigned so negative samples keep their two's-complement bits;
        // with 24 bits the shift is 8, turning 1 into 256.
        dest[i] = (int) (std::uint32_t) ((std::uint32_t) value << shift);
    }
}
} // namespace vesk
