/*
 * Looks up and adds a document's tracks and sources, and reads an audio file's header into a
 * source record. Each lookup compares identifiers in list order and returns the first match or
 * null. Each addition takes an identifier from newId, appends to its list, advances revision and
 * returns the new last element. Sources are kept unique by full path.
 */
#include "document/Document.h"

#include "platform/audiofile/AudioFileOpener.h"

namespace vesk
{
namespace
{
// Reads the list without changing it, so a shared list copies only the element it hands out.
template <typename List> auto* findById (List& list, const juce::String& id)
{
    const auto& constList = list;
    for (size_t i = 0; i < constList.size(); ++i)
        if (constList[i].id == id)
            return &list[i];
    // A typed null lets both returns deduce one pointer type, which is const when the list is
    // const.
    return static_cast<decltype (&list.front())> (nullptr);
}

// Pad i gets padKeys[i]: four rows of four keys, in pad order.
constexpr const char* padKeys[16] = {"1", "2", "3", "4", "Q", "W", "E", "R", "A", "S", "D", "F", "Z", "X", "C", "V"};
} // namespace

double ParamAutomation::valueAt (double beat, double defaultValue) const
{
    if (points.empty())
        return defaultValue;
    if (beat <= points.front().beat)
        return points.front().value;
    if (beat >= points.back().beat)
        return points.back().value;

    // Past the end-point checks, the first point at or after the beat and the point before it
    // bound the beat. With points (0, 0.2) and (4, 0.6), beat 1 gives 0.2 + 0.4 * 1 / 4 = 0.3.
    for (size_t i = 1; i < points.size(); ++i)
    {
        const auto& after = points[i];
        if (after.beat < beat)
            continue;
        const auto& before = points[i - 1];
        const auto span = after.beat - before.beat;
        // Keeps a span too small to divide by from blowing up the result.
        if (span <= 1e-9)
            return before.value;
        return before.value + (after.value - before.value) * (beat - before.beat) / span;
    }
    return points.back().value;
}

Track* Document::findTrack (const juce::String& id)
{
    return findById (tracks, id);
}
const Track* Document::findTrack (const juce::String& id) const
{
    return findById (tracks, id);
}
Source* Document::findSource (const juce::String& id)
{
    return findById (sources, id);
}
const Source* Document::findSource (const juce::String& id) const
{
    return findById (sources, id);
}

Track& Document::addTrack (const juce::String& trackName, const juce::String& trackKind)
{
    Track track;
    track.id = newId ("trk");
    // With two tracks already present, an unnamed track becomes "Track 3".
    track.name = trackName.isNotEmpty() ? trackName : "Track " + juce::String ((int) tracks.size() + 1);
    track.kind = trackKind;
    tracks.push_back (std::move (track));
    ++revision;
    return tracks.back();
}

Track& Document::addInstrumentTrack (const juce::String& trackName)
{
    auto& track = addTrack (trackName.isNotEmpty() ? trackName : juce::String ("Kit"), "instrument");
    for (int index = 0; index < 16; ++index)
    {
        Pad pad;
        pad.index = index;
        pad.name = "Pad " + juce::String (index + 1);
        pad.key = padKeys[index];
        track.pads.push_back (pad);
    }
    // revision advances a second time, after the pads are in place.
    ++revision;
    return track;
}

Source& Document::addSourceFromFile (const juce::File& file)
{
    const auto path = file.getFullPathName();
    // A known path returns the existing source without opening or hashing the file again.
    for (auto& existing : sources)
        if (existing.path == path)
            return existing;
    return addReadSource (readSourceFile (file));
}

Source& Document::addReadSource (Source read)
{
    // Checked again because a source read elsewhere can arrive here directly.
    for (auto& existing : sources)
        if (existing.path == read.path)
            return existing;
    read.id = newId ("src");
    sources.push_back (std::move (read));
    ++revision;
    return sources.back();
}

Source readSourceFile (const juce::File& file)
{
    Source source;
    source.path = file.getFullPathName();
    juce::AudioFormatManager formats;
    registerAudioFormats (formats);
    juce::String error;
    // A file no reader opens still yields a source with its path and hash, and with rate, frames
    // and channels left at zero.
    if (const auto reader = openAudioReader (file, formats, error))
    {
        source.sampleRate = reader->sampleRate;
        source.frames = reader->lengthInSamples;
        source.channels = (int) reader->numChannels;
    }
    source.hash = hashFile (file);
    return source;
}
} // namespace vesk
