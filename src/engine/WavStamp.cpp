/*
 * Writes the program's name and a comment into integer WAV files as RIFF INFO texts.
 * stampWavMetadata reads every sample through readStampable into a WavContents. It then writes
 * those same samples, with the texts, into a temporary file beside the original. That file
 * replaces the original only when the whole write has gone through, so any failure leaves the
 * original as it was.
 */
#include "engine/WavStamp.h"

#include "platform/Product.h"
#include "platform/Trace.h"
#include "platform/audiofile/AudioFileOpener.h"

#include <juce_audio_formats/juce_audio_formats.h>

namespace vesk
{
juce::String stampSoftwareText()
{
    return juce::String (productName) + " " + productVersion + " (" + makerWebAddress + ")";
}

juce::String stampCommentText()
{
    return juce::String ("Made with ") + productName + " (" + makerWebAddress + ")";
}

namespace
{
// Samples are kept as the reader's left-justified integers, so rewriting them changes no bit.
struct WavContents
{
    double sampleRate = 0;
    int bitsPerSample = 0;
    int length = 0;
    std::vector<std::vector<int>> channels;

    // The writer takes the channel pointers as an array ended by a null entry, hence the nullptr
    // after the last channel.
    std::vector<const int*> readPointers() const
    {
        std::vector<const int*> pointers;
        for (auto& channel : channels)
            pointers.push_back (channel.data());
        pointers.push_back (nullptr);
        return pointers;
    }
};

// Reads the whole file; empty when it cannot be stamped (the skip is traced).
std::optional<WavContents> readStampable (const juce::File& file)
{
    auto stream = file.createInputStream();
    if (stream == nullptr)
        return std::nullopt;
    juce::WavAudioFormat wav;
    // Releasing hands the stream to the reader, and the true lets it be deleted as well when the
    // format refuses the header.
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (stream.release(), true));
    if (reader == nullptr || ! checkAudioHeader (*reader, file.getSize()))
        return std::nullopt;

    const auto channels = (int) reader->numChannels;
    // Lengths past the int range are refused because WavContents keeps the length as an int and
    // sizes every channel vector from it.
    if (reader->usesFloatingPointData || reader->bitsPerSample > 24 || channels < 1 || reader->lengthInSamples < 1
        || reader->sampleRate <= 0 || reader->lengthInSamples > std::numeric_limits<int>::max())
    {
        trace ("mark -> skipped (bits=" + juce::String (reader->bitsPerSample)
               + " float=" + juce::String (reader->usesFloatingPointData ? 1 : 0) + ")");
        return std::nullopt;
    }

    WavContents contents;
    contents.sampleRate = reader->sampleRate;
    contents.bitsPerSample = (int) reader->bitsPerSample;
    contents.length = (int) reader->lengthInSamples;
    contents.channels.assign ((size_t) channels, std::vector<int> ((size_t) contents.length));
    std::vector<int*> pointers;
    for (auto& channel : contents.channels)
        pointers.push_back (channel.data());
    // A failed read gives nothing, so a half-read file is never written back.
    if (! reader->read (pointers.data(), channels, 0, contents.length, false))
        return std::nullopt;
    return contents;
}
} // namespace

bool stampWavMetadata (const juce::File& file)
{
    auto contents = readStampable (file);
    if (! contents)
        return false;

    juce::StringPairArray metadata;
    metadata.set (juce::WavAudioFormat::riffInfoSoftware, stampSoftwareText());
    metadata.set (juce::WavAudioFormat::riffInfoComment, stampCommentText());

    // The temporary file lies beside the target, and its destructor deletes it on every early
    // return, so the original stays untouched.
    juce::TemporaryFile temporary (file);
    {
        auto stream = temporary.getFile().createOutputStream();
        if (stream == nullptr)
            return false;
        juce::WavAudioFormat wav;
        // The stream stays in its unique_ptr until the writer exists, so a refused writer still
        // lets the stream be freed.
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), contents->sampleRate,
                                                                              (unsigned int) contents->channels.size(),
                                                                              contents->bitsPerSample, metadata, 0));
        if (writer == nullptr)
            return false;
        stream.release(); // the writer owns it now
        auto samples = contents->readPointers();
        if (! writer->write (samples.data(), contents->length))
            return false;
    }

    // The writer's scope has already ended here, which flushes and closes the temporary file
    // before it replaces the target.
    const bool replaced = temporary.overwriteTargetFileWithTemporary();
    trace (juce::String ("mark -> ") + (replaced ? "stamped" : "FAILED, original kept"));
    return replaced;
}
} // namespace vesk
