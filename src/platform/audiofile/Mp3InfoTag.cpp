/*
 * Tells whether an MP3's Info or Xing tag states a stream byte count that matches the audio
 * actually in the file. The audio span is found first: past ID3v2 tags chained at the start, and
 * before an ID3v1 tag and then an APE footer at the end. The first 4096 bytes of that span must
 * hold a layer III frame header. The tag is looked for after that header's CRC and side info. Its
 * byte count may differ from the span by at most the largest frame of that kind.
 */
#include "platform/audiofile/Mp3InfoTag.h"

#include <array>
#include <cstring>
#include <optional>

namespace vesk
{
namespace
{
constexpr int id3HeaderBytes = 10;
constexpr int id3v1Bytes = 128;
constexpr int apeFooterBytes = 32;
constexpr int headerBytes = 4;
constexpr int firstFrameBytes = 4096; // enough for the first frame and its tag
// Bits of the tag's big-endian flags word: a frame count is present, a byte count is present.
constexpr juce::uint32 hasFrames = 1, hasBytes = 2;

struct LayerThreeFrame
{
    bool mpeg1 = false;
    int sampleRate = 0;
    int sideInfoBytes = 0;
    bool crc = false;
};

std::optional<LayerThreeFrame> parseHeader (const juce::uint8* b)
{
    // A frame begins with eleven set sync bits.
    if (b[0] != 0xff || (b[1] & 0xe0) != 0xe0)
        return std::nullopt;
    const auto version = (b[1] >> 3) & 3; // 0: 2.5, 2: 2, 3: 1
    const auto layer = (b[1] >> 1) & 3;   // 1: III
    const auto bitrate = b[2] >> 4;
    const auto rateIndex = (b[2] >> 2) & 3;
    // Rejects the reserved version, layers other than III, the free and invalid bit rate indexes,
    // and the reserved rate index.
    if (version == 1 || layer != 1 || bitrate == 0 || bitrate == 15 || rateIndex == 3)
        return std::nullopt;
    static constexpr std::array<int, 3> mpeg1Rates{44100, 48000, 32000};
    LayerThreeFrame frame;
    frame.mpeg1 = version == 3;
    // MPEG-2 halves and MPEG-2.5 quarters the MPEG-1 rate; version 2 with rateIndex 0 gives 44100
    // / 2 = 22050.
    frame.sampleRate = mpeg1Rates[(size_t) rateIndex] / (version == 3 ? 1 : (version == 2 ? 2 : 4));
    const bool mono = (b[3] >> 6) == 3;
    frame.sideInfoBytes = frame.mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17);
    // A clear protection bit means two CRC bytes follow the header.
    frame.crc = (b[1] & 1) == 0;
    return frame;
}

// The bytes of a layer III frame at the lowest and the highest bit rate of its kind.
std::pair<double, double> frameBytesRange (const LayerThreeFrame& frame)
{
    // Frame bytes are 144 (or 72) times the bit rate over the sample rate, plus one padding byte;
    // MPEG-1 at 44100 Hz and 320 kbit/s gives about 1044.9 + 1.
    const auto perBit = (frame.mpeg1 ? 144.0 : 72.0) / frame.sampleRate;
    return frame.mpeg1 ? std::pair{32000 * perBit, 320000 * perBit + 1} : std::pair{8000 * perBit, 160000 * perBit + 1};
}

juce::uint32 bigEndian (const juce::uint8* b)
{
    return ((juce::uint32) b[0] << 24) | ((juce::uint32) b[1] << 16) | ((juce::uint32) b[2] << 8) | b[3];
}

// Where the audio starts: after any ID3v2 tags, one after the other.
juce::int64 audioStart (juce::InputStream& in)
{
    juce::int64 at = 0;
    for (juce::uint8 tag[id3HeaderBytes]; in.setPosition (at) && in.read (tag, id3HeaderBytes) == id3HeaderBytes;)
    {
        // ID3v2 sizes are syncsafe, seven bits to a byte, so a size byte with its top bit set ends
        // the search.
        if (std::memcmp (tag, "ID3", 3) != 0 || ((tag[6] | tag[7] | tag[8] | tag[9]) & 0x80) != 0)
            break;
        const auto size =
            ((juce::int64) tag[6] << 21) | ((juce::int64) tag[7] << 14) | ((juce::int64) tag[8] << 7) | tag[9];
        // Bytes 00 00 02 01 give a size of 257, so the tag spans 267 bytes; a footer flag in byte
        // 5 adds ten more.
        at += id3HeaderBytes + size + ((tag[5] & 0x10) != 0 ? id3HeaderBytes : 0);
    }
    return at;
}

// Where the audio ends: before an ID3v1 tag and an APEv2 tag, if the file ends with them.
juce::int64 audioEnd (juce::InputStream& in)
{
    auto end = in.getTotalLength();
    char id[8] = {};
    // An ID3v1 tag is the file's last 128 bytes and starts with TAG.
    if (end >= id3v1Bytes && in.setPosition (end - id3v1Bytes) && in.read (id, 3) == 3
        && std::memcmp (id, "TAG", 3) == 0)
        end -= id3v1Bytes;
    if (end >= apeFooterBytes && in.setPosition (end - apeFooterBytes) && in.read (id, 8) == 8
        && std::memcmp (id, "APETAGEX", 8) == 0)
    {
        in.setPosition (end - apeFooterBytes + 12);
        // readInt reads little-endian; end then moves back by that size plus the 32-byte footer.
        const auto size = (juce::int64) (juce::uint32) in.readInt(); // the tag less its header
        end -= size + apeFooterBytes;
    }
    return end;
}
} // namespace

bool mp3InfoTagBytesMatchTheFile (const juce::File& file)
{
    juce::FileInputStream in (file);
    if (! in.openedOk())
        return false;
    const auto start = audioStart (in);
    const auto end = audioEnd (in);
    std::array<juce::uint8, firstFrameBytes> bytes{};
    // A file holding fewer than 4096 bytes after its leading tags is rejected.
    if (! in.setPosition (start) || in.read (bytes.data(), firstFrameBytes) != firstFrameBytes)
        return false;
    const auto frame = parseHeader (bytes.data());
    if (! frame)
        return false;
    // MPEG-1 stereo without CRC puts the tag at 4 + 32 = 36 bytes into the frame.
    const auto tagAt = (size_t) (headerBytes + (frame->crc ? 2 : 0) + frame->sideInfoBytes);
    const auto* tag = bytes.data() + tagAt;
    if (std::memcmp (tag, "Xing", 4) != 0 && std::memcmp (tag, "Info", 4) != 0)
        return false;
    const auto flags = bigEndian (tag + 4);
    if ((flags & hasBytes) == 0)
        return false;
    // The byte count follows the frame count when there is one.
    const auto streamBytes = (double) bigEndian (tag + ((flags & hasFrames) != 0 ? 12 : 8));
    // Only the highest frame size from frameBytesRange is used, as the allowed difference.
    return std::abs (streamBytes - (double) (end - start)) <= frameBytesRange (*frame).second;
}
} // namespace vesk
