/*
 * Checks that audio files open only when their headers make sense, and that the shared reading
 * path behaves at its edges. Helpers write a click track to WAV and then patch single header
 * fields in place. A test can then lie about the data size or the sample rate and see what
 * openAudioFile, analyseSource, detectSections and detectKey make of it. Other tests read past the
 * end of a stereo file and mix it to mono, and decode MP3 files made by the lame encoder,
 * comparing out-of-order reads against one whole read.
 */
#include "AnalysisFixtures.h"
#include "analysis/ArrangementSections.h"
#include "analysis/AudioFileReading.h"
#include "analysis/KeyDetection.h"
#include "analysis/TempoDetection.h"
#include "platform/audiofile/AudioFileOpener.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace vesk;

namespace
{
// Overwrites four bytes of the file, little-endian, at the given distance after a chunk's id.
void patchChunk (const juce::File& file, const char* chunkId, int offset, juce::uint32 value)
{
    juce::MemoryBlock bytes;
    ASSERT_TRUE (file.loadFileAsData (bytes));
    auto* data = static_cast<char*> (bytes.getData());
    const auto size = (int) bytes.getSize();
    // The walk starts at byte 12, just past the RIFF header, and hops from chunk to chunk by the
    // 8-byte header plus the size stored little-endian in header bytes 4..7; if the id is never
    // found, the assertion below fails instead of writing.
    int at = 12;
    while (at + 8 <= size && std::memcmp (data + at, chunkId, 4) != 0)
        at += 8 + (int) juce::ByteOrder::littleEndianInt (data + at + 4);
    ASSERT_LE (at + offset + 4, size) << chunkId;
    for (int i = 0; i < 4; ++i)
        data[at + offset + i] = (char) ((value >> (8 * i)) & 0xff);
    ASSERT_TRUE (file.replaceWithData (data, bytes.getSize()));
}

// Writes a mono 44.1 kHz click track at 120 BPM lasting the given seconds, e.g. 3.0 gives 132300
// frames.
juce::File clickFile (const juce::File& folder, const char* name, double seconds)
{
    const auto file = folder.getChildFile (name);
    test::writeWav (file, 44100, 1, (juce::int64) (44100 * seconds), test::clickTrack (44100, 120));
    return file;
}
} // namespace

TEST (AudioFileReading, FrameCountIsLimitedToTheFileSize)
{
    const auto folder = test::makeTempFolder ("lying");
    const auto file = clickFile (folder, "long-claim.wav", 3.0);
    // Offset 4 from the data id is the chunk's size field, which now claims far more bytes than
    // the file holds.
    patchChunk (file, "data", 4, 0xfffffff0u);

    CheckedAudioFile reader;
    ASSERT_TRUE (openAudioFile (file.getFullPathName(), test::basicFormats(), reader));
    // The frame count must stay within half the bytes actually present, yet still cover all three
    // seconds that were written.
    ASSERT_LE (reader.frames, file.getSize() / 2);
    EXPECT_GE (reader.frames, 44100 * 3);

    const auto result = analyseSource (file.getFullPathName(), test::basicFormats());
    EXPECT_TRUE (result.ok);
    EXPECT_NEAR (result.lengthSeconds, 3.0, 0.01);
    EXPECT_EQ (detectSections (file.getFullPathName(), test::basicFormats()).size(), 1u);
}

TEST (AudioFileReading, ImpossibleSampleRatesAreUnreadable)
{
    const auto folder = test::makeTempFolder ("rates");
    // Each rate lands in the fmt chunk's sample-rate field, 12 bytes after its id; 999 is one
    // below the 1000 Hz the next test accepts, and the last two do not fit a signed 32-bit int.
    for (const auto rate : {0u, 1u, 999u, 768001u, 2000000u, 0x80000000u, 0xffffffffu})
    {
        const auto file = clickFile (folder, "rate.wav", 2.0);
        patchChunk (file, "fmt ", 12, rate);
        const auto path = file.getFullPathName();

        CheckedAudioFile reader;
        EXPECT_FALSE (openAudioFile (path, test::basicFormats(), reader)) << rate;
        const auto result = analyseSource (path, test::basicFormats());
        EXPECT_FALSE (result.ok) << rate;
        EXPECT_EQ (result.note, unreadableNote) << rate;
        EXPECT_EQ (result.lengthSeconds, 0.0);
        EXPECT_TRUE (detectSections (path, test::basicFormats()).empty()) << rate;
        juce::String key;
        // Starting at -1 shows that detectKey writes 0 on failure instead of leaving the value
        // alone.
        double confidence = -1;
        detectKey (path, test::basicFormats(), key, confidence);
        EXPECT_TRUE (key.isEmpty());
        EXPECT_EQ (confidence, 0.0);
    }
}

TEST (AudioFileReading, LowestAcceptedRateAnalysesWithoutHanging)
{
    // 1 kHz: the envelope rate is about 4 Hz; whatever is found, nothing hangs.
    const auto folder = test::makeTempFolder ("slow");
    const auto file = clickFile (folder, "slow.wav", 2.0);
    // The data still holds 88200 frames, so at 1000 Hz the file lasts 88200 / 1000 = 88.2 s; the
    // detectSections call only has to return, and its result is ignored.
    patchChunk (file, "fmt ", 12, 1000u);
    const auto result = analyseSource (file.getFullPathName(), test::basicFormats());
    EXPECT_NEAR (result.lengthSeconds, 88.2, 1e-9);
    detectSections (file.getFullPathName(), test::basicFormats());
}

