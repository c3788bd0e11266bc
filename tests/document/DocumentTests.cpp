/*
 * Tests the document model: hashFile on temporary files, newId, adding tracks, an instrument kit
 * and file sources, ParamAutomation interpolation and what a Document copy shares. Each test
 * builds its own Document and checks names, ids, lookups and the revision counter after each call.
 * The id test works from consecutive counter values, because the counter is shared by the whole
 * process.
 */
#include "document/Document.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

namespace vesk
{
namespace
{
juce::File fileWithBytes (const juce::String& name, const juce::MemoryBlock& bytes)
{
    auto file = test::makeTempFolder ("hash").getChildFile (name);
    // The local stream flushes and closes when the function returns, before the caller hashes the
    // file. An empty block leaves a zero-length file.
    juce::FileOutputStream out (file);
    if (bytes.getSize() > 0)
        out.write (bytes.getData(), bytes.getSize());
    return file;
}

// Byte i holds (i * 7 + 3) & 0xff, for example byte 1 = 10 and byte 37 = 262 & 0xff = 6, so the
// bytes are not uniform and the XOR below always changes the content.
juce::MemoryBlock patternBytes (size_t size)
{
    juce::MemoryBlock bytes (size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = (char) ((i * 7 + 3) & 0xff);
    return bytes;
}

TEST (HashFile, KnownValues)
{
    EXPECT_EQ (hashFile (fileWithBytes ("empty", {})), "47fe0d7eaf8e51e3");
    EXPECT_EQ (hashFile (fileWithBytes ("abc", juce::MemoryBlock ("abc", 3))), "8df02f9b612b3e60");
}

TEST (HashFile, NoFileGivesEmptyText)
{
    const auto folder = test::makeTempFolder ("hash-none");
    EXPECT_EQ (hashFile (juce::File()), "");
    EXPECT_EQ (hashFile (folder), "");
    EXPECT_EQ (hashFile (folder.getChildFile ("missing.wav")), "");
}

// Which bytes take part: the last 64 KiB of a 70000-byte file starts at byte 4464; a 200000-byte
// file is not read in its middle.
TEST (HashFile, ReadsTheFirstAndLastWindowsOnly)
{
    struct Case
    {
        size_t size;
        size_t changedByte;
        bool hashChanges;
    };
    // For 200000 bytes, the first window covers bytes 0 to 65535 and the last starts at 200000 -
    // 65536 = 134464. Bytes 65536 to 134463, here 65536 and 100000, therefore leave the hash
    // unchanged.
    const Case cases[] = {{70000, 4464, true},   {70000, 69999, true},   {70000, 0, true},      {200000, 100000, false},
                          {200000, 65535, true}, {200000, 65536, false}, {200000, 134464, true}};
    for (const auto& c : cases)
    {
        auto bytes = patternBytes (c.size);
        const auto before = hashFile (fileWithBytes ("a", bytes));
        // XOR with the nonzero 0x5a always alters the byte, so an unchanged hash means the byte
        // was not read.
        bytes[c.changedByte] = (char) (bytes[c.changedByte] ^ 0x5a);
        const auto after = hashFile (fileWithBytes ("b", bytes));
        EXPECT_EQ (before != after, c.hashChanges) << "size " << c.size << " byte " << c.changedByte;
    }
}

TEST (Identifiers, PrefixTimeAndCounter)
{
    const auto first = newId ("trk");
    const auto second = newId ("clp");
    const auto now = juce::Time::currentTimeMillis();

    // The counter is process-wide: other tests may have taken ids first.
    const auto firstCount = first.fromLastOccurrenceOf ("_", false, false);
    EXPECT_TRUE (firstCount.containsOnly ("0123456789")) << first;
    // Consecutive calls count up by one across different prefixes, so one counter serves every
    // prefix.
    EXPECT_EQ (second.fromLastOccurrenceOf ("_", false, false), juce::String (firstCount.getLargeIntValue() + 1))
        << first << " then " << second;
    EXPECT_TRUE (second.startsWith ("clp_"));
    // The middle field is the current time in milliseconds as lowercase hex without leading zeros.
    // It must lie within 5000 ms of the time read after both calls.
    const auto hex = first.fromFirstOccurrenceOf ("_", false, false).upToFirstOccurrenceOf ("_", false, false);
    EXPECT_EQ (hex, hex.toLowerCase());
    EXPECT_FALSE (hex.startsWithChar ('0'));
    EXPECT_LE (std::abs (hex.getHexValue64() - now), 5000);
}

// An empty name becomes "Track N" with N the track's position, so after "Bass" the third track is
// "Track 3". The kind is stored as given, and each addTrack raises the revision by one.
TEST (Document, AddTrackNamesAndRevision)
{
    Document document;
    auto& first = document.addTrack ({}, "audio");
    EXPECT_EQ (first.name, "Track 1");
    EXPECT_TRUE (first.id.startsWith ("trk_"));
    document.addTrack ("Bass", "whatever");
    EXPECT_EQ (document.tracks[1].kind, "whatever");
    EXPECT_EQ (document.addTrack ({}, "audio").name, "Track 3");
    EXPECT_EQ (document.revision, 3);

    EXPECT_EQ (document.findTrack (document.tracks[1].id), &document.tracks[1]);
    EXPECT_EQ (document.findTrack ({}), nullptr);
    EXPECT_EQ (document.findTrack (document.tracks[1].id.toUpperCase()), nullptr);
}

TEST (Document, InstrumentTrackHasSixteenPads)
{
    Document document;
    const auto& kit = document.addInstrumentTrack ({});
    EXPECT_EQ (kit.name, "Kit");
    EXPECT_EQ (kit.kind, "instrument");
    EXPECT_EQ (kit.instrument, "sampler");
    EXPECT_EQ (document.revision, 2);
    ASSERT_EQ (kit.pads.size(), 16u);

    juce::StringArray keys;
    for (int i = 0; i < 16; ++i)
    {
        EXPECT_EQ (kit.pads[(size_t) i].index, i);
        EXPECT_EQ (kit.pads[(size_t) i].name, "Pad " + juce::String (i + 1));
        EXPECT_EQ (kit.pads[(size_t) i].sourceId, "");
        keys.add (kit.pads[(size_t) i].key);
    }
    EXPECT_EQ (keys.joinIntoString (""), "1234QWERASDFZXCV");
}

TEST (Document, AddSourceFromFile)
{
    const auto folder = test::makeTempFolder ("sources");
    auto wav = folder.getChildFile ("tone.wav");
    {
        juce::WavAudioFormat format;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            format.createWriterFor (new juce::FileOutputStream (wav), 48000.0, 2, 16, {}, 0));
        ASSERT_NE (writer, nullptr);
        juce::AudioBuffer<float> buffer (2, 1000);
        buffer.clear();
        writer->writeFromAudioSampleBuffer (buffer, 0, 1000);
    }
    const auto text = folder.getChildFile ("notes.txt");
    text.replaceWithText ("not audio");

    Document document;
    const auto& source = document.addSourceFromFile (wav);
    EXPECT_TRUE (source.id.startsWith ("src_"));
    EXPECT_EQ (source.path, wav.getFullPathName());
    EXPECT_EQ (source.sampleRate, 48000.0);
    EXPECT_EQ (source.frames, 1000);
    EXPECT_EQ (source.channels, 2);
    EXPECT_EQ (source.hash, hashFile (wav));
    EXPECT_EQ (document.revision, 1);

    const auto firstId = source.id;
    // Adding the same file again returns the existing source's id and leaves the revision at 1.
    EXPECT_EQ (document.addSourceFromFile (wav).id, firstId);
    EXPECT_EQ (document.revision, 1);

    // A file that is not audio still becomes a source, with zero rate, frames and channels but
    // with a hash. A missing file becomes one with an empty hash, giving three sources in all.
    const auto& notAudio = document.addSourceFromFile (text);
    EXPECT_EQ (notAudio.sampleRate, 0.0);
    EXPECT_EQ (notAudio.frames, 0);
    EXPECT_EQ (notAudio.channels, 0);
    EXPECT_FALSE (notAudio.hash.isEmpty());

    const auto& missing = document.addSourceFromFile (folder.getChildFile ("gone.wav"));
    EXPECT_TRUE (missing.hash.isEmpty());
    EXPECT_EQ (document.sources.size(), 3u);
    EXPECT_EQ (document.findSource (firstId), &document.sources[0]);
}

TEST (ParamAutomation, ValueAt)
{
    ParamAutomation curve;
    EXPECT_EQ (curve.valueAt (3.0, 0.8), 0.8);

    curve.points = {{0.0, 0.2}, {4.0, 0.6}};
    // The value is linear between points, for example beat 2 = 0.2 + (0.6 - 0.2) * 2 / 4 = 0.4.
    // Before the first point or after the last, it holds that point's value.
    const std::pair<double, double> cases[] = {{2.0, 0.4}, {-1.0, 0.2}, {9.0, 0.6}, {0.0, 0.2}, {4.0, 0.6}, {1.0, 0.3}};
    for (const auto& [beat, expected] : cases)
        EXPECT_NEAR (curve.valueAt (beat, 0.0), expected, 1e-12) << "beat " << beat;

    // Between two points 1e-10 apart the earlier point's value comes back unmixed. Beat 1.5 lies
    // halfway from 0.9 to 0.5, which gives 0.7.
    curve.points = {{1.0, 0.1}, {1.0 + 1e-10, 0.9}, {2.0, 0.5}};
    EXPECT_EQ (curve.valueAt (1.0 + 0.5e-10, 0.0), 0.1);
    EXPECT_NEAR (curve.valueAt (1.5, 0.0), 0.7, 1e-9);
}

TEST (Document, CopiesAreDeepExceptEngineStateTrees)
{
    Document document;
    auto& track = document.addTrack ("Vox", "audio");
    PluginSlot slot;
    slot.state.append ("ab", 2);
    slot.engineState = juce::ValueTree ("PLUGIN");
    track.plugins.push_back (slot);
    track.clips.push_back ({});

    // Copying a Document duplicates clips and plug-in state bytes, but juce::ValueTree copies
    // refer to one shared tree, so engineState changes show in both.
    Document copy = document;
    EXPECT_EQ (copy.revision, document.revision);
    copy.tracks[0].clips[0].name = "changed";
    copy.tracks[0].plugins[0].state.append ("c", 1);
    EXPECT_EQ (document.tracks[0].clips[0].name, "");
    EXPECT_EQ (document.tracks[0].plugins[0].state.getSize(), 2u);

    document.tracks[0].plugins[0].engineState.setProperty ("gain", 2, nullptr);
    EXPECT_TRUE (copy.tracks[0].plugins[0].engineState.hasProperty ("gain"));
}
} // namespace
} // namespace vesk
