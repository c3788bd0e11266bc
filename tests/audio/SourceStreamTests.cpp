#include "AudioTestSupport.h"
#include "audio/DiskReader.h"
#include "audio/NullAudioDevice.h"
#include "audio/RenderPrefetch.h"

#include <gtest/gtest.h>
#include <set>
#include <unistd.h>
#include <vector>

using namespace vesk;
using namespace vesk::test;

namespace
{
// Frame i of a counter source holds (i + 1) * 1e-6.
float counter (int, juce::int64 i)
{
    return (float) ((double) (i + 1) * 1.0e-6);
}

std::shared_ptr<SourceStream> streamOf (Engine& engine, const juce::File& file, double rate,
                                        SourceStream::Use use = SourceStream::Use::render)
{
    juce::String error;
    const auto reader = engine.getAudioFileManager().getReader (file, error);
    EXPECT_NE (reader, nullptr) << error;
    return reader != nullptr ? engine.getDiskReader().getStream (reader, rate, use) : nullptr;
}

// Opens the Null device at 44.1 kHz (after an output capture is made) with its clock paused and
// attaches the transport, which then plays one block; null on failure.
NullAudioIODevice* pausedDevice (EditFixture& f)
{
    juce::String error;
    if (! f.engine->getDeviceManager().openNullDevice (44100, 441, error))
    {
        ADD_FAILURE() << error;
        return nullptr;
    }
    auto* device = f.engine->getDeviceManager().getNullDevice();
    if (device == nullptr)
        return nullptr;
    device->setClockPaused (true);
    f.edit->getTransport().ensureContextAllocated();
    return device->advanceBlocks (1) ? device : nullptr;
}
} // namespace

// What the audio thread reads is only what is in memory: a chunk not loaded yet plays silence and
// is counted; loaded by a render (or the disk reader), it plays; dropped for the budget, it is
// silent again.
TEST (SourceStream, AudioThreadReadOfAMissingChunkIsSilentAndCounted)
{
    EditFixture f;
    auto& disk = f.engine->getDiskReader();
    const auto file = writeWav (f.folder.getChildFile ("ramp.wav"), 48000, 2, 32, 3 * 48000, counter);
    const auto stream = streamOf (*f.engine, file, 48000);
    ASSERT_NE (stream, nullptr);
    ASSERT_GT (stream->getNumChunks(), 1);

    float left[256], right[256];
    float* dest[] = {left, right};
    const auto missesBefore = disk.getNumMisses();
    stream->readLoaded (dest, 1000, 256);
    EXPECT_EQ (juce::FloatVectorOperations::findMaximum (left, 256), 0.0f);
    EXPECT_EQ (stream->getNumMisses(), 256);
    EXPECT_EQ (disk.getNumMisses() - missesBefore, 256);

    stream->readBlocking (dest, 1000, 256);
    EXPECT_EQ (left[0], counter (0, 1000));
    EXPECT_EQ (right[255], counter (1, 1255));
    stream->readLoaded (dest, 1000, 256);
    EXPECT_EQ (left[10], counter (0, 1010));
    EXPECT_EQ (stream->getNumMisses(), 256) << "loaded frames are no misses";

    // Frames outside the source are silence, not misses; a read across the end gets what is there.
    stream->readLoaded (dest, -300, 256);
    stream->readBlocking (dest, 3 * 48000 - 6, 256);
    EXPECT_EQ (left[5], counter (0, 3 * 48000 - 1));
    EXPECT_EQ (left[6], 0.0f);
    EXPECT_EQ (stream->getNumMisses(), 256);

    // Over the budget, chunks no longer near a playhead go (once the disk reader has moved on).
    ASSERT_TRUE (disk.waitUntilReadAhead (2000));
    EXPECT_GT (disk.getBytesLoaded(), 0);
    disk.setMemoryBudget (0);
    EXPECT_EQ (disk.getBytesLoaded(), 0);
    stream->readLoaded (dest, 1000, 256);
    EXPECT_EQ (left[0], 0.0f);
    EXPECT_EQ (stream->getNumMisses(), 512);
}

