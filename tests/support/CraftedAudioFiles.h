#pragma once

#include <cmath>
#include <juce_audio_formats/juce_audio_formats.h>
#include <vector>

// Audio files built byte by byte, and damaged on purpose, for the tests of file opening.
namespace vesk::test::crafted
{
constexpr double wavRate = 44100.0;

// A mono 16-bit WAV at 44.1 kHz of the given frames, holding a quiet sine.
inline juce::MemoryBlock wav (int frames)
{
    juce::MemoryBlock bytes;
    {
        std::unique_ptr<juce::AudioFormatWriter> writer (juce::WavAudioFormat().createWriterFor (
            new juce::MemoryOutputStream (bytes, false), wavRate, 1, 16, {}, 0));
        juce::AudioBuffer<float> sine (1, frames);
        for (int i = 0; i < frames; ++i)
            sine.setSample (0, i, 0.25f * std::sin (0.05f * (float) i));
        writer->writeFromAudioSampleBuffer (sine, 0, frames);
    }
    return bytes;
}

// The same as a FLAC file.
inline juce::MemoryBlock flac (int frames)
{
    juce::MemoryBlock bytes;
    {
        std::unique_ptr<juce::AudioFormatWriter> writer (juce::FlacAudioFormat().createWriterFor (
            new juce::MemoryOutputStream (bytes, false), wavRate, 1, 16, {}, 0));
        juce::AudioBuffer<float> sine (1, frames);
        for (int i = 0; i < frames; ++i)
            sine.setSample (0, i, 0.25f * std::sin (0.05f * (float) i));
        writer->writeFromAudioSampleBuffer (sine, 0, frames);
    }
    return bytes;
}

// The same as an Ogg Vorbis file, stereo.
inline juce::MemoryBlock vorbis (int frames)
{
    juce::MemoryBlock bytes;
    {
        std::unique_ptr<juce::AudioFormatWriter> writer (juce::OggVorbisAudioFormat().createWriterFor (
            new juce::MemoryOutputStream (bytes, false), wavRate, 2, 16, {}, 0));
        juce::AudioBuffer<float> sine (2, frames);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < frames; ++i)
                sine.setSample (c, i, 0.25f * std::sin (0.05f * (float) i));
        writer->writeFromAudioSampleBuffer (sine, 0, frames);
    }
    return bytes;
}

// Sets the 36-bit total sample count in a FLAC file's STREAMINFO block (the first one, after
// "fLaC" and its 4-byte block header).
inline void setFlacTotalSamples (juce::MemoryBlock& bytes, juce::uint64 total)
{
    constexpr size_t at = 4 + 4 + 13; // the low nibble of byte 13 holds bits 32..35
    bytes[at] = (char) ((bytes[at] & 0xf0) | ((total >> 32) & 0x0f));
    for (int i = 0; i < 4; ++i)
        bytes[at + 1 + (size_t) i] = (char) ((total >> (8 * (3 - i))) & 0xff);
}

// Where a RIFF chunk's id starts, or the size of the bytes when there is none.
inline size_t riffChunk (const juce::MemoryBlock& bytes, const char* id)
{
    const auto* data = static_cast<const char*> (bytes.getData());
    size_t at = 12;
    while (at + 8 <= bytes.getSize() && std::memcmp (data + at, id, 4) != 0)
        at += 8 + juce::ByteOrder::littleEndianInt (data + at + 4);
    return std::min (at, bytes.getSize());
}

// Overwrites count bytes (2 or 4) at the offset, little-endian.
inline void putLittleEndian (juce::MemoryBlock& bytes, size_t at, juce::uint32 value, int count)
{
    for (int i = 0; i < count && at + (size_t) i < bytes.getSize(); ++i)
        bytes[at + (size_t) i] = (char) ((value >> (8 * i)) & 0xff);
}

// The fields of a WAV file's "fmt " chunk, and the size of its "data" chunk.
inline void setWavChannels (juce::MemoryBlock& bytes, juce::uint32 channels)
{
    putLittleEndian (bytes, riffChunk (bytes, "fmt ") + 10, channels, 2);
}
inline void setWavRate (juce::MemoryBlock& bytes, juce::uint32 rate)
{
    putLittleEndian (bytes, riffChunk (bytes, "fmt ") + 12, rate, 4);
}
inline void setWavDataSize (juce::MemoryBlock& bytes, juce::uint32 size)
{
    putLittleEndian (bytes, riffChunk (bytes, "data") + 4, size, 4);
}
// Bytes from the start of the file to the first byte of its audio.
inline size_t wavHeaderBytes (const juce::MemoryBlock& bytes)
{
    return riffChunk (bytes, "data") + 8;
}

