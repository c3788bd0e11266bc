#pragma once

namespace vesk
{
// Float samples to integers of a bit depth (16 or 24) with the symmetric full-scale convention:
// x * 2^(bits-1), rounded, clipped to [-2^(bits-1), 2^(bits-1) - 1], so that a sample read as
// n / 2^(bits-1) is written back as n. The result is left-justified in 32 bits, as audio format
// writers take integer samples.
void floatsToLeftJustifiedInts (const float* source, int* dest, int numSamples, int bits);
} // namespace vesk
