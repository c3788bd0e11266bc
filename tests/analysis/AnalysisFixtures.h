#pragma once

#include <functional>
#include <juce_audio_formats/juce_audio_formats.h>
#include <vector>

namespace vesk::test
{
// One sample per channel per frame.
using Signal = std::function<float (juce::int64 frame, int channel)>;

// Writes a 16-bit WAV file of the given length; returns its full path.
juce::String writeWav (const juce::File& file, double sampleRate, int channels, juce::int64 frames,
                       const Signal& signal);

// Short decaying 1.5 kHz bursts on every beat of the tempo.
Signal clickTrack (double sampleRate, double bpm);

// Equal sines at the given MIDI notes, all sounding at once.
Signal chord (double sampleRate, const std::vector<int>& midiNotes);

// The notes one after another, each for the given seconds, with short fades.
Signal melody (double sampleRate, const std::vector<int>& midiNotes, double secondsEach);

double midiToHz (int note);

// A format manager with the basic formats.
juce::AudioFormatManager& basicFormats();
} // namespace vesk::test
