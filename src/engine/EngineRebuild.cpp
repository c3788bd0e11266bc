#include "engine/EngineHost.h"
#include "platform/Folders.h"
#include "platform/Trace.h"
#include "platform/TraceText.h"

namespace vesk
{
namespace
{
constexpr double panSnapToCentre = 0.005;

// The last record for a target that holds points, or null.
const ParamAutomation* lastAutomationFor (const Track& track, juce::StringRef target)
{
    const ParamAutomation* found = nullptr;
    for (auto& record : track.automation)
        if (record.target == target && ! record.points.empty())
            found = &record;
    return found;
}

// Texts of each element, in order, equal to those noted last time; notes them when not.
template <typename List, typename Get>
bool sameTextsAsBefore (const List& list, Get get, std::vector<juce::String>& noted)
{
    bool same = list.size() == noted.size();
    for (size_t i = 0; same && i < list.size(); ++i)
        same = utf8Bytes (get (list[i])) == utf8Bytes (noted[i]);
    if (same)
        return true;
    noted.clear();
    noted.reserve (list.size());
    for (auto& element : list)
        noted.push_back (get (element));
    return false;
}
} // namespace

void EngineHost::applyDocument (const Document& document)
{
    pluginById.clear();
    missingBefore = std::exchange (missingPlugins, {});
    samplerByTrack.clear();
    synthByTrack.clear();
    indexDocument (document);
    checkSourceFiles (document);

    edit->getTempoSequence().setBpm (document.bpm);

    const auto wanted = (int) document.tracks.size();
    if (edit->getNumAudioTracks() < wanted)
        edit->ensureNumberOfAudioTracks (wanted);
    // Engine tracks beyond the document's are gone from the session: remove them so they fall silent.
    edit->deleteTracksFrom (wanted);

    const auto anySolo = std::any_of (document.tracks.begin(), document.tracks.end(), [] (auto& t) { return t.solo; });
    const auto engineTracks = edit->getAudioTracks();
    noteSourcesAndTempo (document.bpm);
    builtRegions.resize ((size_t) engineTracks.size());
    for (int i = 0; i < wanted && i < engineTracks.size(); ++i)
        rebuildTrack (*engineTracks[i], document.tracks[(size_t) i], document, anySolo, (size_t) i);
    releaseUnusedPlugins();
    missingBefore.clear();
    sourceFiles.clear();
    dropStaleRoutes();
}

// The lookups by track identifier, by source path and by source identifier. A session keeps its
// tracks and sources from one edit to the next, so each is made again only when its texts changed.
void EngineHost::indexDocument (const Document& document)
{
    if (! sameTextsAsBefore (
            document.tracks, [] (const Track& t) -> const juce::String& { return t.id; }, indexedTrackIds))
    {
        trackIndexById.clear();
        trackIndexById.reserve (document.tracks.size());
        for (size_t i = 0; i < document.tracks.size(); ++i)
            trackIndexById[document.tracks[i].id] = (int) i;
    }
    if (! sameTextsAsBefore (
            document.sources, [] (const Source& s) -> const juce::String& { return s.path; }, indexedSourcePaths))
    {
        knownSourcePaths.clear();
        knownSourcePaths.reserve (document.sources.size());
        knownSourcePaths.insert (indexedSourcePaths.begin(), indexedSourcePaths.end());
    }
    if (! sameTextsAsBefore (
            document.sources, [] (const Source& s) -> const juce::String& { return s.id; }, indexedSourceIds))
    {
        sourceIndexById.clear();
        sourceIndexById.reserve (document.sources.size());
        for (size_t i = 0; i < document.sources.size(); ++i)
            sourceIndexById.try_emplace (document.sources[i].id, i); // the first source of an id wins
    }
    sourceFiles.assign (document.sources.size(), {});
    for (size_t i = 0; i < document.sources.size(); ++i)
        sourceFiles[i].source = &document.sources[i];
}

// Looks at the files of every source an audio region plays, all at once, before the tracks are
// rebuilt.
void EngineHost::checkSourceFiles (const Document& document)
{
    std::vector<SourceFile*> entries;
    std::vector<juce::File> files;
    for (auto& track : document.tracks)
        for (auto& clip : track.clips)
        {
            if (clip.isMidi)
                continue;
            const auto found = sourceIndexById.find (clip.sourceId);
            if (found == sourceIndexById.end() || sourceFiles[found->second].checked)
                continue;
            auto& entry = sourceFiles[found->second];
            entry.checked = true;
            entry.file = absolutePathFromOutside (entry.source->path).value_or (juce::File());
            if (entry.file == juce::File())
                continue;
            entries.push_back (&entry);
            files.push_back (entry.file);
        }
    // The playback graph built after this rebuild takes over these looks at the files.
    const auto checks = engine->getAudioFileManager().checkFiles (files);
    for (size_t i = 0; i < entries.size(); ++i)
        entries[i]->exists = checks[i].isFile();
}

// The first source with the identifier and its file, as the rebuild's check saw it; null when none.
const EngineHost::SourceFile* EngineHost::sourceFileOf (const juce::String& sourceId) const
{
    const auto found = sourceIndexById.find (sourceId);
    return found == sourceIndexById.end() ? nullptr : &sourceFiles[found->second];
}

// Whether the sources' files and the tempo are those the regions were last built with.
void EngineHost::noteSourcesAndTempo (double bpm)
{
    std::vector<std::pair<juce::File, bool>> files;
    files.reserve (sourceFiles.size());
    for (const auto& entry : sourceFiles)
        files.emplace_back (entry.checked ? entry.file : juce::File(), entry.checked && entry.exists);
    sourcesAsBuilt = bpm == builtBpm && files == builtSourceFiles;
    builtBpm = bpm;
    builtSourceFiles = std::move (files);
}

void EngineHost::rebuildTrack (AudioTrack& engineTrack, const Track& track, const Document& document, bool anySolo,
                               size_t index)
{
    engineTrack.setName (track.name);
    engineTrack.setMute (track.mute || (anySolo && ! track.solo));
    engineTrack.setSolo (track.solo);

    if (! regionsAsBuilt (engineTrack, track, index))
        rebuildRegions (engineTrack, track, index);

    rebuildPlugins (engineTrack, track);
    rebuildInstrument (engineTrack, track, document);

    rebuildVolumeAndPan (engineTrack, track);
}

void EngineHost::rebuildInstrument (AudioTrack& engineTrack, const Track& track, const Document& document)
{
    if (track.kind == "instrument")
    {
        if (track.instrument == "synth")
            buildFourOscSynth (track);
        else if (! track.pads.empty())
            buildSamplerPads (document, track);
    }
    enableBuiltInInstruments (engineTrack, track.id);
}

// The same region elements as the last build, with the same tempo and source files, build the
// same regions; an edit of one region of a big session leaves the others' tracks as they are.
bool EngineHost::regionsAsBuilt (const AudioTrack& engineTrack, const Track& track, size_t index)
{
    if (! sourcesAsBuilt || index >= builtRegions.size())
        return false;
    auto& built = builtRegions[index];
    const auto& clips = std::as_const (built.clips);
    if (built.regionCount != engineTrack.getRegions().size() || clips.size() != track.clips.size())
        return false;
    for (size_t i = 0; i < track.clips.size(); ++i)
        if (clips.identity (i) != track.clips.identity (i) && ! (clips[i] == track.clips[i]))
            return false;
    built.clips = track.clips; // equal copies are found by identity next time
    return true;
}

// The engine's chunk for a chunk of a region's notes: the one built before while the document
// still shares it, else a new one.
MidiRegion::Chunk EngineHost::builtChunk (const std::shared_ptr<const NoteList::Chunk>& notes,
                                          const BuiltNoteChunks& earlier, BuiltNoteChunks& now)
{
    if (const auto found = now.find (notes.get()); found != now.end())
        return found->second.chunk;
    MidiRegion::Chunk chunk;
    if (const auto found = earlier.find (notes.get()); found != earlier.end())
        chunk = found->second.chunk;
    else
    {
        std::vector<MidiNote> converted;
        converted.reserve (notes->size());
        for (const auto& note : *notes)
            converted.push_back ({note.pitch, note.start, note.length, note.velocity});
        chunk = std::make_shared<const MidiNoteChunk> (std::move (converted));
    }
    now.emplace (notes.get(), BuiltNoteChunk{notes, chunk});
    return chunk;
}

void EngineHost::rebuildRegions (AudioTrack& engineTrack, const Track& track, size_t index)
{
    engineTrack.removeAllRegions();
    const auto earlierChunks = std::move (builtRegions[index].noteChunks);
    BuiltNoteChunks noteChunks;
    auto& tempo = edit->getTempoSequence();
    for (auto& clip : track.clips)
    {
        const auto start = tempo.beatsToTime (clip.start);
        const auto end = tempo.beatsToTime (clip.start + clip.length);

        if (clip.isMidi)
        {
            if (auto* region = engineTrack.insertMidiRegion (clip.name, {start, end - start, 0.0}))
                for (size_t c = 0; c < clip.notes.chunkCount(); ++c)
                    region->addChunk (builtChunk (clip.notes.sharedChunk (c), earlierChunks, noteChunks));
            continue;
        }

        const auto* sourceFile = sourceFileOf (clip.sourceId);
        if (sourceFile == nullptr)
        {
            trace ("applyDocument: SKIPPED clip '" + traceSafe (clip.name) + "' -- no source '"
                   + traceSafe (clip.sourceId) + "' in the document");
            continue;
        }
        if (! sourceFile->exists)
        {
            trace ("applyDocument: SKIPPED clip '" + traceSafe (clip.name)
                   + "' -- file does not exist: " + traceSafe (sourceFile->source->path));
            continue;
        }

        auto* region = engineTrack.insertWaveRegion (clip.name, sourceFile->file, {start, end - start, clip.offset});
        if (region == nullptr)
            continue;
        region->setReversed (clip.reversed);
        region->setGainDb (clip.gainDb + (clip.normalized ? clip.normalizeGainDb : 0.0f));
        if (clip.fadeInBefore > 0.0 || clip.fadeOutAfter > 0.0)
            region->setFadeSpan (tempo.beatsToTime (clip.start - clip.fadeInBefore),
                                 tempo.beatsToTime (clip.start + clip.length + clip.fadeOutAfter));
        if (clip.fadeIn > 0.0)
            region->setFadeIn (tempo.beatsToTime (clip.fadeIn));
        if (clip.fadeOut > 0.0)
            region->setFadeOut (tempo.beatsToTime (clip.fadeOut));
    }
    builtRegions[index] = {track.clips, engineTrack.getRegions().size(), std::move (noteChunks)};
}

void EngineHost::rebuildVolumeAndPan (AudioTrack& engineTrack, const Track& track)
{
    auto& volumeAndPan = engineTrack.getVolumeAndPan();
    volumeAndPan.setVolumeDb (track.volumeDb);

    auto pan = (double) track.pan;
    if (std::abs (pan) <= panSnapToCentre)
        pan = 0.0;
    volumeAndPan.getPanParameter().setParameter ((float) juce::jlimit (-1.0, 1.0, pan), juce::sendNotification);

    auto& tempo = edit->getTempoSequence();
    const auto applyCurve = [&] (AutomatableParameter& parameter, const char* target)
    {
        auto& curve = parameter.getCurve();
        curve.clear();
        const auto* record = lastAutomationFor (track, target);
        if (record == nullptr)
            return;
        const auto& range = parameter.getValueRange();
        const auto low = (double) range.start;
        const auto high = std::max ((double) range.end, low);
        for (auto& point : record->points)
        {
            const auto value = juce::jlimit (0.0, 1.0, point.value);
            curve.addPoint (tempo.beatsToTime (point.beat), (float) (value * (high - low) + low));
        }
    };
    applyCurve (volumeAndPan.getVolumeParameter(), "volume");
    applyCurve (volumeAndPan.getPanParameter(), "pan");
}

void EngineHost::applyOpenedDocument (const Document& document)
{
    livePlugins.clear();
    missingPlugins.clear();
    applyDocument (document);
}

AudioTrack* EngineHost::findTrack (const juce::String& trackId) const
{
    const auto found = trackIndexById.find (trackId);
    if (found == trackIndexById.end())
        return nullptr;
    const auto tracks = edit->getAudioTracks();
    return juce::isPositiveAndBelow (found->second, tracks.size()) ? tracks[found->second] : nullptr;
}
} // namespace vesk
