/*
 * Tests the file.export command and the dialogs that lead to it. Each ExportTest starts from a
 * session with one two-beat region of a generated one-second tone at level 0.5, plus a temporary
 * folder for sources and exports. exportTo runs the command with a path in that folder and any
 * extra arguments. Results are checked through the reply's keys and note, the WAV header and
 * samples read back through JUCE, and the summary line with the "export: " prefix that each export
 * reaching the render logs. The dialog and format-box tests drive real windows and are skipped
 * where there is no display.
 */
#include "BridgeAudioFixtures.h"
#include "BridgeTestSupport.h"
#include "WindowSearch.h"
#include "bridge/ExportFormat.h"
#include "document/ProjectFile.h"
#include "engine/WavStamp.h"
#include "platform/Folders.h"
#include "platform/MessageBoxes.h"
#include "platform/Product.h"
#include "support/NullDeviceWaits.h"

#include <regex>
#include <unistd.h>

namespace vesk
{
namespace
{
using test::TraceCapture;

// A plug-in whose running count is never reset, so every render sounds a little different.
class DriftingPlugin : public Plugin
{
public:
    // Adds a ramp growing by 1e-7 per sample to every channel. count is never reset, so the second
    // of two renders starts higher and differs from the first.
    juce::String getPluginType() const override { return "test-drift"; }
    void process (const PluginRenderContext& context) override
    {
        for (int i = 0; i < context.numSamples; ++i)
        {
            count += 1.0e-7f;
            for (int c = 0; c < context.numChannels; ++c)
                context.channels[c][i] += count;
        }
    }

private:
    float count = 0.0f;
};

struct WavInfo
{
    // These fields stay zero, false and empty when the file cannot be read.
    double sampleRate = 0.0;
    int bits = 0;
    int channels = 0;
    bool isFloat = false;
    juce::String software;
};

WavInfo readWavInfo (const juce::File& file)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    if (reader == nullptr)
        return {};
    // software is the RIFF INFO software entry, which the stamp writes.
    return {reader->sampleRate, (int) reader->bitsPerSample, (int) reader->numChannels, reader->usesFloatingPointData,
            reader->metadataValues[juce::WavAudioFormat::riffInfoSoftware]};
}

juce::StringArray exportLines (const TraceCapture& capture)
{
    juce::StringArray found;
    // Keeps only the export summary lines.
    for (const auto& line : capture.lines())
        if (line.startsWith ("export: "))
            found.add (line);
    return found;
}

using Arguments = std::vector<std::pair<const char*, juce::var>>;

// A session with one short audio region, and a folder for the exports.
class ExportTest : public test::BridgeHostTest
{
protected:
    void SetUp() override
    {
        BridgeHostTest::SetUp();
        // One second of a tone at constant level 0.5, placed as a region two beats long, which is
        // 0.9375 s at the default 128 bpm.
        const auto source =
            test::writeTestWav (folder.getChildFile ("tone.wav"), 1.0, test::sineAtLevel ([] (double) { return 0.5; }));
        test::addRegionOfFile (host->getDocument(), source, 2.0);
        // The engine reads the region only after applyDocument.
        host->getEngine().applyDocument (host->getDocument());
    }

    juce::var exportTo (const juce::String& name, const Arguments& more = {})
    {
        auto args = object ({{"path", folder.getChildFile (name).getFullPathName()}});
        // Extra keys are set after path, so they can override it.
        for (const auto& [key, value] : more)
            args.getDynamicObject()->setProperty (key, value);
        return run ("file.export", args);
    }

