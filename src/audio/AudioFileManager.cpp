/*
 * Keeps one shared reader per path and decides when it can be reused. Each entry holds the reader,
 * the size and modification time seen when it was opened, and the latest look at the file on disk.
 * getReader() compares a look against those and reopens on any difference. checkFile() and
 * checkFiles() leave looks that the next getReader() of the same path uses once, within 500 ms and
 * until forgetRecentChecks() starts a new round.
 */
#include "audio/AudioFileManager.h"

#include "platform/ParallelParts.h"
#include "platform/audiofile/AudioFileOpener.h"
#include "platform/audiofile/PlanarFloatReader.h"

#include <algorithm>
#include <sys/stat.h>

namespace vesk
{
AudioFileReader::AudioFileReader (std::unique_ptr<juce::AudioFormatReader> opened, const juce::File& original)
    : reader (std::move (opened)), file (original)
{
    sampleRate = reader->sampleRate;
    numChannels = (int) reader->numChannels;
    length = reader->lengthInSamples;
}

void AudioFileReader::read (float* const* dest, int numDestChannels, juce::int64 start, int num) const
{
    numDestChannels = juce::jmin (numDestChannels, 2);
    // first is 0 clamped into [start, start + num], and last is length clamped into [first, start
    // + num]. For example, start -100, num 300 and length 150 give first 0 and last 150, so 100
    // leading and 50 trailing frames are cleared.
    const auto first = juce::jlimit<juce::int64> (start, start + num, 0);
    const auto last = juce::jlimit<juce::int64> (first, start + num, length);
    // Only what the file cannot fill is cleared here.
    for (int c = 0; c < numDestChannels; ++c)
    {
        juce::FloatVectorOperations::clear (dest[c], (int) (first - start));
        juce::FloatVectorOperations::clear (dest[c] + (last - start), (int) (start + num - last));
        // The middle of each channel the file lacks is zeroed too, because the read below fills
        // only the file's own channels.
        if (c >= numChannels)
            juce::FloatVectorOperations::clear (dest[c] + (first - start), (int) (last - first));
    }
    // No file frame falls in the window (for example when start is past length), so the zeros are
    // the whole result.
    if (last <= first)
        return;

    float* shifted[2] = {};
    for (int c = 0; c < numDestChannels; ++c)
        shifted[c] = dest[c] + (first - start);
    const std::lock_guard<std::mutex> guard (lock);
    readPlanarFloats (*reader, shifted, juce::jmin (numDestChannels, numChannels), first, (int) (last - first));
}

AudioFileManager::AudioFileManager()
{
    registerAudioFormats (formats);
}

namespace
{
// How long a look made by checkFile() stands for the next lookup of the same path.
constexpr juce::uint32 recentCheckMs = 500;

// Size and modification time as juce::File gives them (to the millisecond); all 0 when missing.
AudioFileManager::FileCheck lookAt (const juce::String& path)
{
    AudioFileManager::FileCheck check;
    struct stat info
    {
    };
    // A failed stat leaves every field at its default: exists false, size 0, time 0.
    if (::stat (path.toRawUTF8(), &info) != 0)
        return check;
    check.exists = true;
    check.isDirectory = S_ISDIR (info.st_mode);
    check.size = (juce::int64) info.st_size;
    // Seconds and nanoseconds combine to milliseconds; for example, 10 s and 2,500,000 ns give
    // 10002.
    check.modifiedMs = (juce::int64) info.st_mtim.tv_sec * 1000 + (juce::int64) info.st_mtim.tv_nsec / 1000000;
    return check;
}
} // namespace

AudioFileManager::Entry& AudioFileManager::noteCheck (const juce::String& path, const FileCheck& check,
                                                      juce::uint32 nowMs)
{
    auto& entry = entries[path];
    entry.recent = check;
    entry.recentAtMs = nowMs;
    entry.recentRound = checkRound;
    return entry;
}

AudioFileManager::FileCheck AudioFileManager::checkFile (const juce::File& file)
{
    const auto& key = file.getFullPathName();
    return noteCheck (key, lookAt (key), juce::Time::getMillisecondCounter()).recent;
}

std::vector<AudioFileManager::FileCheck> AudioFileManager::checkFiles (const std::vector<juce::File>& files)
{
    // Each look is a path walk in the kernel; thousands of them take milliseconds one after another.
    constexpr int filesPerPart = 256;
    std::vector<FileCheck> checks (files.size());
    const auto count = (int) files.size();
    const auto parts = partsFor (count, filesPerPart);
    runInParts (parts,
                [&] (int part)
                {
                    // Part p covers [count*p/parts, count*(p+1)/parts), computed in 64 bits so the
                    // product cannot overflow. For example, 600 files in 3 parts give 0..200,
                    // 200..400 and 400..600. Each worker writes only its own slots.
                    const auto end = (size_t) ((juce::int64) count * (part + 1) / parts);
                    for (auto i = (size_t) ((juce::int64) count * part / parts); i < end; ++i)
                        checks[i] = lookAt (files[i].getFullPathName());
                });

    // The entries map is updated here on the calling thread, never by the workers.
    const auto now = juce::Time::getMillisecondCounter();
    for (size_t i = 0; i < files.size(); ++i)
        noteCheck (files[i].getFullPathName(), checks[i], now);
    return checks;
}

std::shared_ptr<const AudioFileReader> AudioFileManager::getReader (const juce::File& file, juce::String& error)
{
    const auto& key = file.getFullPathName();
    auto& entry = entries[key];
    // Each look serves one lookup, and only while it is fresh.
    const bool fresh =
        entry.recentRound == checkRound && juce::Time::getMillisecondCounter() - entry.recentAtMs <= recentCheckMs;
    const auto check = fresh ? entry.recent : lookAt (key);
    // Round 0 never equals checkRound, which starts at 1 and only grows, so this look is used up
    // by this lookup.
    entry.recentRound = 0;
    if (entry.reader != nullptr)
    {
        if (check.exists && entry.modifiedMs == check.modifiedMs && entry.size == check.size)
            return entry.reader;
        entry.reader = nullptr;
    }
    // On failure open() sets error and the entry keeps no reader, so the next lookup tries again.
    auto reader = open (file, error);
    if (reader != nullptr)
    {
        entry.reader = reader;
        // The size and time stored come from the look taken before opening, so a change made
        // during the open shows as a mismatch next time.
        entry.modifiedMs = check.modifiedMs;
        entry.size = check.size;
    }
    return reader;
}

AudioFileManager::FileCheck AudioFileManager::look (const juce::File& file)
{
    return lookAt (file.getFullPathName());
}

void AudioFileManager::adoptReader (const juce::File& file, const FileCheck& seenBeforeOpening,
                                    std::unique_ptr<juce::AudioFormatReader> opened)
{
    if (opened == nullptr || ! seenBeforeOpening.isFile())
        return;
    auto& entry = entries[file.getFullPathName()];
    // A reader already cached for the same look stays, and the newly opened one is dropped with
    // its unique_ptr.
    if (entry.reader != nullptr && entry.modifiedMs == seenBeforeOpening.modifiedMs
        && entry.size == seenBeforeOpening.size)
        return;
    entry.reader = std::make_shared<const AudioFileReader> (std::move (opened), file);
    entry.modifiedMs = seenBeforeOpening.modifiedMs;
    entry.size = seenBeforeOpening.size;
}

void AudioFileManager::forgetRecentChecks()
{
    ++checkRound;
    // Paths looked at but not open are kept only until there are many of them.
    if (entries.size() > pruneAbove)
    {
        std::erase_if (entries, [] (const auto& e) { return e.second.reader == nullptr; });
        // The next prune waits until the map doubles, with a minimum of 1024; for example, 700
        // entries left with readers set the threshold to 1400.
        pruneAbove = std::max<size_t> (1024, entries.size() * 2);
    }
}

void AudioFileManager::releaseAllFiles()
{
    entries.clear();
}

int AudioFileManager::getNumCachedFiles() const
{
    return (int) std::count_if (entries.begin(), entries.end(),
                                [] (const auto& e) { return e.second.reader != nullptr; });
}

std::shared_ptr<const AudioFileReader> AudioFileManager::open (const juce::File& file, juce::String& error)
{
    if (! file.existsAsFile())
    {
        error = "file does not exist: " + file.getFullPathName();
        return nullptr;
    }
    auto opened = openAudioReader (file, formats, error);
    if (opened == nullptr)
        return nullptr;
    return std::make_shared<const AudioFileReader> (std::move (opened), file);
}
} // namespace vesk
