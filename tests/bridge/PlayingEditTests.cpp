#include "BridgeAudioFixtures.h"
#include "BridgeTestSupport.h"
#include "audio/GraphPlayer.h"

#include <sndfile.h>

namespace vesk
{
namespace
{
// An edit or seek made while the region under the playhead plays, and those after it (each a while
// apart), in a session of one or more tracks.
struct PlayingEdit
{
    const char* name;
    std::vector<std::pair<const char*, const char*>> commands; // name and JSON arguments, without the id
    int tracks = 1;
    bool opus = false;     // the edited track's source is a 48 kHz Opus file, read backwards when reversed
    bool fromStop = false; // the transport is stopped before each command
};

void PrintTo (const PlayingEdit& edit, std::ostream* out)
{
    *out << edit.name;
}

// A 48 kHz session with one region of a 60 s source at 44.1 kHz on each track, converted as it
// plays (or of a 48 kHz Opus source on the first), over the whole source. Play runs from 20 s, in real time, in blocks
// of 64 samples: audio not read by the block after an edit or seek is heard missing.
class PlayingEditTest : public test::BridgeHostTest, public ::testing::WithParamInterface<PlayingEdit>
{
protected:
    void SetUp() override
    {
        BridgeHostTest::SetUp();
        folder = test::makeTempFolder ("playing-edits");
        auto& document = host->getDocument();
        for (int t = 0; t < GetParam().tracks; ++t)
        {
            // The first track's source is the one edited; each track has a file of its own.
            const auto file = t == 0 && GetParam().opus
                                  ? writeOpusSine (folder.getChildFile ("long.opus"), 60.0)
                                  : writeStereoSine (folder.getChildFile ("long" + juce::String (t) + ".wav"), 60.0,
                                                     t == 0 ? 24 : 16);
            auto& source = document.addSourceFromFile (file);
            Clip clip;
            clip.id = t == 0 ? "clp_long" : "clp_long" + juce::String (t);
            clip.name = "Long";
            clip.sourceId = source.id;
            clip.length = 120.0;
            if (t >= (int) document.tracks.size())
            {
                Track track;
                track.id = "trk_" + juce::String (t);
                track.name = "Track " + juce::String (t + 1);
                document.tracks.push_back (track);
            }
            document.tracks[(size_t) t].clips.push_back (clip);
        }
        ++document.revision;
        host->getEngine().applyDocument (document);
        host->getHistory().reset (document);
        juce::String error;
        ASSERT_TRUE (host->getEngine().getEngine().getDeviceManager().openNullDevice (48000, 64, error)) << error;
    }

    // A stereo sine at 44.1 kHz.
    static juce::File writeStereoSine (const juce::File& file, double seconds, int bits)
    {
        constexpr double rate = 44100.0;
        juce::AudioBuffer<float> sine (2, (int) (rate * seconds));
        for (int i = 0; i < sine.getNumSamples(); ++i)
            for (int c = 0; c < 2; ++c)
                sine.setSample (c, i, 0.25f * (float) std::sin (2.0 * M_PI * (220.0 + 110.0 * c) * i / rate));
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (new juce::FileOutputStream (file), rate, 2, (unsigned int) bits, {}, 0));
        EXPECT_NE (writer, nullptr);
        if (writer != nullptr)
            writer->writeFromAudioSampleBuffer (sine, 0, sine.getNumSamples());
        return file;
    }

    // The same sine at 48 kHz as Opus.
    static juce::File writeOpusSine (const juce::File& file, double seconds)
    {
        constexpr int rate = 48000;
        SF_INFO info{};
        info.samplerate = rate;
        info.channels = 2;
        info.format = SF_FORMAT_OGG | SF_FORMAT_OPUS;
        auto* out = sf_open (file.getFullPathName().toRawUTF8(), SFM_WRITE, &info);
        EXPECT_NE (out, nullptr);
        std::vector<float> frames (2 * (size_t) rate);
        for (int second = 0; out != nullptr && second < (int) seconds; ++second)
        {
            for (int i = 0; i < rate; ++i)
                for (int c = 0; c < 2; ++c)
                    frames[(size_t) (2 * i + c)] =
                        0.25f * (float) std::sin (2.0 * M_PI * (220.0 + 110.0 * c) * (second * rate + i) / rate);
            sf_writef_float (out, frames.data(), rate);
        }
        sf_close (out);
        return file;
    }

