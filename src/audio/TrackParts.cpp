/*
 * Builds what each track's regions play at one sample rate and keeps those builds per track
 * between playback graph builds. make walks the regions in order, skipping any that are empty or
 * shorter than a sample once rounded, and turns wave regions into WaveParts and MIDI regions into
 * note events per chunk; it then copies the waves' spans into one shared list for the disk reader.
 * partsFor reuses a track's last build while its regions revision, rate, tempo and every source
 * stream still match. forgetUnused is a mark-and-sweep over the entries, all under one mutex.
 */
#include "audio/TrackParts.h"

#include "audio/AudioTrack.h"
#include "audio/SamplePosition.h"
#include "platform/text/StringKeys.h"

#include <cmath>

namespace vesk
{
namespace
{
juce::int64 toSamples (double seconds, double rate)
{
    return secondsToSamplePosition (seconds, rate);
}

void computeFades (const WaveRegion& region, double rate, WavePart& w)
{
    // The fades may reach past the part. The part's own edges are always inside: for example,
    // startS 1000 with a fade beginning at 0.01 s at 48000 Hz (480) gives fadeBeginS 480.
    w.fadeBeginS = juce::jmin (w.startS, toSamples (region.getFadeBegin(), rate));
    w.fadeEndS = juce::jmax (w.endS, toSamples (region.getFadeEnd(), rate));
    const auto spanS = w.fadeEndS - w.fadeBeginS;
    // The fade-in is clamped to the fade span and the fade-out to what is left of it, so the two
    // never overlap: a span of 1000 with a fade-in of 700 and a requested fade-out of 500 keeps a
    // fade-out of 300.
    w.fadeInS = juce::jlimit<juce::int64> (0, spanS, toSamples (region.getFadeIn(), rate));
    w.fadeOutS = juce::jlimit<juce::int64> (0, spanS - w.fadeInS, toSamples (region.getFadeOut(), rate));
}

WavePart wavePartOf (const WaveRegion& wave, std::shared_ptr<SourceStream> stream, double rate, juce::int64 startS,
                     juce::int64 endS)
{
    WavePart w;
    w.stream = std::move (stream);
    w.startS = startS;
    w.endS = endS;
    // The stream runs at the graph's rate. The source runs from the region's exact start
    // (reversed: from its exact end, which plays the span's first frame), not from the sample it
    // rounds to, so that regions meeting between two samples (the parts of a split) play on
    // seamlessly; halves round down. Kept within the sample range, so that far offsets read
    // silence instead of overflowing.
    w.reversed = wave.isReversed();
    // The fractional number of samples between the region's exact edge and the sample position the
    // edge was rounded to.
    const auto edgeOffset =
        w.reversed ? wave.getEnd() * rate - (double) endS : (double) startS - wave.getStart() * rate;
    // Taking the ceiling of x - 0.5 rounds to the nearest frame with halves going down: 2.5 gives
    // 2 and 2.6 gives 3.
    w.first = toSamplePosition (std::ceil (clampToSampleRange (wave.getPosition().offset * rate + edgeOffset) - 0.5));
    // Gains at or below the region's minimum dB become 0.
    w.gain = juce::Decibels::decibelsToGain (wave.getGainDb(), WaveRegion::minGainDb);
    w.channels = w.stream->getNumChannels();
    computeFades (wave, rate, w);
    return w;
}
} // namespace

TrackPartsCache::Ptr TrackPartsCache::make (const AudioTrack& track, double rate, const TempoSequence& tempo,
                                            const StreamFor& streamFor)
{
    auto parts = std::make_shared<TrackParts>();
    StringMap<std::shared_ptr<SourceStream>> streams;
    for (auto& region : track.getRegions())
    {
        // Regions with no length in seconds, or none left after rounding to samples, add nothing
        // to the parts.
        if (region->getLength() <= 0)
            continue;
        const auto startS = toSamples (region->getStart(), rate);
        const auto endS = toSamples (region->getEnd(), rate);
        if (endS <= startS)
            continue;

        if (auto* wave = dynamic_cast<const WaveRegion*> (region.get()))
        {
            const auto& file = wave->getSourceFile();
            // One stream per source path: later regions on the same file share the first lookup,
            // even when that lookup returned null.
            auto found = streams.find (file.getFullPathName());
            if (found == streams.end())
            {
                found = streams.emplace (file.getFullPathName(), streamFor (file)).first;
                // The file is recorded with its stream even when the stream is null, so partsFor
                // can check on the next build whether the file has become readable.
                parts->sources.emplace_back (file, found->second);
            }
            // An unreadable source drops only this region's audio part.
            if (found->second != nullptr)
                parts->waves.push_back (wavePartOf (*wave, found->second, rate, startS, endS));
        }
        else if (auto* midiRegion = dynamic_cast<const MidiRegion*> (region.get()))
        {
            const NotePlacement placement{tempo.timeToBeats (region->getStart()), tempo.getBpm(), rate, startS, endS};
            for (size_t c = 0; c < midiRegion->getNumChunks(); ++c)
                parts->noteParts.push_back (midiRegion->getChunk (c)->eventsAt (placement, tempo));
        }
    }
    std::vector<DiskReader::Span> spans;
    spans.reserve (parts->waves.size());
    for (const auto& w : parts->waves)
        spans.push_back ({w.stream, w.startS, w.endS, w.first, w.reversed});
    // The spans follow the order of waves, one span per wave.
    parts->spans = std::make_shared<const std::vector<DiskReader::Span>> (std::move (spans));
    return parts;
}

TrackPartsCache::Ptr TrackPartsCache::partsFor (const AudioTrack& track, double rate, const TempoSequence& tempo,
                                                const StreamFor& streamFor)
{
    const std::lock_guard<std::mutex> guard (lock);
    // operator[] creates an empty entry for a new track, and the null parts check below then
    // forces a build. Marking the entry as used keeps it through the next forgetUnused.
    auto& entry = entries[track.getItemId()];
    entry.used = true;
    // A file replaced on disk plays from a new stream, so each source is looked up again.
    const auto sameSources = [&]
    {
        return std::all_of (entry.parts->sources.begin(), entry.parts->sources.end(),
                            [&] (const auto& source) { return streamFor (source.first) == source.second; });
    };
    // sameSources is tested last, so the parts are never dereferenced while null. It is also run
    // only after the cheaper checks pass, because it calls streamFor once for each source.
    if (entry.parts != nullptr && entry.revision == track.getRegionsRevision() && entry.rate == rate
        && entry.bpm == tempo.getBpm() && sameSources())
        return entry.parts;
    entry.parts = make (track, rate, tempo, streamFor);
    entry.revision = track.getRegionsRevision();
    entry.rate = rate;
    entry.bpm = tempo.getBpm();
    return entry.parts;
}

void TrackPartsCache::forgetUnused()
{
    const std::lock_guard<std::mutex> guard (lock);
    for (auto it = entries.begin(); it != entries.end();)
    {
        // Entries not asked for since the previous call are erased. The rest are unmarked, so each
        // one must be asked for again before the next call to stay.
        if (! it->second.used)
        {
            it = entries.erase (it);
            continue;
        }
        it->second.used = false;
        ++it;
    }
}

void TrackPartsCache::clear()
{
    const std::lock_guard<std::mutex> guard (lock);
    entries.clear();
}
} // namespace vesk
