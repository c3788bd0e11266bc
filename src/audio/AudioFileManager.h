#pragma once

#include "platform/text/StringKeys.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <memory>
#include <mutex>
#include <vector>

namespace vesk
{
// A source file opened for playback, read through the program's one opener. read() may be called
// from any thread but the audio thread (which reads only the engine's source streams); reads take
// turns on one lock. A file that shrinks or changes after it was opened reads as it now is, and
// frames no longer there read as 0.
class AudioFileReader
{
public:
    AudioFileReader (std::unique_ptr<juce::AudioFormatReader> opened, const juce::File& original);

    double getSampleRate() const { return sampleRate; }
    int getNumChannels() const { return numChannels; }
    juce::int64 getLengthInSamples() const { return length; }
    double getLengthSeconds() const { return sampleRate > 0 ? (double) length / sampleRate : 0.0; }
    const juce::File& getFile() const { return file; }

    // Reads frames [start, start + num) of the first numDestChannels channels (at most 2) into
    // dest; frames outside the file and channels the file lacks read as 0.
    void read (float* const* dest, int numDestChannels, juce::int64 start, int num) const;

private:
    std::unique_ptr<juce::AudioFormatReader> reader;
    mutable std::mutex lock;
    juce::File file;
    double sampleRate = 0;
    int numChannels = 0;
    juce::int64 length = 0;
};

// Opens and caches readers by path. Message thread only; readers stay valid while someone holds them.
class AudioFileManager
{
public:
    AudioFileManager();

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
    // A look at the file that notes nothing; any thread.
    static FileCheck look (const juce::File& file);
    // Takes a reader that another thread opened after the look, so that the next lookup of the
    // path need not open the file again; a reader already there for the same file stays.
    void adoptReader (const juce::File& file, const FileCheck& seenBeforeOpening,
                      std::unique_ptr<juce::AudioFormatReader> opened);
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

    juce::AudioFormatManager formats;
    StringMap<Entry> entries;
    juce::uint64 checkRound = 1;
    size_t pruneAbove = 1024; // entries without a reader go when there are more
};
} // namespace vesk
