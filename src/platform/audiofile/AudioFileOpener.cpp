#include "platform/audiofile/AudioFileOpener.h"

#include "platform/Folders.h"
#include "platform/audiofile/AudioChunkCheck.h"
#include "platform/audiofile/Mp3Reader.h"
#include "platform/audiofile/SndfileReader.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vesk
{
namespace
{
constexpr const char* wavFormatName = "WAV file";
constexpr const char* aiffFormatName = "AIFF file";

bool isUncompressed (const juce::AudioFormatReader& reader)
{
    return reader.getFormatName() == wavFormatName || reader.getFormatName() == aiffFormatName;
}

// The largest frame count that this many bytes of whole-byte samples can hold.
juce::int64 framesTheBytesCanHold (juce::int64 fileBytes, const juce::AudioFormatReader& reader)
{
    const auto bytesPerSample = std::max<juce::int64> (1, ((juce::int64) reader.bitsPerSample + 7) / 8);
    return std::max<juce::int64> (0, fileBytes) / (bytesPerSample * (juce::int64) reader.numChannels);
}

bool hasPlausibleFormat (const juce::AudioFormatReader& reader)
{
    const auto rate = reader.sampleRate;
    return reader.numChannels >= 1 && reader.numChannels <= highestChannelCount && std::isfinite (rate)
           && rate >= lowestSampleRate && rate <= highestSampleRate;
}

bool isMp3Name (const juce::File& file)
{
    return file.hasFileExtension (".mp3;.mp2;.mpga");
}

// libsndfile reads every format but MPEG, which goes to libmpg123. A file named as MPEG audio
// goes there first (libsndfile would only hand it on), then to libsndfile if it is not MPEG.
std::unique_ptr<juce::AudioFormatReader> decodingReaderFor (const juce::File& file)
{
    if (isMp3Name (file))
        if (auto reader = openMp3Reader (file))
            return reader;
    auto outcome = SndfileOpening::refused;
    if (auto reader = openSndfileReader (file, outcome))
        return reader;
    if (outcome == SndfileOpening::mpeg && ! isMp3Name (file))
        return openMp3Reader (file);
    return nullptr;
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
    if (! hasPlausibleFormat (reader) || reader.lengthInSamples < 0)
        return false;
    // Fewer bits make a frame of no bytes, which the framework's readers divide by.
    if (isUncompressed (reader) && (reader.bitsPerSample < 8 || reader.bitsPerSample > 32))
        return false;
    if (isUncompressed (reader))
        reader.lengthInSamples = std::min (reader.lengthInSamples, framesTheBytesCanHold (fileBytes, reader));
    return true;
}

std::unique_ptr<juce::AudioFormatReader> openAudioReader (const juce::File& file, juce::AudioFormatManager&,
                                                          juce::String& error)
{
    try
    {
        if (mayBeOpened (file))
            if (auto reader = decodingReaderFor (file);
                reader != nullptr && hasPlausibleFormat (*reader) && reader->lengthInSamples > 0)
                return reader;
    }
    catch (const std::exception&)
    {
        // A header can make a decoder ask for more memory than there is.
    }
    error = cannotRead (file);
    return nullptr;
}
} // namespace vesk
