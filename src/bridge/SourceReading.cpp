#include "bridge/SourceReading.h"

#include "platform/Folders.h"
#include "platform/audiofile/AudioFileOpener.h"

#include <atomic>
#include <set>
#include <system_error>
#include <thread>

namespace vesk
{
namespace
{
// Each reading has a format manager of its own: they are cheap and never shared across threads.
std::unique_ptr<PeakCache> buildPeaks (const juce::String& path, juce::String& error,
                                       const DecodeProgress& progress = {})
{
    juce::AudioFormatManager formats;
    registerAudioFormats (formats);
    auto cache = std::make_unique<PeakCache>();
    if (! rebuildPeaks (*cache, path, formats, error, progress))
        return nullptr;
    return cache;
}
// readSourceFile's values, read with a reader that is kept for playback.
Source readSourceKeepingReader (ImportReading& reading)
{
    Source source;
    source.path = reading.file.getFullPathName();
    reading.seen = AudioFileManager::look (reading.file);
    juce::AudioFormatManager formats;
    registerAudioFormats (formats);
    juce::String error;
    reading.reader = openAudioReader (reading.file, formats, error);
    if (reading.reader != nullptr)
    {
        source.sampleRate = reading.reader->sampleRate;
        source.frames = reading.reader->lengthInSamples;
        source.channels = (int) reading.reader->numChannels;
    }
    source.hash = hashFile (reading.file);
    return source;
}
} // namespace

void readForImport (ImportReading& reading, const DecodeProgress& progress)
{
    if (reading.missing)
        return;
    if (reading.wantPeaks)
    {
        reading.peaks = buildPeaks (reading.file.getFullPathName(), reading.peakError, progress);
        if (reading.peaks == nullptr)
            return;
    }
    if (reading.wantSource)
        reading.source = readSourceKeepingReader (reading);
}

std::map<juce::String, std::unique_ptr<PeakCache>> buildSourcePeaks (const std::vector<Source>& sources,
                                                                     const DecodeProgress& progress)
{
    // One build per identifier, of the first source that has it, as the healing takes them.
    std::vector<const Source*> wanted;
    std::set<juce::String> seen;
    for (const auto& source : sources)
        if (seen.insert (source.id).second && isExistingRegularFile (source.path))
            wanted.push_back (&source);

    // Files decode one per thread, on half the machine's cores: the other half plays and draws.
    std::vector<std::unique_ptr<PeakCache>> caches (wanted.size());
    std::atomic<size_t> next{0};
    std::atomic<double> decoded{0.0}; // files' shares summed
    const auto build = [&]
    {
        for (auto i = next++; i < wanted.size(); i = next++)
        {
            juce::String error;
            double told = 0.0;
            const auto tell = [&] (double fraction)
            {
                const auto total = decoded.fetch_add (fraction - told) + fraction - told;
                told = fraction;
                progress (total / (double) wanted.size());
            };
            caches[i] = buildPeaks (wanted[i]->path, error, progress ? DecodeProgress (tell) : DecodeProgress());
        }
    };
    const auto threads = std::min<size_t> (wanted.size(), std::max (1u, std::thread::hardware_concurrency() / 2));
    std::vector<std::thread> helpers;
    try
    {
        for (size_t t = 1; t < threads; ++t)
            helpers.emplace_back (build);
    }
    catch (const std::system_error&) // fewer threads then: the rest is built here
    {
    }
    build();
    for (auto& helper : helpers)
        helper.join();

    std::map<juce::String, std::unique_ptr<PeakCache>> built;
    for (size_t i = 0; i < wanted.size(); ++i)
        if (caches[i] != nullptr)
            built[wanted[i]->id] = std::move (caches[i]);
    return built;
}
} // namespace vesk