    juce::File folder = test::makeTempFolder ("export");
};

TEST_F (ExportTest, WithoutAPathNothingIsRendered)
{
    // No argument object, an empty one, an empty path, a null path and an array path are all
    // treated as no path. The reply then holds only ok and error, and nothing is traced.
    for (const auto& args : {juce::var(), juce::var (new juce::DynamicObject()), object ({{"path", ""}}),
                             object ({{"path", juce::var()}}), object ({{"path", juce::Array<juce::var>{}}})})
    {
        const TraceCapture capture;
        const auto reply = run ("file.export", args);
        EXPECT_EQ (test::keysOf (reply), juce::StringArray ({"ok", "error"}));
        EXPECT_EQ (reply["error"], "no path given");
        EXPECT_TRUE (capture.lines().isEmpty()) << capture.text();
    }

    const TraceCapture capture;
    // A relative path is refused in the same way, and nothing is traced.
    EXPECT_EQ (run ("file.export", object ({{"path", "relative/mix.wav"}}))["error"], "path is not absolute");
    EXPECT_TRUE (capture.lines().isEmpty()) << capture.text();
}

TEST_F (ExportTest, APathAloneExportsAtTheDeviceRateIn24BitStereo)
{
    const TraceCapture capture;
    const auto reply = exportTo ("mix.wav");
    EXPECT_EQ (test::keysOf (reply),
               juce::StringArray ({"rendered", "deterministic", "differing", "total", "maxDiff", "firstRenderMs",
                                   "secondRenderMs", "note", "ok", "reproducible", "message", "file", "credits"}));
    EXPECT_TRUE ((bool) reply["ok"]);
    EXPECT_TRUE ((bool) reply["deterministic"]);
    EXPECT_EQ ((int) reply["differing"], 0);
    EXPECT_GT ((int) reply["total"], 0);
    EXPECT_EQ (reply["message"], "Exported mix.wav, verified bit-identical across two renders");
    EXPECT_EQ (reply["file"], folder.getChildFile ("mix.wav").getFullPathName());
    EXPECT_EQ (reply["credits"], juce::String ("Prod. ____\nMixed ____\nMade with VESK ")
                                     + juce::String::fromUTF8 ("\xc2\xb7 ") + makerWebAddress);

    const auto info = readWavInfo (folder.getChildFile ("mix.wav"));
    EXPECT_EQ (info.sampleRate, host->getEngine().getSampleRate());
    EXPECT_EQ (info.bits, 24);
    EXPECT_EQ (info.channels, 2);
    EXPECT_EQ (info.software, stampSoftwareText());
    // Only tone.wav and mix.wav remain; the second render made for the comparison is deleted.
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles), 2) << "the comparison render is gone";

    const auto lines = exportLines (capture);
    ASSERT_EQ (lines.size(), 1);
    // The line gives differing over total and then the two render times in ms. Its total must
    // equal the reply's total, and its first time must agree with the reply within 1%.
    const std::regex shape (
        R"(export: mix\.wav deterministic=yes differing=0/(\d+) \(([0-9.e+]+)ms then ([0-9.e+]+)ms\))");
    std::smatch match;
    const auto line = lines[0].toStdString();
    ASSERT_TRUE (std::regex_match (line, match, shape)) << line;
    EXPECT_EQ (match[1].str(), reply["total"].toString().toStdString());
    EXPECT_NEAR (std::stod (match[2].str()), (double) reply["firstRenderMs"], 0.01 * (double) reply["firstRenderMs"]);
    EXPECT_FALSE (host->isDirty()) << "an export is no edit";
}

TEST_F (ExportTest, FormatArgumentsChooseRateDepthAndChannels)
{
    // Depth 32 is written as float, and float files carry no stamp.
    const auto reply = exportTo ("float.wav", {{"sampleRate", 48000}, {"bitDepth", 32}, {"mono", true}});
    ASSERT_TRUE ((bool) reply["ok"]) << reply["note"].toString();
    const auto info = readWavInfo (folder.getChildFile ("float.wav"));
    EXPECT_EQ (info.sampleRate, 48000.0);
    EXPECT_EQ (info.bits, 32);
    EXPECT_TRUE (info.isFloat);
    EXPECT_EQ (info.channels, 1);
    EXPECT_EQ (info.software, "") << "float files are left unstamped";

    // The depth may arrive as a string, and mono given as 0 means stereo.
    ASSERT_TRUE ((bool) exportTo ("sixteen.wav", {{"bitDepth", "16"}, {"mono", 0}})["ok"]);
    const auto sixteen = readWavInfo (folder.getChildFile ("sixteen.wav"));
    EXPECT_EQ (sixteen.bits, 16);
    EXPECT_EQ (sixteen.channels, 2);
}

