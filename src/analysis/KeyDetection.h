#pragma once

#include <array>
#include <juce_audio_formats/juce_audio_formats.h>

namespace vesk
{
// Energy per pitch class, 0 = C .. 11 = B.
using Chroma = std::array<double, 12>;

// Krumhansl-Kessler probe-tone profiles, indexed by the interval above the tonic.
constexpr Chroma majorKeyProfile{6.35, 2.23, 3.48, 2.33, 4.38, 4.09, 2.52, 5.19, 2.39, 3.66, 2.29, 2.88};
constexpr Chroma minorKeyProfile{6.33, 2.68, 3.52, 5.38, 2.60, 3.53, 2.54, 4.75, 3.98, 2.69, 3.34, 3.17};

// Note names by pitch class (sharps only).
inline constexpr std::array<const char*, 12> noteNames{"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};

// Lowest and highest frequency folded into the chroma (both included).
constexpr double chromaLowestHz = 55.0;
constexpr double chromaHighestHz = 2000.0;

// Names the key of the file ("A minor") with a confidence 0..1; an empty key and 0 when the file
// cannot be read or holds no energy in the band.
void detectKey (const juce::String& path, juce::AudioFormatManager& formats, juce::String& key, double& confidence);

// The best-correlating key of a chroma (any scale) and its confidence; empty and 0 when the
// chroma holds no energy.
void keyFromChroma (Chroma chroma, juce::String& key, double& confidence);

// Files of this many frames or fewer give no key.
constexpr juce::int64 shortestKeyFile = 1024;

// Pearson correlation of the chroma with the profile rotated to the tonic (0..11); 0 when either
// is flat.
double keyCorrelation (const Chroma& chroma, const Chroma& profile, int tonic);

// Order of the transform used for the chroma: long enough to resolve semitones across the band.
int keyTransformOrder (double sampleRate);

// Pitch class of a frequency above 0 Hz, nearest equal-tempered note with A = 440 Hz.
int pitchClassOf (double frequency);
} // namespace vesk
