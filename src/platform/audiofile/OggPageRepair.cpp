#include "platform/audiofile/OggPageRepair.h"

#include <algorithm>
#include <cstring>
#include <ogg/ogg.h>
#include <optional>
#include <opus/opus.h>
#include <vorbis/codec.h>

namespace vesk
{
namespace
{
constexpr long readBytes = 1 << 16;
constexpr juce::int64 noGranule = -1;
constexpr juce::int64 highestBase = (juce::int64) 1 << 62;
constexpr int opusHeaderPackets = 2, vorbisHeaderPackets = 3;

// The samples each packet of a Vorbis or Opus stream adds to its granule position.
class PacketSamples
{
public:
    PacketSamples()
    {
        vorbis_info_init (&info);
        vorbis_comment_init (&comment);
    }
    ~PacketSamples()
    {
        vorbis_comment_clear (&comment);
        vorbis_info_clear (&info);
    }

    // False once the stream is found to be neither Vorbis nor Opus, or its headers do not parse.
    bool knows() const { return ! refused; }
    bool inHeaders() const { return packets < headerPackets(); }

    juce::int64 samplesOf (ogg_packet& packet)
    {
        const auto index = packets++;
        if (index == 0)
            codec = startsWith (packet, "\x01vorbis", 7)
                        ? Codec::vorbis
                        : (startsWith (packet, "OpusHead", 8) ? Codec::opus : Codec::none);
        if (codec == Codec::none)
            refused = true;
        if (refused)
            return 0;
        if (index < headerPackets())
        {
            if (codec == Codec::vorbis && vorbis_synthesis_headerin (&info, &comment, &packet) != 0)
                refused = true;
            return 0;
        }
        if (codec == Codec::opus)
            return std::max (0, opus_packet_get_nb_samples (packet.packet, (opus_int32) packet.bytes, 48000));
        // A Vorbis packet overlaps half of the one before; the first gives nothing.
        const auto size = vorbis_packet_blocksize (&info, &packet);
        if (size <= 0)
            return 0;
        const auto samples = previousBlock > 0 ? previousBlock / 4 + size / 4 : 0;
        previousBlock = size;
        return samples;
    }

private:
    enum class Codec
    {
        none,
        vorbis,
        opus
    };

    static bool startsWith (const ogg_packet& packet, const char* id, long size)
    {
        return packet.bytes >= size && std::memcmp (packet.packet, id, (size_t) size) == 0;
    }

    juce::int64 headerPackets() const { return codec == Codec::opus ? opusHeaderPackets : vorbisHeaderPackets; }

