#pragma once

#include "document/Document.h"

#include <cmath>
#include <functional>
#include <juce_audio_formats/juce_audio_formats.h>

namespace vesk::test
{
// One sample of a mono test signal at a time in seconds.
using TestSignal = std::function<float (double seconds)>;

// Writes a mono 16-bit WAV file at 44.1 kHz; returns the file.
inline juce::File writeTestWav (const juce::File& file, double seconds, const TestSignal& signal)
{
    constexpr double rate = 44100.0;
    file.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (file.createOutputStream().release(), rate, 1, 16, {}, 0));
    const auto frames = (int) (rate * seconds);
    juce::AudioBuffer<float> samples (1, frames);
    for (int i = 0; i < frames; ++i)
        samples.setSample (0, i, signal (i / rate));
    writer->writeFromAudioSampleBuffer (samples, 0, frames);
    return file;
}

// Short decaying clicks on every beat of the tempo.
inline TestSignal clicksAt (double bpm)
{
    return [bpm] (double t)
    {
        const auto since = std::fmod (t, 60.0 / bpm);
        return since > 0.03 ? 0.0f : (float) (0.8 * std::exp (-since * 200.0) * std::sin (2.0 * M_PI * 1500.0 * since));
    };
}

// A 220 Hz sine at a level that may change over time.
inline TestSignal sineAtLevel (std::function<double (double seconds)> level)
{
    return [level] (double t) { return (float) (level (t) * std::sin (2.0 * M_PI * 220.0 * t)); };
}

// Adds the file as a source and one region of it (start 0, lengthBeats long) on the first track.
inline Source& addRegionOfFile (Document& document, const juce::File& file, double lengthBeats)
{
    auto& source = document.addSourceFromFile (file);
    Clip clip;
    clip.id = newId ("clp");
    clip.name = file.getFileNameWithoutExtension();
    clip.sourceId = source.id;
    clip.length = lengthBeats;
    document.tracks.front().clips.push_back (clip);
    ++document.revision;
    return source;
}
} // namespace vesk::test
