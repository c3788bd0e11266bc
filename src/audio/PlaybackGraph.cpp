/*
 * Builds a per-rate snapshot of an edit's audio tracks and renders it one segment at a time. build
 * gathers each selected track's region parts, merged note events, plug-ins with their clamped
 * latencies, and volume and pan curves into TrackNodes, then sets the graph latency to the largest
 * track latency. For each segment, processTrack renders waves into the shared track scratch, adds
 * MIDI and live input, runs the enabled plug-ins and delays the result by the graph latency less
 * those plug-ins' latency. processSegment then applies volume and pan and sums the audible tracks,
 * so each track must be finished before the next reuses the scratch. adoptStateFrom carries notes,
 * gain ramps and delay lines across a graph swap, and the pre-roll calls refill delay lines that
 * could not be carried over.
 */
#include "audio/PlaybackGraph.h"

#include "audio/AudioTrack.h"
#include "audio/DelayLine.h"
#include "audio/Edit.h"
#include "audio/Engine.h"
#include "platform/text/StringKeys.h"

namespace vesk
{
namespace
{
// Writes a three-byte note-on or note-off on the first MIDI channel at a sample offset; a note-off
// always carries velocity 0, whatever velocity is passed.
void addNoteEvent (juce::MidiBuffer& midi, bool on, int pitch, int velocity, int offset)
{
    const juce::uint8 bytes[3] = {(juce::uint8) (on ? 0x90 : 0x80), (juce::uint8) pitch,
                                  (juce::uint8) (on ? velocity : 0)};
    midi.addEvent (bytes, 3, offset);
}

// Latency beyond this is left uncompensated, so that a plug-in reporting an absurd figure cannot
// make the graph allocate without bound.
constexpr double maxCompensatedSeconds = 1.0;
} // namespace

// Per-track state that lives for the whole graph: note bookkeeping, delay line and last gains
// persist from one segment to the next.
struct PlaybackGraph::TrackNode
{
    juce::int64 trackId = 0;
    // False when the track is muted, or when some selected track is soloed and this one is not; an
    // inaudible track still runs its plug-ins and delay line but gets no waves, no live audio and
    // is left out of the mix.
    bool audible = true;
    TrackPartsCache::Ptr parts; // its regions' audio spans and notes
    std::vector<Plugin::Ptr> plugins;
    std::vector<int> pluginLatencies; // as reported at build, by plug-in
    int latency = 0;                  // of all its plug-ins, bypassed ones too
    DelayLine compensation;
    // Set when the delay line does not hold audio delayed the way this graph delays it, so the
    // track must be fed ahead before its output lines up.
    bool needsPreroll = false;
    Plugin::Ptr volumePlugin;
    // Point into the track's volume-and-pan parameters as they were at build; their current values
    // are read each segment.
    AutomatableParameter* volume = nullptr;
    AutomatableParameter* pan = nullptr;
    // Curve points copied at build, so later curve edits only reach a newly built graph.
    std::vector<AutomationCurve::Point> volumeCurve, panCurve;
    NoteEventCache::Events events; // of the parts' notes, sorted by sample, note-offs first
    std::unique_ptr<TrackLiveInputs> live;
    // held marks pitches with a note-on sent and no note-off yet; pendingOffs marks pitches to end
    // at offset 0 of the next segment.
    std::bitset<128> held, pendingOffs;
    bool releaseAll = false;
    // Gains used at the end of the previous segment, the start of a ramp; hasLast stays false
    // until the first segment so that it does not ramp up from zero.
    float lastLeft = 0, lastRight = 0;
    bool hasLast = false;
};

// Buffers shared by all nodes: the graph is processed by one thread at a time.
struct PlaybackGraph::Scratch
{
    // track holds the stereo output of the track being processed; source holds the frames read for
    // one wave.
    juce::AudioBuffer<float> track, source;
    // Sized to maxBlockSize at build; envelope holds the per-sample fade gain of one wave.
    std::vector<float> envelope, gainsL, gainsR;
    juce::MidiBuffer midi; // the events of the track being processed
};

PlaybackGraph::PlaybackGraph (const Options& o) : options (o), scratch (std::make_unique<Scratch>()) {}

PlaybackGraph::~PlaybackGraph() = default;

std::unique_ptr<PlaybackGraph> PlaybackGraph::build (Edit& edit, const Options& opts)
{
    auto options = opts;
    // A non-positive rate falls back to 44100, and the block size is raised to at least 16.
    options.sampleRate = options.sampleRate > 0 ? options.sampleRate : 44100.0;
    options.maxBlockSize = juce::jmax (16, options.maxBlockSize);
    std::unique_ptr<PlaybackGraph> graph (new PlaybackGraph (options));
    const double rate = options.sampleRate;
    auto& files = edit.getEngine().getAudioFileManager();
    const auto& tempo = edit.getTempoSequence();
    const auto allTracks = edit.getAudioTracks();

    // Only selected tracks count towards solo, so a soloed track outside the selection does not
    // silence the others.
    bool anySolo = false;
    for (int i = 0; i < allTracks.size(); ++i)
        if (options.tracks == nullptr || (*options.tracks)[i])
            anySolo = anySolo || allTracks[i]->isSolo();

    // One cache lookup (and file check) per distinct file per build.
    auto& diskReader = edit.getEngine().getDiskReader();
    // Keyed by full path; a failed lookup stores a null stream too, so a missing file is checked
    // only once per build.
    StringMap<std::shared_ptr<SourceStream>> streams;
    streams.reserve ((size_t) allTracks.size());
    const TrackPartsCache::StreamFor streamFor = [&] (const juce::File& file)
    {
        const auto key = file.getFullPathName();
        if (auto it = streams.find (key); it != streams.end())
            return it->second;
        juce::String error;
        const auto reader = files.getReader (file, error);
        const auto use = options.rendering ? SourceStream::Use::render : SourceStream::Use::live;
        auto stream =
            reader != nullptr && reader->getSampleRate() > 0 ? diskReader.getStream (reader, rate, use) : nullptr;
        streams.emplace (key, stream);
        return stream;
    };

    // Renders make their own parts, so that their streams go when they end.
    auto& partsCache = edit.getTrackPartsCache();
    size_t maxEvents = 0;
    for (int i = 0; i < allTracks.size(); ++i)
    {
        // A null selection takes every track; otherwise bit i selects the edit's audio track i.
        if (options.tracks != nullptr && ! (*options.tracks)[i])
            continue;
        auto& track = *allTracks[i];
        auto node = std::make_unique<TrackNode>();
        node->trackId = track.getItemId();
        node->audible = ! track.isMuted() && (! anySolo || track.isSolo());
        if (options.liveInputs)
            node->live = TrackLiveInputs::collect (edit, track.getItemId());
        // Renders make fresh parts instead of asking the shared cache.
        node->parts = options.rendering ? TrackPartsCache::make (track, rate, tempo, streamFor)
                                        : partsCache.partsFor (track, rate, tempo, streamFor);
        node->events = edit.getNoteEventCache().merged (node->trackId, rate, node->parts->noteParts);
        maxEvents = juce::jmax (maxEvents, node->events->size());

        for (auto& plugin : track.getPluginList().getPlugins())
        {
            // With plug-ins off the loop ends at once, leaving the track's latency at 0.
            if (! options.usePlugins)
                break;
            plugin->ensurePrepared (rate, options.maxBlockSize);
            node->plugins.push_back (plugin);
            // Bypassed plug-ins count too, so that switching one leaves the track in time.
            const int limit = (int) (rate * maxCompensatedSeconds);
            // Each latency is clamped to [0, limit - latency so far], so a track's total never
            // exceeds limit. Example at 48000 Hz: plug-ins reporting 30000 and 30000 get 30000 and
            // 18000, total 48000.
            node->pluginLatencies.push_back (juce::jlimit (0, limit - node->latency, plugin->getLatencySamples()));
            node->latency += node->pluginLatencies.back();
        }
        // The graph latency is the largest track total; every track is delayed up to it.
        graph->latency = juce::jmax (graph->latency, node->latency);
        auto& vp = track.getVolumeAndPan();
        node->volumePlugin = track.getVolumeAndPanPtr();
        node->volume = &vp.getVolumeParameter();
        node->pan = &vp.getPanParameter();
        node->volumeCurve = node->volume->getCurve().getPoints();
        node->panCurve = node->pan->getCurve().getPoints();
        graph->tracks.push_back (std::move (node));
    }

    // Every delay line is sized to the full graph latency, since a track with no plug-ins or
    // bypassed ones delays by all of it.
    for (auto& node : graph->tracks)
        node->compensation.setSize (graph->latency, options.maxBlockSize);
    // Only a build over every track prunes the caches; a subset build never asks for the tracks it
    // skips.
    if (options.tracks == nullptr)
    {
        edit.getNoteEventCache().forgetUnused (rate);
        if (! options.rendering)
            partsCache.forgetUnused();
    }

    auto& s = *graph->scratch;
    const int block = options.maxBlockSize;
    s.track.setSize (2, block);
    s.source.setSize (2, block);
    s.envelope.resize ((size_t) block);
    s.gainsL.resize ((size_t) block);
    s.gainsR.resize ((size_t) block);
    files.forgetRecentChecks();

    // Room for the busiest track's segment, so that processing never allocates.
    s.midi.ensureSize ((size_t) juce::jlimit<size_t> (4096, 65536, maxEvents * 12 + 1600));
    return graph;
}

// Raw pointers that stay valid while this graph holds its plug-in references.
std::vector<Plugin*> PlaybackGraph::getPlugins() const
{
    std::vector<Plugin*> result;
    for (auto& t : tracks)
        for (auto& p : t->plugins)
            result.push_back (p.get());
    return result;
}

std::vector<DiskReader::Span> PlaybackGraph::getStreamSpans() const
{
    std::vector<DiskReader::Span> spans;
    for (auto& t : tracks)
        spans.insert (spans.end(), t->parts->spans->begin(), t->parts->spans->end());
    return spans;
}

// Tracks without spans are skipped, so there can be fewer lists than tracks.
std::vector<DiskReader::SpanList> PlaybackGraph::getStreamSpanLists() const
{
    std::vector<DiskReader::SpanList> lists;
    lists.reserve (tracks.size());
    for (auto& t : tracks)
        if (! t->parts->spans->empty())
            lists.push_back (t->parts->spans);
    return lists;
}

// Only flags the tracks; the note-offs are written by addMidiForSegment at the next segment.
void PlaybackGraph::releaseHeldNotes()
{
    for (auto& t : tracks)
        t->releaseAll = true;
}

void PlaybackGraph::adoptStateFrom (PlaybackGraph& previous, juce::int64 feedSample)
{
    for (size_t i = 0; i < tracks.size(); ++i)
    {
        auto& node = *tracks[i];
        TrackNode* old = nullptr;
        // Tries the same index first, then scans the previous graph by item id; on a scan the last
        // match wins.
        if (i < previous.tracks.size() && previous.tracks[i]->trackId == node.trackId)
            old = previous.tracks[i].get();
        else
            for (auto& candidate : previous.tracks)
                if (candidate->trackId == node.trackId)
                    old = candidate.get();
        // The delayed audio carries on only when it is delayed as before; otherwise the track's
        // compensation starts over.
        const bool sameTiming = old != nullptr && previous.latency == latency && old->latency == node.latency
                                && old->pluginLatencies == node.pluginLatencies;
        // If the delay lines cannot be swapped the track pre-rolls as if new.
        if (sameTiming && node.compensation.swapContents (old->compensation))
            node.needsPreroll = old->needsPreroll;
        else
            node.needsPreroll = true;
        // A track with no match starts with no held notes and no gain ramp.
        if (old == nullptr)
            continue;

        node.lastLeft = old->lastLeft;
        node.lastRight = old->lastRight;
        node.hasLast = old->hasLast;
        node.releaseAll = old->releaseAll;
        node.held = old->held;
        node.pendingOffs = old->pendingOffs;
        // A carried held pitch is kept only if some new note span of that pitch began before
        // feedSample and ends at or after it. Example: span on 1000, off 2000 keeps the note at
        // feedSample 1500 but queues an off at 2500.
        for (int pitch = 0; pitch < 128; ++pitch)
        {
            if (! node.held[(size_t) pitch])
                continue;
            const bool stillSounding = std::any_of (
                node.parts->noteParts.begin(), node.parts->noteParts.end(),
                [&] (const auto& part)
                {
                    return std::any_of (part->spans.begin(), part->spans.end(),
                                        [&] (const NoteSpan& s)
                                        { return s.pitch == pitch && s.on < feedSample && s.off >= feedSample; });
                });
            if (! stillSounding)
                node.pendingOffs.set ((size_t) pitch);
        }
    }
}

void PlaybackGraph::processSegment (float* left, float* right, juce::int64 outputSample, juce::int64 feed, int n,
                                    bool playing)
{
    // The scratch buffers hold maxBlockSize samples, so no more than that are produced.
    n = juce::jmin (n, options.maxBlockSize);
    for (auto& track : tracks)
    {
        processTrack (*track, feed, n, playing);
        // After the compensation the track plays the output position, and so does its automation.
        if (track->volumePlugin->isEnabled())
            applyVolumeAndPan (*track, outputSample, n);
        // Muted tracks are still processed so their plug-ins and delay lines stay current.
        if (! track->audible)
            continue;
        juce::FloatVectorOperations::add (left, scratch->track.getReadPointer (0), n);
        juce::FloatVectorOperations::add (right, scratch->track.getReadPointer (1), n);
    }
}

void PlaybackGraph::requestPreroll()
{
    for (auto& track : tracks)
        track->needsPreroll = true;
}

bool PlaybackGraph::needsPreroll() const
{
    // With no latency the delay lines hold nothing, so no pre-roll is ever needed.
    return latency > 0
           && std::any_of (tracks.begin(), tracks.end(), [] (const auto& track) { return track->needsPreroll; });
}

void PlaybackGraph::prerollSegment (juce::int64 feed, int n)
{
    n = juce::jmin (n, options.maxBlockSize);
    // Live inputs belong to the device block being played, not to the timeline fed ahead.
    const juce::ScopedValueSetter<const LiveInputBlock*> noLiveInputs (liveBlock, nullptr);
    for (auto& track : tracks)
        if (track->needsPreroll)
            processTrack (*track, feed, n, true);
}

void PlaybackGraph::finishPreroll()
{
    for (auto& track : tracks)
        track->needsPreroll = false;
}

void PlaybackGraph::prerollFrom (juce::int64 timelineSample)
{
    requestPreroll();
    // Feeds latency samples in blocks. Example: latency 1200 and block 512 gives segments of 512,
    // 512 and 176.
    for (int done = 0; done < latency;)
    {
        const int n = juce::jmin (latency - done, options.maxBlockSize);
        prerollSegment (timelineSample + done, n);
        done += n;
    }
    finishPreroll();
}

void PlaybackGraph::processTrack (TrackNode& track, juce::int64 t, int n, bool playing)
{
    auto& buffer = scratch->track;
    buffer.clear (0, n);
    // Waves are added only when playing and audible, and only those overlapping [t, t + n).
    if (playing && track.audible)
        for (auto& wave : track.parts->waves)
            if (wave.startS < t + n && wave.endS > t)
                renderWave (wave, buffer.getArrayOfWritePointers(), t, n);

    if (track.live != nullptr && liveBlock != nullptr && track.audible)
        track.live->addAudio (buffer.getArrayOfWritePointers(), n, *liveBlock);
    // MIDI is built even when not playing, so pending and released note-offs still reach the
    // instruments.
    addMidiForSegment (track, t, n, playing);
    if (track.live != nullptr && liveBlock != nullptr)
        track.live->addMidi (scratch->midi, *liveBlock);
    const PluginRenderContext context{
        buffer.getArrayOfWritePointers(), 2, n, scratch->midi, t, playing, options.rendering};
    // Only enabled plug-ins count, so bypassing one adds its latency to the delay instead.
    // Example: graph latency 256, plug-ins of 64 and 128 with the 128 bypassed: delay 192.
    int pluginLatency = 0;
    for (size_t i = 0; i < track.plugins.size(); ++i)
        if (auto& plugin = track.plugins[i]; plugin->isEnabled())
        {
            plugin->process (context);
            pluginLatency += track.pluginLatencies[i];
        }
    track.compensation.process (buffer.getArrayOfWritePointers(), n, latency - pluginLatency);
}

void PlaybackGraph::addMidiForSegment (TrackNode& track, juce::int64 t, int n, bool playing)
{
    auto& midi = scratch->midi;
    midi.clear();
    // A release ends every held pitch through the same pending path.
    if (track.releaseAll)
    {
        track.pendingOffs |= track.held;
        track.releaseAll = false;
    }
    if (track.pendingOffs.any())
    {
        for (int p = 0; p < 128; ++p)
            if (track.pendingOffs[(size_t) p] && track.held[(size_t) p])
                addNoteEvent (midi, false, p, 0, 0);
        track.held &= ~track.pendingOffs;
        track.pendingOffs.reset();
    }
    // When stopped only the pending offs go out; notes held before stopping stay held.
    if (! playing || track.events->empty())
        return;

    const auto& events = *track.events;
    // Finds the first event at or after t; events are sorted by sample.
    auto it = std::lower_bound (events.begin(), events.end(), t,
                                [] (const MidiEvent& e, juce::int64 s) { return e.sample < s; });
    for (; it != events.end() && it->sample < t + n; ++it)
    {
        const int offset = (int) (it->sample - t);
        const auto pitch = (size_t) it->pitch;
        if (it->on)
        {
            // Retriggering a held pitch sends its note-off first, so each pitch has at most one
            // sounding note.
            if (track.held[pitch])
                addNoteEvent (midi, false, it->pitch, 0, offset);
            addNoteEvent (midi, true, it->pitch, it->velocity, offset);
            track.held.set (pitch);
        }
        else if (track.held[pitch])
        {
            addNoteEvent (midi, false, it->pitch, 0, offset);
            track.held.reset (pitch);
        }
    }
}

void PlaybackGraph::renderWave (const WavePart& wave, float* const* dest, juce::int64 t, int n)
{
    // [a, b) is the overlap of the segment and the wave; outOffset is where it starts in the
    // segment.
    const auto a = juce::jmax (t, wave.startS);
    const auto b = juce::jmin (t + n, wave.endS);
    const int m = (int) (b - a);
    const int outOffset = (int) (a - t);
    auto& s = *scratch;
    const auto u0 = a - wave.startS;

    // Forwards, timeline sample startS + u plays frame first + u; reversed, the same span's frames
    // play last to first, frame first + length - 1 - u.
    auto* const* ch = s.source.getArrayOfWritePointers();
    // Example: startS 100, endS 200, first 0, u0 10, m 20 gives from 70; frames 70..89 are read
    // and reversed, so frame 89 plays at timeline 110.
    const auto from = wave.reversed ? wave.first + (wave.endS - wave.startS) - (u0 + m) : wave.first + u0;
    if (options.rendering)
        wave.stream->readBlocking (ch, from, m);
    else
        wave.stream->readLoaded (ch, from, m);
    if (wave.reversed)
        for (int c = 0; c < wave.channels; ++c)
            std::reverse (ch[c], ch[c] + m);
    // A mono source plays its one channel on both sides.
    const float* played[2] = {ch[0], ch[wave.channels > 1 ? 1 : 0]};

    // The fades run over their own span, which a part of a split region shares with the whole.
    const auto fadeInEndS = wave.fadeBeginS + wave.fadeInS;
    const auto fadeOutStartS = wave.fadeEndS - wave.fadeOutS;
    // The segment touches neither fade, so a constant gain is applied.
    const bool inFade = a < fadeInEndS || b > fadeOutStartS;
    if (! inFade)
    {
        juce::FloatVectorOperations::addWithMultiply (dest[0] + outOffset, played[0], wave.gain, m);
        juce::FloatVectorOperations::addWithMultiply (dest[1] + outOffset, played[1], wave.gain, m);
        return;
    }
    auto* env = s.envelope.data();
    for (int i = 0; i < m; ++i)
    {
        const auto at = a + i;
        double g = 1.0;
        // The fade-in rises linearly from 0 at fadeBeginS; where it overlaps the fade-out the
        // smaller gain wins. Example: fadeBeginS 0, fadeInS 100, at 25 gives 0.25.
        if (at < fadeInEndS)
            g = (double) (at - wave.fadeBeginS) / (double) wave.fadeInS;
        if (at >= fadeOutStartS && wave.fadeOutS > 0)
            g = juce::jmin (g, (double) (wave.fadeEndS - at) / (double) wave.fadeOutS);
        env[i] = (float) g * wave.gain;
    }
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < m; ++i)
            dest[c][outOffset + i] += played[c][i] * env[i];
}

