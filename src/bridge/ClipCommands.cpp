#include "bridge/BridgeHost.h"
#include "bridge/CommandArgs.h"
#include "document/VarConversions.h"
#include "platform/Folders.h"
#include "platform/Trace.h"
#include "platform/TraceText.h"
#include "platform/audiofile/AudioFileOpener.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace vesk
{
namespace
{
constexpr float regionGainLimitDb = 24.0f;
constexpr double minimumTrimLength = 0.05;
constexpr double splitMargin = 0.01;
constexpr double minimumNoteLength = 0.0625;
constexpr float silentPeak = 1.0e-7f;
constexpr int traceArgumentChars = 200;

// Fixed notation with exactly this many decimals; a value that rounds to zero never reads "-0.0".
juce::String fixed (double value, int decimals)
{
    const auto scale = std::pow (10.0, decimals);
    if (std::abs (std::round (value * scale)) == 0.0)
        value = 0.0;
    return juce::String (value, decimals);
}

// The file's name as the user knows it: the text after the last path separator.
juce::String fileNameOf (const juce::String& path)
{
    return path.fromLastOccurrenceOf ("/", false, false).fromLastOccurrenceOf ("\\", false, false);
}

// Reversal plays an audio region's span backwards; MIDI regions always play forwards.
bool playsBackwards (const Clip& clip)
{
    return clip.reversed && ! clip.isMidi;
}

// Moves a reversed region's end to the beat while its audio stays where it sounds. The end plays
// the start of the region's span, so the offset follows the end and the source's start stops it
// there. Returns the end reached; the region's start and length are the caller's.
double moveReversedEnd (const EngineHost& engine, Clip& clip, double newEnd)
{
    const auto oldEnd = detail::saturated (clip.start + clip.length);
    const auto oldSeconds = engine.beatsToSeconds (oldEnd);
    auto offset = clip.offset + (oldSeconds - engine.beatsToSeconds (newEnd));
    if (! std::isfinite (offset)) // beats beyond what seconds can hold: move by the distance
        offset = detail::saturated (clip.offset + engine.beatsToSeconds (detail::saturated (oldEnd - newEnd)));
    if (offset < 0.0)
    {
        newEnd = engine.secondsToBeats (oldSeconds + clip.offset);
        offset = 0.0;
    }
    clip.offset = offset;
    return detail::saturated (newEnd);
}

// The parts of a split keep the fades of the whole region, over its span: a fade that reaches
// into a part, or that runs past its inner edge (where the fades' span bounds the other one),
// stays with the span beyond that edge, so every sample keeps its gain. A fade that lies wholly
// in the other part, clear of the split, is left out of this one.
void splitFades (Clip& first, Clip& second, double start, double at, double end)
{
    const auto before = first.fadeInBefore, after = first.fadeOutAfter;
    const auto span = before + (end - start) + after;
    const auto fadeIn = std::clamp (first.fadeIn, 0.0, std::max (span, 0.0));
    const auto fadeOut = std::clamp (first.fadeOut, 0.0, std::max (span - fadeIn, 0.0));
    const auto firstSpan = before + (at - start), secondSpan = (end - at) + after;

    first.fadeOutAfter = after + (end - at);
    if (fadeOut <= first.fadeOutAfter - splitMargin && fadeIn <= firstSpan - splitMargin)
    {
        first.fadeOut = 0.0;
        first.fadeOutAfter = 0.0;
    }
    second.fadeInBefore = before + (at - start);
    if (fadeIn <= second.fadeInBefore - splitMargin && fadeOut <= secondSpan - splitMargin)
    {
        second.fadeIn = 0.0;
        second.fadeInBefore = 0.0;
    }
}

void addProvenance (Clip& clip, const juce::String& action, const juce::String& detail)
{
    clip.provenance.push_back ({action, detail, juce::Time::currentTimeMillis()});
}
} // namespace

BridgeHost::RegionRef BridgeHost::findRegion (const juce::String& id)
{
    // Read first, so that only the region found and its track are copied from shared ones.
    const auto& tracks = std::as_const (document.tracks);
    for (size_t t = 0; t < tracks.size(); ++t)
        for (size_t c = 0; c < tracks[t].clips.size(); ++c)
            if (tracks[t].clips[c].id == id)
            {
                auto& track = document.tracks[t];
                return {&track, &track.clips[c]};
            }
    return {};
}

juce::var BridgeHost::clipRename (const juce::var& args)
{
    auto* clip = findRegion (args::text (args, "id")).clip;
    if (clip == nullptr)
        return errorReply ("no such region");
    clip->name = args::text (args, "name");
    ++document.revision; // the name is not heard, so the edit stays as it is
    return okReply ({});
}

juce::var BridgeHost::clipMove (const juce::var& args)
{
    auto* clip = findRegion (args::text (args, "id")).clip;
    if (clip == nullptr)
        return errorReply ("no such clip");
    clip->start = std::max (args::number (args, "start"), 0.0);
    documentEdited();
    return okReply ({});
}

juce::var BridgeHost::clipSetTrack (const juce::var& args)
{
    const auto id = args::text (args, "id");
    const auto trackId = args::text (args, "trackId");
    auto* destination = document.findTrack (trackId);
    if (destination == nullptr)
        return errorReply ("no such track");
    auto [owner, clip] = findRegion (id);
    if (clip == nullptr)
        return errorReply ("no such clip");

    const bool startGiven = args::has (args, "start");
    const auto start = std::max (args::number (args, "start"), 0.0);
    if (owner == destination)
    {
        if (startGiven)
        {
            clip->start = start;
            documentEdited();
        }
        return okReply ({});
    }

    auto moved = *clip;
    if (startGiven)
        moved.start = start;
    erase_if (owner->clips, [clip] (const Clip& c) { return &c == clip; });
    destination->clips.push_back (std::move (moved));
    documentEdited();
    trace ("clip " + traceSafe (id, traceArgumentChars) + " -> track " + traceSafe (trackId, traceArgumentChars));
    return okReply ({});
}

juce::var BridgeHost::clipFade (const juce::var& args)
{
    auto* clip = findRegion (args::text (args, "id")).clip;
    if (clip == nullptr)
        return errorReply ("no such clip");
    if (clip->isMidi)
        return errorReply ("fades work on audio regions, not MIDI");
    clip->fadeIn = std::max (args::number (args, "fadeIn"), 0.0);
    clip->fadeOut = std::max (args::number (args, "fadeOut"), 0.0);
    clip->fadeInBefore = 0.0; // fades set here run from the region's own edges
    clip->fadeOutAfter = 0.0;
    documentEdited();
    return okReply ("Fades set");
}

juce::var BridgeHost::clipGain (const juce::var& args)
{
    auto* clip = findRegion (args::text (args, "id")).clip;
    if (clip == nullptr)
        return errorReply ("no such clip");
    if (clip->isMidi)
        return errorReply ("gain works on audio regions, not MIDI");
    clip->gainDb = juce::jlimit (-regionGainLimitDb, regionGainLimitDb, args::singleNumber (args, "gainDb"));
    documentEdited();
    return okReply ("Gain " + fixed (clip->gainDb, 1) + " dB");
}

juce::var BridgeHost::clipReverse (const juce::var& args)
{
    auto* clip = findRegion (args::text (args, "id")).clip;
    if (clip == nullptr)
        return errorReply ("no such clip");
    if (clip->isMidi)
        return errorReply ("reverse works on audio regions, not MIDI");

    clip->reversed = args::has (args, "reversed") ? args::truth (args, "reversed") : ! clip->reversed;
    addProvenance (*clip, "reverse", clip->reversed ? "playing backwards" : "playing forwards");
    const auto message = (clip->reversed ? "Reversed " : "Un-reversed ") + clip->name;
    const bool reversed = clip->reversed;
    documentEdited();

    auto* reply = new juce::DynamicObject();
    reply->setProperty ("ok", true);
    reply->setProperty ("reversed", reversed);
    reply->setProperty ("message", message);
    return juce::var (reply);
}

// The peak of the audio the region plays: its own span of the source, over every channel it plays
// (the first two; a reversed region plays the same span backwards), or an error text.
std::optional<float> BridgeHost::measureRegionPeak (const Clip& clip, const Source& source, juce::String& error)
{
    const auto file = absolutePathFromOutside (source.path);
    const auto reader = file ? openAudioReader (*file, formatManager, error) : nullptr;
    if (reader == nullptr)
    {
        error = "cannot read " + fileNameOf (source.path);
        return std::nullopt;
    }
    const auto rate = reader->sampleRate;
    const auto total = reader->lengthInSamples;
    const auto seconds = engine.beatsToSeconds (clip.start + clip.length) - engine.beatsToSeconds (clip.start);
    const auto first =
        juce::jlimit<juce::int64> (0, total, (juce::int64) std::llround (detail::saturated (clip.offset * rate)));
    const auto count =
        juce::jlimit<juce::int64> (0, total - first, (juce::int64) std::llround (detail::saturated (seconds * rate)));
    const auto channels = std::min ((int) reader->numChannels, 2);
    std::vector<juce::Range<float>> levels ((size_t) std::max (channels, 1));
    reader->readMaxLevels (first, count, levels.data(), channels);
    float peak = 0.0f;
    for (const auto& range : levels)
        peak = std::max ({peak, std::abs (range.getStart()), std::abs (range.getEnd())});
    return peak;
}

juce::var BridgeHost::clipNormalize (const juce::var& args)
{
    auto* clip = findRegion (args::text (args, "id")).clip;
    if (clip == nullptr)
        return errorReply ("no such clip");
    if (clip->isMidi)
        return errorReply ("normalize works on audio regions, not MIDI");

    const bool on = args::has (args, "normalized") ? args::truth (args, "normalized") : ! clip->normalized;
    if (! on)
    {
        clip->normalized = false;
        clip->normalizeGainDb = 0.0f;
        const auto message = "Normalize off for " + clip->name;
        documentEdited();
        return okReply (message);
    }

    const auto* source = document.findSource (clip->sourceId);
    if (source == nullptr)
        return errorReply ("this region has no source audio");
    juce::String error;
    const auto peak = measureRegionPeak (*clip, *source, error);
    if (! peak)
        return errorReply (error);
    if (*peak <= silentPeak)
        return errorReply ("that region is silent, so there is nothing to normalize");

    const auto peakDb = juce::Decibels::gainToDecibels (*peak, -100.0f);
    const auto applied = juce::jlimit (-regionGainLimitDb, regionGainLimitDb, -1.0f - peakDb);
    clip->normalizeGainDb = applied;
    clip->normalized = true;
    addProvenance (*clip, "normalize", "peak " + fixed (peakDb, 1) + " dBFS, applied " + fixed (applied, 1) + " dB");
    const auto message =
        "Normalized " + clip->name + ": peak " + fixed (peakDb, 1) + " dBFS, " + fixed (applied, 1) + " dB applied";
    documentEdited();

    auto* reply = new juce::DynamicObject();
    reply->setProperty ("ok", true);
    reply->setProperty ("normalized", true);
    reply->setProperty ("peakDb", peakDb);
    reply->setProperty ("appliedDb", applied);
    reply->setProperty ("message", message);
    return juce::var (reply);
}

juce::var BridgeHost::clipTrim (const juce::var& args)
{
    auto* clip = findRegion (args::text (args, "id")).clip;
    if (clip == nullptr)
        return errorReply ("no such clip");
    const auto start = std::max (args::number (args, "start"), 0.0);
    const auto end = start + std::max (args::number (args, "length"), minimumTrimLength);
    if (playsBackwards (*clip))
    {
        const auto newEnd = moveReversedEnd (engine, *clip, end);
        clip->start = std::max (0.0, std::min (start, newEnd - minimumTrimLength)); // room for the shortest region
        clip->length = std::max (detail::saturated (newEnd - clip->start), minimumTrimLength);
    }
    else
    {
        moveLeftEdge (*clip, start);
        clip->length = std::max (detail::saturated (end - clip->start), minimumTrimLength);
    }
    documentEdited();
    return okReply ({});
}

// Moves the start of a region that plays forwards to the beat while its content stays where it
// sounds: an audio region's offset follows the edge (never before the source's start, which limits
// how far the edge can go left), and a MIDI region's notes move against it, losing those that end
// before the new start.
// Positions too far out for the arithmetic saturate, so the region stays finite.
void BridgeHost::moveLeftEdge (Clip& clip, double newStart)
{
    if (clip.isMidi)
    {
        const auto shift = newStart - clip.start;
        std::vector<Note> kept;
        for (auto note : clip.notes)
        {
            const auto noteEnd = detail::saturated (note.start + note.length - shift);
            note.start = detail::saturated (note.start - shift);
            if (note.start < 0.0)
            {
                if (noteEnd <= 0.0)
                    continue;
                note.start = 0.0;
                note.length = std::max (noteEnd, minimumNoteLength);
            }
            kept.push_back (note);
        }
        clip.notes = std::move (kept);
        clip.start = newStart;
        return;
    }
    const auto oldSeconds = engine.beatsToSeconds (clip.start);
    auto offset = clip.offset + (engine.beatsToSeconds (newStart) - oldSeconds);
    if (! std::isfinite (offset)) // beats beyond what seconds can hold: move by the distance
        offset = detail::saturated (clip.offset + engine.beatsToSeconds (detail::saturated (newStart - clip.start)));
    if (offset < 0.0)
    {
        newStart = engine.secondsToBeats (oldSeconds - clip.offset);
        offset = 0.0;
    }
    clip.offset = offset;
    clip.start = detail::saturated (newStart);
}

// Both parts play on exactly what the region played: a forward region's second part advances its
// offset by the split distance; a reversed region plays its span from the end back, so its first
// part takes the later end of the span and the second part keeps the offset. Each MIDI note goes
// to the part where it starts. A note that crosses the split stays whole in the first part, which
// ends it at the split: re-striking it in the second part would add an attack that was never played.
juce::var BridgeHost::clipSplit (const juce::var& args)
{
    const auto at = args::has (args, "at") ? args::number (args, "at") : engine.secondsToBeats (engine.getPosition());
    auto [owner, clip] = findRegion (args::text (args, "id"));
    if (clip == nullptr)
        return errorReply ("no such clip");

    const auto start = clip->start;
    const auto end = detail::saturated (clip->start + clip->length);
    if (! (at > start + splitMargin && at < end - splitMargin))
        return errorReply ("split point is beat " + fixed (at, 2) + " but the region runs " + fixed (start, 2) + " to "
                           + fixed (end, 2));

    auto second = *clip;
    second.id = newId ("clp");
    second.name = clip->name + " b";
    const auto bar = at / std::max (document.num, 1) + 1.0;
    addProvenance (second, "split", "from " + clip->name + " at bar " + fixed (bar, 2));
    const auto distance = at - start;
    erase_if (clip->notes, [distance] (const Note& note) { return note.start >= distance; });
    erase_if (second.notes, [distance] (const Note& note) { return note.start < distance; });
    if (playsBackwards (*clip))
    {
        moveReversedEnd (engine, *clip, at);
        second.start = at;
    }
    else
        moveLeftEdge (second, at);
    second.length = end - at;
    clip->length = distance;
    splitFades (*clip, second, start, at, end);

    owner->clips.push_back (std::move (second)); // invalidates clip
    documentEdited();
    return okReply ("Split");
}

juce::var BridgeHost::clipDelete (const juce::var& args)
{
    const auto id = args::text (args, "id");
    const auto holds = [&id] (const Clip& clip) { return clip.id == id; };
    for (size_t t = 0; t < document.tracks.size(); ++t)
    {
        if (std::none_of (std::as_const (document.tracks)[t].clips.begin(),
                          std::as_const (document.tracks)[t].clips.end(), holds))
            continue;
        if (erase_if (document.tracks[t].clips, holds) > 0)
        {
            documentEdited();
            return okReply ("Deleted");
        }
    }
    return errorReply ("no such clip");
}
} // namespace vesk
