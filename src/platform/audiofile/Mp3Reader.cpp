#include "platform/audiofile/Mp3Reader.h"

#include "platform/QuitRequest.h"
#include "platform/audiofile/BlockCachedReader.h"
#include "platform/audiofile/Mp3InfoTag.h"
#include "platform/audiofile/ReaderChannels.h"

#include <mpg123.h>
#include <vector>

namespace vesk
{
namespace
{
constexpr int chunkFrames = 4096;
// Frames decoded and dropped before the one a seek lands on: the bit reservoir reaches back up to
// 511 bytes in MPEG-1 (8 frames at 32 kbit/s) and 255 in MPEG-2 and 2.5 (51 frames at 8 kbit/s),
// and the filter banks need one more.
constexpr long mpeg1PreFrames = 10, lowRatePreFrames = 53;
// The samples libmpg123's decoder puts before the encoder's delay, and the most that a LAME tag's
// 12-bit delay and padding fields can hold.
constexpr juce::int64 decoderDelay = 529;
constexpr juce::int64 mostTagSamples = 4095;
// Reads backwards or out of order go through decoded blocks of this many frames, so that the
// frames a seek decodes first are paid once a block.
constexpr juce::int64 backwardBlockFrames = 1 << 17;

struct HandleDeleter
{
    void operator() (mpg123_handle* handle) const
    {
        mpg123_close (handle);
        mpg123_delete (handle);
    }
};
using Mpg123Handle = std::unique_ptr<mpg123_handle, HandleDeleter>;

struct StreamFormat
{
    long rate = 0;
    int channels = 0;
};

Mpg123Handle openHandle (const juce::File& file, bool gapless)
{
    [[maybe_unused]] static const int initialised = mpg123_init();
    Mpg123Handle handle (mpg123_new (nullptr, nullptr));
    if (handle == nullptr)
        return nullptr;
    mpg123_param (handle.get(), MPG123_ADD_FLAGS, MPG123_QUIET, 0.0);
    mpg123_param (handle.get(), gapless ? MPG123_ADD_FLAGS : MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0.0);
    // An index of every frame, grown as frames are read, so that each frame's header can be checked.
    mpg123_param (handle.get(), MPG123_INDEX_SIZE, -1000, 0.0);
    // Float samples at every rate: the output format is settled by the first frame.
    mpg123_format_none (handle.get());
    const long* rates = nullptr;
    size_t count = 0;
    mpg123_rates (&rates, &count);
    for (size_t i = 0; i < count; ++i)
        mpg123_format (handle.get(), rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32);
    if (mpg123_open (handle.get(), file.getFullPathName().toRawUTF8()) != MPG123_OK)
        return nullptr;
    return handle;
}

// Decodes up to `wanted` bytes of float frames; fewer only at the end of the stream or on an error.
size_t readFrameBytes (mpg123_handle* handle, unsigned char* bytes, size_t wanted)
{
    size_t filled = 0;
    while (filled < wanted)
    {
        size_t got = 0;
        const auto result = mpg123_read (handle, bytes + filled, wanted - filled, &got);
        filled += got;
        if (result == MPG123_NEW_FORMAT)
            continue;
        if (result != MPG123_OK || got == 0)
            break;
    }
    return filled;
}

// The format of the first frame, then fixed: later frames of another format are converted to it.
std::optional<StreamFormat> fixFormat (mpg123_handle* handle)
{
    StreamFormat format;
    int encoding = 0;
    if (mpg123_getformat (handle, &format.rate, &format.channels, &encoding) != MPG123_OK
        || encoding != MPG123_ENC_FLOAT_32)
        return std::nullopt;
    mpg123_format_none (handle);
    if (mpg123_format (handle, format.rate, format.channels, MPG123_ENC_FLOAT_32) != MPG123_OK)
        return std::nullopt;
    return format;
}

long stateOf (mpg123_handle* handle, mpg123_state key)
{
    long value = -1;
    double unused = 0;
    return mpg123_getstate (handle, key, &value, &unused) == MPG123_OK ? value : -1;
}

// Reads the headers of the frames mpg123 has indexed, which it does for each frame it reads, and
// tells whether they share the first one's version, layer, rate and channel count. A frame of
// another rate is converted to the stream's, so it holds other than its count of samples and a seek
// by frame number lands wrongly after it.
class FrameKindCheck
{
public:
    explicit FrameKindCheck (const juce::File& file) : path (file) {}

