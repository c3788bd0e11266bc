/*
 * Reads zip archives by first locating the end-of-central-directory record in the file's tail,
 * then reading the central directory into entries and a first-by-name index. Each entry's bytes
 * are fetched on demand. The local header is checked to find where the data starts. Stored data is
 * copied and deflated data is inflated, and either is then checked against the directory's CRC-32.
 * Every read goes through the one FileInputStream, so calls on one reader must not overlap.
 */
#include "document/ZipReader.h"

#include "document/ZipFormat.h"

#include <zlib.h>

namespace vesk
{
namespace
{
// Reads and inflation move at most this many bytes per call, because the stream's read takes an
// int count.
constexpr int chunkBytes = 65536;
constexpr juce::int64 maxEndRecordSearch = zip::endRecordBytes + 65535; // the record plus the longest comment

// Assembles a little-endian 16-bit value; the casts through uint8 keep a negative char from
// sign-extending into the high bits.
juce::uint16 u16 (const char* at)
{
    return (juce::uint16) ((juce::uint8) at[0] | ((juce::uint8) at[1] << 8));
}

// Two little-endian halves, low half first: bytes 50 4b 03 04 give 0x04034b50.
juce::uint32 u32 (const char* at)
{
    return (juce::uint32) u16 (at) | ((juce::uint32) u16 (at + 2) << 16);
}

// Reads exactly size bytes at the position, or fails.
bool readAt (juce::FileInputStream& in, juce::int64 position, void* into, size_t size)
{
    // Seeking fails past the end of the file, so a bad offset fails here rather than reading
    // short.
    if (! in.setPosition (position))
        return false;
    auto* out = static_cast<char*> (into);
    while (size > 0)
    {
        const auto want = (int) std::min (size, (size_t) chunkBytes);
        if (in.read (out, want) != want)
            return false;
        out += want;
        size -= (size_t) want;
    }
    return true;
}

// The position of the end-of-central-directory record within the tail, or -1: the last signature
// whose record, comment included, fits in the file.
int findEndRecord (const juce::MemoryBlock& tail)
{
    const auto* bytes = static_cast<const char*> (tail.getData());
    // Scans backwards from the last place a whole record fits, so the signature nearest the end
    // wins; the comment length at offset 20 must not run past the tail, which rules out signature
    // bytes that happen to lie inside a later comment.
    for (auto at = (int) tail.getSize() - zip::endRecordBytes; at >= 0; --at)
        if (u32 (bytes + at) == zip::endRecordSignature
            && at + zip::endRecordBytes + u16 (bytes + at + 20) <= (int) tail.getSize())
            return at;
    return -1;
}

juce::uint32 crcOf (const juce::MemoryBlock& bytes)
{
    // crc32_z takes a size_t length, so a block over 4 GiB needs no splitting.
    return (juce::uint32) crc32_z (0, static_cast<const Bytef*> (bytes.getData()), bytes.getSize());
}
} // namespace

ZipReader::ZipReader (const juce::File& file) : in (file)
{
    // A directory that fails partway may already have filled some entries; clearing both
    // containers keeps the reader all-or-nothing.
    if (! readDirectory())
    {
        entries.clear();
        firstByName.clear();
    }
}

bool ZipReader::readDirectory()
{
    if (in.failedToOpen())
        return false;
    const auto length = in.getTotalLength();
    if (length < zip::endRecordBytes)
        return false;

    // For files shorter than the search window the whole file becomes the tail; otherwise only the
    // last 22 + 65535 bytes are read.
    const auto tailStart = length - std::min (length, maxEndRecordSearch);
    juce::MemoryBlock tail ((size_t) (length - tailStart));
    if (! readAt (in, tailStart, tail.getData(), tail.getSize()))
        return false;
    const auto at = findEndRecord (tail);
    if (at < 0)
        return false;

    const auto* record = static_cast<const char*> (tail.getData()) + at;
    // Disk numbers at offsets 4 and 6 must be 0, and the entries on this disk must equal the
    // total, so split archives are refused.
    const bool oneDisk = u16 (record + 4) == 0 && u16 (record + 6) == 0 && u16 (record + 8) == u16 (record + 10);
    const auto count = u16 (record + 10);
    const auto directoryBytes = (juce::int64) u32 (record + 12);
    directoryOffset = (juce::int64) u32 (record + 16);
    // The directory must end at or before the end record itself, so its offset and size cannot
    // point into or past the record.
    if (! oneDisk || directoryOffset + directoryBytes > tailStart + at)
        return false; // also refuses the Zip64 markers, which point past the file

    juce::MemoryBlock directory ((size_t) directoryBytes);
    return readAt (in, directoryOffset, directory.getData(), directory.getSize()) && parseDirectory (directory, count);
}

bool ZipReader::parseDirectory (const juce::MemoryBlock& directory, int count)
{
    const auto* bytes = static_cast<const char*> (directory.getData());
    const auto size = directory.getSize();
    size_t at = 0;
    entries.reserve ((size_t) count);
    for (int i = 0; i < count; ++i)
    {
        // The check as a subtraction cannot overflow: at never exceeds size, since each record's
        // full length is checked before at advances.
        if (size - at < (size_t) zip::centralHeaderBytes || u32 (bytes + at) != zip::centralHeaderSignature)
            return false;
        const auto* header = bytes + at;
        const auto nameBytes = (size_t) u16 (header + 28);
        // The central record holds a name, an extra field and a comment, whose lengths are at
        // offsets 28, 30 and 32; all three are skipped to reach the next record.
        const auto recordBytes = zip::centralHeaderBytes + nameBytes + u16 (header + 30) + u16 (header + 32);
        if (size - at < recordBytes)
            return false;

        ZipEntry entry;
        entry.flags = u16 (header + 8);
        entry.method = u16 (header + 10);
        entry.crc = u32 (header + 16);
        entry.compressedSize = u32 (header + 20);
        entry.size = u32 (header + 24);
        entry.headerOffset = u32 (header + 42);
        entry.name.assign (header + zip::centralHeaderBytes, nameBytes);
        // try_emplace leaves an existing name in place, so with duplicate names find returns the
        // earliest entry.
        firstByName.try_emplace (entry.name, entries.size());
        entries.push_back (std::move (entry));
        at += recordBytes;
    }
    return true;
}

const ZipEntry* ZipReader::find (const juce::String& name) const
{
    const auto found = firstByName.find (name.toStdString());
    return found != firstByName.end() ? &entries[found->second] : nullptr;
}

ZipReader::Result ZipReader::read (const ZipEntry& entry, juce::MemoryBlock& bytes, const Progress& progress)
{
    // Emptied first, so an early refusal leaves no bytes from an earlier read.
    bytes.reset();
    if ((entry.flags & zip::flagEncrypted) != 0
        || (entry.method != zip::methodStored && entry.method != zip::methodDeflated))
        return Result::unsupported;

    const auto result =
        entry.method == zip::methodStored ? readStored (entry, bytes) : inflateEntry (entry, bytes, progress);
    // Only a full read is CRC-checked; a damaged or failed result is passed on as it is.
    if (result == Result::read && crcOf (bytes) != entry.crc)
        return Result::damaged;
    return result;
}

// Where the entry's data begins, after its local header; -1 when the header is not there or the
// data would run into the central directory.
juce::int64 ZipReader::dataStart (const ZipEntry& entry)
{
    char header[zip::localHeaderBytes];
    // The local header must lie wholly before the central directory, and its signature must match,
    // before its lengths are used.
    if (entry.headerOffset + zip::localHeaderBytes > directoryOffset
        || ! readAt (in, entry.headerOffset, header, sizeof (header)) || u32 (header) != zip::localHeaderSignature)
        return -1;
    // The local header's own name and extra lengths, at 26 and 28, decide where data starts; they
    // may differ from the central directory's.
    const auto start = entry.headerOffset + zip::localHeaderBytes + u16 (header + 26) + u16 (header + 28);
    return start + entry.compressedSize <= directoryOffset ? start : -1;
}

ZipReader::Result ZipReader::readStored (const ZipEntry& entry, juce::MemoryBlock& bytes)
{
    const auto start = dataStart (entry);
    // Stored data is not compressed, so any mismatch between the two sizes marks the entry as
    // damaged.
    if (start < 0 || entry.compressedSize != entry.size)
        return Result::damaged;
    bytes.setSize ((size_t) entry.size); // within the file, checked above
    return readAt (in, start, bytes.getData(), bytes.getSize()) ? Result::read : Result::failed;
}

// Inflates the raw deflate data into a block grown as output arrives, up to one byte more than the
// stated size, so a stream that runs long is seen without taking more memory than it is worth.
ZipReader::Result ZipReader::inflateEntry (const ZipEntry& entry, juce::MemoryBlock& bytes, const Progress& progress)
{
    const auto start = dataStart (entry);
    if (start < 0 || ! in.setPosition (start))
        return Result::damaged;

    z_stream stream{};
    // A negative window size asks zlib for raw deflate with no zlib header, which is what zip
    // entries hold.
    if (inflateInit2 (&stream, -MAX_WBITS) != Z_OK)
        return Result::failed;
    // The unique_ptr calls inflateEnd on every return path, including the early damaged and failed
    // ones.
    const std::unique_ptr<z_stream, int (*) (z_stream*)> end (&stream, inflateEnd);

    // One byte over the stated size is the first sign of a stream that runs long. With size
    // 100000, the limit is 100001 and the block starts at 65536, then grows to min(100001, 131072)
    // = 100001. Output reaching that limit is damaged.
    const auto limit = (size_t) entry.size + 1;
    juce::HeapBlock<Bytef> input (chunkBytes);
    auto left = entry.compressedSize;
    size_t produced = 0;
    bytes.setSize (std::min (limit, (size_t) chunkBytes));

    for (;;)
    {
        if (stream.avail_in == 0)
        {
            if (left == 0)
                return Result::damaged; // the data ends before the stream does
            // The input is fed only while compressed bytes remain, so zlib never reads past the
            // entry into the next one.
            const auto want = (int) std::min (left, (juce::int64) chunkBytes);
            if (in.read (input.get(), want) != want)
                return Result::failed;
            left -= want;
            if (progress)
                progress (1.0 - (double) left / (double) entry.compressedSize);
            stream.next_in = input.get();
            stream.avail_in = (uInt) want;
        }
        if (produced == bytes.getSize())
        {
            if (produced == limit)
                return Result::damaged; // more bytes than stated
            // Doubling keeps the number of reallocations logarithmic, and the limit caps the block
            // at one byte past the stated size.
            bytes.setSize (std::min (limit, produced * 2));
        }
        // Capping room at 2^30 keeps the value within the uInt that avail_out holds, even for
        // large blocks.
        const auto room = std::min (bytes.getSize() - produced, (size_t) 1 << 30);
        stream.next_out = static_cast<Bytef*> (bytes.getData()) + produced;
        stream.avail_out = (uInt) room;
        const auto consumed = stream.avail_in;

        const auto status = inflate (&stream, Z_NO_FLUSH);
        produced += room - stream.avail_out;
        if (status == Z_STREAM_END)
            break;
        // Z_BUF_ERROR alone only means no progress was possible this call; a call that consumed no
        // input and produced no output is treated as a stream that can never finish.
        const bool stuck = stream.avail_in == consumed && stream.avail_out == room;
        if ((status != Z_OK && status != Z_BUF_ERROR) || stuck)
            return Result::damaged;
    }
    // A stream may end early, short of the stated size, so the byte count is checked once more
    // after Z_STREAM_END.
    if (produced != (size_t) entry.size)
        return Result::damaged;
    bytes.setSize (produced);
    return Result::read;
}
} // namespace vesk
