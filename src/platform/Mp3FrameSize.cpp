/*
 * Corrects the frame size that JUCE's MP3 reader assumes. mp3SamplesPerFrame skips any ID3v2 tag
 * and scans the first bytes for a frame header of the decoder's sample rate. withMp3FrameSize then
 * wraps the decoder in FrameSizedReader, which rescales the length to that frame size. It reads
 * only forward, decoding and dropping samples to reach a later position and starting again from
 * zero to reach an earlier one.
 */
#include "platform/Mp3FrameSize.h"

#include <array>
#include <vector>

namespace vesk
{
namespace
{
// How far past an ID3v2 tag a first frame header is looked for.
constexpr int headerSearchBytes = 1 << 16;
// The number of frames skipTo decodes and drops in each step on its way to a later position.
constexpr int skipChunkFrames = 4096;

struct FrameHeader
{
    int samplesPerFrame = 0;
    int sampleRate = 0;
};

// A frame header's samples per frame and rate, or zeros when the four bytes are not one.
FrameHeader parseHeader (const juce::uint8* b)
{
    const juce::uint32 h =
        ((juce::uint32) b[0] << 24) | ((juce::uint32) b[1] << 16) | ((juce::uint32) b[2] << 8) | b[3];
    // The top eleven bits must all be set; otherwise these four bytes are not a frame header.
    if ((h & 0xffe00000u) != 0xffe00000u)
        return {};
    const auto version = (h >> 19) & 3; // 0: 2.5, 1: reserved, 2: 2, 3: 1
    const auto layer = (h >> 17) & 3;   // 1: III, 2: II, 3: I
    const auto bitrate = (h >> 12) & 15;
    const auto rateIndex = (h >> 10) & 3;
    if (version == 1 || layer == 0 || bitrate == 15 || rateIndex == 3)
        return {};
    static constexpr std::array<int, 3> mpeg1Rates{44100, 48000, 32000};
    // Example: version 2 with rate index 0 gives 44100 / 2 = 22050 Hz, and layer III at that
    // version has 576 samples per frame.
    const auto divisor = version == 3 ? 1 : (version == 2 ? 2 : 4);
    FrameHeader header;
    header.sampleRate = mpeg1Rates[rateIndex] / divisor;
    header.samplesPerFrame = layer == 3 ? 384 : (layer == 2 || version == 3 ? 1152 : 576);
    return header;
}

// Where the audio starts: after an ID3v2 tag, if the file begins with one.
juce::int64 audioStart (juce::InputStream& in)
{
    juce::uint8 tag[10] = {};
    // Each size byte of the ten-byte tag header carries seven bits, so a byte with its top bit set
    // means no valid tag, and the audio is taken to start at 0.
    if (in.read (tag, 10) != 10 || tag[0] != 'I' || tag[1] != 'D' || tag[2] != '3'
        || ((tag[6] | tag[7] | tag[8] | tag[9]) & 0x80) != 0)
        return 0;
    // Example: size bytes 0, 0, 1, 0 give 128, so the audio starts at 138, or at 148 when flag
    // 0x10 adds the ten-byte footer.
    const auto size =
        ((juce::int64) tag[6] << 21) | ((juce::int64) tag[7] << 14) | ((juce::int64) tag[8] << 7) | tag[9];
    return 10 + size + ((tag[5] & 0x10) != 0 ? 10 : 0);
}

class FrameSizedReader final : public juce::AudioFormatReader
{
public:
    FrameSizedReader (std::unique_ptr<juce::AudioFormatReader> d, int samplesPerFrame)
        : juce::AudioFormatReader (nullptr, d->getFormatName()), decoder (std::move (d))
    {
        sampleRate = decoder->sampleRate;
        bitsPerSample = decoder->bitsPerSample;
        numChannels = decoder->numChannels;
        usesFloatingPointData = decoder->usesFloatingPointData;
        metadataValues = decoder->metadataValues;
        // Example: a decoder length of 115200 (100 frames of 1152) with 576-sample frames becomes
        // 115200 / 1152 * 576 = 57600.
        lengthInSamples = decoder->lengthInSamples / juceMp3FrameSamples * samplesPerFrame;
    }

    bool readSamples (int* const* dest, int numDestChannels, int startOffsetInDestBuffer, juce::int64 startSampleInFile,
                      int numSamples) override
    {
        // The decoder counts its position right only while it decodes on from its start.
        if (startSampleInFile < position || position < 0)
            position = 0;
        // When the decoder cannot be brought to the wanted position, the requested samples are
        // zeroed and the read fails.
        if (! skipTo (startSampleInFile))
        {
            for (int c = 0; c < numDestChannels; ++c)
                if (dest[c] != nullptr)
                    juce::zeromem (dest[c] + startOffsetInDestBuffer, sizeof (int) * (size_t) numSamples);
            return false;
        }
        const bool ok = decoder->readSamples (dest, numDestChannels, startOffsetInDestBuffer, position, numSamples);
        // After a failed read the decoder's position is unknown, so -1 makes the next read start
        // over from 0.
        position = ok ? position + numSamples : -1;
        return ok;
    }

private:
    bool skipTo (juce::int64 target)
    {
        while (position < target)
        {
            const auto n = (int) std::min<juce::int64> (skipChunkFrames, target - position);
            scratch.resize ((size_t) skipChunkFrames * 2);
            int* channels[] = {scratch.data(), scratch.data() + skipChunkFrames};
            // Skipped samples land in scratch, at most two channels of skipChunkFrames each, and a
            // failed read marks the position unknown.
            if (! decoder->readSamples (channels, (int) std::min (2u, numChannels), 0, position, n))
                return (void) (position = -1), false;
            position += n;
        }
        return true;
    }

    std::unique_ptr<juce::AudioFormatReader> decoder;
    juce::int64 position = 0;
    std::vector<int> scratch;
};
} // namespace

int mp3SamplesPerFrame (const juce::File& file, double sampleRate)
{
    const auto in = file.createInputStream();
    if (in == nullptr)
        return juceMp3FrameSamples;
    if (! in->setPosition (audioStart (*in)))
        return juceMp3FrameSamples;
    juce::MemoryBlock bytes;
    in->readIntoMemoryBlock (bytes, headerSearchBytes);
    const auto* data = static_cast<const juce::uint8*> (bytes.getData());
    // The first four-byte window that parses and matches the decoder's rate wins; the check
    // sampleRate > 0 leaves out windows that are not headers.
    for (size_t i = 0; i + 4 <= bytes.getSize(); ++i)
        if (const auto header = parseHeader (data + i); header.sampleRate > 0 && header.sampleRate == sampleRate)
            return header.samplesPerFrame;
    return juceMp3FrameSamples;
}

std::unique_ptr<juce::AudioFormatReader> withMp3FrameSize (std::unique_ptr<juce::AudioFormatReader> decoder,
                                                           int samplesPerFrame)
{
    // Without a decoder or a positive frame size, the decoder is returned unwrapped.
    if (decoder == nullptr || samplesPerFrame <= 0)
        return decoder;
    return std::make_unique<FrameSizedReader> (std::move (decoder), samplesPerFrame);
}
} // namespace vesk
