#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

namespace vesk
{
// A reader that also decodes straight into planar floats: the samples the framework's float read
// gives, in fewer passes over them.
class PlanarFloatReader
{
public:
    virtual ~PlanarFloatReader() = default;
    // Frames [start, start + num) of the first numDestChannels channels; channels the file lacks and
    // frames outside it are silent. False when decoding failed (what it did not give is silent).
    virtual bool readPlanar (float* const* dest, int numDestChannels, juce::int64 start, int num) = 0;
};

// Reads through the reader's planar path when it has one, else through the framework's float read.
bool readPlanarFloats (juce::AudioFormatReader& reader, float* const* dest, int numDestChannels, juce::int64 start,
                       int num);
} // namespace vesk