void PlaybackGraph::applyVolumeAndPan (TrackNode& track, juce::int64 t, int n)
{
    auto* l = scratch->track.getWritePointer (0);
    auto* r = scratch->track.getWritePointer (1);
    const double rate = options.sampleRate;
    // Without curves one gain pair comes from the parameters' current values.
    if (track.volumeCurve.empty() && track.panCurve.empty())
    {
        float gl = 0, gr = 0;
        VolumeAndPanPlugin::panToGains (track.pan->getCurrentValue(), gl, gr);
        const auto gain = VolumeAndPanPlugin::faderPositionToGain (track.volume->getCurrentValue());
        gl *= gain;
        gr *= gain;
        // On the first segment or with unchanged gains the gain is applied flat.
        if (! track.hasLast || (gl == track.lastLeft && gr == track.lastRight))
        {
            juce::FloatVectorOperations::multiply (l, gl, n);
            juce::FloatVectorOperations::multiply (r, gr, n);
        }
        else
        {
            // A live change ramps over this segment instead of stepping.
            for (int i = 0; i < n; ++i)
            {
                // The ramp reaches the new gain on the last sample. Example: n 4 gives factors
                // 0.25, 0.5, 0.75, 1.
                const auto f = (float) (i + 1) / (float) n;
                l[i] *= track.lastLeft + (gl - track.lastLeft) * f;
                r[i] *= track.lastRight + (gr - track.lastRight) * f;
            }
        }
        track.lastLeft = gl;
        track.lastRight = gr;
        track.hasLast = true;
        return;
    }
    const auto volumeNow = track.volume->getCurrentValue();
    const auto panNow = track.pan->getCurrentValue();
    // With curves the gain is worked out per sample at (t + i) / rate seconds, with the current
    // values passed to valueAt.
    for (int i = 0; i < n; ++i)
    {
        const double time = (double) (t + i) / rate;
        const auto position = AutomationCurve::valueAt (track.volumeCurve, time, volumeNow);
        const auto panValue = AutomationCurve::valueAt (track.panCurve, time, panNow);
        float gl = 0, gr = 0;
        VolumeAndPanPlugin::panToGains (panValue, gl, gr);
        const auto gain = VolumeAndPanPlugin::faderPositionToGain (position);
        l[i] *= gl * gain;
        r[i] *= gr * gain;
        // The last sample's gains are kept so that a later segment without curves ramps from where
        // the automation ended.
        track.lastLeft = gl * gain;
        track.lastRight = gr * gain;
    }
    track.hasLast = true;
}
} // namespace vesk
