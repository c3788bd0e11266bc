#pragma once

#include "document/ChunkedList.h"
#include "document/SharedBytes.h"
#include "document/SharedList.h"

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>
#include <vector>

namespace vesk
{
// One note of a MIDI region; start and length in beats from the region's start.
struct Note
{
    int pitch = 0;
    double start = 0.0;
    double length = 0.0;
    int velocity = 0;

    bool operator== (const Note&) const = default;
};

// One edit made to a region; when is milliseconds since 1970 (UTC).
struct ProvenanceEntry
{
    juce::String action;
    juce::String detail;
    juce::int64 when = 0;

    bool operator== (const ProvenanceEntry&) const = default;
};

struct AutomationPoint
{
    double beat = 0.0;
    double value = 0.0; // normalised 0 to 1

    bool operator== (const AutomationPoint&) const = default;
};

struct ParamAutomation
{
    juce::String target = "volume";
    std::vector<AutomationPoint> points; // ordered by beat

    // The curve's value at a beat, interpolated linearly; the default when there are no points.
    double valueAt (double beat, double defaultValue) const;

    bool operator== (const ParamAutomation&) const = default;
};

// One sample pad of an instrument track; pad i plays MIDI note 36 + i.
struct Pad
{
    int index = 0;
    juce::String name;
    juce::String sourceId;
    juce::String key;
    float gainDb = 0.0f;

    bool operator== (const Pad&) const = default;
};

// A copy shares engineState with the original (ValueTree semantics); the state bytes are shared
// until one of the copies is given others. Equal slots hold equal bytes and equivalent trees.
struct PluginSlot
{
    juce::String id;
    juce::String format = "vst3";
    juce::String identifier;
    bool bypassed = false;
    SharedBytes state;
    juce::ValueTree engineState;

    bool operator== (const PluginSlot& other) const
    {
        return id == other.id && format == other.format && identifier == other.identifier && bypassed == other.bypassed
               && state == other.state && engineState.isEquivalentTo (other.engineState);
    }
};

// The notes of a region: copies share the chunks neither has changed.
using NoteList = ChunkedList<Note>;

// One region on a track. start, length and fades are beats; offset is seconds of source audio.
struct Clip
{
    bool isMidi = false;
    NoteList notes;
    juce::String id;
    juce::String name;
    juce::String sourceId;
    std::vector<ProvenanceEntry> provenance;
    double start = 0.0;
    double length = 0.0;
    double offset = 0.0;
    float gain = 1.0f;
    double fadeIn = 0.0;
    double fadeOut = 0.0;
    // Beats of the fades' span beyond the region's edges: a part of a split region keeps the
    // fades of the whole, which may begin before its start or end after its end.
    double fadeInBefore = 0.0;
    double fadeOutAfter = 0.0;
    float gainDb = 0.0f;
    bool reversed = false;
    bool normalized = false;
    float normalizeGainDb = 0.0f;

    bool operator== (const Clip&) const = default;
};

struct Track
{
    std::vector<ParamAutomation> automation;
    std::vector<Pad> pads;
    juce::String id;
    juce::String name;
    juce::String kind = "audio";
    juce::String instrument = "sampler";
    juce::String preset;
    juce::uint32 colour = 0xffe8cf9a;
    int hue = 0;
    bool mute = false;
    bool solo = false;
    bool recordArm = false;
    float volumeDb = 0.0f;
    float pan = 0.0f;
    SharedList<Clip> clips; // copies share the regions neither has changed
    std::vector<PluginSlot> plugins;

    bool operator== (const Track&) const = default;
};

// One audio file used by the session; hash is hashFile's text when the source was added.
struct Source
{
    juce::String id;
    juce::String path;
    double sampleRate = 0.0;
    juce::int64 frames = 0;
    int channels = 0;
    juce::String hash;

    bool operator== (const Source&) const = default;
};

// The session document. References returned by its operations stay valid only until the next
// insertion into or removal from the same list. Copies share the tracks, regions and note chunks
// neither has changed, so a copy costs what its lists hold, not what their elements do. A new
// field also goes into HistorySnapshot, which copies the fields one by one.
struct Document
{
    juce::String name = "Untitled";
    double bpm = 120.0;
    int num = 4;
    int den = 4;
    SharedList<Track> tracks;
    std::vector<Source> sources;
    int revision = 0; // never saved

    Track* findTrack (const juce::String& id);
    const Track* findTrack (const juce::String& id) const;
    Source* findSource (const juce::String& id);
    const Source* findSource (const juce::String& id) const;

    Track& addTrack (const juce::String& trackName, const juce::String& trackKind);
    Track& addInstrumentTrack (const juce::String& trackName);
    Source& addSourceFromFile (const juce::File& file);
    // The source with the same path, or this one (read by readSourceFile) under a new identifier.
    Source& addReadSource (Source read);
};

// A file's source as its header and content give it now: path, rate, length, channels and hash,
// no identifier. Any thread.
Source readSourceFile (const juce::File& file);

// prefix + "_" + milliseconds since 1970 in hex + "_" + a process-wide counter. Any thread.
juce::String newId (const juce::String& prefix);

// 64-bit FNV-1a over the file's size and its first and last 64 KiB; empty text on failure.
juce::String hashFile (const juce::File& file);
} // namespace vesk
