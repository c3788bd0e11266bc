/*
 * Sends a float read to readPlanar when the reader implements PlanarFloatReader, and otherwise to
 * the framework's own float read.
 */
#include "platform/audiofile/PlanarFloatReader.h"

namespace vesk
{
bool readPlanarFloats (juce::AudioFormatReader& reader, float* const* dest, int numDestChannels, juce::int64 start,
                       int num)
{
    if (auto* planar = dynamic_cast<PlanarFloatReader*> (&reader))
        return planar->readPlanar (dest, numDestChannels, start, num);
    return reader.read (dest, numDestChannels, start, num);
}
} // namespace vesk
