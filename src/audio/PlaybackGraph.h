#pragma once

#include "audio/AudioFileManager.h"
#include "audio/AutomatableParameter.h"
#include "audio/DiskReader.h"
#include "audio/LiveInputs.h"
#include "audio/Plugin.h"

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

    // Adds the stereo output of [timelineSample, timelineSample + numSamples) into left and right
    // (numSamples <= getMaxBlockSize()). When not playing, regions are silent but plug-ins still run.
    void processSegment (float* left, float* right, juce::int64 timelineSample, int numSamples, bool playing);

    // The device inputs of the segments processed next (null: none). Audio thread.
    void setLiveInputBlock (const LiveInputBlock* block) { liveBlock = block; }

    // Sends note-offs for every sounding region note at the start of the next segment.
    void releaseHeldNotes();

    // Called on the audio thread when this graph replaces the previous one at a timeline position:
    // takes over the sounding notes and gain ramps; notes the new graph will not end are ended at once.
    void adoptStateFrom (PlaybackGraph& previous, juce::int64 timelineSample);

private:
    struct WaveNode;
    struct TrackNode;
    struct Scratch;

    explicit PlaybackGraph (const Options& options);
    void processTrack (TrackNode& track, juce::int64 t, int n, bool playing);
    void renderWave (WaveNode& wave, float* const* dest, juce::int64 t, int n);
    void applyVolumeAndPan (TrackNode& track, juce::int64 t, int n);
    void addMidiForSegment (TrackNode& track, juce::int64 t, int n, bool playing);

    Options options;
    std::vector<std::unique_ptr<TrackNode>> tracks;
    std::unique_ptr<Scratch> scratch;
    const LiveInputBlock* liveBlock = nullptr;
};
} // namespace vesk
