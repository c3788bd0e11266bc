#pragma once

#include <juce_core/juce_core.h>

namespace vesk
{
// The RIFF INFO texts written into exported integer WAV files.
juce::String stampSoftwareText();
juce::String stampCommentText();

// Rewrites an integer WAV file of up to 24 bits with the software and comment stamp, through a
// temporary file beside it. Float and wider files are left alone. True when the file was rewritten.
bool stampWavMetadata (const juce::File& file);
} // namespace vesk