    vorbis_info info;
    vorbis_comment comment;
    Codec codec = Codec::none;
    bool refused = false;
    juce::int64 packets = 0;
    long previousBlock = 0;
};

struct PageRecord
{
    juce::int64 at = 0, size = 0;
    juce::int64 granule = noGranule; // as the page has it
    juce::int64 truth = 0;           // the samples of the packets completed so far
    juce::int64 samples = 0;         // of those, the ones completed on this page
    int packets = 0;                 // packets completed on this page
    bool audio = false;              // an audio packet completes on it
};

struct Walk
{
    std::vector<PageRecord> pages;
    bool ended = false; // the stream's last page was found
    bool cut = false;   // bytes follow the last whole page that make no page
};

Walk walkPages (const juce::File& file)
{
    Walk walk;
    juce::FileInputStream in (file);
    if (! in.openedOk())
        return walk;
    ogg_sync_state sync;
    ogg_sync_init (&sync);
    ogg_stream_state stream{};
    bool streaming = false;
    PacketSamples counter;
    juce::int64 offset = 0, truth = 0;
    for (ogg_page page; counter.knows() && ! walk.ended;)
    {
        const auto seek = ogg_sync_pageseek (&sync, &page);
        if (seek < 0)
        {
            offset -= seek;
            continue;
        }
        if (seek == 0)
        {
            auto* buffer = ogg_sync_buffer (&sync, readBytes);
            const auto got = buffer != nullptr ? in.read (buffer, (size_t) readBytes) : 0;
            if (got <= 0)
            {
                walk.cut = sync.fill > sync.returned;
                break;
            }
            ogg_sync_wrote (&sync, got);
            continue;
        }
        const auto at = offset;
        offset += seek;
        if (! streaming)
        {
            if (! ogg_page_bos (&page))
                break;
            ogg_stream_init (&stream, ogg_page_serialno (&page));
            streaming = true;
        }
        if (ogg_page_serialno (&page) != stream.serialno || ogg_stream_pagein (&stream, &page) != 0)
            continue;
        PageRecord record{at, seek, (juce::int64) ogg_page_granulepos (&page)};
        ogg_packet packet{};
        for (int result; (result = ogg_stream_packetout (&stream, &packet)) != 0;)
        {
            // A gap where pages are missing: its packets are lost to the decoder too.
            if (result < 0)
                continue;
            const bool header = counter.inHeaders();
            const auto samples = counter.samplesOf (packet);
            truth += samples;
            record.samples += samples;
            ++record.packets;
            record.audio = record.audio || ! header;
        }
        record.truth = truth;
        walk.pages.push_back (record);
        walk.ended = ogg_page_eos (&page) != 0;
    }
    if (streaming)
        ogg_stream_clear (&stream);
    ogg_sync_clear (&sync);
    if (! counter.knows())
        walk.pages.clear();
    return walk;
}

// The granule each page should have, as its packets count it from the stream's first audio page.
std::vector<juce::int64> trueGranules (const std::vector<PageRecord>& pages)
{
    std::vector<juce::int64> granules (pages.size(), noGranule);
    const auto firstAudio = std::find_if (pages.begin(), pages.end(), [] (const PageRecord& p) { return p.audio; });
    const auto lastAudio = std::find_if (pages.rbegin(), pages.rend(), [] (const PageRecord& p) { return p.audio; });
    // A stream may start at any granule; the first page that ends audio sets where, unless it is the last.
    juce::int64 base = 0;
    if (firstAudio != pages.end() && &*firstAudio != &*lastAudio && firstAudio->granule >= -firstAudio->truth
        && firstAudio->granule - firstAudio->truth < highestBase)
        base = firstAudio->granule - firstAudio->truth;
    for (size_t i = 0; i < pages.size(); ++i)
        if (pages[i].packets > 0)
            granules[i] = pages[i].audio ? base + pages[i].truth : 0;
    if (lastAudio != pages.rend())
    {
        // The last page may end short of its packets' samples, to trim the encoder's padding.
        const auto i = (size_t) std::distance (pages.begin(), lastAudio.base()) - 1;
        const auto trim = granules[i] - pages[i].granule;
        if (pages[i].granule >= 0 && trim >= 0 && trim <= pages[i].samples)
            granules[i] = pages[i].granule;
    }
    return granules;
}

// The page's bytes from the checksum on, with the granule given and the checksum that goes with it.
std::optional<ByteView::Patch> pageWithGranule (juce::FileInputStream& in, const PageRecord& record,
                                                juce::int64 granule)
{
    juce::MemoryBlock bytes ((size_t) record.size);
    if (! in.setPosition (record.at) || in.read (bytes.getData(), bytes.getSize()) != (int) bytes.getSize())
        return std::nullopt;
    auto* data = static_cast<unsigned char*> (bytes.getData());
    for (int i = 0; i < 8; ++i)
        data[6 + i] = (unsigned char) (((juce::uint64) granule >> (8 * i)) & 0xff);
    ogg_page page{};
    page.header = data;
    page.header_len = 27 + data[26];
    page.body = data + page.header_len;
    page.body_len = (long) record.size - page.header_len;
    ogg_page_checksum_set (&page);
    return ByteView::Patch{record.at + 6, std::vector<juce::uint8> (data + 6, data + 26)};
}
} // namespace

ByteView oggViewWithTrueGranules (const juce::File& file)
{
    const auto walk = walkPages (file);
    ByteView view;
    if (walk.pages.empty())
        return view;
    const auto granules = trueGranules (walk.pages);
    juce::FileInputStream in (file);
    for (size_t i = 0; i < walk.pages.size() && in.openedOk(); ++i)
        if (granules[i] != walk.pages[i].granule)
            if (auto patch = pageWithGranule (in, walk.pages[i], granules[i]))
                view.patches.push_back (std::move (*patch));
    if (walk.cut && ! walk.ended)
        view.length = walk.pages.back().at + walk.pages.back().size;
    return view;
}
} // namespace vesk
