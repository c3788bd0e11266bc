#pragma once

#include <juce_core/juce_core.h>

namespace vesk
{
// True when an MP3 file's Info (Xing) tag can be taken for the stream's length without parsing
// every frame: it gives both a frame count and a byte count, the byte count is the audio's size in
// the file (less tags at either end), and the bytes per frame are those of a real layer III frame
// at the stream's rate. A tag that lies or files joined end to end fail it.
bool mp3InfoTagMatchesTheFile (const juce::File& file);
} // namespace vesk
