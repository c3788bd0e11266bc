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
} // namespace

void EngineHost::applyDocument (const Document& document)
{
    trackIndexById.clear();
    pluginById.clear();
    samplerByTrack.clear();
    synthByTrack.clear();
    knownSourcePaths.clear();

    sourceFiles.clear();
    sourceFiles.reserve (document.sources.size());
    knownSourcePaths.reserve (document.sources.size());
    trackIndexById.reserve (document.tracks.size());
    for (auto& source : document.sources)
    {
        knownSourcePaths.insert (source.path);
        if (auto [entry, added] = sourceFiles.try_emplace (source.id); added) // the first source of an id wins
            entry->second.source = &source;
    }

    edit->getTempoSequence().setBpm (document.bpm);

    const auto wanted = (int) document.tracks.size();
    if (edit->getNumAudioTracks() < wanted)
        edit->ensureNumberOfAudioTracks (wanted);
    // Engine tracks beyond the document's are gone from the session: remove them so they fall silent.
    edit->deleteTracksFrom (wanted);

    const auto anySolo = std::any_of (document.tracks.begin(), document.tracks.end(), [] (auto& t) { return t.solo; });
    const auto engineTracks = edit->getAudioTracks();
    for (int i = 0; i < wanted && i < engineTracks.size(); ++i)
    {
        auto& track = document.tracks[(size_t) i];
        trackIndexById[track.id] = i;
        rebuildTrack (*engineTracks[i], track, document, anySolo);
    }
    releaseUnusedPlugins();
    sourceFiles.clear();
}

// The first source with the identifier and its file, looked at once per rebuild; null when none.
const EngineHost::SourceFile* EngineHost::sourceFileOf (const juce::String& sourceId)
{
    const auto found = sourceFiles.find (sourceId);
    if (found == sourceFiles.end())
        return nullptr;
    auto& entry = found->second;
    if (! entry.checked)
    {
        entry.checked = true;
        entry.file = absolutePathFromOutside (entry.source->path).value_or (juce::File());
        // The playback graph built after this rebuild takes over this look at the file.
        entry.exists = entry.file != juce::File() && engine->getAudioFileManager().checkFile (entry.file).isFile();
    }
    return &entry;
}

void EngineHost::rebuildTrack (AudioTrack& engineTrack, const Track& track, const Document& document, bool anySolo)
{
    engineTrack.setName (track.name);
    engineTrack.setMute (track.mute || (anySolo && ! track.solo));
    engineTrack.setSolo (track.solo);

    rebuildRegions (engineTrack, track);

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

void EngineHost::rebuildRegions (AudioTrack& engineTrack, const Track& track)
{
    engineTrack.removeAllRegions();
    auto& tempo = edit->getTempoSequence();
    for (auto& clip : track.clips)
    {
        const auto start = tempo.beatsToTime (clip.start);
        const auto end = tempo.beatsToTime (clip.start + clip.length);

        if (clip.isMidi)
        {
            if (auto* region = engineTrack.insertMidiRegion (clip.name, {start, end - start, 0.0}))
                for (auto& note : clip.notes)
                    region->addNote ({note.pitch, note.start, note.length, note.velocity});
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
        if (clip.fadeIn > 0.0)
            region->setFadeIn (tempo.beatsToTime (clip.fadeIn));
        if (clip.fadeOut > 0.0)
            region->setFadeOut (tempo.beatsToTime (clip.fadeOut));
    }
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