    // False once a frame differs, or when the index does not reach the frames decoded.
    bool framesAlike (mpg123_handle* handle, size_t decoded)
    {
        off_t* offsets = nullptr;
        off_t step = 0;
        size_t fill = 0;
        if (mpg123_index (handle, &offsets, &step, &fill) != MPG123_OK || step != 1 || fill < decoded)
            return false;
        for (; checked < fill; ++checked)
        {
            const auto kind = kindAt ((juce::int64) offsets[checked]);
            if (checked == 0)
                firstKind = kind;
            if (kind < 0 || kind != firstKind)
                return false;
        }
        return true;
    }

private:
    // The header bits that set a frame's samples and channels, or -1 where no header starts.
    int kindAt (juce::int64 offset)
    {
        if (headers == nullptr)
            headers = std::make_unique<juce::BufferedInputStream> (new juce::FileInputStream (path), 1 << 16, true);
        juce::uint8 b[4] = {};
        if (! headers->setPosition (offset) || headers->read (b, 4) != 4 || b[0] != 0xff || (b[1] & 0xe0) != 0xe0)
            return -1;
        const bool mono = (b[3] & 0xc0) == 0xc0;
        return ((b[1] & 0x1e) << 8) | (b[2] & 0x0c) | (mono ? 1 : 0);
    }

    juce::File path;
    std::unique_ptr<juce::InputStream> headers;
    size_t checked = 0;
    int firstKind = -1;
};

struct ScannedStream
{
    Mpg123Handle handle;
    StreamFormat format;
    juce::int64 length = 0;
    bool infoTagAgrees = true;
    juce::int64 delay = -1, padding = -1; // as the LAME tag gives them
    bool framesAlike = true;
    bool scanned = false; // every frame is in the handle's index
};

// Whether every frame holds as many samples as the first, as the frame count and the length say
// (less the encoder's delay and padding, when gapless): a stream joined from files of other rates
// or layers does not.
bool framesAreAlike (mpg123_handle* handle, juce::int64 length, bool gapless)
{
    const auto frames = (juce::int64) mpg123_framelength (handle);
    const auto samplesPerFrame = (juce::int64) mpg123_spf (handle);
    juce::int64 trimmed = 0;
    if (gapless)
        trimmed = std::max<juce::int64> (0, stateOf (handle, MPG123_ENC_DELAY))
                  + std::max<juce::int64> (0, stateOf (handle, MPG123_ENC_PADDING));
    return frames > 0 && samplesPerFrame > 0 && frames * samplesPerFrame - length == trimmed;
}

// Parses every frame, which counts them exactly: an Info tag's frame count can be anything. One that
// differs from the stream's (a lying tag, a cut file, or files joined end to end) leaves libmpg123's
// trim of the delay and padding wrong.
std::optional<ScannedStream> scan (const juce::File& file, bool gapless)
{
    ScannedStream stream;
    stream.handle = openHandle (file, gapless);
    if (stream.handle == nullptr)
        return std::nullopt;
    auto* handle = stream.handle.get();
    const auto format = fixFormat (handle);
    if (! format)
        return std::nullopt;
    stream.format = *format;
    mpg123_frameinfo first{};
    const auto preFrames =
        mpg123_info (handle, &first) == MPG123_OK && first.version == MPG123_1_0 ? mpeg1PreFrames : lowRatePreFrames;
    mpg123_param (handle, MPG123_PREFRAMES, preFrames, 0.0);
    stream.delay = stateOf (handle, MPG123_ENC_DELAY);
    stream.padding = stateOf (handle, MPG123_ENC_PADDING);
    const auto claimedFrames = mpg123_framelength (handle);
    if (mpg123_scan (handle) != MPG123_OK)
        return std::nullopt;
    stream.infoTagAgrees = stream.delay < 0 || claimedFrames == mpg123_framelength (handle);
    stream.scanned = true;
    stream.length = (juce::int64) mpg123_length (handle);
    stream.framesAlike = framesAreAlike (handle, stream.length, gapless);
    if (stream.length <= 0 || mpg123_seek (handle, 0, SEEK_SET) != 0)
        return std::nullopt;
    return stream;
}

// The samples a decode from the start yields: frames unlike the first hold other counts than theirs.
juce::int64 decodedLength (mpg123_handle* handle, int channels)
{
    std::vector<float> scratch ((size_t) chunkFrames * (size_t) channels);
    const auto wanted = scratch.size() * sizeof (float);
    juce::int64 frames = 0;
    for (size_t got = wanted; got == wanted;)
    {
        if (quitAsked.load())
            return 0;
        got = readFrameBytes (handle, reinterpret_cast<unsigned char*> (scratch.data()), wanted);
        frames += (juce::int64) (got / (sizeof (float) * (size_t) channels));
    }
    return frames;
}

class Mp3Reader final : public juce::AudioFormatReader
{
public:
    Mp3Reader (ScannedStream stream, std::unique_ptr<FrameKindCheck> frameKinds, juce::int64 length,
               const juce::File& file, bool isGapless, juce::int64 trimmedLead)
        : juce::AudioFormatReader (nullptr, "MP3 file"), handle (std::move (stream.handle)), format (stream.format),
          path (file), gapless (isGapless), exactSeeks (stream.framesAlike), scannedLength (stream.length),
          lead (trimmedLead), kinds (std::move (frameKinds))
    {
        // A seek lands this many frames before the one wanted; nearer the start there are fewer to
        // settle the decoder, whose state the frames decoded before would leave in it.
        long preFrames = 0;
        double unused = 0;
        mpg123_getparam (handle.get(), MPG123_PREFRAMES, &preFrames, &unused);
        restartBelow = (preFrames + 2) * std::max<juce::int64> (1, mpg123_spf (handle.get()));
        sampleRate = (double) format.rate;
        numChannels = (unsigned int) format.channels;
        bitsPerSample = 32;
        usesFloatingPointData = true;
        lengthInSamples = length;
        scratch.resize ((size_t) chunkFrames * numChannels);
        position = skipLead() ? 0 : -1;
    }