TEST_F (ExportTest, AFailedRenderCarriesItsNoteButNoMessage)
{
    struct Case
    {
        const char* name;
        std::function<void()> prepare;
        Arguments args;
        juce::String note;
    };
    // Each note names the refused value. A non-numeric depth reads as 0. A negative rate gets its
    // own wording because 0 means the device rate. Rates must lie between 8000 and 384000 Hz.
    const std::vector<Case> cases{
        {"depth.wav", [] {}, {{"bitDepth", 8}}, "unsupported bit depth 8 (use 16, 24 or 32)"},
        {"text-depth.wav", [] {}, {{"bitDepth", "deep"}}, "unsupported bit depth 0 (use 16, 24 or 32)"},
        {"rate.wav", [] {}, {{"sampleRate", 1000}}, "unsupported sample rate 1000 (use 8000 to 384000 Hz)"},
        {"negative-rate.wav",
         [] {},
         {{"sampleRate", -44100}},
         "sample rate -44100 is not positive (0 asks for the device rate)"},
        {"mix.flac", [] {}, {}, "unsupported format .flac (only .wav is written)"},
        {"missing/mix.wav", [] {}, {}, "no such folder: " + folder.getChildFile ("missing").getFullPathName()},
        {"empty.wav",
         [this]
         {
             // This case comes last because it empties the first track for good; the cases before
             // it leave the session unchanged.
             host->getDocument().tracks.front().clips.clear();
             host->getEngine().applyDocument (host->getDocument());
         },
         {},
         "nothing to export: the session is empty"},
    };
    for (const auto& c : cases)
    {
        c.prepare();
        const TraceCapture capture;
        const auto reply = exportTo (c.name, c.args);
        EXPECT_FALSE ((bool) reply["ok"]) << c.name;
        // Even a refused export carries file and credits in its reply, writes no file, and logs
        // one line with deterministic=no, 0 of 0 samples and 0 ms times.
        EXPECT_EQ (reply["note"], c.note) << c.name;
        EXPECT_FALSE (reply.hasProperty ("message")) << c.name;
        EXPECT_EQ (reply["file"], folder.getChildFile (c.name).getFullPathName());
        EXPECT_TRUE (reply["credits"].toString().startsWith ("Prod. ____\n"));
        EXPECT_FALSE (folder.getChildFile (c.name).exists()) << c.name;
        EXPECT_EQ (exportLines (capture), juce::StringArray ("export: " + folder.getChildFile (c.name).getFileName()
                                                             + " deterministic=no differing=0/0 (0ms then 0ms)"));
    }
}

// A render onto a file the session reads would destroy it: every spelling of a source or of the
// project file (a link, a hard link) is refused before anything is written, by the command and
// by the dialog.
TEST_F (ExportTest, AnExportOntoAFileTheSessionReadsIsRefused)
{
    const auto tone = folder.getChildFile ("tone.wav");
    const auto project = folder.getChildFile ("session.vesk");
    ASSERT_TRUE ((bool) run ("file.save", object ({{"path", project.getFullPathName()}}))["ok"]);
    const auto linked = folder.getChildFile ("linked.wav");
    // A symbolic link to the source, followed by hard links to the source and to the project file.
    // Each refusal names the file as it was chosen, not its target.
    ASSERT_TRUE (tone.createSymbolicLink (linked, true));
    const auto hardLinked = folder.getChildFile ("hard.wav");
    ASSERT_EQ (::link (tone.getFullPathName().toRawUTF8(), hardLinked.getFullPathName().toRawUTF8()), 0);
    const auto projectLink = folder.getChildFile ("project.wav");
    ASSERT_EQ (::link (project.getFullPathName().toRawUTF8(), projectLink.getFullPathName().toRawUTF8()), 0);

    // A path with ./ inside it also resolves to the source.
    const std::pair<juce::String, juce::String> cases[] = {
        {tone.getFullPathName(), "tone.wav is a source of this session; choose another file"},
        {folder.getFullPathName() + "/./tone.wav", "tone.wav is a source of this session; choose another file"},
        {linked.getFullPathName(), "linked.wav is a source of this session; choose another file"},
        {hardLinked.getFullPathName(), "hard.wav is a source of this session; choose another file"},
        {projectLink.getFullPathName(), "project.wav is this session's project file; choose another file"},
    };
    juce::MemoryBlock toneBefore, projectBefore;
    ASSERT_TRUE (tone.loadFileAsData (toneBefore));
    ASSERT_TRUE (project.loadFileAsData (projectBefore));
    for (const auto& [path, text] : cases)
    {
        const auto reply = run ("file.export", object ({{"path", path}}));
        EXPECT_FALSE ((bool) reply["ok"]) << path;
        EXPECT_EQ (reply["error"], text) << path;
        EXPECT_EQ (reply["note"], text) << path;
        EXPECT_FALSE (reply.hasProperty ("message")) << path;

        juce::StringArray shown;
        // The responder records each message box and answers it, so the dialog path runs without a
        // window.
        setMessageBoxResponder (
            [&] (const juce::String& title, const juce::String& message)
            {
                shown.add (title + ": " + message);
                return true;
            });
        // The dialog refuses with the same text and opens no format box.
        EXPECT_FALSE (host->exportFileChosen (juce::File (path))) << "no format box for " << path;
        setMessageBoxResponder ({});
        EXPECT_EQ (shown, juce::StringArray ("Export audio: " + text));
    }
    juce::MemoryBlock toneAfter, projectAfter;
    ASSERT_TRUE (tone.loadFileAsData (toneAfter));
    ASSERT_TRUE (project.loadFileAsData (projectAfter));
    EXPECT_TRUE (toneAfter == toneBefore) << "the source is untouched";
    EXPECT_TRUE (projectAfter == projectBefore) << "the project file is untouched";
    // Both files must be byte for byte as before, and no .tmp file may be left in the folder.
    EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, false, "*.tmp").size(), 0);

    EXPECT_TRUE ((bool) exportTo ("mix.wav")["ok"]) << "any other file is written";
}

