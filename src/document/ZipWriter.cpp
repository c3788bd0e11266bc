/*
 * Writes a zip archive in one pass. Each add writes a local header and the entry's stored or
 * deflated bytes straight to the stream, and keeps what the central directory will need. finish
 * then writes that directory and the end record from the kept list, so it must come after the last
 * add. A running position tracks offsets and enforces the 32-bit size limit.
 */
#include "document/ZipWriter.h"

#include "document/ZipFormat.h"

#include <algorithm>
#include <optional>
#include <tuple>
#include <zlib.h>

namespace vesk
{
namespace
{
constexpr juce::uint64 maxArchiveBytes = 0xffffffffu;
// The end record's entry counts are 16-bit fields.
constexpr size_t maxEntries = 0xffff;
// Version 2.0, the level that deflate and plain stored entries need.
constexpr juce::uint16 versionNeeded = 20;

// Raw deflate of the whole input, or nothing when zlib fails. The fastest level: a save of a big
// session spends most of its time here at the highest, for a file little smaller.
std::optional<juce::MemoryBlock> deflated (const void* data, size_t size)
{
    z_stream stream{};
    if (deflateInit2 (&stream, Z_BEST_SPEED, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    const std::unique_ptr<z_stream, int (*) (z_stream*)> end (&stream, deflateEnd);

    // deflateBound gives the most output the input can produce, so a single Z_FINISH call into a
    // block of that size completes. Refusing bounds over 4 GiB also keeps avail_out within uInt.
    const auto bound = deflateBound (&stream, (uLong) size);
    if (bound > maxArchiveBytes)
        return {};
    juce::MemoryBlock result (bound);
    stream.next_in = static_cast<Bytef*> (const_cast<void*> (data));
    // add has already refused sizes over 0xffffffff, so this cast keeps the whole length.
    stream.avail_in = (uInt) size;
    stream.next_out = static_cast<Bytef*> (result.getData());
    stream.avail_out = (uInt) result.getSize();
    if (deflate (&stream, Z_FINISH) != Z_STREAM_END)
        return {};
    // The block is shrunk from the bound to the bytes actually produced.
    result.setSize (stream.total_out);
    return result;
}

// The fields a local header and a central directory record share, from "version needed" on.
void writeCommonFields (juce::MemoryOutputStream& to, juce::uint16 method, juce::uint16 time, juce::uint16 date,
                        juce::uint32 crc, juce::uint32 compressedSize, juce::uint32 size, size_t nameBytes)
{
    to.writeShort ((short) versionNeeded);
    // Bit 11 marks the name as UTF-8, which matches the std::string that toStdString gives.
    to.writeShort ((short) zip::flagUtf8Name);
    to.writeShort ((short) method);
    to.writeShort ((short) time);
    to.writeShort ((short) date);
    // Casting to int keeps the bit pattern, so values up to 0xffffffff are written whole, low byte
    // first.
    to.writeInt ((int) crc);
    to.writeInt ((int) compressedSize);
    to.writeInt ((int) size);
    to.writeShort ((short) nameBytes);
    to.writeShort (0); // extra field
}
} // namespace

std::pair<juce::uint16, juce::uint16> ZipWriter::dosDateAndTime (juce::Time time)
{
    const auto year = time.getYear();
    // Years before 1980 become 1 January 1980 at midnight: month 1 in bits 5 to 8 and day 1 in
    // bits 0 to 4.
    if (year < 1980)
        return {(juce::uint16) ((1 << 5) | 1), 0};
    if (year > 2107)
        return {(juce::uint16) ((127 << 9) | (12 << 5) | 31), (juce::uint16) ((23 << 11) | (59 << 5) | 29)};
    // JUCE months start at 0, hence the + 1. For example, 5 March 2024 gives (44 << 9) | (3 << 5)
    // | 5 = 22629, and 14:30:27 gives (14 << 11) | (30 << 5) | 13 = 29645.
    const auto date = ((year - 1980) << 9) | ((time.getMonth() + 1) << 5) | time.getDayOfMonth();
    const auto clock = (time.getHours() << 11) | (time.getMinutes() << 5) | (time.getSeconds() / 2);
    return {(juce::uint16) date, (juce::uint16) clock};
}

bool ZipWriter::write (const void* data, size_t size)
{
    if (size == 0)
        return true;
    // The limit is checked before writing, and position moves only on success, so it always counts
    // bytes the stream accepted.
    if (position + size > maxArchiveBytes || ! out.write (data, size))
        return false;
    position += size;
    return true;
}

// In pieces, so that the share written can be told as it grows.
bool ZipWriter::writeData (const void* data, size_t size, const Progress& progress)
{
    // Without a listener the whole block goes out in one write.
    if (! progress)
        return write (data, size);
    constexpr size_t pieceBytes = 1 << 20;
    const auto* bytes = static_cast<const char*> (data);
    for (size_t done = 0; done < size;)
    {
        const auto piece = std::min (pieceBytes, size - done);
        if (! write (bytes + done, piece))
            return false;
        done += piece;
        // Progress is reported after each 1 MiB piece, so it reaches exactly 1.0 on the last
        // piece.
        progress ((double) done / (double) size);
    }
    return true;
}

bool ZipWriter::add (const juce::String& name, const void* data, size_t size, Method method, juce::Time time,
                     const Progress& progress)
{
    // Each refusal comes before anything is written: a full directory, a size the 32-bit fields
    // cannot hold, or a name longer than its 16-bit length field.
    if (written.size() == maxEntries || size > maxArchiveBytes || name.getNumBytesAsUTF8() > zip::maxNameBytes)
        return false;

    std::optional<juce::MemoryBlock> packed;
    // A failed deflate returns before any header is written, so the stream is left as it was.
    if (method == Method::deflated && ! (packed = deflated (data, size)))
        return false;

    Written entry;
    entry.name = name.toStdString();
    entry.method = method == Method::deflated ? zip::methodDeflated : zip::methodStored;
    std::tie (entry.date, entry.time) = dosDateAndTime (time);
    // The CRC is always of the uncompressed input, whichever method is used.
    entry.crc = (juce::uint32) crc32_z (0, static_cast<const Bytef*> (data), size);
    entry.size = (juce::uint32) size;
    entry.compressedSize = (juce::uint32) (packed ? packed->getSize() : size);
    // The entry's offset is where its local header begins, which is what the central directory
    // records.
    entry.offset = (juce::uint32) position;

    juce::MemoryOutputStream header;
    header.writeInt ((int) zip::localHeaderSignature);
    writeCommonFields (header, entry.method, entry.time, entry.date, entry.crc, entry.compressedSize, entry.size,
                       entry.name.size());
    header.write (entry.name.data(), entry.name.size());

    const bool ok =
        write (header)
        && (packed ? writeData (packed->getData(), packed->getSize(), progress) : writeData (data, size, progress));
    written.push_back (std::move (entry));
    return ok;
}

bool ZipWriter::finish()
{
    juce::MemoryOutputStream directory;
    for (const auto& entry : written)
    {
        directory.writeInt ((int) zip::centralHeaderSignature);
        directory.writeShort ((short) versionNeeded); // made by: MS-DOS host, version 2.0
        writeCommonFields (directory, entry.method, entry.time, entry.date, entry.crc, entry.compressedSize, entry.size,
                           entry.name.size());
        directory.writeShort (0); // comment
        directory.writeShort (0); // disk
        directory.writeShort (0); // internal attributes
        directory.writeInt (0);   // external attributes
        // The offset of the entry's local header, taken at add time.
        directory.writeInt ((int) entry.offset);
        directory.write (entry.name.data(), entry.name.size());
    }

    // position here is just past the last entry's data, where the directory is about to begin.
    const auto directoryOffset = position;
    juce::MemoryOutputStream end;
    end.writeInt ((int) zip::endRecordSignature);
    end.writeShort (0); // this disk
    end.writeShort (0); // the directory's disk
    // The count is written twice: once for entries on this disk and once for the total, since
    // there is only one disk.
    end.writeShort ((short) written.size());
    end.writeShort ((short) written.size());
    end.writeInt ((int) directory.getDataSize());
    end.writeInt ((int) directoryOffset);
    end.writeShort (0); // comment
    return write (directory) && write (end);
}
} // namespace vesk