    bool readSamples (int* const* dest, int numDestChannels, int startOffsetInDestBuffer, juce::int64 startSampleInFile,
                      int numSamples) override
    {
        clearSamplesBeyondAvailableLength (dest, numDestChannels, startOffsetInDestBuffer, startSampleInFile,
                                           numSamples, lengthInSamples);
        if (numSamples <= 0)
            return true;
        const bool seeksByFrame = startSampleInFile != position && seeksByFrameTo (startSampleInFile);
        const auto read = readFrom (dest, numDestChannels, startOffsetInDestBuffer, startSampleInFile, numSamples);
        if (! seeksByFrame
            || kinds->framesAlike (handle.get(), (size_t) std::max<off_t> (0, mpg123_tellframe (handle.get()))))
            return read;
        // The seek counted samples by frames that do not all hold the first one's: decode in order.
        exactSeeks = false;
        position = -1;
        return readFrom (dest, numDestChannels, startOffsetInDestBuffer, startSampleInFile, numSamples);
    }

private:
    bool readFrom (int* const* dest, int numDestChannels, int startOffsetInDestBuffer, juce::int64 startSampleInFile,
                   int numSamples)
    {
        if (! seekTo (startSampleInFile))
            return fail (dest, numDestChannels, startOffsetInDestBuffer, numSamples);
        for (int done = 0; done < numSamples;)
        {
            const auto wanted = std::min (chunkFrames, numSamples - done);
            const auto got = decode (wanted);
            spread (dest, numDestChannels, startOffsetInDestBuffer + done, got);
            position += got;
            done += got;
            if (got < wanted)
                return fail (dest, numDestChannels, startOffsetInDestBuffer + done, numSamples - done);
        }
        return true;
    }

    int decode (int frames)
    {
        const auto frameBytes = sizeof (float) * numChannels;
        const auto filled = readFrameBytes (handle.get(), reinterpret_cast<unsigned char*> (scratch.data()),
                                            (size_t) frames * frameBytes);
        return (int) (filled / frameBytes);
    }

