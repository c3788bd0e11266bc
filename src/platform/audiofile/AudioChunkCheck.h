#pragma once

#include <juce_core/juce_core.h>

namespace vesk
{
// The framework's WAV and AIFF readers allocate the size a metadata chunk declares before they read
// it, so a lying size can ask for gigabytes. False when the file, a WAV or AIFF file by its name,
// holds such a chunk that claims more bytes than the file has left; true for every other file.
// The chunks are walked the way those readers walk them.
bool metadataChunksFitTheFile (const juce::File& file);
} // namespace vesk
