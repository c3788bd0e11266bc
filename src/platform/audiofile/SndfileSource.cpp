/*
 * Opens audio through libsndfile, either directly or through virtual I/O that shows the file as a
 * ByteView describes it: a length, bytes patched over the file's own, and zeros past its real end.
 * open tries a plain sf_open first. A MS ADPCM WAV cut inside a block is reopened through a view
 * that pads that block, so its frames count. A WAV whose data chunk declares size 0 is reopened
 * with that size field set to 0xffffffff, so the audio runs to the end. openThrough replaces the
 * handle only when the new open succeeds, and PatchedFile lives beside the handle because
 * libsndfile calls back into it.
 */
#include "platform/audiofile/SndfileSource.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace vesk
{
namespace
{
// "RIFF", the 32-bit size and "WAVE"; the first chunk starts right after these 12 bytes.
constexpr juce::int64 riffHeaderBytes = 12;
// A 4-byte id followed by a little-endian 32-bit size.
constexpr juce::int64 chunkHeaderBytes = 8;

// A mono block's header is 7 bytes and a stereo one's is 14.
constexpr juce::int64 msAdpcmHeaderBytesPerChannel = 7;

struct Chunk
{
    juce::int64 at = 0;   // where its id is
    juce::int64 size = 0; // as it declares
};

// The first chunk of a RIFF WAVE file with the id.
std::optional<Chunk> wavChunk (juce::InputStream& in, const char* wanted)
{
    // Checks "RIFF" at offset 0 and "WAVE" at offset 8 before walking any chunk.
    char id[4] = {};
    if (! in.setPosition (0) || in.read (id, 4) != 4 || std::memcmp (id, "RIFF", 4) != 0 || ! in.setPosition (8)
        || in.read (id, 4) != 4 || std::memcmp (id, "WAVE", 4) != 0)
        return std::nullopt;
    const auto total = in.getTotalLength();
    // Walks only while a whole chunk header still fits in the stream.
    for (auto at = riffHeaderBytes; at + chunkHeaderBytes <= total;)
    {
        if (! in.setPosition (at) || in.read (id, 4) != 4)
            return std::nullopt;
        // Read as unsigned, so a size of 2^31 or more does not turn negative and send the walk
        // backwards.
        const auto size = (juce::int64) (juce::uint32) in.readInt();
        if (std::memcmp (id, wanted, 4) == 0)
            return Chunk{at, size};
        // RIFF pads odd-sized chunks with one byte: a chunk of size 5 at 12 puts the next one at
        // 12 + 8 + 5 + 1 = 26.
        at += chunkHeaderBytes + size + (size & 1);
    }
    return std::nullopt;
}

// Where the size field of a RIFF WAVE file's "data" chunk is when that size is 0 and the audio
// it stands for follows to the end of the file.
std::optional<juce::int64> streamedDataSizeAt (juce::InputStream& in)
{
    const auto data = wavChunk (in, "data");
    // Requires at least one byte after the chunk header, so there is audio to stream.
    if (data && data->size == 0 && data->at + chunkHeaderBytes < in.getTotalLength())
        return data->at + 4;
    return std::nullopt;
}

juce::uint8 byteOf (juce::int64 value, int index)
{
    // Little-endian byte index: 0x1234 gives 0x34 at index 0 and 0x12 at index 1.
    return (juce::uint8) ((value >> (8 * index)) & 0xff);
}

// A MS ADPCM WAV file cut inside a block, whose part libsndfile drops though it decodes: the view
// pads that block with zeros (which decode after its samples), and the frames its bytes hold.
std::optional<std::pair<ByteView, juce::int64>> paddedAdpcmBlock (juce::InputStream& in, int channels)
{
    const auto format = wavChunk (in, "fmt ");
    const auto data = wavChunk (in, "data");
    // The fmt body needs 20 bytes to reach wSamplesPerBlock at offset 18; nBlockAlign sits at
    // offset 12.
    if (! format || ! data || format->size < 20 || channels < 1 || ! in.setPosition (format->at + 8 + 12))
        return std::nullopt;
    const auto blockBytes = (juce::int64) (juce::uint16) in.readShort();
    in.setPosition (format->at + 8 + 18);
    const auto samplesPerBlock = (juce::int64) (juce::uint16) in.readShort();
    const auto headerBytes = msAdpcmHeaderBytesPerChannel * channels;
    const auto start = data->at + chunkHeaderBytes;
    // The data bytes really present: the declared size, clipped to what the file holds after the
    // header.
    const auto there = std::min (data->size, in.getTotalLength() - start);
    // A tail no longer than a block header holds no samples beyond its header, so there is nothing
    // to recover.
    if (blockBytes <= headerBytes || samplesPerBlock < 2 || there <= 0 || there % blockBytes <= headerBytes)
        return std::nullopt;
    // A block's header holds two samples of each channel; each byte after it two samples.
    const auto wholeBlocks = there / blockBytes;
    // Mono example: 256-byte blocks of 500 samples with 825 bytes present give 3 whole blocks and
    // a 57-byte tail, so 1500 + 2 + (57 - 7) * 2 = 1602 frames.
    const auto frames = wholeBlocks * samplesPerBlock + 2 + (there % blockBytes - headerBytes) * 2 / channels;
    // The data size after padding, whole blocks plus one: 4 * 256 = 1024 in the example.
    const auto padded = (wholeBlocks + 1) * blockBytes;
    ByteView view;
    // The view ends right after the padded block; PatchedFile::read fills the bytes past the
    // file's end with zeros.
    view.length = start + padded;
    // Rewrites the data chunk's size field, in little-endian order, to the padded size.
    view.patches.push_back (
        {data->at + 4, {byteOf (padded, 0), byteOf (padded, 1), byteOf (padded, 2), byteOf (padded, 3)}});
    // Never more frames than a full final block would give.
    return std::pair{view, std::min (frames, wholeBlocks * samplesPerBlock + samplesPerBlock)};
}

} // namespace

// The file as libsndfile's virtual I/O sees it: as the view shows it, with zeros past the file's end.
struct SndfileSource::PatchedFile
{
    juce::FileInputStream in;
    std::shared_ptr<const ByteView> view;
    juce::int64 length = 0, position = 0;

    PatchedFile (const juce::File& file, std::shared_ptr<const ByteView> v) : in (file), view (std::move (v))
    {
        // A negative view length means the file's own length.
        length = view->length >= 0 ? view->length : in.getTotalLength();
    }

    static PatchedFile& of (void* user) { return *static_cast<PatchedFile*> (user); }

    static sf_count_t size (void* user) { return of (user).length; }

    // SEEK_SET counts from 0; the result is clamped to 0..length, so libsndfile can never seek
    // outside the view.
    static sf_count_t seek (sf_count_t offset, int whence, void* user)
    {
        auto& self = of (user);
        const auto base = whence == SEEK_CUR ? self.position : (whence == SEEK_END ? self.length : 0);
        self.position = juce::jlimit<juce::int64> (0, self.length, base + offset);
        return self.position;
    }

    static sf_count_t read (void* target, sf_count_t count, void* user)
    {
        auto& self = of (user);
        const auto start = self.position;
        // The count is clipped to what is left before the view's length; at or past that length
        // nothing is returned.
        const auto got = std::clamp<sf_count_t> (self.length - start, 0, count);
        auto* bytes = static_cast<unsigned char*> (target);
        // A short or failed read leaves the rest of the range to be zero-filled, which is how
        // bytes past the real end read as zeros.
        const auto read = self.in.setPosition (start) ? std::max (0, self.in.read (target, (size_t) got)) : 0;
        std::fill (bytes + read, bytes + got, (unsigned char) 0);
        for (const auto& patch : self.view->patches)
            for (size_t i = 0; i < patch.bytes.size(); ++i)
                if (const auto at = patch.at + (juce::int64) i - start; at >= 0 && at < got)
                    bytes[at] = patch.bytes[i];
        self.position += got;
        return got;
    }

    // Read-only: a write accepts no bytes.
    static sf_count_t write (const void*, sf_count_t, void*) { return 0; }

    static sf_count_t tell (void* user) { return of (user).position; }
};

SndfileSource::~SndfileSource()
{
    if (handle != nullptr)
        sf_close (handle);
}

bool SndfileSource::openThrough (const juce::File& file, std::shared_ptr<const ByteView> view)
{
    auto through = std::make_unique<PatchedFile> (file, std::move (view));
    // One shared table; each file is told apart by the user pointer passed with it.
    static SF_VIRTUAL_IO io{PatchedFile::size, PatchedFile::seek, PatchedFile::read, PatchedFile::write,
                            PatchedFile::tell};
    SF_INFO seen{};
    auto* opened = through->in.openedOk() ? sf_open_virtual (&io, SFM_READ, &seen, through.get()) : nullptr;
    if (opened == nullptr)
        return false;
    // The old handle is closed before the old PatchedFile is replaced, because that handle reads
    // through it.
    if (handle != nullptr)
        sf_close (handle);
    handle = opened;
    info = seen;
    patched = std::move (through);
    return true;
}

std::unique_ptr<SndfileSource> SndfileSource::open (const juce::File& file, std::shared_ptr<const ByteView> view)
{
    std::unique_ptr<SndfileSource> source (new SndfileSource());
    // A view that changes the file is the only way this file is read.
    if (view != nullptr && view->changesTheFile())
        return source->openThrough (file, std::move (view)) ? std::move (source) : nullptr;
    source->handle = sf_open (file.getFullPathName().toRawUTF8(), SFM_READ, &source->info);
    if (source->handle == nullptr)
        return nullptr;
    juce::FileInputStream probe (file);
    // Without a probe stream, the plain open stands as it is.
    if (! probe.openedOk())
        return source;
    if ((source->info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAV
        && (source->info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_MS_ADPCM)
        if (auto padded = paddedAdpcmBlock (probe, source->info.channels);
            padded && padded->second > source->info.frames
            && source->openThrough (file, std::make_shared<const ByteView> (padded->first)))
            source->info.frames = padded->second;
    // A known, non-zero length needs no streamed-size handling.
    if (source->info.frames != 0)
        return source;
    const auto at = streamedDataSizeAt (probe);
    if (! at)
        return source;
    auto streamed = std::make_shared<ByteView>();
    streamed->patches.push_back ({*at, {0xff, 0xff, 0xff, 0xff}});
    // If this reopen fails, the plain open from before stays in place.
    source->openThrough (file, std::move (streamed));
    return source;
}
} // namespace vesk
