#pragma once

#include <algorithm>
#include <vector>

namespace vesk
{
// Deinterleaves frames of a decoder's buffer into a reader's destination channels from offset on
// (float samples go where the framework's float readers put them, in the int channels); channels
// the file lacks are silent.
template <typename Sample>
void spreadInterleaved (const std::vector<Sample>& interleaved, int channels, int* const* dest, int numDestChannels,
                        int offset, int frames)
{
    for (int c = 0; c < numDestChannels; ++c)
    {
        if (dest[c] == nullptr)
            continue;
        auto* out = reinterpret_cast<Sample*> (dest[c]) + offset;
        if (c >= channels)
        {
            std::fill (out, out + frames, Sample{});
            continue;
        }
        for (int i = 0; i < frames; ++i)
            out[i] = interleaved[(size_t) (i * channels + c)];
    }
}

// Silence in every destination channel from offset on.
inline void silenceChannels (int* const* dest, int numDestChannels, int offset, int frames)
{
    for (int c = 0; c < numDestChannels; ++c)
        if (dest[c] != nullptr)
            std::fill (dest[c] + offset, dest[c] + offset + frames, 0);
}
} // namespace vesk
