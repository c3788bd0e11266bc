#pragma once

#include "audio/AudioFileManager.h"
#include "audio/AutomatableParameter.h"
#include "audio/DiskReader.h"
#include "audio/LiveInputs.h"
#include "audio/Plugin.h"
#include "audio/TrackParts.h"

#include <bitset>
#include <juce_audio_basics/juce_audio_basics.h>
#include <memory>
#include <vector>

namespace vesk
{
class Edit;

// An immutable snapshot of an edit, ready to play at one sample rate. Built on the message thread;
// processed by one thread at a time (the audio thread, or a render). Processing never allocates,
// locks or frees. Positions are timeline samples at the graph's rate.
class PlaybackGraph
{
public:
    struct Options
    {
        double sampleRate = 44100.0;
        int maxBlockSize = 512;
        bool rendering = false;
        bool usePlugins = true;                   // false skips the tracks' plug-in lists
        const juce::BigInteger* tracks = nullptr; // bit i = the edit's audio track i; null = all
        bool liveInputs = false;                  // monitored inputs and live MIDI (playback only)
    };

    // Also prepares every plug-in at the rate and block size (when they differ from before).
    static std::unique_ptr<PlaybackGraph> build (Edit& edit, const Options& options);
    ~PlaybackGraph();

    double getSampleRate() const { return options.sampleRate; }
    int getMaxBlockSize() const { return options.maxBlockSize; }
    int getNumTracks() const { return (int) tracks.size(); }
    // Every plug-in the graph processes, for render preparation.
    std::vector<Plugin*> getPlugins() const;
    // Where the graph plays each source stream, for the disk reader.
    std::vector<DiskReader::Span> getStreamSpans() const;
    // The same, as the tracks' shared lists.
    std::vector<DiskReader::SpanList> getStreamSpanLists() const;
    // The disk reader's generation of those spans (0 when it was not told of them).
    void setStreamGeneration (juce::uint64 generation) { streamGeneration = generation; }
    juce::uint64 getStreamGeneration() const { return streamGeneration; }

    // Plug-in latency compensation: every track is fed this many samples ahead of the output and
    // delayed after its plug-ins by this less its own latency, so that all tracks come out aligned.
    // It is the largest latency of any track's plug-ins, as they reported it when the graph was built.
    int getLatencySamples() const { return latency; }

    // Adds the stereo output of output positions [outputSample, outputSample + numSamples) into left
    // and right, feeding the tracks the timeline from feedSample (numSamples <= getMaxBlockSize()).
    // The feed is the timeline that the output plays getLatencySamples() later: outputSample plus the
    // latency, wrapped at the loop end ahead of the output (the caller splits segments at either
    // wrap). When not playing, regions are silent but plug-ins still run.
    void processSegment (float* left, float* right, juce::int64 outputSample, juce::int64 feedSample, int numSamples,
                         bool playing);
    // The same without a loop: the feed runs getLatencySamples() ahead of timelineSample.
    void processSegment (float* left, float* right, juce::int64 timelineSample, int numSamples, bool playing)
    {
        processSegment (left, right, timelineSample, timelineSample + latency, numSamples, playing);
    }

    // Pre-roll brings tracks whose compensation is out of step (every track after requestPreroll,
    // which a start or seek needs; new or changed tracks after adoptStateFrom) in step: they are fed
    // the getLatencySamples() samples of timeline that the output plays next, in segments, with their
    // output discarded (as when playing), and finishPreroll() ends it. Same thread rules as
    // processSegment.
    void requestPreroll();
    bool needsPreroll() const;
    void prerollSegment (juce::int64 feedSample, int numSamples);
    void finishPreroll();
    // The whole pre-roll for an output starting at timelineSample, without a loop (renders).
    void prerollFrom (juce::int64 timelineSample);

    // The device inputs of the segments processed next (null: none). Audio thread.
    void setLiveInputBlock (const LiveInputBlock* block) { liveBlock = block; }

    // Sends note-offs for every sounding region note at the start of the next segment.
    void releaseHeldNotes();

    // Called on the audio thread when this graph replaces the previous one with the feed at
    // feedSample: takes over the sounding notes, gain ramps and compensation delays; notes the new
    // graph will not end are ended at once. Tracks whose compensation cannot be taken over need a
    // pre-roll.
    void adoptStateFrom (PlaybackGraph& previous, juce::int64 feedSample);

private:
    struct TrackNode;
    struct Scratch;

    explicit PlaybackGraph (const Options& options);
    // Feeds the track and runs its plug-ins and compensation delay into the track scratch.
    void processTrack (TrackNode& track, juce::int64 feed, int n, bool playing);
    void renderWave (const WavePart& wave, float* const* dest, juce::int64 t, int n);
    void applyVolumeAndPan (TrackNode& track, juce::int64 t, int n);
    void addMidiForSegment (TrackNode& track, juce::int64 t, int n, bool playing);

    Options options;
    std::vector<std::unique_ptr<TrackNode>> tracks;
    std::unique_ptr<Scratch> scratch;
    const LiveInputBlock* liveBlock = nullptr;
    int latency = 0;
    juce::uint64 streamGeneration = 0;
};
} // namespace vesk