// An export of a session whose sources went missing, shrank or changed says so in its note: the
// render holds silence where they play.
TEST_F (ExportTest, MissingOrChangedSourcesAreNamedInTheNote)
{
    const auto tone = folder.getChildFile ("tone.wav");
    const auto level = [] (float gain) { return test::sineAtLevel ([gain] (double) { return gain; }); };
    // The cases run in order on the same file: unchanged, rewritten at level 0.25, rewritten half
    // as long, then deleted. The export succeeds each time, and only the note names the problem.
    const std::pair<std::function<void()>, juce::String> cases[] = {
        {[] {}, ""},
        {[&] { test::writeTestWav (tone, 1.0, level (0.25f)); }, "tone.wav has changed since it was added"},
        {[&] { test::writeTestWav (tone, 0.5, level (0.5f)); }, "tone.wav is shorter than the session expects"},
        {[&] { tone.deleteFile(); }, "tone.wav is missing"},
    };
    for (const auto& [change, problem] : cases)
    {
        change();
        const auto reply = exportTo ("mix.wav");
        EXPECT_TRUE ((bool) reply["ok"]) << problem;
        EXPECT_EQ (reply["note"].toString(),
                   problem.isEmpty() ? juce::String()
                                     : "sources missing or changed, so parts of the export may be silent: " + problem);
    }
}

// Positions as far out as a project file keeps, opened from a file: playing such a session and
// seeking far away neither overflows nor hangs; an export holds what is within reach, and one that
// would run for thousands of years is refused before anything is written.
TEST_F (ExportTest, FarPositionsFromAProjectFilePlayAndExportSafely)
{
    struct Case
    {
        const char* name;
        std::function<void (Clip&)> craft;
        const char* refusal; // none: the export holds the first track's region alone
    };
    // Offsets, reversal and far-out notes still export. A start of 1e15 beats, a length of 1e308,
    // or both are refused for length. A length of 1e10 beats, 4.6875e9 s at 128 bpm, is refused
    // for disk space instead.
    const std::vector<Case> cases{
        {"offset.wav", [] (Clip& c) { c.offset = 1e308; }, nullptr},
        {"reversed.wav",
         [] (Clip& c)
         {
             c.offset = 1e308;
             c.reversed = true;
         },
         nullptr},
        {"notes.wav",
         [] (Clip& c)
         {
             c.isMidi = true;
             c.notes = {{60, 1e308, 1e308, 100}, {62, -1e308, 1e308, 100}, {64, 1e15, 1.0, 100}};
         },
         nullptr},
        {"far.wav", [] (Clip& c) { c.start = 1e15; }, "the project is too long to export: it ends more than "},
        {"long.wav", [] (Clip& c) { c.length = 1e308; }, "the project is too long to export: it ends more than "},
        {"beyond.wav",
         [] (Clip& c)
         {
             c.start = 1e308;
             c.length = 1e308;
         },
         "the project is too long to export: it ends more than "},
        {"years.wav", [] (Clip& c) { c.length = 1e10; }, "not enough free space in "},
    };
    const auto device = [&] { return host->getEngine().getEngine().getDeviceManager().getNullDevice(); };
    // A copy taken before any case, so every case crafts from the untouched region.
    const auto source = host->getDocument().tracks[0].clips.at (0);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto document = host->getDocument();
        auto crafted = source;
        crafted.id = newId ("clp");
        c.craft (crafted);
        // The crafted region replaces whatever the second track held.
        document.tracks.at (1).clips = {crafted};
        const auto project = folder.getChildFile ("Far.vesk");
        juce::String why;
        // It is saved with saveProject and opened with file.open, so the far values pass through
        // the project file.
        ASSERT_TRUE (saveProject (document, project, why)) << why;
        ASSERT_TRUE ((bool) run ("file.open", object ({{"path", project.getFullPathName()}}))["ok"]);

        // Plays, seeks to 1e308 beats, loops from 0 to 1e308 beats, then calls transport.play
        // again and clears the loop. The Null device must run 4 more blocks at each stage, so
        // nothing hangs.
        ASSERT_TRUE ((bool) run ("transport.play")["ok"]);
        ASSERT_TRUE (test::pumpUntilBlocks (device(), 4));
        run ("transport.seekBeats", object ({{"beats", 1e308}}));
        // The seek must land far out, past 1e10.
        EXPECT_GT (host->getEngine().getPosition(), 1.0e10);
        ASSERT_TRUE (test::pumpUntilBlocks (device(), 4));
        run ("transport.setLoop", object ({{"startBeats", 0.0}, {"endBeats", 1e308}}));
        ASSERT_TRUE (test::pumpUntilBlocks (device(), 4));
        run ("transport.play");
        run ("transport.clearLoop");

        const auto reply = exportTo (c.name, {{"sampleRate", 48000}});
        const auto target = folder.getChildFile (c.name);
        if (c.refusal != nullptr)
        {
            EXPECT_FALSE ((bool) reply["ok"]);
            EXPECT_TRUE (reply["note"].toString().startsWith (c.refusal)) << reply["note"].toString();
            EXPECT_FALSE (target.exists());
            continue;
        }
        ASSERT_TRUE ((bool) reply["ok"]) << reply["note"].toString();
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatReader> reader (
            wav.createReaderFor (target.createInputStream().release(), true));
        ASSERT_NE (reader, nullptr);
        // At 48000 Hz the first track's two beats give 0.9375 s, or 45000 samples, so the far
        // region adds no length.
        EXPECT_EQ (reader->lengthInSamples, std::llround (host->getEngine().beatsToSeconds (2.0) * 48000.0));
        juce::AudioBuffer<float> mix (2, (int) reader->lengthInSamples);
        reader->read (&mix, 0, mix.getNumSamples(), 0, true, true);
        // The peak stays near 0.5, the tone's level, so the crafted region adds nothing audible.
        EXPECT_NEAR (mix.getMagnitude (0, 0, mix.getNumSamples()), 0.5f, 0.02f) << "the far audio reads as silence";
    }
}

