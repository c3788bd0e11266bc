#include "platform/AudioFileOpener.h"

#include "platform/AudioChunkCheck.h"
#include "platform/FlacFrameCount.h"
#include "platform/Folders.h"
#include "platform/Mp3FrameSize.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace vesk
{
namespace
{
// Compressed formats can pack long silences very tightly; this many frames per byte is beyond
// any real file.
constexpr juce::int64 compressedFramesPerByte = 16384;

// Past this many frames per byte a FLAC header's length is checked by decoding: only near-silent
// audio goes beyond it.
constexpr double plausibleFlacFramesPerByte = 12.0;

// The names JUCE's readers give their format.
constexpr const char* wavFormatName = "WAV file";
constexpr const char* aiffFormatName = "AIFF file";
constexpr const char* flacFormatName = "FLAC file";
constexpr const char* mp3FormatName = "MP3 file";

bool isUncompressed (const juce::AudioFormatReader& reader)
{
    return reader.getFormatName() == wavFormatName || reader.getFormatName() == aiffFormatName;
}

// The largest frame count a file of this size and format can hold.
juce::int64 framesTheBytesCanHold (juce::int64 fileBytes, const juce::AudioFormatReader& reader)
{
    const auto bytes = std::max<juce::int64> (0, fileBytes);
    if (! isUncompressed (reader))
        return bytes > std::numeric_limits<juce::int64>::max() / compressedFramesPerByte
                   ? std::numeric_limits<juce::int64>::max()
                   : bytes * compressedFramesPerByte;
    const auto bytesPerSample = std::max<juce::int64> (1, ((juce::int64) reader.bitsPerSample + 7) / 8);
    return bytes / (bytesPerSample * (juce::int64) reader.numChannels);
}

// The WAV or AIFF format the file's name asks for, or null.
std::unique_ptr<juce::AudioFormat> uncompressedFormatFor (const juce::File& file)
{
    if (auto aiff = std::make_unique<juce::AiffAudioFormat>(); aiff->canHandleFile (file))
        return aiff;
    if (auto wav = std::make_unique<juce::WavAudioFormat>(); wav->canHandleFile (file))
        return wav;
    return nullptr;
}

// A memory-mapped reader of the kind the file's name says. It takes any header, even one whose
// frames have no bytes, so only a header the format's ordinary reader accepts is mapped.
std::unique_ptr<juce::MemoryMappedAudioFormatReader> createMappedReader (const juce::File& file)
{
    const auto format = uncompressedFormatFor (file);
    return std::unique_ptr<juce::MemoryMappedAudioFormatReader> (
        format != nullptr ? format->createMemoryMappedReader (file) : nullptr);
}

bool ordinaryReaderAccepts (const juce::File& file)
{
    const auto format = uncompressedFormatFor (file);
    auto stream = file.createInputStream();
    if (format == nullptr || stream == nullptr)
        return false;
    const std::unique_ptr<juce::AudioFormatReader> ordinary (format->createReaderFor (stream.release(), true));
    return ordinary != nullptr && checkAudioHeader (*ordinary, file.getSize());
}

// Maps the checked file whole and cuts its length to the frames really there: the header's
// data size may reach past the end of the file.
bool mapWhole (juce::MemoryMappedAudioFormatReader& mapped, juce::int64 fileBytes)
{
    if (! checkAudioHeader (mapped, fileBytes) || ! mapped.mapEntireFile())
        return false;
    mapped.lengthInSamples = mapped.getMappedSection().getEnd();
    return true;
}

// An uncompressed file's frames are counted exactly from where its audio data starts. The reader
// is the ordinary one of the file's format, its header already accepted.
void limitToFramesPresent (const juce::File& file, juce::AudioFormatReader& reader)
{
    if (! isUncompressed (reader) || reader.lengthInSamples <= 0)
        return;
    if (auto mapped = createMappedReader (file); mapped != nullptr && mapWhole (*mapped, file.getSize()))
        reader.lengthInSamples = std::min (reader.lengthInSamples, mapped->lengthInSamples);
}

// The frames an MP3 reader gives before its stream ends (it says so once no frame is left),
// counted to the nearest frame and never past the header's length.
juce::int64 countMp3Frames (juce::AudioFormatReader& reader)
{
    std::vector<int> left (juceMp3FrameSamples), right (juceMp3FrameSamples);
    int* channels[] = {left.data(), right.data()};
    juce::int64 at = 0;
    while (at < reader.lengthInSamples && reader.read (channels, 2, at, juceMp3FrameSamples, false))
        at += juceMp3FrameSamples;
    return std::min (at, reader.lengthInSamples);
}

// The most frames per byte of a real MP3 stream: frames at the lowest bit rate (32 kbit/s for
// MPEG-1, 8 kbit/s below 32 kHz).
double plausibleMp3FramesPerByte (double sampleRate)
{
    return sampleRate >= 32000.0 ? sampleRate / 4000.0 : sampleRate / 1000.0;
}

// JUCE's MP3 reader counts 1152 samples in every frame (below 32 kHz a layer III frame has 576),
// and its seeking gives other samples than reading in order does.
std::unique_ptr<juce::AudioFormatReader> withRealFrameSize (std::unique_ptr<juce::AudioFormatReader> reader,
                                                            const juce::File& file)
{
    if (reader == nullptr || reader->getFormatName() != mp3FormatName)
        return reader;
    const auto samplesPerFrame = mp3SamplesPerFrame (file, reader->sampleRate);
    return withMp3FrameSize (std::move (reader), samplesPerFrame);
}

// A FLAC or MP3 header may claim any length; one that claims more than the file's bytes could
// plausibly hold is checked against the frames that really decode. False when none do.
bool limitCompressedLength (const juce::File& file, juce::AudioFormatReader& reader)
{
    const auto claimed = (double) reader.lengthInSamples;
    const auto bytes = (double) file.getSize();
    if (reader.getFormatName() == flacFormatName && claimed > bytes * plausibleFlacFramesPerByte)
    {
        if (const auto frames = countFlacFrames (file))
            reader.lengthInSamples = std::min (reader.lengthInSamples, *frames);
    }
    else if (reader.getFormatName() == mp3FormatName && claimed > bytes * plausibleMp3FramesPerByte (reader.sampleRate))
    {
        reader.lengthInSamples = countMp3Frames (reader);
    }
    return reader.lengthInSamples > 0 || claimed <= 0.0;
}

// Only regular files: a pipe or a device could block a reader for ever.
bool mayBeOpened (const juce::File& file)
{
    return isExistingRegularFile (file.getFullPathName()) && metadataChunksFitTheFile (file);
}

juce::String cannotRead (const juce::File& file)
{
    return "cannot read " + file.getFileName();
}
} // namespace

void registerAudioFormats (juce::AudioFormatManager& formats)
{
    formats.registerBasicFormats();
}

bool checkAudioHeader (juce::AudioFormatReader& reader, juce::int64 fileBytes)
{
    const auto rate = reader.sampleRate;
    if (reader.numChannels < 1 || reader.numChannels > highestChannelCount)
        return false;
    // Fewer bits make a frame of no bytes, which the readers divide by.
    if (isUncompressed (reader) && (reader.bitsPerSample < 8 || reader.bitsPerSample > 32))
        return false;
    if (! std::isfinite (rate) || rate < lowestSampleRate || rate > highestSampleRate)
        return false;
    if (reader.lengthInSamples < 0)
        return false;
    reader.lengthInSamples = std::min (reader.lengthInSamples, framesTheBytesCanHold (fileBytes, reader));
    return true;
}

std::unique_ptr<juce::AudioFormatReader> openAudioReader (const juce::File& file, juce::AudioFormatManager& formats,
                                                          juce::String& error)
{
    try
    {
        if (mayBeOpened (file))
        {
            auto reader =
                withRealFrameSize (std::unique_ptr<juce::AudioFormatReader> (formats.createReaderFor (file)), file);
            if (reader != nullptr && checkAudioHeader (*reader, file.getSize()))
            {
                limitToFramesPresent (file, *reader);
                if (limitCompressedLength (file, *reader))
                    return reader;
            }
        }
    }
    catch (const std::exception&)
    {
        // A header can make a decoder ask for more memory than there is.
    }
    error = cannotRead (file);
    return nullptr;
}

std::unique_ptr<juce::MemoryMappedAudioFormatReader> mapAudioReader (const juce::File& file, juce::String& error)
{
    try
    {
        if (auto mapped = mayBeOpened (file) && ordinaryReaderAccepts (file) ? createMappedReader (file) : nullptr;
            mapped != nullptr && mapWhole (*mapped, file.getSize()))
            return mapped;
    }
    catch (const std::exception&)
    {
    }
    error = cannotRead (file);
    return nullptr;
}
} // namespace vesk
