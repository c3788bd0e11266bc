/*
 * Inspects a document for problems with its audio files, regions, plug-ins and mix settings, and
 * reports them as JSON findings or as short texts. checkProjectHealth runs the source, track and
 * solo checks in that order, each appending objects made by makeFinding to one array.
 * sourceProblems is a separate, narrower check of only the sources something plays. Both open
 * files through openAudioReader with a freshly registered format manager and compare saved hashes
 * with hashFile.
 */
#include "document/HealthCheck.h"

#include "platform/Folders.h"
#include "platform/audiofile/AudioFileOpener.h"

#include <cmath>
#include <set>

namespace vesk
{
namespace
{
// Succeeds only if a reader opens; the error text is discarded.
bool canBeDecoded (const juce::File& file, juce::AudioFormatManager& formats)
{
    juce::String error;
    return openAudioReader (file, formats, error) != nullptr;
}

void checkSources (const Document& document, juce::Array<juce::var>& findings)
{
    juce::AudioFormatManager formats;
    registerAudioFormats (formats);
    // The first decodable source with a positive rate becomes the reference; it stays 0 until
    // then.
    double referenceRate = 0.0;
    for (const auto& source : document.sources)
    {
        // Paths that are not absolute count as missing.
        if (! isExistingRegularFile (source.path))
        {
            makeFinding (findings, "critical", "Missing audio file", source.path);
            continue;
        }
        const auto name = juce::File (source.path).getFileName();
        // A hash is checked only when one was saved; a mismatch is reported, but the file still
        // goes on to the decode and rate checks.
        if (source.hash.isNotEmpty() && hashFile (juce::File (source.path)) != source.hash)
            makeFinding (findings, "critical", "Audio file changed since this session was saved",
                         name + " has different contents. The session may no longer sound the way it did.");

        // A file that cannot be decoded plays as silence; its rate means nothing.
        if (! canBeDecoded (juce::File (source.path), formats))
        {
            makeFinding (findings, "critical", "Unreadable audio file",
                         name + " cannot be read, so its regions play nothing.");
            continue;
        }

        // Rates within 1 Hz count as equal: 44100 against 44100.5 passes, while 48000 against
        // 44100 warns.
        if (! (referenceRate > 0.0))
            referenceRate = source.sampleRate;
        else if (std::abs (source.sampleRate - referenceRate) > 1.0)
            makeFinding (findings, "warning", "Mixed sample rates",
                         name + " is " + juce::String (source.sampleRate) + "Hz while the session's first source is "
                             + juce::String (referenceRate) + "Hz. Conversion is applied on playback.");
    }
}

void checkTracks (const Document& document, const std::set<juce::String>& missingPlugins,
                  juce::Array<juce::var>& findings)
{
    // Source and plug-in findings come for every track; the mute and level checks only for tracks
    // with at least one region.
    for (const auto& track : document.tracks)
    {
        for (const auto& clip : track.clips)
            if (! clip.isMidi && document.findSource (clip.sourceId) == nullptr)
                makeFinding (findings, "critical", "Region points at no source", track.name + " / " + clip.name);
        for (const auto& slot : track.plugins)
            if (missingPlugins.count (slot.id) > 0)
                makeFinding (findings, "critical", "Missing plug-in",
                             track.name + " / " + slot.identifier + " cannot be loaded, so it plays bypassed.");

        if (track.clips.empty())
            continue;
        if (track.mute)
            makeFinding (findings, "info", "Muted track has content", track.name);
        // -60 dB or below counts as silent: -60.0 warns, -59.9 does not; the level is shown to one
        // decimal.
        if (track.volumeDb <= -60.0f)
            makeFinding (findings, "warning", "Track is effectively silent",
                         track.name + " is at " + juce::String (track.volumeDb, 1) + " dB");
    }
}

// At most one finding, however many tracks are soloed.
void checkSolo (const Document& document, juce::Array<juce::var>& findings)
{
    for (const auto& track : document.tracks)
        if (track.solo)
        {
            makeFinding (findings, "info", "A track is soloed",
                         "Export and playback will not include un-soloed tracks.");
            return;
        }
}
} // namespace

void makeFinding (juce::Array<juce::var>& findings, const juce::String& severity, const juce::String& what,
                  const juce::String& detail)
{
    // The object is reference-counted; the var added to the array owns it.
    auto* finding = new juce::DynamicObject();
    finding->setProperty ("severity", severity);
    finding->setProperty ("what", what);
    finding->setProperty ("detail", detail);
    findings.add (juce::var (finding));
}

juce::StringArray sourceProblems (const Document& document)
{
    // Ids of the sources an audio region or a pad uses; sources used by nothing are not checked.
    std::set<juce::String> played;
    for (const auto& track : document.tracks)
    {
        for (const auto& clip : track.clips)
            if (! clip.isMidi)
                played.insert (clip.sourceId);
        for (const auto& pad : track.pads)
            played.insert (pad.sourceId);
    }

    juce::AudioFormatManager formats;
    registerAudioFormats (formats);
    juce::StringArray problems;
    for (const auto& source : document.sources)
    {
        if (played.count (source.id) == 0)
            continue;
        const auto name = source.path.fromLastOccurrenceOf ("/", false, false);
        // At most one problem per source, the first that applies in this order: missing,
        // unreadable, shorter than the saved frame count, changed contents.
        if (! isExistingRegularFile (source.path))
        {
            problems.add (name + " is missing");
            continue;
        }
        const juce::File file (source.path);
        juce::String error;
        // The hash is compared only once the file opens and is long enough.
        const auto reader = openAudioReader (file, formats, error);
        if (reader == nullptr)
            problems.add (name + " cannot be read");
        else if (reader->lengthInSamples < source.frames)
            problems.add (name + " is shorter than the session expects");
        else if (source.hash.isNotEmpty() && hashFile (file) != source.hash)
            problems.add (name + " has changed since it was added");
    }
    return problems;
}

juce::var checkProjectHealth (const Document& document)
{
    return checkProjectHealth (document, {});
}

juce::var checkProjectHealth (const Document& document, const std::set<juce::String>& missingPlugins)
{
    juce::Array<juce::var> findings;
    checkSources (document, findings);
    checkTracks (document, missingPlugins, findings);
    checkSolo (document, findings);

    auto* reply = new juce::DynamicObject();
    // ok is false for any finding, info ones included.
    reply->setProperty ("ok", findings.isEmpty());
    reply->setProperty ("findings", findings);
    // The number of sources in the document, whether or not each got past the missing-file test.
    reply->setProperty ("checked", (int) document.sources.size());
    return juce::var (reply);
}
} // namespace vesk