TEST_F (ExportTest, RendersThatDifferSaySoInTheMessage)
{
    // The plug-in goes into the engine's track rather than the document, so it stays in place
    // across both renders.
    auto* track = host->getEngine().findTrack (host->getDocument().tracks.front().id);
    ASSERT_NE (track, nullptr);
    track->getPluginList().insertPlugin (new DriftingPlugin());

    const TraceCapture capture;
    const auto reply = exportTo ("drift.wav");
    EXPECT_TRUE ((bool) reply["ok"]);
    EXPECT_FALSE ((bool) reply["deterministic"]);
    EXPECT_EQ (reply["message"],
               "Exported drift.wav (not bit-identical between renders, which is normal with a synth)");
    const auto lines = exportLines (capture);
    ASSERT_EQ (lines.size(), 1);
    EXPECT_TRUE (lines[0].startsWith ("export: drift.wav deterministic=no differing=" + reply["differing"].toString()
                                      + "/" + reply["total"].toString() + " ("))
        << lines[0];
    EXPECT_GT ((int) reply["differing"], 0);
}

// The integer samples of every channel of a WAV file, left-justified in 32 bits.
std::vector<std::vector<int>> integerSamples (const juce::File& file, int& bits)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    if (reader == nullptr)
        return {};
    bits = (int) reader->bitsPerSample;
    // One vector per channel, each as long as the file.
    std::vector<std::vector<int>> channels (reader->numChannels, std::vector<int> ((size_t) reader->lengthInSamples));
    std::vector<int*> pointers;
    for (auto& channel : channels)
        pointers.push_back (channel.data());
    // Reading into int destinations gives the integer samples without a float conversion. false
    // asks for no copies into missing channels.
    reader->read (pointers.data(), (int) pointers.size(), 0, (int) reader->lengthInSamples, false);
    return channels;
}

// A stereo 44.1 kHz integer file of every kind of sample: both full-scale ends, the values next to
// them and to zero, and noise over the whole range.
juce::File writeIntegerSource (const juce::File& file, int bits, int frames)
{
    file.deleteFile();
    std::unique_ptr<juce::AudioFormatWriter> writer (
        juce::WavAudioFormat().createWriterFor (file.createOutputStream().release(), 44100.0, 2, bits, {}, 0));
    // For 16 bits, top is 32767 and bottom -32768; for 24 bits, they are 8388607 and -8388608.
    const int top = (1 << (bits - 1)) - 1, bottom = -(1 << (bits - 1));
    // The first nine frames hold both full-scale ends, the values next to them and to zero, and
    // the half-scale value with the one above it. Noise follows.
    const int special[] = {top, bottom, top - 1, bottom + 1, 1, -1, 0, 1 << (bits - 2), (1 << (bits - 2)) + 1};
    // Seeded with the bit depth, so the noise is the same on every run.
    juce::Random random (bits);
    std::vector<int> left ((size_t) frames), right ((size_t) frames);
    for (int i = 0; i < frames; ++i)
    {
        const auto value = i < (int) std::size (special) ? special[i] : bottom + random.nextInt (top - bottom);
        // Shifted left by 32 - bits to left-justify the sample in 32 bits, a factor of 65536 for
        // 16 bits and 256 for 24.
        left[(size_t) i] = juce::jlimit (bottom, top, value) * (1 << (32 - bits));
        // The right channel holds -value-1, the bitwise complement, which stays in range: top maps
        // to bottom and 0 maps to -1.
        right[(size_t) i] = juce::jlimit (bottom, top, -value - 1) * (1 << (32 - bits));
    }
    // The channel list is null-terminated.
    const int* channels[] = {left.data(), right.data(), nullptr};
    writer->write (channels, frames);
    return file;
}