// A render's read-ahead loads on worker threads exactly the chunks that the spans play in the window
// asked for: not those before the render's start nor beyond the window.
TEST (SourceStream, RenderPrefetchLoadsWhatTheWindowPlays)
{
    EditFixture f;
    auto& disk = f.engine->getDiskReader();
    const auto forward =
        streamOf (*f.engine, writeWav (f.folder.getChildFile ("a.wav"), 48000, 2, 32, 12 * 48000, counter), 48000);
    const auto reversed =
        streamOf (*f.engine, writeWav (f.folder.getChildFile ("b.wav"), 44100, 1, 32, 12 * 44100, counter), 48000);
    ASSERT_TRUE (forward != nullptr && reversed != nullptr);
    const std::vector<DiskReader::Span> spans{{forward, 48000, 9 * 48000, 24000, false},
                                              {reversed, 0, 10 * 48000, 48000, true}};
    const juce::Range<juce::int64> window (3 * 48000, 5 * 48000);
    std::set<std::pair<SourceStream*, juce::int64>> wanted;
    for (const auto& span : spans)
        for (const auto& played : DiskReader::chunksPlayed (span, window))
            wanted.insert ({span.stream.get(), played.chunk});
    ASSERT_GE (wanted.size(), 4u);

    RenderPrefetch prefetch (disk, spans, window.getStart());
    prefetch.askUntil (window.getEnd());
    const auto allLoaded = [&]
    { return std::all_of (wanted.begin(), wanted.end(), [] (const auto& w) { return w.first->isLoaded (w.second); }); };
    for (int waited = 0; ! allLoaded() && waited < 10000; waited += 5)
        juce::Thread::sleep (5);
    EXPECT_TRUE (allLoaded()) << "the workers loaded the window";
    for (const auto* stream : {forward.get(), reversed.get()})
        for (juce::int64 k = 0; k < stream->getNumChunks(); ++k)
            EXPECT_EQ (stream->isLoaded (k), wanted.count ({const_cast<SourceStream*> (stream), k}) == 1) << k;
}

// Frames played silent are traced, a line a second at most, each line counting those since the last.
// Other test processes write to the same trace file, so only this test's counts are looked for.
TEST (SourceStream, MissesAreTracedAtMostOnceASecond)
{
    EditFixture f;
    const TraceCapture trace;
    const auto file = writeWav (f.folder.getChildFile ("ramp.wav"), 48000, 1, 32, 3 * 48000, counter);
    const auto stream = streamOf (*f.engine, file, 48000);
    ASSERT_NE (stream, nullptr);
    std::vector<float> samples (4096);
    float* dest[] = {samples.data()};
    const auto lineFor = [] (int frames)
    {
        return "playback: " + juce::String (frames)
               + " frames played silent because their audio was not read from disk in time";
    };

    // The first line comes after the first miss, the second a second after the first line.
    const auto firstMiss = juce::Time::getMillisecondCounter();
    stream->readLoaded (dest, 1000, 2999);
    ASSERT_TRUE (pumpUntilTraced (trace, lineFor (2999), 1, 5000));
    stream->readLoaded (dest, 9000, 1000);
    stream->readLoaded (dest, 50000, 117);
    ASSERT_TRUE (pumpUntilTraced (trace, lineFor (1117), 1, 5000));
    EXPECT_GE (juce::Time::getMillisecondCounter() - firstMiss, 1000u);
    const auto lines = trace.lines();
    EXPECT_LT (lines.indexOf (lineFor (2999)), lines.indexOf (lineFor (1117)));
    EXPECT_FALSE (lines.contains (lineFor (1000))) << "the second and third misses make one line";
}

// A source at another rate is converted chunk by chunk: an impulse lands where its time falls at
// the stream's rate, also on and around a chunk boundary, so the chunks meet without a seam. Renders
// and live playback convert at their own quality, in chunks of their own length.
class ConvertedChunks : public ::testing::TestWithParam<SourceStream::Use>
{
};