// Appends a chunk that declares the given size but holds the body given, and makes the file's
// outer chunk ("RIFF" little-endian or "FORM" big-endian) cover it.
inline void appendChunk (juce::MemoryBlock& bytes, const char* id, juce::uint32 declaredSize,
                         const juce::MemoryBlock& body)
{
    const bool bigEndian = std::memcmp (bytes.getData(), "FORM", 4) == 0;
    {
        juce::MemoryOutputStream out (bytes, true);
        out.write (id, 4);
        bigEndian ? out.writeIntBigEndian ((int) declaredSize) : out.writeInt ((int) declaredSize);
        out << body;
    }
    const auto outer = (juce::uint32) bytes.getSize() - 8;
    for (int i = 0; i < 4; ++i)
        bytes[(size_t) (4 + i)] = (char) ((outer >> (8 * (bigEndian ? 3 - i : i))) & 0xff);
}

// The same with a body of bodyBytes zero bytes.
inline void appendChunk (juce::MemoryBlock& bytes, const char* id, juce::uint32 declaredSize, int bodyBytes)
{
    juce::MemoryBlock zeros ((size_t) bodyBytes, true);
    appendChunk (bytes, id, declaredSize, zeros);
}

// An AIFF "COMM" chunk's body: one channel at 44.1 kHz, without a compression type.
inline juce::MemoryBlock aiffCommon (int frames, int bits)
{
    juce::MemoryOutputStream out;
    out.writeShortBigEndian (1);
    out.writeIntBigEndian (frames);
    out.writeShortBigEndian ((short) bits);
    const unsigned char rate44100[10] = {0x40, 0x0e, 0xac, 0x44, 0, 0, 0, 0, 0, 0};
    out.write (rate44100, sizeof (rate44100));
    return out.getMemoryBlock();
}

// An AIFF-C file of mono 8-bit samples in the given compression ("alaw", "ulaw", ...), which the
// format's reader does not decode.
inline juce::MemoryBlock aiffc (const char* compression, int frames)
{
    juce::MemoryOutputStream out;
    auto chunk = [&out] (const char* id, juce::uint32 size)
    {
        out.write (id, 4);
        out.writeIntBigEndian ((int) size);
    };
    const char name[] = "\x08"
                        "ALaw 2:1"
                        "\0";
    const juce::uint32 commSize = 2 + 4 + 2 + 10 + 4 + 10;
    const juce::uint32 ssndSize = 8 + (juce::uint32) frames;
    chunk ("FORM", 4 + (8 + 4) + (8 + commSize) + (8 + ssndSize));
    out.write ("AIFC", 4);
    chunk ("FVER", 4);
    out.writeIntBigEndian ((int) 0xa2805140);
    chunk ("COMM", commSize);
    out.writeShortBigEndian (1);
    out.writeIntBigEndian (frames);
    out.writeShortBigEndian (16);
    const unsigned char rate44100[10] = {0x40, 0x0e, 0xac, 0x44, 0, 0, 0, 0, 0, 0};
    out.write (rate44100, sizeof (rate44100));
    out.write (compression, 4);
    out.write (name, 10);
    chunk ("SSND", ssndSize);
    out.writeIntBigEndian (0);
    out.writeIntBigEndian (0);
    out.writeRepeatedByte (0x55, (size_t) frames);
    return out.getMemoryBlock();
}
// Where each page of an Ogg file starts (every "OggS" that begins a page of the right size).
inline std::vector<size_t> oggPages (const juce::MemoryBlock& bytes)
{
    std::vector<size_t> pages;
    const auto* data = static_cast<const juce::uint8*> (bytes.getData());
    for (size_t at = 0; at + 27 <= bytes.getSize();)
    {
        if (std::memcmp (data + at, "OggS", 4) != 0 || at + 27 + data[at + 26] > bytes.getSize())
            break;
        size_t size = 27 + data[at + 26];
        for (size_t i = 0; i < data[at + 26]; ++i)
            size += data[at + 27 + i];
        pages.push_back (at);
        at += size;
    }
    return pages;
}

// A page's granule position.
inline juce::uint64 oggGranule (const juce::MemoryBlock& bytes, size_t page)
{
    return (juce::uint64) juce::ByteOrder::littleEndianInt64 (static_cast<const char*> (bytes.getData()) + page + 6);
}

// Gives the page that starts at the offset another granule position, and the checksum that goes with it.
inline void setOggGranule (juce::MemoryBlock& bytes, size_t page, juce::uint64 granule)
{
    for (int i = 0; i < 8; ++i)
        bytes[page + 6 + (size_t) i] = (char) ((granule >> (8 * i)) & 0xff);
    putLittleEndian (bytes, page + 22, 0, 4);
    auto* data = static_cast<const juce::uint8*> (bytes.getData()) + page;
    size_t size = 27 + data[26];
    for (size_t i = 0; i < data[26]; ++i)
        size += data[27 + i];
    juce::uint32 crc = 0;
    for (size_t i = 0; i < size && page + i < bytes.getSize(); ++i)
    {
        crc ^= (juce::uint32) data[i] << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80000000u) != 0 ? (crc << 1) ^ 0x04c11db7u : crc << 1;
    }
    putLittleEndian (bytes, page + 22, crc, 4);
}
} // namespace vesk::test::crafted
