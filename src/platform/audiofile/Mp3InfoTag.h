#pragma once

#include <juce_core/juce_core.h>

namespace vesk
{
// True when an MP3 file's Info (Xing) tag gives a byte count and it is the audio's size in the file
// (less tags at either end) to within a frame: the stream ends where its encoder ended it, not cut
// short or joined to another.
bool mp3InfoTagBytesMatchTheFile (const juce::File& file);
} // namespace vesk