TEST_F (ExportTest, IntegerExportsAtTheSourcesRateAndDepthGiveBackEverySample)
{
    for (const int bits : {16, 24})
    {
        auto& document = host->getDocument();
        // Each pass replaces the first track's regions with one region of the new source.
        document.tracks.front().clips.clear();
        const auto source =
            writeIntegerSource (folder.getChildFile ("source" + juce::String (bits) + ".wav"), bits, 44100);
        // bpm / 60 beats is one second at any tempo, for example 128 / 60 beats at 128 bpm.
        test::addRegionOfFile (document, source, document.bpm / 60.0); // one second
        host->getEngine().applyDocument (document);

        const auto name = "exact" + juce::String (bits) + ".wav";
        // The export uses the source's own rate and depth, and every sample of both channels must
        // come back unchanged.
        const auto reply = exportTo (name, {{"sampleRate", 44100}, {"bitDepth", bits}});
        ASSERT_TRUE ((bool) reply["ok"]) << reply["note"].toString();
        EXPECT_TRUE ((bool) reply["deterministic"]);
        int sourceBits = 0, exportBits = 0;
        const auto expected = integerSamples (source, sourceBits);
        const auto exported = integerSamples (folder.getChildFile (name), exportBits);
        EXPECT_EQ (exportBits, bits);
        ASSERT_EQ (exported.size(), 2u);
        ASSERT_EQ (exported[0].size(), 44100u);
        for (size_t c = 0; c < 2; ++c)
        {
            int changed = 0;
            for (size_t i = 0; i < expected[c].size(); ++i)
                changed += exported[c][i] != expected[c][i] ? 1 : 0;
            EXPECT_EQ (changed, 0) << bits << "-bit, channel " << c << ", first sample " << exported[c][0];
        }
        EXPECT_EQ (readWavInfo (folder.getChildFile (name)).software, stampSoftwareText());
    }
}

TEST_F (ExportTest, MonoKeepsTheLevelOfCentredMaterial)
{
    // A sine at -1.94 dBFS, centred or panned hard left, exported as 16-bit mono.
    const auto peak = juce::Decibels::decibelsToGain (-1.94);
    auto& document = host->getDocument();
    document.tracks.front().clips.clear();
    const auto sine =
        test::writeTestWav (folder.getChildFile ("sine.wav"), 1.0,
                            [peak] (double t) { return (float) (peak * std::sin (2.0 * M_PI * 441.0 * t)); });
    test::addRegionOfFile (document, sine, 2.0);
    struct Case
    {
        float pan;
        double expectedDb;
    };
    // A centred sine must keep its -1.94 dB peak in mono without clipping. Panned hard left, it
    // drops by 20·log10(0.5) = -6.0206 dB.
    for (const auto& c : {Case{0.0f, -1.94}, Case{-1.0f, -1.94 - 6.0206}})
    {
        document.tracks.front().pan = c.pan;
        host->getEngine().applyDocument (document);
        ASSERT_TRUE ((bool) exportTo ("mono.wav", {{"sampleRate", 44100}, {"bitDepth", 16}, {"mono", true}})["ok"]);
        int bits = 0;
        const auto samples = integerSamples (folder.getChildFile ("mono.wav"), bits);
        ASSERT_EQ (samples.size(), 1u);
        int highest = 0, clipped = 0;
        for (const auto sample : samples[0])
        {
            // Shifting right by 16 takes the 16-bit value back out of the left-justified sample;
            // clipped counts samples at either 16-bit end.
            highest = std::max (highest, std::abs (sample >> 16));
            clipped += (sample >> 16) >= 32767 || (sample >> 16) <= -32768 ? 1 : 0;
        }
        // The level is the highest sample over 32768, which must be within 0.01 dB.
        EXPECT_NEAR (juce::Decibels::gainToDecibels (highest / 32768.0), c.expectedDb, 0.01) << c.pan;
        EXPECT_EQ (clipped, 0) << c.pan;
    }
}

