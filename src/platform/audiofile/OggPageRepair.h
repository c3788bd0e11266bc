#pragma once

#include "platform/audiofile/ByteView.h"

namespace vesk
{
// An Ogg Vorbis or Opus stream's length and seek points are its pages' granule positions, which
// can be anything, and a file cut inside a page has no last page. Walks every page of the file's
// first stream and counts the samples its packets hold. Where a granule disagrees with that count,
// the view gives every page the granule its packets make (an end trim the last page asks for is
// kept when it lies within the last packet); a file cut inside a page is shown up to its last
// whole page. The view changes nothing when the stream agrees, or when it is neither Vorbis nor
// Opus.
ByteView oggViewWithTrueGranules (const juce::File& file);
} // namespace vesk