    bool seekTo (juce::int64 frame)
    {
        if (frame == position)
            return true;
        if (seeksByFrameTo (frame))
        {
            position = (juce::int64) mpg123_seek (handle.get(), (off_t) (frame + lead), SEEK_SET) - lead;
            return position == frame;
        }
        // Otherwise the stream is decoded in order up to the frame, from the start when it lies
        // behind, by a decoder as fresh as the first one.
        if ((position < 0 || frame < position) && ! restart())
            return false;
        while (position < frame)
        {
            const auto wanted = (int) std::min<juce::int64> (chunkFrames, frame - position);
            const auto got = decode (wanted);
            position = got == wanted ? position + got : -1;
            if (position < 0)
                return false;
        }
        return true;
    }

    bool seeksByFrameTo (juce::int64 frame) const { return exactSeeks && frame + lead >= restartBelow; }

    // Decodes and drops the frames before the first one read: the delay that libmpg123 does not trim.
    bool skipLead()
    {
        for (auto left = lead; left > 0;)
        {
            const auto wanted = (int) std::min<juce::int64> (chunkFrames, left);
            if (decode (wanted) != wanted)
                return false;
            left -= wanted;
        }
        return true;
    }

    // A new handle, opened as the first one was; false when the file no longer opens alike.
    bool restart()
    {
        position = -1;
        auto again = scan (path, gapless);
        if (! again || again->format.rate != format.rate || again->format.channels != format.channels
            || again->length != scannedLength)
            return false;
        handle = std::move (again->handle);
        position = skipLead() ? 0 : -1;
        return position == 0;
    }

    void spread (int* const* dest, int numDestChannels, int offset, int frames) const
    {
        spreadInterleaved (scratch, (int) numChannels, dest, numDestChannels, offset, frames);
    }

    bool fail (int* const* dest, int numDestChannels, int offset, int frames)
    {
        silenceChannels (dest, numDestChannels, offset, frames);
        position = -1;
        return false;
    }

    Mpg123Handle handle;
    StreamFormat format;
    juce::File path;
    bool gapless;              // how the file was opened, which a restart does again
    bool exactSeeks;           // mpg123 seeks by frame, which lands on the sample only when frames are alike
    juce::int64 scannedLength; // as mpg123 counts it, which a restart finds again
    juce::int64 lead;          // the frames decoded before the first one read
    juce::int64 restartBelow = 0;
    juce::int64 position = 0;
    std::unique_ptr<FrameKindCheck> kinds;
    std::vector<float> scratch;
};

// The frames to trim at either end of a stream whose Info tag's frame count disagrees with it, which
// libmpg123 then does not trim: the delay whenever the tag's delay and padding are sane, and the
// padding too when the tag's byte count says the stream ends where the encoder ended it.
std::pair<juce::int64, juce::int64> trimsOf (const ScannedStream& tagged, const juce::File& file)
{
    if (tagged.delay < 0 || tagged.delay > mostTagSamples || tagged.padding < 0 || tagged.padding > mostTagSamples)
        return {0, 0};
    const auto tail = mp3InfoTagBytesMatchTheFile (file) ? std::max<juce::int64> (0, tagged.padding - decoderDelay) : 0;
    return {tagged.delay + decoderDelay, tail};
}
} // namespace

std::unique_ptr<juce::AudioFormatReader> openMp3Reader (const juce::File& file)
{
    bool gapless = true;
    auto stream = scan (file, gapless);
    std::pair<juce::int64, juce::int64> trims{0, 0};
    if (stream && ! stream->infoTagAgrees)
    {
        trims = trimsOf (*stream, file);
        stream = scan (file, gapless = false);
    }
    if (! stream || stream->format.channels < 1 || stream->format.channels > 2)
        return nullptr;
    // A scanned stream's frames are all checked now; others' as seeks reach them.
    auto kinds = std::make_unique<FrameKindCheck> (file);
    if (stream->scanned && ! kinds->framesAlike (stream->handle.get(), 0))
        stream->framesAlike = false;
    auto length = stream->length;
    if (! stream->framesAlike)
    {
        const auto counting = scan (file, gapless);
        length = counting ? decodedLength (counting->handle.get(), counting->format.channels) : 0;
    }
    if (trims.first + trims.second >= length)
        trims = {0, 0};
    length -= trims.first + trims.second;
    if (length <= 0)
        return nullptr;
    return cacheBlocksReadBackwards (
        std::make_unique<Mp3Reader> (std::move (*stream), std::move (kinds), length, file, gapless, trims.first),
        backwardBlockFrames);
}
} // namespace vesk
