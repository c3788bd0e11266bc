#pragma once

#include "platform/StringKeys.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <memory>
#include <vector>

namespace vesk
{
class TemporaryFileManager;

// A source file opened for playback: WAV and AIFF are memory-mapped (streamed by the OS, never
// loaded whole); other formats are decoded once into a WAV in the temporary folder and mapped.
// read() is safe from any thread at once, takes no lock and allocates nothing.
class AudioFileReader
{
public:
    AudioFileReader (std::unique_ptr<juce::MemoryMappedAudioFormatReader> mapped, const juce::File& original);

    double getSampleRate() const { return sampleRate; }
    int getNumChannels() const { return numChannels; }
    juce::int64 getLengthInSamples() const { return length; }
    double getLengthSeconds() const { return sampleRate > 0 ? (double) length / sampleRate : 0.0; }
    const juce::File& getFile() const { return file; }

    // Reads frames [start, start + num) of the first numDestChannels channels (at most 2) into
    // dest; frames outside the file and channels the file lacks read as 0.
    void read (float* const* dest, int numDestChannels, juce::int64 start, int num) const;

private:
    std::unique_ptr<juce::MemoryMappedAudioFormatReader> reader;
    juce::File file;
    double sampleRate = 0;
    int numChannels = 0;
    juce::int64 length = 0;
};

// Opens and caches readers by path. Message thread only; readers stay valid while someone holds them.
class AudioFileManager
{
public:
    explicit AudioFileManager (TemporaryFileManager& temporaryFiles);

    // What one look at a file on disk saw.
    struct FileCheck
    {
        bool exists = false, isDirectory = false;
        juce::int64 size = 0, modifiedMs = 0;
        bool isFile() const { return exists && ! isDirectory; }
    };
    // Looks at a file once. What it saw also serves the next reader lookup of the same path made
    // soon after (the graph built right after an engine rebuild), so that one edit looks at each
    // file once; later lookups look again.
    FileCheck checkFile (const juce::File& file);
    // checkFile() for many files at once, looked at side by side on a few threads; the results
    // are in the order of the files.
    std::vector<FileCheck> checkFiles (const std::vector<juce::File>& files);

    // The reader for a file, from the cache when the file is unchanged; null with an error text
    // when it cannot be read.
    std::shared_ptr<const AudioFileReader> getReader (const juce::File& file, juce::String& error);
    // Drops the looks that checkFile() left for the next lookups (a graph build calls it at its end).
    void forgetRecentChecks();

    // Forgets every cached reader (those still in use close when their last user lets go).
    void releaseAllFiles();
    int getNumCachedFiles() const;

    juce::AudioFormatManager& getFormatManager() { return formats; }

private:
    // One path: its reader, and a recent look at it.
    struct Entry
    {
        std::shared_ptr<const AudioFileReader> reader; // null until opened, and after the file changed
        juce::int64 modifiedMs = 0, size = 0;          // of the file the reader was opened from
        FileCheck recent;                              // serves the next lookup while its round lasts
        juce::uint32 recentAtMs = 0;
        juce::uint64 recentRound = 0;
    };
    Entry& noteCheck (const juce::String& path, const FileCheck& check, juce::uint32 nowMs);
    std::shared_ptr<const AudioFileReader> open (const juce::File& file, juce::String& error);
    juce::File decodeToWav (const juce::File& file, juce::String& error);

    TemporaryFileManager& temporaryFiles;
    juce::AudioFormatManager formats;
    StringMap<Entry> entries;
    juce::uint64 checkRound = 1;
    size_t pruneAbove = 1024; // entries without a reader go when there are more
};
} // namespace vesk
