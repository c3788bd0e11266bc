#pragma once

#include <algorithm>
#include <array>
#include <vector>

namespace vesk
{
// A stereo delay of a whole number of samples, up to a maximum fixed when it is sized. Sizing
// allocates; processing does not.
class DelayLine
{
public:
    // Room for delays up to maxDelay over blocks of up to maxBlock samples (0: no delay at all).
    void setSize (int maxDelay, int maxBlock)
    {
        capacity = maxDelay > 0 ? maxDelay + maxBlock : 0;
        for (auto& channel : ring)
            channel.assign ((size_t) capacity, 0.0f);
        write = 0;
    }

    int getCapacity() const { return capacity; }

    void clear()
    {
        for (auto& channel : ring)
            std::fill (channel.begin(), channel.end(), 0.0f);
        write = 0;
    }

    // Delays numSamples of both channels in place. delay is limited to what the line was sized
    // for; numSamples must not exceed the block size it was sized for.
    void process (float* const* channels, int numSamples, int delay)
    {
        if (capacity == 0)
            return;
        delay = std::clamp (delay, 0, capacity - numSamples);
        const int read = (write - delay + capacity) % capacity;
        for (size_t c = 0; c < ring.size(); ++c)
        {
            copyIn (ring[c].data(), channels[c], numSamples);
            copyOut (channels[c], ring[c].data(), read, numSamples);
        }
        write = (write + numSamples) % capacity;
    }

    // Exchanges contents with a line of the same size (no allocation), so that a new graph picks
    // up where the old one was.
    bool swapContents (DelayLine& other)
    {
        if (other.capacity != capacity)
            return false;
        std::swap (ring, other.ring);
        std::swap (write, other.write);
        return true;
    }

private:
    void copyIn (float* dest, const float* source, int n) const
    {
        const int first = std::min (n, capacity - write);
        std::copy (source, source + first, dest + write);
        std::copy (source + first, source + n, dest);
    }

    void copyOut (float* dest, const float* source, int from, int n) const
    {
        const int first = std::min (n, capacity - from);
        std::copy (source + from, source + from + first, dest);
        std::copy (source, source + (n - first), dest + first);
    }

    std::array<std::vector<float>, 2> ring;
    int capacity = 0, write = 0;
};
} // namespace vesk