TEST (AudioFileReading, ReadsPastTheEndAsSilenceAndMixesToMono)
{
    const auto folder = test::makeTempFolder ("mix");
    const auto path = test::writeWav (folder.getChildFile ("stereo.wav"), 8000, 2, 100,
                                      [] (juce::int64, int channel) { return channel == 0 ? 0.5f : -0.25f; });
    CheckedAudioFile file;
    ASSERT_TRUE (openAudioFile (path, test::basicFormats(), file));
    EXPECT_EQ (file.frames, 100);
    EXPECT_EQ (file.channels, 2);
    juce::AudioBuffer<float> buffer (2, 64);
    buffer.clear();
    // A non-zero value in the last slot proves readFrames overwrites the buffer beyond the file's
    // end rather than leaving it.
    buffer.setSample (0, 63, 9.0f);
    // Reading 64 frames from frame 80 of 100 gives 20 real frames, indices 0..19, followed by 44
    // of silence.
    readFrames (file, buffer, 80, 64);
    std::vector<float> mono (64);
    mixToMono (buffer, 64, mono.data());
    // Mono is the mean of the channels: (0.5 - 0.25) / 2 = 0.125.
    EXPECT_NEAR (mono[0], 0.125f, 1e-4);
    EXPECT_NEAR (mono[19], 0.125f, 1e-4);
    EXPECT_EQ (mono[20], 0.0f);
    EXPECT_EQ (mono[63], 0.0f);

    // A relative name, a folder and a device file must each be refused.
    for (const juce::String& other :
         {juce::String ("stereo.wav"), folder.getFullPathName(), juce::String ("/dev/zero")})
    {
        CheckedAudioFile refused;
        EXPECT_FALSE (openAudioFile (other, test::basicFormats(), refused)) << other;
    }
}

// An MP3 file has the length of its audio at every rate (below 32 kHz a frame holds 576 samples,
// not 1152), plays at its speed, and gives the same samples wherever a read starts.
TEST (AudioFileReading, Mp3FilesKeepTheirLengthAndSamplesAtEveryRate)
{
    const auto folder = test::makeTempFolder ("mp3");
    struct Case
    {
        double rate;
        int channels;
        const char* lameRate;
    };
    // lameRate names the source rate for --resample, so the MP3 must come back at c.rate with the
    // same channel count.
    for (const auto& c : {Case{44100, 2, "44.1"}, Case{22050, 2, "22.05"}, Case{8000, 1, "8"}})
    {
        SCOPED_TRACE (c.rate);
        constexpr double hz = 300.0;
        const auto frames = (juce::int64) (2 * c.rate);
        const auto wav = folder.getChildFile (juce::String (c.lameRate) + ".wav");
        test::writeWav (wav, c.rate, c.channels, frames,
                        [&] (juce::int64 i, int)
                        { return 0.5f * (float) std::sin (2 * M_PI * hz * (double) i / c.rate); });
        const auto mp3 = folder.getChildFile (juce::String (c.lameRate) + ".mp3");
        juce::ChildProcess lame;
        ASSERT_TRUE (lame.start (juce::StringArray{"lame", "--quiet", "-b", "32", "--resample", c.lameRate,
                                                   wav.getFullPathName(), mp3.getFullPathName()}))
            << "lame is missing: run scripts/install-deps.sh";
        lame.waitForProcessToFinish (30000);
        ASSERT_EQ (lame.getExitCode(), 0u) << lame.readAllProcessOutput();

        juce::String error;
        const auto reader = openAudioReader (mp3, test::basicFormats(), error);
        ASSERT_NE (reader, nullptr) << error;
        EXPECT_EQ (reader->sampleRate, c.rate);
        EXPECT_EQ ((int) reader->numChannels, c.channels);
        // The encoder adds its delay at the start and fills the last frame.
        const auto length = reader->lengthInSamples;
        EXPECT_GE (length, frames);
        // The 2304 allows two 1152-sample frames beyond the written length.
        EXPECT_LE (length, frames + 2304);

        juce::AudioBuffer<float> whole (c.channels, (int) length);
        ASSERT_TRUE (reader->read (&whole, 0, (int) length, 0, true, true));
        int crossings = 0;
        const auto* samples = whole.getReadPointer (0);
        // Counts sign changes over the middle second, away from the edges: a 300 Hz tone crosses
        // zero 2 * 300 = 600 times, and a 0.5 sine has an RMS of 0.5 / sqrt 2, about 0.354.
        for (auto i = (int) (0.5 * c.rate); i < (int) (1.5 * c.rate); ++i)
            crossings += (samples[i - 1] < 0.0f) != (samples[i] < 0.0f);
        EXPECT_NEAR (crossings, 2 * hz, 4) << "the tone keeps its pitch";
        EXPECT_NEAR (whole.getRMSLevel (0, (int) (0.5 * c.rate), (int) c.rate), 0.5f / std::sqrt (2.0f), 0.03f);

        // Reads out of order: backwards, forwards with a gap, and from the start again.
        for (const auto start : {length * 3 / 4, length / 3, length / 3 + 1000, (juce::int64) 17})
        {
            constexpr int count = 2000;
            juce::AudioBuffer<float> part (c.channels, count);
            ASSERT_TRUE (reader->read (&part, 0, count, start, true, true));
            float worst = 0.0f;
            for (int ch = 0; ch < c.channels; ++ch)
                for (int i = 0; i < count; ++i)
                    worst = std::max (worst, std::abs (part.getSample (ch, i) - whole.getSample (ch, (int) start + i)));
            EXPECT_LT (worst, 1.0e-3f) << "read from " << start;
        }
    }
}
