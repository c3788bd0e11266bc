#include "platform/audiofile/SndfileReader.h"

#include "platform/QuitRequest.h"
#include "platform/audiofile/AudioFileOpener.h"
#include "platform/audiofile/BlockCachedReader.h"
#include "platform/audiofile/OggPageRepair.h"
#include "platform/audiofile/PlanarFloatReader.h"
#include "platform/audiofile/ReaderChannels.h"
#include "platform/audiofile/SndfileSource.h"

#include <cstring>
#include <sndfile.h>
#include <type_traits>
#include <vector>

namespace vesk
{
namespace
{
// Frames decoded per library call.
constexpr int chunkFrames = 4096;
// The frames at the end of a compressed file that are read back to check its length.
constexpr sf_count_t tailFrames = 4096;
// No codec packs more frames into a byte (Vorbis at most 4096 in a packet of a byte and its lacing).
constexpr juce::int64 mostFramesPerByte = 8192;
// How far before the frame wanted a Vorbis seek lands, and how far from the end it stays.
constexpr juce::int64 vorbisPreroll = 8192;
constexpr double vorbisEndSeconds = 5.0;
// Opus is read in blocks of this many seconds, each decoded from a fresh decoder that starts this
// far before it.
constexpr double opusBlockSeconds = 10.0;
constexpr double opusPrerollSeconds = 1.0;
// Reads backwards or out of order go through decoded blocks of this many frames (Opus: its own).
constexpr juce::int64 cachedBlockFrames = 1 << 17;

// The formats the program reads, by the names the framework's own readers gave them.
const char* formatNameOf (int format)
{
    switch (format & SF_FORMAT_TYPEMASK)
    {
    case SF_FORMAT_WAV:
    case SF_FORMAT_WAVEX:
        return "WAV file";
    case SF_FORMAT_W64:
        return "W64 file";
    case SF_FORMAT_RF64:
        return "RF64 file";
    case SF_FORMAT_AIFF:
        return "AIFF file";
    case SF_FORMAT_FLAC:
        return "FLAC file";
    case SF_FORMAT_OGG:
        return (format & SF_FORMAT_SUBMASK) == SF_FORMAT_OPUS ? "Ogg-Opus file" : "Ogg-Vorbis file";
    default:
        return nullptr;
    }
}

// Integer samples are read as the framework's left-justified integers, so nothing is lost; other
// encodings are read as floats. 0 for encodings read as floats.
int integerBitsOf (int format)
{
    switch (format & SF_FORMAT_SUBMASK)
    {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
        return 8;
    case SF_FORMAT_PCM_16:
        return 16;
    case SF_FORMAT_PCM_24:
        return 24;
    case SF_FORMAT_PCM_32:
        return 32;
    default:
        return 0;
    }
}

// The bits a stored sample takes; 4 for the codecs that pack a sample into fewer than 8.
unsigned int storedBitsOf (int format)
{
    switch (format & SF_FORMAT_SUBMASK)
    {
    case SF_FORMAT_DOUBLE:
        return 64;
    case SF_FORMAT_FLOAT:
    case SF_FORMAT_VORBIS:
    case SF_FORMAT_OPUS:
        return 32;
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW:
        return 8;
    default:
        return 4;
    }
}

// Encodings whose decoders libsndfile seeks exactly. Others are decoded on from a point reached in
// order, since their state carries from block to block (Vorbis from a point before the frame).
bool seeksExactly (int format)
{
    if (integerBitsOf (format) != 0)
        return true;
    switch (format & SF_FORMAT_SUBMASK)
    {
    case SF_FORMAT_FLOAT:
    case SF_FORMAT_DOUBLE:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW:
    case SF_FORMAT_IMA_ADPCM:
    case SF_FORMAT_MS_ADPCM:
        return true;
    default:
        return false;
    }
}

// Deinterleaves frames into planar channels from offset on. Floats are copied as they are (no
// arithmetic, so that the thread's denormal mode cannot change them); shorts are scaled to +-1.
template <typename Sample>
void deinterleave (const Sample* in, int channels, float* const* dest, int numDestChannels, int offset, int frames)
{
    const auto value = [] (Sample sample)
    {
        if constexpr (std::is_same_v<Sample, float>)
            return sample;
        else
            return (float) sample * (1.0f / 32768.0f);
    };
    if (channels == 2 && numDestChannels == 2)
    {
        auto* left = dest[0] + offset;
        auto* right = dest[1] + offset;
        for (int i = 0; i < frames; ++i)
        {
            left[i] = value (in[2 * i]);
            right[i] = value (in[2 * i + 1]);
        }
        return;
    }
    for (int c = 0; c < numDestChannels; ++c)
    {
        auto* out = dest[c] + offset;
        if (c >= channels)
            std::fill (out, out + frames, 0.0f);
        else
            for (int i = 0; i < frames; ++i)
                out[i] = value (in[(size_t) i * (size_t) channels + (size_t) c]);
    }
}

bool startsAsOgg (const juce::File& file)
{
    char magic[4] = {};
    juce::FileInputStream in (file);
    return in.openedOk() && in.read (magic, 4) == 4 && std::memcmp (magic, "OggS", 4) == 0;
}

class SndfileReader final : public juce::AudioFormatReader, public PlanarFloatReader
{
public:
    SndfileReader (const juce::File& f, std::shared_ptr<const ByteView> v, std::unique_ptr<SndfileSource> s,
                   const char* name)
        : juce::AudioFormatReader (nullptr, name), path (f), view (std::move (v)), source (std::move (s)),
          file (source->get()), mostFrames (std::max<juce::int64> (0, f.getSize()) * mostFramesPerByte),
          info (source->getInfo()), exactSeeks (seeksExactly (info.format)),
          prerolledSeeks ((info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_VORBIS)
    {
        if ((info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_OPUS && info.samplerate > 0)
        {
            blockFrames = (juce::int64) (opusBlockSeconds * info.samplerate);
            blockPreroll = (juce::int64) (opusPrerollSeconds * info.samplerate);
        }
        const auto integerBits = integerBitsOf (info.format);
        usesFloatingPointData = integerBits == 0;
        bitsPerSample = integerBits != 0 ? (unsigned int) integerBits : storedBitsOf (info.format);
        sampleRate = info.samplerate;
        numChannels = (unsigned int) info.channels;
        lengthInSamples = info.frames;
        scratch.resize ((size_t) chunkFrames * numChannels);
    }

    // The frames of the blocks that reads out of order are best decoded in; 0 when seeks are exact.
    juce::int64 getBackwardBlockFrames() const
    {
        if (blockFrames > 0)
            return blockFrames;
        return exactSeeks ? 0 : cachedBlockFrames;
    }

    // False when nothing decodes.
    bool settleLength()
    {
        // A FLAC header's total can be anything, an Ogg stream's length unknown when it is cut short,
        // and no length can be more than the file's bytes can hold.
        const auto type = info.format & SF_FORMAT_TYPEMASK;
        if (lengthInSamples == 0 || lengthInSamples > mostFrames || (type == SF_FORMAT_FLAC && ! endIsThere()))
        {
            lengthInSamples = countByDecoding();
            prerolledSeeks = false;
            blockFrames = 0;
        }
        return lengthInSamples > 0;
    }

    bool readSamples (int* const* dest, int numDestChannels, int startOffsetInDestBuffer, juce::int64 startSampleInFile,
                      int numSamples) override
    {
        clearSamplesBeyondAvailableLength (dest, numDestChannels, startOffsetInDestBuffer, startSampleInFile,
                                           numSamples, lengthInSamples);
        if (numSamples <= 0)
            return true;
        return readPieces (
            startSampleInFile, numSamples,
            [&] (int done, int wanted)
            {
                const auto got = (int) decode (wanted);
                spread (dest, numDestChannels, startOffsetInDestBuffer + done, got);
                return got;
            },
            [&] (int done)
            { silenceChannels (dest, numDestChannels, startOffsetInDestBuffer + done, numSamples - done); });
    }

    // Floats as the framework's read makes them of the left-justified integers: a 16-bit sample s
    // is s / 32768 either way, which libsndfile's normalised reads also give.
    bool readPlanar (float* const* dest, int numDestChannels, juce::int64 start, int num) override
    {
        const auto before = (int) juce::jlimit<juce::int64> (0, num, -start);
        const auto within = (int) juce::jlimit<juce::int64> (0, num - before, lengthInSamples - (start + before));
        for (int c = 0; c < numDestChannels; ++c)
        {
            std::fill (dest[c], dest[c] + before, 0.0f);
            std::fill (dest[c] + before + within, dest[c] + num, 0.0f);
        }
        if (within <= 0)
            return true;
        return readPieces (
            start + before, within,
            [&] (int done, int wanted) { return (int) decodePlanar (dest, numDestChannels, before + done, wanted); },
            [&] (int done)
            {
                for (int c = 0; c < numDestChannels; ++c)
                    std::fill (dest[c] + before + done, dest[c] + before + within, 0.0f);
            });
    }

private:
    // Decodes frames [start, start + num) piece by piece: decodeInto (done, wanted) puts frames from
    // `done` on and gives how many it got. Where decoding stops, silenceFrom (done) silences the rest
    // and the next read seeks again.
    template <typename DecodeInto, typename SilenceFrom>
    bool readPieces (juce::int64 start, int num, DecodeInto decodeInto, SilenceFrom silenceFrom)
    {
        int done = 0;
        while (done < num && seekTo (start + done))
        {
            const auto wanted = piece (num - done);
            const auto got = decodeInto (done, wanted);
            position += got;
            done += got;
            if (got < wanted)
                break;
        }
        if (done >= num)
            return true;
        silenceFrom (done);
        position = -1;
        return false;
    }

    // Frames decoded in one call from the position: never past the end of a block.
    int piece (int left) const
    {
        const auto inBlock = blockFrames > 0 ? blockFrames - position % blockFrames : (juce::int64) chunkFrames;
        return (int) std::min<juce::int64> ({(juce::int64) chunkFrames, (juce::int64) left, inBlock});
    }

    sf_count_t decodePlanar (float* const* dest, int numDestChannels, int offset, int frames)
    {
        const auto channels = (int) numChannels;
        if (integerBitsOf (info.format) == 16)
        {
            auto* shorts = reinterpret_cast<short*> (scratch.data());
            const auto got = sf_readf_short (file, shorts, frames);
            deinterleave (shorts, channels, dest, numDestChannels, offset, (int) std::max<sf_count_t> (0, got));
            return got;
        }
        auto* floats = reinterpret_cast<float*> (scratch.data());
        const auto got = sf_readf_float (file, floats, frames);
        deinterleave (floats, channels, dest, numDestChannels, offset, (int) std::max<sf_count_t> (0, got));
        return got;
    }

    sf_count_t decode (int frames)
    {
        if (usesFloatingPointData)
            return sf_readf_float (file, reinterpret_cast<float*> (scratch.data()), frames);
        return sf_readf_int (file, scratch.data(), frames);
    }

    bool seekTo (juce::int64 frame)
    {
        if (blockFrames > 0)
            return seekInBlocks (frame);
        if (frame == position)
            return true;
        if (exactSeeks)
        {
            position = sf_seek (file, frame, SEEK_SET);
            return position == frame;
        }
        if (prerolledSeeks && (position < 0 || frame < position || frame - position > vorbisPreroll))
            prerollTo (frame);
        if (position < 0 || frame < position)
            rewind();
        while (position >= 0 && position < frame)
        {
            const auto wanted = (int) std::min<juce::int64> (chunkFrames, frame - position);
            const auto got = decode (wanted);
            position = got == wanted ? position + got : -1;
        }
        return position == frame;
    }

    // Every block is decoded the same way however it is reached: by a decoder opened afresh and
    // sought to a second before the block (libsndfile's Opus seek depends on where the decoder
    // was), so a frame's samples never depend on the reads before. They are those of a decode
    // from the start: by then the decoder has settled.
    bool seekInBlocks (juce::int64 frame)
    {
        const auto block = frame / blockFrames;
        if (block != decodingBlock || position < 0 || frame < position)
        {
            rewind();
            const auto start = std::max<juce::int64> (0, block * blockFrames - blockPreroll);
            if (position == 0 && start > 0)
                position = sf_seek (file, start, SEEK_SET) == start ? start : -1;
            decodingBlock = position >= 0 ? block : -1;
        }
        while (position >= 0 && position < frame)
        {
            const auto wanted = (int) std::min<juce::int64> (chunkFrames, frame - position);
            const auto got = decode (wanted);
            position = got == wanted ? position + got : -1;
        }
        return position == frame;
    }

    // libsndfile's Vorbis decoder gives the right samples after a seek once it has decoded a few
    // packets, but not after a seek into the last pages: it seeks to well before the frame and
    // never into the last seconds, and decodes on from there.
    void prerollTo (juce::int64 frame)
    {
        const auto lastSeekable = lengthInSamples - (juce::int64) (vorbisEndSeconds * sampleRate);
        const auto start = std::max<juce::int64> (0, std::min (frame - vorbisPreroll, lastSeekable));
        position = sf_seek (file, start, SEEK_SET) == start ? start : -1;
    }

    // Some decoders cannot seek back at all: the file is opened again.
    void rewind()
    {
        position = -1;
        if (auto reopened = SndfileSource::open (path, view); reopened != nullptr)
        {
            source = std::move (reopened);
            file = source->get();
            position = 0;
        }
    }

    void spread (int* const* dest, int numDestChannels, int offset, int frames) const
    {
        spreadInterleaved (scratch, (int) numChannels, dest, numDestChannels, offset, frames);
    }

    // True when the last frames the header claims decode.
    bool endIsThere()
    {
        const auto start = std::max<sf_count_t> (0, lengthInSamples - tailFrames);
        if (! seekTo (start))
            return false;
        for (auto left = lengthInSamples - start; left > 0;)
        {
            const auto wanted = (int) std::min<sf_count_t> (chunkFrames, left);
            const auto got = decode (wanted);
            position += got;
            if (got < wanted)
                return false;
            left -= got;
        }
        return true;
    }

    juce::int64 countByDecoding()
    {
        // A decoder that failed a seek may not come back: the count starts on a fresh one.
        rewind();
        if (position != 0)
            return 0;
        juce::int64 count = 0;
        while (const auto got = decode (chunkFrames))
        {
            if (got < 0 || count > mostFrames)
                break;
            if (quitAsked.load())
                return 0;
            count += got;
        }
        position = count;
        return count;
    }

    juce::File path;
    std::shared_ptr<const ByteView> view; // what libsndfile is shown of the file
    std::unique_ptr<SndfileSource> source;
    SNDFILE* file;
    juce::int64 mostFrames; // what the file's bytes can hold
    SF_INFO info;
    bool exactSeeks;
    bool prerolledSeeks;                           // false for a lying Ogg stream, whose granule positions seeks go by
    juce::int64 blockFrames = 0, blockPreroll = 0; // Opus: the blocks it is decoded in (0: none)
    juce::int64 decodingBlock = 0;                 // the block the decoder was started for
    juce::int64 position = 0;
    std::vector<int> scratch; // interleaved frames, as ints or as floats
};
} // namespace

std::unique_ptr<juce::AudioFormatReader> openSndfileReader (const juce::File& path, SndfileOpening& outcome)
{
    outcome = SndfileOpening::refused;
    auto view = startsAsOgg (path) ? std::make_shared<const ByteView> (oggViewWithTrueGranules (path)) : nullptr;
    auto source = SndfileSource::open (path, view);
    if (source == nullptr)
        return nullptr;
    const auto& info = source->getInfo();
    if ((info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG)
    {
        outcome = SndfileOpening::mpeg;
        return nullptr;
    }
    const auto* name = formatNameOf (info.format);
    if (name == nullptr || info.channels < 1 || info.channels > (int) highestChannelCount || info.samplerate < 1
        || info.frames < 0)
        return nullptr;
    auto reader = std::make_unique<SndfileReader> (path, std::move (view), std::move (source), name);
    if (! reader->settleLength())
        return nullptr;
    outcome = SndfileOpening::opened;
    const auto backwardBlock = reader->getBackwardBlockFrames();
    return cacheBlocksReadBackwards (std::move (reader), backwardBlock);
}
} // namespace vesk