TEST_P (ConvertedChunks, PlaceImpulsesOnTime)
{
    EditFixture f;
    const auto probe = writeWav (f.folder.getChildFile ("probe.wav"), 44100, 1, 32, 10, counter);
    const auto chunkFrames = streamOf (*f.engine, probe, 48000, GetParam())->getChunkFrames();
    ASSERT_EQ (chunkFrames % 160, 0) << "chunk starts fall on a source sample";
    const auto boundary = chunkFrames * 147 / 160; // source frame at the second chunk's start
    const juce::int64 impulses[] = {3000, boundary - 300, boundary, boundary + 450, 2 * boundary + 77};
    const auto file = writeWav (
        f.folder.getChildFile ("impulses.wav"), 44100, 1, 32, 3 * boundary,
        [&] (int, juce::int64 i)
        { return std::find (std::begin (impulses), std::end (impulses), i) != std::end (impulses) ? 1.0f : 0.0f; });
    const auto stream = streamOf (*f.engine, file, 48000, GetParam());
    ASSERT_NE (stream, nullptr);
    EXPECT_EQ (stream->getLength(), (3 * boundary * 160 + 146) / 147);
    std::vector<float> out ((size_t) stream->getLength());
    float* dest[] = {out.data()};
    for (juce::int64 done = 0; done < stream->getLength(); done += 4096)
    {
        float* at[] = {dest[0] + done};
        stream->readBlocking (at, done, (int) juce::jmin<juce::int64> (4096, stream->getLength() - done));
    }

    for (const auto source : impulses)
    {
        const double expected = (double) source * 48000.0 / 44100.0;
        const auto centre = (juce::int64) std::llround (expected);
        double sum = 0, weighted = 0;
        for (auto i = centre - 40; i <= centre + 40; ++i)
        {
            const double e = (double) out[(size_t) i] * out[(size_t) i];
            sum += e;
            weighted += e * (double) i;
        }
        EXPECT_NEAR (weighted / sum, expected, 0.02) << "impulse at source frame " << source;
    }
    // Between the impulses the stream is quiet: no seam at the chunk boundaries.
    for (const auto quiet : {chunkFrames - 2000, 2 * chunkFrames + 500})
        EXPECT_LT (std::abs (out[(size_t) quiet]), 1e-5f) << quiet;
}

INSTANTIATE_TEST_SUITE_P (Uses, ConvertedChunks, ::testing::Values (SourceStream::Use::render, SourceStream::Use::live),
                          [] (const ::testing::TestParamInfo<SourceStream::Use>& use)
                          { return std::string (use.param == SourceStream::Use::render ? "render" : "live"); });

// Another program rewriting a playing source shorter in place, then truncating it to a few bytes,
// takes only the audio that went: playback and renders go on, with silence where it was.
TEST (SourceStream, SourceRewrittenOrTruncatedWhilePlayingPlaysSilence)
{
    EditFixture f{Engine::Devices::nullDevice};
    const auto file = writeWav (f.folder.getChildFile ("long.wav"), 44100, 2, 16, 20 * 44100,
                                [] (int, juce::int64) { return 0.25f; });
    f.edit->insertNewAudioTrack()->insertWaveRegion ("long", file, {0, 20, 0});
    OutputCapture capture (f.engine->getDeviceManager(), 44100 * 16);
    auto* device = pausedDevice (f);
    ASSERT_NE (device, nullptr);
    auto& transport = f.edit->getTransport();
    const auto start = capture.size();
    transport.play();
    ASSERT_TRUE (device->advanceBlocks (100)); // 1 s
    EXPECT_NEAR (capture[start + 22050], 0.25f, 1e-3f);

    // As `sox -n -r 44100 -c 2 -b 16 long.wav synth 3 sine 220` does: the same file, new contents.
    {
        juce::MemoryBlock bytes;
        {
            std::unique_ptr<juce::AudioFormatWriter> writer (juce::WavAudioFormat().createWriterFor (
                new juce::MemoryOutputStream (bytes, false), 44100, 2, 16, {}, 0));
            ASSERT_NE (writer, nullptr);
            juce::AudioBuffer<float> sine (2, 3 * 44100);
            for (int i = 0; i < sine.getNumSamples(); ++i)
                for (int c = 0; c < 2; ++c)
                    sine.setSample (c, i,
                                    0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * 220.0 * i / 44100.0));
            writer->writeFromAudioSampleBuffer (sine, 0, sine.getNumSamples());
        }
        juce::FileOutputStream out (file);
        ASSERT_TRUE (out.openedOk());
        ASSERT_TRUE (out.setPosition (0) && out.truncate().wasOk());
        ASSERT_TRUE (out.write (bytes.getData(), bytes.getSize()));
    }
    for (int second = 0; second < 8; ++second)
    {
        ASSERT_TRUE (f.engine->getDiskReader().waitUntilReadAhead (2000));
        ASSERT_TRUE (device->advanceBlocks (100));
    }
    // 9 s in: the rewritten file holds nothing there.
    for (size_t i = start + 8 * 44100; i < start + 9 * 44100; ++i)
        ASSERT_EQ (capture[i], 0.0f) << (i - start);

    ASSERT_EQ (::truncate (file.getFullPathName().toRawUTF8(), 4096), 0);
    transport.setPosition (0.5);
    for (int second = 0; second < 2; ++second)
    {
        ASSERT_TRUE (f.engine->getDiskReader().waitUntilReadAhead (2000));
        ASSERT_TRUE (device->advanceBlocks (100));
    }
    EXPECT_TRUE (transport.isPlaying());
    transport.stop();

    // The next rebuild reads the file as it now is: a few frames of the sine, then silence.
    const auto render = f.render (0, 2, 44100, 32);
    ASSERT_TRUE (render.existsAsFile()) << f.error;
    WavContents w;
    ASSERT_TRUE (readWav (render, w));
    EXPECT_GT (w.samples.getMagnitude (0, 0, 1000), 0.3f);
    EXPECT_EQ (w.samples.getMagnitude (0, 1100, 40000), 0.0f);
}

