#pragma once

#include <juce_core/juce_core.h>

struct soxr;

namespace vesk
{
// Band-limited sample-rate conversion of up to two planar float channels. Output sample n stands
// for input time n * inRate / outRate (the converter's own delay is taken out). Not for the audio
// thread: it allocates.
class RateConverter
{
public:
    // best: spurs far below what 32-bit float exports can show; live: far below hearing (about
    // -120 dBc), for live playback, which must keep up with seeks.
    enum class Quality
    {
        best,
        live
    };
    RateConverter (double inRate, double outRate, int channels, Quality quality = Quality::best);
    ~RateConverter();
    RateConverter (const RateConverter&) = delete;
    RateConverter& operator= (const RateConverter&) = delete;

    bool isValid() const { return converter != nullptr; }
    int getNumChannels() const { return channels; }

    // Converts the input, writing at most outCapacity frames; returns the frames written. Room for
    // inFrames * outRate / inRate frames plus the converter's delay (under 1024) takes all input.
    size_t process (const float* const* in, size_t inFrames, float* const* out, size_t outCapacity);
    // Ends the input: writes what is still inside (at most outCapacity frames).
    size_t flush (float* const* out, size_t outCapacity);
    // Forgets all input so far.
    void clear();

private:
    soxr* converter = nullptr;
    int channels = 1;
};
} // namespace vesk
