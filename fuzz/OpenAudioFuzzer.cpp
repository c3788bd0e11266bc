// Opens arbitrary bytes as an audio file. The first byte picks the file's extension, and with it
// the format that reads the rest. An opened file must keep the opener's promises, and its audio is
// read through to the end (or its first 65536 frames), then out of order, each block also through
// the planar read, which must give the same samples to the bit.

#include "platform/audiofile/AudioFileOpener.h"
#include "platform/audiofile/PlanarFloatReader.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace
{
constexpr const char* extensions[] = {".wav", ".aif", ".flac", ".ogg", ".mp3", ".aifc", ".oga", ".w64"};
constexpr int numExtensions = (int) (sizeof (extensions) / sizeof (extensions[0]));
constexpr juce::int64 framesRead = 1 << 16;
constexpr int blockFrames = 4096;

juce::File inputFile (int extension)
{
    static const juce::File folder = []
    {
        const juce::File shm ("/dev/shm");
        return shm.isDirectory() ? shm : juce::File::getSpecialLocation (juce::File::tempDirectory);
    }();
    return folder.getChildFile ("vesk-fuzz-audio-" + juce::String ((int) ::getpid()) + extensions[extension]);
}

juce::AudioFormatManager& formats()
{
    static juce::AudioFormatManager manager;
    if (manager.getNumKnownFormats() == 0)
        vesk::registerAudioFormats (manager);
    return manager;
}

void check (bool condition, const char* what)
{
    if (condition)
        return;
    fprintf (stderr, "opener promise broken: %s\n", what);
    abort();
}

void checkHeader (const juce::AudioFormatReader& reader, juce::int64 fileBytes)
{
    check (reader.numChannels >= 1 && reader.numChannels <= vesk::highestChannelCount, "channel count");
    check (std::isfinite (reader.sampleRate) && reader.sampleRate >= vesk::lowestSampleRate
               && reader.sampleRate <= vesk::highestSampleRate,
           "sample rate");
    check (reader.lengthInSamples >= 0, "length");
    const bool wholeBytes = reader.bitsPerSample >= 8 && ! reader.getFormatName().startsWith ("MP3")
                            && ! reader.getFormatName().startsWith ("Ogg") && reader.getFormatName() != "FLAC file";
    if (wholeBytes)
        check (reader.lengthInSamples * (juce::int64) reader.numChannels * (reader.bitsPerSample / 8) <= fileBytes,
               "length past the file");
}

// Reads a block both ways; the planar read must give what the framework's read gives.
void readBlock (juce::AudioFormatReader& reader, juce::AudioBuffer<float>& buffer, juce::AudioBuffer<float>& planar,
                juce::int64 at, int frames)
{
    buffer.clear();
    reader.read (&buffer, 0, frames, at, true, true);
    const auto channels = std::min (2, (int) reader.numChannels);
    vesk::readPlanarFloats (reader, planar.getArrayOfWritePointers(), channels, at, frames);
    for (int c = 0; c < channels; ++c)
        check (std::memcmp (buffer.getReadPointer (c), planar.getReadPointer (c), sizeof (float) * (size_t) frames)
                   == 0,
               "planar read differs");
}

void readThrough (juce::AudioFormatReader& reader)
{
    juce::AudioBuffer<float> buffer ((int) reader.numChannels, blockFrames), planar (2, blockFrames);
    const auto end = std::min (reader.lengthInSamples, framesRead);
    for (juce::int64 at = 0; at < end; at += blockFrames)
        readBlock (reader, buffer, planar, at, (int) std::min<juce::int64> (blockFrames, end - at));
    // Reads out of order seek.
    for (const auto at : {reader.lengthInSamples / 2, (juce::int64) 1, reader.lengthInSamples - 10})
        readBlock (reader, buffer, planar, at, blockFrames);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const auto file = inputFile (data[0] % numExtensions);
    if (! file.replaceWithData (data + 1, size - 1))
        abort();
    const auto fileBytes = (juce::int64) size - 1;

    juce::String error;
    if (auto reader = vesk::openAudioReader (file, formats(), error))
    {
        checkHeader (*reader, fileBytes);
        check (reader->lengthInSamples > 0, "no audio");
        readThrough (*reader);
    }
    else
    {
        check (error == "cannot read " + file.getFileName(), "error text");
    }

    file.deleteFile();
    return 0;
}
