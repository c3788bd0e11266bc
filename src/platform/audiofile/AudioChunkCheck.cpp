/*
 * Walks the chunk list of a WAV, RF64, AIFF or AIFC file before the framework's readers see it,
 * and returns false when a chunk those readers allocate by declared size claims more bytes than
 * the file has left. A file that does not start like one of these forms passes.
 */
#include "platform/audiofile/AudioChunkCheck.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace vesk
{
namespace
{
using ChunkId = std::array<char, 4>;

// The chunks whose declared size the readers allocate.
constexpr const char* allocatedWavChunks[] = {"bext", "smpl", "inst", "INST", "cue "};
constexpr const char* allocatedAiffChunk = "INST";
// AIFF chunks that start with a count of entries the reader goes through one by one, and the
// fewest bytes an entry takes.
constexpr const char* countedAiffChunks[] = {"MARK", "COMT"};
constexpr juce::int64 smallestAiffEntry = 8;

ChunkId readId (juce::InputStream& in)
{
    ChunkId id{};
    // The id starts zeroed, so a short read at the end of the file matches no chunk name.
    in.read (id.data(), (int) id.size());
    return id;
}

bool is (const ChunkId& id, const char* name)
{
    return std::memcmp (id.data(), name, id.size()) == 0;
}

bool isAllocatedWavChunk (const ChunkId& id)
{
    for (const auto* name : allocatedWavChunks)
        if (is (id, name))
            return true;
    return false;
}

bool wavChunksFit (juce::InputStream& in, juce::int64 fileBytes)
{
    const auto first = readId (in);
    const bool rf64 = is (first, "RF64");
    if (! rf64 && ! is (first, "RIFF"))
        return true;
    constexpr juce::uint64 riffStart = 8;
    // The RIFF size counts the bytes after its 8-byte header, so a size of 36 ends the walk at 44.
    // Going through uint32 keeps sizes above 2 GiB from turning negative.
    juce::uint64 end = (juce::uint64) (juce::uint32) in.readInt() + riffStart;
    if (! is (readId (in), "WAVE"))
        return true;

    // An RF64 file gives its sizes in a "ds64" chunk; without one the readers look no further.
    juce::int64 dataLength = 0;
    if (rf64)
    {
        if (! is (readId (in), "ds64"))
            return true;
        const auto length = (juce::uint32) in.readInt();
        // A ds64 chunk shorter than this ends the check, and the file passes.
        if (length < 28)
            return true;
        // The end of the ds64 chunk, padded to an even offset, is taken before its fields are read
        // so the walk can resume exactly after it.
        const auto chunkEnd = in.getPosition() + (juce::int64) length + (length & 1);
        end = (juce::uint64) in.readInt64() + riffStart;
        dataLength = in.readInt64();
        in.setPosition (chunkEnd);
    }

    while ((juce::uint64) in.getPosition() < end && in.getPosition() < fileBytes)
    {
        const auto id = readId (in);
        const auto length = (juce::uint32) in.readInt();
        const auto body = in.getPosition();
        // For example, with 1000 file bytes, a body starting at 100 and a declared length of 2000,
        // the chunk cannot fit.
        if (isAllocatedWavChunk (id) && (juce::int64) length > fileBytes - body)
            return false;
        auto next = body + (juce::int64) length + (length & 1);
        // In RF64 the data chunk's 32-bit size is replaced by the ds64 data length. A length at or
        // past the file size jumps to the end, which stops the walk.
        if (rf64 && is (id, "data") && dataLength > 0)
            next = dataLength >= fileBytes ? fileBytes : body + dataLength + (dataLength & 1);
        in.setPosition (next);
    }
    return true;
}

bool aiffChunksFit (juce::InputStream& in, juce::int64 fileBytes)
{
    if (! is (readId (in), "FORM"))
        return true;
    const auto formLength = in.readIntBigEndian();
    const auto end = in.getPosition() + formLength;
    const auto type = readId (in);
    if (! is (type, "AIFF") && ! is (type, "AIFC"))
        return true;

    while (in.getPosition() < end && in.getPosition() < fileBytes)
    {
        const auto id = readId (in);
        const auto length = (juce::uint32) in.readIntBigEndian();
        const auto body = in.getPosition();
        if (is (id, allocatedAiffChunk) && (juce::int64) length > fileBytes - body)
            return false;
        for (const auto* counted : countedAiffChunks)
            if (is (id, counted))
            {
                // The entry count is an unsigned 16-bit value at the start of the body. For
                // example, 1000 entries need at least 8000 bytes, so a chunk declaring 100 bytes
                // fails.
                const auto entries = (juce::int64) (juce::uint16) in.readShortBigEndian();
                if (entries * smallestAiffEntry > std::min ((juce::int64) length, fileBytes - body))
                    return false;
            }
        const auto chunkEnd = body + (juce::int64) length;
        // Odd-sized chunks are followed by one pad byte. Seeking from the body also undoes the
        // count read above.
        in.setPosition (chunkEnd + (chunkEnd & 1));
    }
    return true;
}
} // namespace

bool metadataChunksFitTheFile (const juce::File& file)
{
    // The form is chosen by the file name alone.
    const bool wav = file.hasFileExtension (".wav;.bwf");
    if (! wav && ! file.hasFileExtension (".aif;.aiff;.aifc"))
        return true;
    auto stream = file.createInputStream();
    if (stream == nullptr)
        return true;
    const auto fileBytes = stream->getTotalLength();
    // Chunk headers are small reads far apart; a buffer keeps them cheap.
    juce::BufferedInputStream in (stream.release(), 4096, true);
    return wav ? wavChunksFit (in, fileBytes) : aiffChunksFit (in, fileBytes);
}
} // namespace vesk