TEST (ExportFormat, BoxItemsMapToTheCommandsValues)
{
    struct Case
    {
        int rate, depth, chans;
        double sampleRate;
        int bitDepth;
        bool mono;
    };
    // The indices map by position, and out-of-range indices fall back. -1 gives the device rate
    // (0), 24-bit and stereo. Rate 5 gives the last rate, 96 kHz, depth 3 gives 32, and channel 2
    // gives mono.
    const std::vector<Case> cases{
        {0, 0, 0, 0.0, 24, false},     {1, 1, 1, 44100.0, 16, true},  {2, 2, 0, 48000.0, 32, false},
        {3, 0, 0, 88200.0, 24, false}, {4, 0, 0, 96000.0, 24, false}, {-1, -1, -1, 0.0, 24, false},
        {5, 3, 2, 96000.0, 32, true},
    };
    for (const auto& c : cases)
    {
        const auto format = exportFormatFromIndices (c.rate, c.depth, c.chans);
        EXPECT_EQ (format.sampleRate, c.sampleRate) << c.rate;
        EXPECT_EQ (format.bitDepth, c.bitDepth) << c.depth;
        EXPECT_EQ (format.mono, c.mono) << c.chans;
    }

    EXPECT_EQ (exportRateItems (44100.0),
               juce::StringArray ({"Device rate (44.1 kHz)", "44.1 kHz", "48 kHz", "88.2 kHz", "96 kHz"}));
    // The first rate item names the device rate in kHz with one decimal.
    EXPECT_EQ (exportRateItems (48000.0)[0], "Device rate (48.0 kHz)");
    EXPECT_EQ (exportDepthItems(), juce::StringArray ({"24-bit", "16-bit", "32-bit float"}));
    EXPECT_EQ (exportChannelItems(), juce::StringArray ({"Stereo", "Mono"}));

    // Each argument carries its own var type: a double rate, an int depth and a bool mono.
    const auto args = exportArguments (juce::File ("/x/y.wav"), {0.0, 16, true});
    EXPECT_EQ (test::keysOf (args), juce::StringArray ({"path", "sampleRate", "bitDepth", "mono"}));
    EXPECT_EQ (args["path"], "/x/y.wav");
    EXPECT_TRUE (args["sampleRate"].isDouble());
    EXPECT_TRUE (args["bitDepth"].isInt());
    EXPECT_TRUE (args["mono"].isBool());
}

TEST_F (ExportTest, TheDialogProposesTheSessionNameInTheMusicFolder)
{
    // The proposed file is the session name with a bracketed suffix, placed in the music folder.
    EXPECT_EQ (host->exportDialogInitialFile(), musicFolder().getChildFile ("Untitled [tormel].wav"));
    host->getDocument().name = "Live/../Set";
    // The slashes become underscores, so the name cannot reach outside the music folder.
    EXPECT_EQ (host->exportDialogInitialFile(), musicFolder().getChildFile ("Live_.._Set [tormel].wav"));
}

TEST_F (ExportTest, TheDialogsAnswersDecideWhatIsExported)
{
    const TraceCapture capture;
    // An empty file stands for a cancelled save dialog.
    EXPECT_FALSE (host->exportFileChosen (juce::File())) << "a cancelled save dialog opens no box";

    const auto target = folder.getChildFile ("dialog.wav");
    // Result 0 is a cancelled format box, so nothing is written and no export line is logged.
    host->exportFormatChosen (0, target, 1, 1, 1);
    EXPECT_FALSE (target.exists()) << "cancelled format box";
    EXPECT_TRUE (exportLines (capture).isEmpty());

    // The revision is bumped first, so the pushed revision checked below shows that the export
    // pushed the document.
    ++host->getDocument().revision;
    // Result 1 with indices 0, 1 and 1 means device rate, 16-bit and mono.
    host->exportFormatChosen (1, target, 0, 1, 1);
    const auto info = readWavInfo (target);
    EXPECT_EQ (info.sampleRate, host->getEngine().getSampleRate()) << "Device rate";
    EXPECT_EQ (info.bits, 16);
    EXPECT_EQ (info.channels, 1);
    EXPECT_EQ (exportLines (capture).size(), 1);
    EXPECT_EQ (host->getLastPushedRevision(), host->getDocument().revision) << "the document is pushed";
}
// The format box is a real window: these run where there is a display (under xvfb-run in the suite).
class ExportBoxTest : public ExportTest
{
protected:
    void SetUp() override
    {
        if (! test::haveDisplay())
            GTEST_SKIP() << "needs a display";
        ExportTest::SetUp();
    }

    static juce::AlertWindow* openBox()
    {
        // Null unless the modal component is an AlertWindow.
        return dynamic_cast<juce::AlertWindow*> (juce::Component::getCurrentlyModalComponent());
    }
};