// Stopped, the disk reader loads the audio at the playhead and, when looping, at the loop start.
TEST (SourceStream, AudioAtThePlayheadAndLoopStartIsReadBeforePlay)
{
    EditFixture f{Engine::Devices::nullDevice};
    juce::String error;
    ASSERT_TRUE (f.engine->getDeviceManager().openNullDevice (48000, 512, error)) << error;
    const auto file = writeWav (f.folder.getChildFile ("long.wav"), 48000, 1, 16, 30 * 48000, counter);
    f.edit->insertNewAudioTrack()->insertWaveRegion ("long", file, {0, 30, 0});
    auto& transport = f.edit->getTransport();
    transport.setPosition (20.0);
    transport.setLoopRange ({5.0, 6.0});
    transport.setLooping (true);
    transport.ensureContextAllocated();
    const auto stream = streamOf (*f.engine, file, 48000, SourceStream::Use::live);
    ASSERT_TRUE (f.engine->getDiskReader().waitUntilReadAhead (2000));
    const auto chunk = [&] (double seconds) { return (juce::int64) (seconds * 48000) / stream->getChunkFrames(); };
    EXPECT_TRUE (stream->isLoaded (chunk (20.0)));
    EXPECT_TRUE (stream->isLoaded (chunk (5.0)));
    EXPECT_FALSE (stream->isLoaded (chunk (12.0)));
}

// A seek while playing keeps the old spot playing until the audio at the new one is in memory: the
// first block after the jump already plays it.
TEST (SourceStream, SeekWhilePlayingPlaysTheNewSpotAtOnce)
{
    EditFixture f{Engine::Devices::nullDevice};
    const auto file = writeWav (f.folder.getChildFile ("long.wav"), 44100, 2, 16, 30 * 44100,
                                [] (int, juce::int64 i) { return i < 20 * 44100 ? 0.25f : 0.5f; });
    f.edit->insertNewAudioTrack()->insertWaveRegion ("long", file, {0, 30, 0});
    OutputCapture capture (f.engine->getDeviceManager(), 44100 * 4);
    auto* device = pausedDevice (f);
    ASSERT_NE (device, nullptr);
    auto& transport = f.edit->getTransport();
    transport.play();
    ASSERT_TRUE (device->advanceBlocks (10));
    ASSERT_NEAR (capture[capture.size() - 1], 0.25f, 1e-3f);

    for (const double target : {25.0, 2.0, 27.5})
    {
        transport.setPosition (target);
        const auto from = capture.size();
        ASSERT_TRUE (device->advanceBlocks (3));
        const auto expected = target < 20.0 ? 0.25f : 0.5f;
        for (auto i = from; i < capture.size(); ++i)
            ASSERT_NEAR (capture[i], expected, 1e-3f) << "sample " << i - from << " after the seek to " << target;
    }
    EXPECT_EQ (f.engine->getDiskReader().getNumMisses(), 0);
}
