#pragma once

#include <functional>
#include <juce_core/juce_core.h>
#include <string>
#include <vector>

namespace vesk
{
// Writes a zip archive to a stream: each entry stored or deflated with its CRC-32 and a DOS time,
// then the central directory. No Zip64, so an archive stays below 4 GiB and 65535 entries; adding
// past that fails.
class ZipWriter
{
public:
    explicit ZipWriter (juce::OutputStream& stream) : out (stream) {}

    enum class Method
    {
        stored,
        deflated // level 9
    };

    // The share of an entry's data written so far, from 0 to 1.
    using Progress = std::function<void (double fraction)>;

    // False when the entry could not be written whole.
    bool add (const juce::String& name, const void* data, size_t size, Method method, juce::Time time,
              const Progress& progress = {});

    // Writes the central directory; false when it could not be written.
    bool finish();

    // The DOS date and time fields for a local time: seconds halved, years held to 1980 to 2107.
    static std::pair<juce::uint16, juce::uint16> dosDateAndTime (juce::Time time);

private:
    struct Written
    {
        std::string name;
        juce::uint16 method = 0;
        juce::uint16 date = 0;
        juce::uint16 time = 0;
        juce::uint32 crc = 0;
        juce::uint32 compressedSize = 0;
        juce::uint32 size = 0;
        juce::uint32 offset = 0;
    };

    bool write (const void* data, size_t size);
    bool writeData (const void* data, size_t size, const Progress& progress);
    bool write (const juce::MemoryOutputStream& bytes) { return write (bytes.getData(), bytes.getDataSize()); }

    juce::OutputStream& out;
    juce::uint64 position = 0; // bytes written so far, from the archive's start
    std::vector<Written> written;
};
} // namespace vesk