TEST_F (ExportBoxTest, TheSaveDialogProposesTheFileAndLeadsToTheFormatBox)
{
    ASSERT_TRUE (musicFolder().createDirectory());
    host->exportAudioDialog();
    // The SafePointer turns null once the dialog is deleted, which the waits below depend on.
    juce::Component::SafePointer<juce::Component> dialog (juce::Component::getCurrentlyModalComponent());
    ASSERT_NE (dialog, nullptr);
    EXPECT_EQ (dialog->getName(), "Export audio");
    auto* browser = test::findInside<juce::FileBrowserComponent> (*dialog);
    ASSERT_NE (browser, nullptr);
    EXPECT_EQ (browser->getSelectedFile (0), musicFolder().getChildFile ("Untitled [tormel].wav"));

    // Pressing Save leads to the format box, with up to 20 s allowed for it to appear.
    test::press (*dialog, "Save");
    ASSERT_TRUE (test::pumpUntil ([] { return openBox() != nullptr; }, 20000)) << "the format box follows";
    juce::Component::SafePointer<juce::AlertWindow> box (openBox());
    test::press (*box, "Cancel");
    ASSERT_TRUE (test::pumpUntil ([&] { return box == nullptr; }, 20000));
    EXPECT_FALSE (musicFolder().getChildFile ("Untitled [tormel].wav").exists());

    host->exportAudioDialog();
    dialog = juce::Component::getCurrentlyModalComponent();
    ASSERT_NE (dialog, nullptr);
    // Destroying the host must also close its open dialog.
    host.reset();
    EXPECT_TRUE (test::pumpUntil ([&] { return dialog == nullptr; }, 10000)) << "the dialog goes with the host";
}

TEST_F (ExportBoxTest, TheBoxOffersTheFormatsAndExportsTheChosenOne)
{
    const auto target = folder.getChildFile ("boxed.wav");
    ASSERT_TRUE (host->exportFileChosen (target));
    juce::Component::SafePointer<juce::AlertWindow> box (openBox());
    ASSERT_NE (box, nullptr);
    EXPECT_EQ (box->getName(), "Export format");
    EXPECT_EQ (box->getAlertType(), juce::MessageBoxIconType::NoIcon);
    EXPECT_EQ (box->getNumButtons(), 2);

    // Each combo box starts on its first item and offers the same items as the format helpers.
    const juce::StringArray names{"rate", "depth", "chans"};
    const std::vector<juce::StringArray> items{exportRateItems (host->getEngine().getSampleRate()), exportDepthItems(),
                                               exportChannelItems()};
    for (int i = 0; i < names.size(); ++i)
    {
        auto* combo = box->getComboBoxComponent (names[i]);
        ASSERT_NE (combo, nullptr) << names[i];
        EXPECT_EQ (combo->getSelectedItemIndex(), 0) << names[i];
        juce::StringArray texts;
        for (int item = 0; item < combo->getNumItems(); ++item)
            texts.add (combo->getItemText (item));
        EXPECT_EQ (texts, items[(size_t) i]) << names[i];
    }

    // Items 2, 1 and 1 mean 48 kHz, 16-bit and mono.
    box->getComboBoxComponent ("rate")->setSelectedItemIndex (2);
    box->getComboBoxComponent ("depth")->setSelectedItemIndex (1);
    box->getComboBoxComponent ("chans")->setSelectedItemIndex (1);
    test::press (*box, "Export");
    ASSERT_TRUE (test::pumpUntil ([&] { return box == nullptr; }, 20000)) << "the box goes when answered";
    const auto info = readWavInfo (target);
    EXPECT_EQ (info.sampleRate, 48000.0);
    EXPECT_EQ (info.bits, 16);
    EXPECT_EQ (info.channels, 1);
}

TEST_F (ExportBoxTest, CancellingTheBoxOrLosingTheHostExportsNothing)
{
    const auto target = folder.getChildFile ("cancelled.wav");
    ASSERT_TRUE (host->exportFileChosen (target));
    juce::Component::SafePointer<juce::AlertWindow> box (openBox());
    ASSERT_NE (box, nullptr);
    test::press (*box, "Cancel");
    ASSERT_TRUE (test::pumpUntil ([&] { return box == nullptr; }, 20000));
    EXPECT_FALSE (target.exists());

    ASSERT_TRUE (host->exportFileChosen (target));
    box = openBox();
    ASSERT_NE (box, nullptr);
    // The host is gone before Export is pressed, so the answer must write nothing.
    host.reset();
    test::press (*box, "Export");
    ASSERT_TRUE (test::pumpUntil ([&] { return box == nullptr; }, 20000));
    EXPECT_FALSE (target.exists());
}
} // namespace
} // namespace vesk
