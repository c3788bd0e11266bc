#pragma once

#include <functional>
#include <juce_core/juce_core.h>
#include <string>
#include <unordered_map>
#include <vector>

namespace vesk
{
// One entry as the archive's central directory describes it.
struct ZipEntry
{
    std::string name; // the stored bytes, UTF-8
    juce::uint16 flags = 0;
    juce::uint16 method = 0;
    juce::uint32 crc = 0;
    juce::int64 compressedSize = 0;
    juce::int64 size = 0;
    juce::int64 headerOffset = 0;
};

// Reads a zip archive without trusting it: every offset and size is checked against the file, and
// an entry's bytes against its stated size and CRC-32. Memory grows with the bytes really read,
// never with what a header claims. Stored and deflated entries only; no Zip64, no encryption.
class ZipReader
{
public:
    // Reads the central directory. A file that is missing, not a zip archive or whose directory
    // does not parse whole has no entries.
    explicit ZipReader (const juce::File& file);

    int getNumEntries() const { return (int) entries.size(); }

    // The first entry with exactly this name, or nullptr.
    const ZipEntry* find (const juce::String& name) const;

    enum class Result
    {
        read,
        damaged,     // the bytes do not match the entry's size or CRC, or do not inflate
        unsupported, // encrypted, or a compression method other than stored or deflated
        failed       // the file could not be read
    };

    // The share of an entry's stored bytes read so far, from 0 to 1.
    using Progress = std::function<void (double fraction)>;

    // Reads the entry whole into bytes; on anything but read, bytes holds nothing useful.
    Result read (const ZipEntry& entry, juce::MemoryBlock& bytes, const Progress& progress = {});

private:
    bool readDirectory();
    bool parseDirectory (const juce::MemoryBlock& directory, int count);
    Result readStored (const ZipEntry& entry, juce::MemoryBlock& bytes);
    Result inflateEntry (const ZipEntry& entry, juce::MemoryBlock& bytes, const Progress& progress);
    juce::int64 dataStart (const ZipEntry& entry);

    juce::FileInputStream in;
    juce::int64 directoryOffset = 0; // entries' data lie before it
    std::vector<ZipEntry> entries;
    std::unordered_map<std::string, size_t> firstByName;
};
} // namespace vesk
