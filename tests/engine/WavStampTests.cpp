/*
 * Tests stampWavMetadata directly on WAV files written with JUCE's writer. 16-bit and 24-bit files
 * gain the software and comment info fields with every sample unchanged. A 32-bit float file is
 * skipped with a trace line and its bytes kept. A text file or a missing file returns false with
 * no trace.
 */
#include "engine/WavStamp.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

namespace
{
juce::AudioBuffer<float> ramp (int channels, int length)
{
    juce::AudioBuffer<float> buffer (channels, length);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < length; ++i)
            buffer.setSample (c, i, (float) ((i % 200) - 100) / 128.0f * (c == 0 ? 1.0f : -0.5f));
    return buffer;
}

void writeWav (const juce::File& file, const juce::AudioBuffer<float>& samples, int bits)
{
    file.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (
        file.createOutputStream().release(), 48000, (unsigned) samples.getNumChannels(), bits, {}, 0));
    // ASSERT_NE returns from this void helper on failure, so the write is skipped.
    ASSERT_NE (writer, nullptr);
    writer->writeFromAudioSampleBuffer (samples, 0, samples.getNumSamples());
}

struct ReadBack
{
    juce::StringPairArray metadata;
    juce::AudioBuffer<float> samples;
    int bits = 0;
};

// Reads a whole WAV file back. If it cannot be opened, the result has bits 0 and empty metadata
// and samples.
ReadBack readWav (const juce::File& file)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    ReadBack result;
    if (reader == nullptr)
        return result;
    result.metadata = reader->metadataValues;
    result.bits = (int) reader->bitsPerSample;
    result.samples.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
    // Reads every frame into the buffer from its start, taking both left and right channels.
    reader->read (&result.samples, 0, (int) reader->lengthInSamples, 0, true, true);
    return result;
}
} // namespace

TEST (WavStamp, IntegerFilesAreStampedWithSamplesUnchanged)
{
    const auto folder = vesk::test::makeTempFolder ("stamp");
    for (const int bits : {16, 24})
    {
        const auto file = folder.getChildFile ("mix" + juce::String (bits) + ".wav");
        const auto original = ramp (2, 5000);
        writeWav (file, original, bits);
        const auto before = readWav (file);

        const vesk::test::TraceCapture capture;
        ASSERT_TRUE (vesk::stampWavMetadata (file)) << bits;
        EXPECT_EQ (capture.lines(), juce::StringArray ("mark -> stamped"));

        const auto after = readWav (file);
        EXPECT_EQ (after.bits, bits);
        EXPECT_EQ (after.metadata[juce::WavAudioFormat::riffInfoSoftware], vesk::stampSoftwareText());
        EXPECT_EQ (after.metadata[juce::WavAudioFormat::riffInfoComment], vesk::stampCommentText());
        ASSERT_EQ (after.samples.getNumSamples(), before.samples.getNumSamples());
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < after.samples.getNumSamples(); ++i)
                ASSERT_EQ (after.samples.getSample (c, i), before.samples.getSample (c, i)) << bits << " " << i;
        // After the 16-bit pass one mix file exists, and after the 24-bit pass two. So stamping
        // leaves no temporary file behind.
        EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles), bits == 16 ? 1 : 2) << "no temporary left";
    }
    EXPECT_TRUE (vesk::stampSoftwareText().startsWith ("VESK 0.1.0 ("));
    EXPECT_TRUE (vesk::stampCommentText().startsWith ("Made with VESK ("));
}

TEST (WavStamp, FloatAndForeignFilesAreLeftAlone)
{
    const auto folder = vesk::test::makeTempFolder ("stamp");
    const auto floatFile = folder.getChildFile ("float.wav");
    writeWav (floatFile, ramp (2, 1000), 32);
    juce::MemoryBlock before;
    floatFile.loadFileAsData (before);

    const vesk::test::TraceCapture capture;
    EXPECT_FALSE (vesk::stampWavMetadata (floatFile));
    // The skip reason reports 32 bits and float, and the file's bytes stay identical.
    EXPECT_EQ (capture.lines(), juce::StringArray ("mark -> skipped (bits=32 float=1)"));
    juce::MemoryBlock after;
    floatFile.loadFileAsData (after);
    EXPECT_EQ (before, after);

    const auto text = folder.getChildFile ("notes.wav");
    text.replaceWithText ("not audio");
    // A text file named .wav and a missing file both return false without any trace line, and the
    // text is kept.
    const vesk::test::TraceCapture quiet;
    EXPECT_FALSE (vesk::stampWavMetadata (text));
    EXPECT_FALSE (vesk::stampWavMetadata (folder.getChildFile ("missing.wav")));
    EXPECT_TRUE (quiet.lines().isEmpty());
    EXPECT_EQ (text.loadFileAsString(), "not audio");
}