    juce::File folder;
};

// The audio an edit makes the playhead play next is read before the new graph plays, and the audio
// at a seek's target before the playhead jumps: no frame plays silent, whether the edit moves the
// playhead far in the source (reverse, move) or keeps it (split, trim), with one track or many, and
// the new graph does take over, the playhead does jump. A play from stop starts with its audio too.
TEST_P (PlayingEditTest, PlaysWithoutAFrameSilent)
{
    auto& engine = host->getEngine();
    const auto& disk = engine.getEngine().getDiskReader();
    engine.setPosition (20.0);
    engine.play();
    ASSERT_TRUE (test::pumpUntil ([&] { return engine.getPosition() > 20.3; }, 10000));
    auto* player = engine.getEdit().getPlayer();
    ASSERT_NE (player, nullptr);
    const auto& transport = engine.getEdit().getTransport().getState();
    const auto missesBefore = disk.getNumMisses();

    for (const auto& [command, commandArgs] : GetParam().commands)
    {
        const auto args = juce::JSON::parse (commandArgs);
        ASSERT_TRUE (args.isObject()) << commandArgs;
        args.getDynamicObject()->setProperty ("id", "clp_long");
        const auto swaps = player->getNumSwaps();
        if (GetParam().fromStop)
        {
            engine.stop();
            ASSERT_TRUE (test::pumpUntil ([&] { return ! transport.playing.load(); }, 5000));
        }
        const auto reply = run (command, args);
        ASSERT_TRUE ((bool) reply.getProperty ("ok", false)) << command << ": " << juce::JSON::toString (reply);
        if (juce::String (command).startsWith ("transport."))
            ASSERT_TRUE (test::pumpUntil ([&] { return transport.seekTo.load() < 0; }, 5000)) << command;
        else
            ASSERT_TRUE (test::pumpUntil ([&] { return player->getNumSwaps() > swaps; }, 5000)) << command;
        test::pumpFor (200);
        ASSERT_TRUE (engine.isPlaying());
    }
    EXPECT_EQ (disk.getNumMisses() - missesBefore, 0);
    engine.stop();
}

// Plays an Opus source backwards from the playhead, then from a seek's target.
const std::vector<std::pair<const char*, const char*>> reverseThenSeek{{"clip.reverse", "{}"},
                                                                       {"transport.seekBeats", R"({"beats": 50})"}};

INSTANTIATE_TEST_SUITE_P (
    Edits, PlayingEditTest,
    ::testing::Values (PlayingEdit{"reverse", {{"clip.reverse", "{}"}, {"clip.reverse", "{}"}, {"clip.reverse", "{}"}}},
                       PlayingEdit{"farMove",
                                   {{"clip.move", R"({"start": 8})"},
                                    {"clip.move", R"({"start": 16})"},
                                    {"clip.move", R"({"start": 24})"},
                                    {"clip.move", R"({"start": 32})"}}},
                       PlayingEdit{"split", {{"clip.split", "{}"}}},
                       PlayingEdit{"seek",
                                   {{"transport.seekBeats", R"({"beats": 100})"},
                                    {"transport.seekBeats", R"({"beats": 10})"},
                                    {"transport.seekBeats", R"({"beats": 70})"}}},
                       PlayingEdit{"manyConvertedTracks",
                                   {{"transport.seekBeats", R"({"beats": 96})"},
                                    {"clip.reverse", "{}"},
                                    {"transport.seekBeats", R"({"beats": 12})"},
                                    {"clip.move", R"({"start": 8})"},
                                    {"transport.seekBeats", R"({"beats": 60})"}},
                                   16},
                       PlayingEdit{"playFromStop",
                                   {{"transport.playFrom", R"({"beats": 100})"},
                                    {"transport.playFrom", R"({"beats": 10})"},
                                    {"transport.playFrom", R"({"beats": 70})"}},
                                   16,
                                   false,
                                   true},
                       PlayingEdit{"trim",
                                   {{"clip.trim", R"({"start": 8, "length": 100})"},
                                    {"clip.trim", R"({"start": 2, "length": 60})"}}},
                       PlayingEdit{"reverseOpus", reverseThenSeek, 1, true}),
    [] (const ::testing::TestParamInfo<PlayingEdit>& param) { return std::string (param.param.name); });
} // namespace
} // namespace vesk
