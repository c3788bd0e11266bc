/*
 * Shared helpers for the engine tests. They filter captured trace lines by prefix and write a 4 s
 * ramp source whose value at any time is known. They also build a 120 BPM document with one region
 * of that source and render an edit as float for reading back. Tests usually chain
 * writeRampSource, oneRegionDocument and EngineHost::applyDocument, then render.
 */
#pragma once

#include "document/Document.h"
#include "engine/EngineHost.h"
#include "support/TestSupport.h"

#include <functional>
#include <gtest/gtest.h>

namespace vesk::test
{
inline int countLinesStartingWith (const juce::StringArray& lines, const juce::String& start)
{
    int count = 0;
    for (auto& line : lines)
        if (line.startsWith (start))
            ++count;
    return count;
}

inline juce::StringArray linesStartingWith (const juce::StringArray& lines, const juce::String& start)
{
    juce::StringArray result;
    for (auto& line : lines)
        if (line.startsWith (start))
            result.add (line);
    return result;
}

// A mono 44.1 kHz ramp source: value(t) = 0.1 + 0.2 t for t in seconds.
constexpr double sourceRate = 44100.0;
constexpr double sourceSeconds = 4.0;
// Runs from 0.1 at 0 s up to 0.9 at the end of the 4 s source.
inline float rampValue (double seconds)
{
    return (float) (0.1 + 0.2 * seconds);
}

inline juce::File writeRampSource (const juce::File& file)
{
    // A JUCE FileOutputStream appends to an existing file, so the old file is deleted first.
    file.deleteFile();
    juce::WavAudioFormat wav;
    // The writer is destroyed on return, which finishes the WAV header before the file is used.
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (file.createOutputStream().release(), sourceRate, 1, 32, {}, 0));
    // 4 s at 44.1 kHz is 176400 samples.
    const auto length = (int) (sourceRate * sourceSeconds);
    juce::AudioBuffer<float> samples (1, length);
    for (int i = 0; i < length; ++i)
        samples.setSample (0, i, rampValue (i / sourceRate));
    writer->writeFromAudioSampleBuffer (samples, 0, length);
    return file;
}

// A document at 120 BPM with one source and one track holding one audio region of it.
inline Document oneRegionDocument (const juce::File& source, double startBeats, double lengthBeats)
{
    Document document;
    document.sources.push_back ({"src_a", source.getFullPathName(), sourceRate, 0, 1, {}});
    Track track;
    track.id = "trk_a";
    track.name = "A";
    Clip clip;
    clip.id = "clp_a";
    clip.name = "Ramp";
    clip.sourceId = "src_a";
    clip.start = startBeats;
    clip.length = lengthBeats;
    track.clips.push_back (clip);
    document.tracks.push_back (track);
    return document;
}

// Renders the edit as 32-bit float at 44.1 kHz and reads it back; empty on failure.
inline juce::AudioBuffer<float> renderEdit (EngineHost& host, const juce::File& file, bool mono = false)
{
    juce::AudioBuffer<float> buffer;
    if (! host.renderToFile (file, 44100.0, 32, mono) || ! host.readAudioFile (file, buffer))
        return {};
    return buffer;
}

// Reads a sample at a time in seconds, assuming a 44.1 kHz buffer. Out-of-range times return -99,
// which no checked value equals, so such a check fails instead of reading past the end.
inline float sampleAt (const juce::AudioBuffer<float>& buffer, int channel, double seconds)
{
    const auto index = (int) std::llround (seconds * 44100.0);
    return juce::isPositiveAndBelow (index, buffer.getNumSamples()) ? buffer.getSample (channel, index) : -99.0f;
}
} // namespace vesk::test
