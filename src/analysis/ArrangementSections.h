#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <vector>

namespace vesk
{
// A stretch of similar loudness; times in seconds, level 0..1 relative to the loudest moment.
struct Section
{
    double start = 0.0;
    double end = 0.0;
    double level = 0.0;
    juce::String label;
};

// Seconds per level window, and the shortest section other than the last.
constexpr double sectionWindowSeconds = 0.5;
constexpr double shortestSectionSeconds = 8.0;

// Calm, build and hype sections of the file at a full path, in time order; empty when nothing can
// be measured (unreadable, under two seconds, silent).
std::vector<Section> detectSections (const juce::String& path, juce::AudioFormatManager& formats);

// Sections from the raw RMS level of every half second of a file.
std::vector<Section> sectionsFromLevels (const std::vector<double>& rawLevels);

// "calm" below 0.45, "build" below 0.72, else "hype".
juce::String sectionLabel (double level);

// {"ok": not empty, "sections": [{"start", "end", "level", "label"}, ...]}
juce::var sectionsToJson (const std::vector<Section>& sections);
} // namespace vesk
