// Loads arbitrary bytes as a .vesk project. A load must fail with an error or give a document whose
// JSON form reads back to itself; anything else aborts.

#include "document/DocumentJson.h"
#include "document/HealthCheck.h"
#include "document/ProjectFile.h"

#include <cstdint>
#include <cstdlib>
#include <unistd.h>
#include <zlib.h>

namespace
{
juce::File inputFile()
{
    static const juce::File file = []
    {
        const juce::File shm ("/dev/shm");
        const auto folder = shm.isDirectory() ? shm : juce::File::getSpecialLocation (juce::File::tempDirectory);
        return folder.getChildFile ("vesk-fuzz-" + juce::String ((int) ::getpid()) + ".vesk");
    }();
    return file;
}

// The JSON text of a document without the write time, which differs between writes.
juce::String stableJson (const vesk::Document& document)
{
    auto json = vesk::documentToJson (document);
    json["meta"].getDynamicObject()->removeProperty ("modified");
    return vesk::jsonFileText (json);
}

std::uint32_t readLittleEndian (const std::uint8_t* at, int width)
{
    std::uint32_t value = 0;
    for (int i = width - 1; i >= 0; --i)
        value = (value << 8) | at[i];
    return value;
}

void writeLittleEndian (std::uint8_t* at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = (std::uint8_t) (value >> (8 * i));
}

// Gives every stored entry the CRC of the bytes it now holds, in its directory record and local
// header. Without this nearly every mutation inside a stored project.json fails its CRC, and the
// JSON and document readers behind it are never reached.
void repairStoredCrcs (std::uint8_t* data, size_t size)
{
    if (size < 22)
        return;
    size_t end = size - 22;
    while (end > 0 && readLittleEndian (data + end, 4) != 0x06054b50)
        --end;
    if (readLittleEndian (data + end, 4) != 0x06054b50)
        return;
    size_t record = readLittleEndian (data + end + 16, 4);
    for (auto count = readLittleEndian (data + end + 10, 2); count > 0 && record + 46 <= end; --count)
    {
        const auto* fields = data + record;
        const size_t local = readLittleEndian (fields + 42, 4);
        const size_t stored = readLittleEndian (fields + 20, 4);
        if (readLittleEndian (fields, 4) != 0x02014b50)
            return;
        if (readLittleEndian (fields + 10, 2) == 0 && local + 30 <= end)
        {
            const auto start =
                local + 30 + readLittleEndian (data + local + 26, 2) + readLittleEndian (data + local + 28, 2);
            if (start <= end && stored <= end - start)
            {
                const auto crc = (std::uint32_t) crc32 (0, data + start, (uInt) stored);
                writeLittleEndian (data + record + 16, crc);
                writeLittleEndian (data + local + 14, crc);
            }
        }
        record += 46 + readLittleEndian (fields + 28, 2) + readLittleEndian (fields + 30, 2)
                  + readLittleEndian (fields + 32, 2);
    }
}

vesk::Document reread (const vesk::Document& document)
{
    vesk::Document copy;
    juce::String error;
    if (! vesk::documentFromJson (vesk::documentToJson (document), copy, error))
    {
        fprintf (stderr, "written JSON does not read back: %s\n", error.toRawUTF8());
        abort();
    }
    return copy;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    const auto file = inputFile();
    if (! file.replaceWithData (data, size))
        abort();

    vesk::Document document;
    juce::String error;
    if (! vesk::loadProject (file, document, error))
    {
        if (error.isEmpty())
            abort(); // a failure must say why
        return 0;
    }

    // Once written and read, the document is a fixed point of writing and reading.
    const auto once = reread (document);
    const auto twice = reread (once);
    if (stableJson (once) != stableJson (twice))
        abort();

    vesk::checkProjectHealth (document);
    return 0;
}

extern "C" size_t LLVMFuzzerMutate (std::uint8_t* data, size_t size, size_t maxSize);

// Half the mutated inputs keep CRCs that match, so they reach the JSON; the other half test the
// CRC checks.
extern "C" size_t LLVMFuzzerCustomMutator (std::uint8_t* data, size_t size, size_t maxSize, unsigned int seed)
{
    size = LLVMFuzzerMutate (data, size, maxSize);
    if (seed % 2 == 0)
        repairStoredCrcs (data, size);
    return size;
}
