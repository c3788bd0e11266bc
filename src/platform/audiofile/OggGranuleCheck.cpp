/*
 * Reads at most the last 256 KiB of the file and scans it one byte at a time for Ogg pages whose
 * checksum matches, keeping each page's granule, serial and the number of packets that end on it.
 * The check takes the last page that has a granule and the nearest earlier such page of the same
 * serial. It then bounds the gap between their granules by those packets times the most samples a
 * packet can add.
 */
#include "platform/audiofile/OggGranuleCheck.h"

#include <cstring>
#include <optional>
#include <vector>

namespace vesk
{
namespace
{
// Pages are at most 65307 bytes, so the last few lie within this many bytes of the end.
constexpr juce::int64 tailBytes = 1 << 18;
constexpr size_t pageHeaderBytes = 27;
// The most samples a packet adds: a Vorbis packet adds at most 4096, an Opus one 5760.
constexpr juce::int64 mostSamplesPerPacket = 8192;
// All bits set, the granule a page carries when no packet ends on it; such pages are passed over
// when looking for the stream's length.
constexpr juce::uint64 noGranule = ~(juce::uint64) 0;

struct Page
{
    juce::uint64 granule = noGranule;
    juce::uint32 serial = 0;
    int packetsEnding = 0;
};

// Ogg's CRC: polynomial 0x04c11db7, most significant bit first, starting from 0 with no final xor,
// with the four stored checksum bytes counted as zero.
juce::uint32 checksumOf (const juce::uint8* bytes, size_t size, size_t checksumAt)
{
    juce::uint32 crc = 0;
    for (size_t i = 0; i < size; ++i)
    {
        const auto byte = i >= checksumAt && i < checksumAt + 4 ? 0 : bytes[i];
        crc ^= (juce::uint32) byte << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80000000u) != 0 ? (crc << 1) ^ 0x04c11db7u : crc << 1;
    }
    return crc;
}

// The page at the offset, if a whole page with a right checksum starts there; its size too.
std::optional<Page> pageAt (const juce::uint8* bytes, size_t available, size_t& size)
{
    if (available < pageHeaderBytes || std::memcmp (bytes, "OggS", 4) != 0 || bytes[4] != 0)
        return std::nullopt;
    const size_t segments = bytes[26];
    if (available < pageHeaderBytes + segments)
        return std::nullopt;
    Page page;
    size = pageHeaderBytes + segments;
    for (size_t i = 0; i < segments; ++i)
    {
        const auto lacing = bytes[pageHeaderBytes + i];
        size += lacing;
        // A lacing value of 255 carries its packet on into the next segment, so 255, 255, 10 ends
        // one packet.
        page.packetsEnding += lacing < 255 ? 1 : 0;
    }
    // A page whose size runs past the bytes read is left out rather than read short.
    if (size > available || checksumOf (bytes, size, 22) != juce::ByteOrder::littleEndianInt (bytes + 22))
        return std::nullopt;
    page.granule = juce::ByteOrder::littleEndianInt64 (bytes + 6);
    page.serial = juce::ByteOrder::littleEndianInt (bytes + 14);
    return page;
}

std::vector<Page> pagesAtTheEnd (const juce::File& file, bool& fromTheStart)
{
    juce::FileInputStream in (file);
    std::vector<Page> pages;
    if (! in.openedOk())
        return pages;
    const auto start = std::max<juce::int64> (0, in.getTotalLength() - tailBytes);
    fromTheStart = start == 0;
    juce::MemoryBlock tail;
    if (! in.setPosition (start) || in.readIntoMemoryBlock (tail) <= 0)
        return pages;
    const auto* bytes = static_cast<const juce::uint8*> (tail.getData());
    for (size_t at = 0; at + pageHeaderBytes <= tail.getSize();)
    {
        size_t size = 0;
        if (const auto page = pageAt (bytes + at, tail.getSize() - at, size))
        {
            pages.push_back (*page);
            at += size;
        }
        else
        {
            // Stepping one byte skips a capture pattern that sits inside packet data or a page
            // torn by where the tail begins.
            ++at;
        }
    }
    return pages;
}
} // namespace

bool oggLastGranuleIsPlausible (const juce::File& file)
{
    bool fromTheStart = false;
    const auto pages = pagesAtTheEnd (file, fromTheStart);
    auto last = std::find_if (pages.rbegin(), pages.rend(), [] (const Page& p) { return p.granule != noGranule; });
    if (last == pages.rend())
        return false;
    const auto serial = last->serial;
    const auto packets = (juce::int64) last->packetsEnding;
    const auto previous =
        std::find_if (std::next (last), pages.rend(),
                      [serial] (const Page& p) { return p.serial == serial && p.granule != noGranule; });
    // With no earlier granule in the tail, comparing against zero is only right when the tail
    // holds the whole file.
    if (previous == pages.rend() && ! fromTheStart)
        return false;
    const auto before = previous == pages.rend() ? 0 : previous->granule;
    // Example: previous 44100 and two packets ending on the last page give at most 44100 + 16384 =
    // 60484, so 60000 passes and a granule below 44100 fails.
    return last->granule >= before && last->granule - before <= (juce::uint64) (packets * mostSamplesPerPacket);
}
} // namespace vesk
