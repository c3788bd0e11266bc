/*
 * Tests rendering the loaded edit to a WAV file through EngineHost. They cover the stamp on
 * integer exports, how the sample rate and block size follow the device, and export-rate
 * conversion. They also cover refusals that leave the target untouched, the two-render determinism
 * check, and free-space refusals. Most tests build a RenderFixture: a temporary folder, a 4 s ramp
 * source and a document with one 2-beat region, which is 1 s at 120 BPM. They check both the file
 * written and the trace lines captured by TraceCapture around each call. Trace lines are compared
 * as exact text, so a change to their wording in the engine breaks these tests.
 */
#include "EngineTestSupport.h"
#include "audio/Renderer.h"
#include "engine/RenderRun.h"
#include "engine/WavStamp.h"
#include "platform/Folders.h"
#include "platform/Product.h"

using vesk::Engine;
using vesk::EngineHost;
using namespace vesk::test;

namespace
{
// A plug-in whose running count is never reset, so every render sounds a little different.
class DriftingPlugin : public vesk::Plugin
{
public:
    juce::String getPluginType() const override { return "test-drift"; }
    // Adds the running count to every channel of every sample. count persists across blocks and
    // across renders, so after one 44100-frame render it has reached about 0.0044. A second render
    // therefore adds larger values than the first.
    void process (const vesk::PluginRenderContext& context) override
    {
        for (int i = 0; i < context.numSamples; ++i)
        {
            // The step is large enough to survive a 32-bit float file, so two renders differ by
            // far more than 1e-6.
            count += 1.0e-7f;
            for (int c = 0; c < context.numChannels; ++c)
                context.channels[c][i] += count;
        }
    }

private:
    float count = 0.0f;
};

// Changes only the one sample at a timeline position, by a little more at every render.
class LastSampleDrift : public vesk::Plugin
{
public:
    explicit LastSampleDrift (juce::int64 at) : position (at) {}
    juce::String getPluginType() const override { return "test-last-drift"; }
    void process (const vesk::PluginRenderContext& context) override
    {
        // i is the position's index inside this block. For example, with 256-sample blocks the
        // block starting at 44032 holds position 44099 at index 67. Blocks that do not contain the
        // position return untouched.
        const auto i = position - context.timelineSample;
        if (i < 0 || i >= context.numSamples)
            return;
        // Counts only blocks holding the position, so every render raises the offset by 0.001.
        // That step exceeds one 16-bit quantisation step, about 3e-5, so the change shows in
        // integer files too.
        renders += 1;
        for (int c = 0; c < context.numChannels; ++c)
            context.channels[c][i] += 0.001f * (float) renders;
    }

private:
    juce::int64 position;
    int renders = 0;
};

// Reads a WAV file's metadata and its bit depth into bits. If the file cannot be opened as WAV,
// bits becomes 0 and the metadata is empty.
juce::StringPairArray wavMetadata (const juce::File& file, int& bits)
{
    juce::WavAudioFormat wav;
    // With the second argument true, the reader owns the stream and deletes it with itself.
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    bits = reader != nullptr ? (int) reader->bitsPerSample : 0;
    return reader != nullptr ? reader->metadataValues : juce::StringPairArray();
}

// Returns the first line that starts with "render: ", the render parameters, or an empty string.
// Tests can then ignore the stamp and result lines.
juce::String renderLine (const juce::StringArray& lines)
{
    for (auto& line : lines)
        if (line.startsWith ("render: "))
            return line;
    return {};
}

// Members are initialised in declaration order, so folder must come before source, and source
// before document. The 2-beat region gives an edit 1 s long, which is why renders hold 44100
// frames at 44.1 kHz.
struct RenderFixture
{
    juce::File folder = makeTempFolder ("render");
    juce::File source = writeRampSource (folder.getChildFile ("ramp.wav"));
    vesk::Document document = oneRegionDocument (source, 0.0, 2.0);
};
} // namespace

TEST (EngineRender, IntegerExportsAreStampedFloatExportsAreNot)
{
    RenderFixture fixture;
    EngineHost host (Engine::Devices::none);
    host.applyDocument (fixture.document);

    // The 32-bit float render is the reference the stamped 24-bit file is compared with.
    const auto reference = renderEdit (host, fixture.folder.getChildFile ("float.wav"));
    ASSERT_EQ (reference.getNumSamples(), 44100);

    const auto target = fixture.folder.getChildFile ("mix.wav");
    const TraceCapture capture;
    // A 24-bit export traces three lines in order: the parameters, the stamp outcome, then the
    // file name and size.
    ASSERT_TRUE (host.renderToFile (target, 44100.0, 24, false));
    const auto lines = capture.lines();
    EXPECT_EQ (lines[0], "render: rate=44100 depth=24 mono=0 fmt=wav tracks=1 deviceBlock=256 blockForAudio=256 "
                         "tracksToDo=1 range=0.00..1.00 editLen=1.00");
    EXPECT_EQ (lines[1], "mark -> stamped");
    // The size reported equals the size on disk after stamping. So the stamp is written before the
    // result line is traced.
    EXPECT_EQ (lines[2], "render -> mix.wav " + juce::String (target.getSize()) + " bytes");

    int bits = 0;
    const auto metadata = wavMetadata (target, bits);
    EXPECT_EQ (bits, 24);
    EXPECT_EQ (metadata[juce::WavAudioFormat::riffInfoSoftware], vesk::stampSoftwareText());
    EXPECT_EQ (metadata[juce::WavAudioFormat::riffInfoComment], vesk::stampCommentText());
    EXPECT_TRUE (vesk::stampSoftwareText().contains (vesk::makerWebAddress));
    juce::AudioBuffer<float> samples;
    ASSERT_TRUE (host.readAudioFile (target, samples));
    ASSERT_EQ (samples.getNumSamples(), reference.getNumSamples());
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < samples.getNumSamples(); i += 97)
            ASSERT_NEAR (samples.getSample (c, i), reference.getSample (c, i), 1.0 / (1 << 23)) << i;

    const TraceCapture floatCapture;
    // A 32-bit file is float, and the stamp skips float files, as the trace reason shows.
    ASSERT_TRUE (host.renderToFile (fixture.folder.getChildFile ("float2.wav"), 44100.0, 32, true));
    EXPECT_TRUE (floatCapture.lines().contains ("mark -> skipped (bits=32 float=1)")) << floatCapture.text();
    EXPECT_EQ (wavMetadata (fixture.folder.getChildFile ("float2.wav"), bits).size(), 0);
    // The four files are ramp.wav, float.wav, mix.wav and float2.wav. Stamping must remove
    // whatever it writes alongside the target.
    EXPECT_EQ (fixture.folder.getNumberOfChildFiles (juce::File::findFiles), 4) << "no temporary file is left";
}

// Each case opens a device, or none, renders with rate 0.0 and checks the rate and block the
// render line reports. No device gives 44100 Hz with block 256. A null device at 44100 with block
// 128 is followed as it is. A device reporting zero rate and zero block falls back to 48000 Hz
// with block 512, and the trace shows deviceBlock=0.
TEST (EngineRender, TheRateAndBlockFollowTheDevice)
{
    struct Case
    {
        Engine::Devices devices;
        double deviceRate;
        bool zeroRate, zeroBlock;
        const char* expected;
    };
    const Case cases[] = {
        {Engine::Devices::none, 0, false, false,
         "rate=44100 depth=16 mono=0 fmt=wav tracks=1 deviceBlock=256 blockForAudio=256"},
        {Engine::Devices::nullDevice, 44100, false, false,
         "rate=44100 depth=16 mono=0 fmt=wav tracks=1 deviceBlock=128 blockForAudio=128"},
        {Engine::Devices::nullDevice, 44100, true, true,
         "rate=48000 depth=16 mono=0 fmt=wav tracks=1 deviceBlock=0 blockForAudio=512"},
    };
    RenderFixture fixture;
    for (auto& c : cases)
    {
        EngineHost host (c.devices);
        if (c.devices == Engine::Devices::nullDevice)
        {
            auto& devices = host.getEngine().getDeviceManager();
            // The options must be set before openNullDevice, so the device opens already reporting
            // zeros.
            devices.getNullDeviceOptions().reportZeroSampleRate = c.zeroRate;
            devices.getNullDeviceOptions().reportZeroBlockSize = c.zeroBlock;
            juce::String error;
            ASSERT_TRUE (devices.openNullDevice (c.deviceRate, 128, error)) << error;
        }
        host.applyDocument (fixture.document);
        const TraceCapture capture;
        const auto target = fixture.folder.getChildFile ("rate.wav");
        // Rate 0.0 asks the render to take its rate from the device, or a default without one.
        EXPECT_TRUE (host.renderToFile (target, 0.0, 16, false));
        EXPECT_TRUE (renderLine (capture.lines()).startsWith (juce::String ("render: ") + c.expected))
            << capture.text();
    }
}

// With a device, the session renders at the device's rate and an export at another rate converts
// the mix; the file holds exactly the frames of the edit at the export rate. Without a device the
// edit renders at the export rate itself.
TEST (EngineRender, AnExportAtAnotherRateThanTheDevicePlaysOnTime)
{
    RenderFixture fixture;
    for (const auto devices : {Engine::Devices::nullDevice, Engine::Devices::none})
    {
        EngineHost host (devices);
        if (devices == Engine::Devices::nullDevice)
        {
            juce::String error;
            // The device runs at 48000, so each of the three export rates needs the mix converted.
            ASSERT_TRUE (host.getEngine().getDeviceManager().openNullDevice (48000, 256, error)) << error;
        }
        host.applyDocument (fixture.document);
        for (const double rate : {44100.0, 22050.0, 96000.0})
        {
            const TraceCapture capture;
            const auto target = fixture.folder.getChildFile ("converted.wav");
            ASSERT_TRUE (host.renderToFile (target, rate, 32, false)) << capture.text();
            // juce::String (rate, 0) prints no decimals, so 44100.0 is matched as "rate=44100".
            EXPECT_TRUE (renderLine (capture.lines()).startsWith ("render: rate=" + juce::String (rate, 0)));
            juce::AudioBuffer<float> buffer;
            ASSERT_TRUE (host.readAudioFile (target, buffer));
            EXPECT_EQ (buffer.getNumSamples(), (int) rate) << rate; // the edit is 1 s long
            // The ramp plays on time at any rate.
            const auto at = [&] (double seconds) { return buffer.getSample (0, (int) std::llround (seconds * rate)); };
            EXPECT_NEAR (at (0.5), rampValue (0.5), 2e-3f) << rate;
            EXPECT_NEAR (at (0.75), rampValue (0.75), 2e-3f) << rate;
        }
    }
}

TEST (EngineRender, AFailedOrRefusedRenderLeavesTheTargetAlone)
{
    RenderFixture fixture;
    EngineHost host (Engine::Devices::none);
    const auto target = fixture.folder.getChildFile ("keep.wav");
    // The pre-existing text must survive every refused render below.
    ASSERT_TRUE (target.replaceWithText ("the user's file"));

    // An empty edit is refused before anything is rendered.
    {
        const TraceCapture capture;
        // No document has been applied yet, so the edit is empty and refused.
        EXPECT_FALSE (host.renderToFile (target, 44100.0, 24, false));
        EXPECT_EQ (capture.lines(), juce::StringArray ("render -> REFUSED: nothing to export: the session is empty"));
    }

    host.applyDocument (fixture.document);
    struct Refusal
    {
        double rate;
        int bits;
        const char* note;
    };
    // Refused depths are 8, 20 and 64, while other tests render at 16, 24 and 32. Refused rates
    // are 4000, 500000 and a negative rate, each with its own note.
    const Refusal refusals[] = {
        {44100, 8, "unsupported bit depth 8"},          {44100, 20, "unsupported bit depth 20"},
        {44100, 64, "unsupported bit depth 64"},        {4000, 16, "unsupported sample rate 4000"},
        {500000, 24, "unsupported sample rate 500000"}, {-44100, 24, "sample rate -44100 is not positive"},
    };
    for (auto& r : refusals)
    {
        const TraceCapture capture;
        EXPECT_FALSE (host.renderToFile (target, r.rate, r.bits, false)) << r.note;
        EXPECT_TRUE (capture.text().startsWith (juce::String ("render -> REFUSED: ") + r.note)) << capture.text();
        // The determinism check must refuse with the same note and report rendered as false.
        const auto report = host.checkRenderDeterminism (target, r.rate, r.bits, false);
        EXPECT_FALSE (report.rendered);
        EXPECT_TRUE (report.note.startsWith (r.note)) << report.note;
    }
    EXPECT_EQ (target.loadFileAsString(), "the user's file");
    // Only ramp.wav and keep.wav remain, so refusals create no files.
    EXPECT_EQ (fixture.folder.getNumberOfChildFiles (juce::File::findFiles), 2) << "no temporary file is left";

    // A target that cannot be replaced (a folder) fails and says so.
    const auto folderTarget = fixture.folder.getChildFile ("taken");
    ASSERT_TRUE (folderTarget.createDirectory());
    // A directory at the target path makes the render fail, and the directory is left in place.
    EXPECT_FALSE (host.renderToFile (folderTarget, 44100.0, 16, false));
    EXPECT_TRUE (folderTarget.isDirectory());
}

TEST (EngineRender, DeterminismOfTwoRenders)
{
    RenderFixture fixture;
    EngineHost host (Engine::Devices::none);
    host.applyDocument (fixture.document);
    const auto target = fixture.folder.getChildFile ("export.wav");

    const TraceCapture capture;
    // Renders twice and compares the results, tracing three lines per render, six in all. Only the
    // first render's result line must name the target. The second render's destination is not
    // checked here.
    const auto same = host.checkRenderDeterminism (target, 44100.0, 24, false);
    const auto lines = capture.lines();
    ASSERT_EQ (lines.size(), 6) << capture.text();
    for (int render = 0; render < 2; ++render)
    {
        EXPECT_TRUE (lines[render * 3].startsWith ("render: rate=44100 depth=24")) << capture.text();
        EXPECT_EQ (lines[render * 3 + 1], "mark -> stamped");
        EXPECT_TRUE (lines[render * 3 + 2].startsWith ("render -> ")) << capture.text();
    }
    EXPECT_TRUE (lines[2].startsWith ("render -> export.wav ")) << lines[2];
    EXPECT_TRUE (same.rendered);
    EXPECT_TRUE (same.deterministic);
    EXPECT_EQ (same.differing, 0);
    // total counts samples over both channels: 2 × 44100 for the 1 s stereo edit.
    EXPECT_EQ (same.total, 2 * 44100);
    EXPECT_EQ (same.note, "");
    EXPECT_GT (same.firstRenderMs, 0.0);
    EXPECT_GT (same.secondRenderMs, 0.0);
    const auto json = same.toJson();
    EXPECT_TRUE ((bool) json["ok"]);
    EXPECT_TRUE ((bool) json["reproducible"]);
    // ramp.wav and export.wav only, so the comparison render leaves nothing in the export folder.
    EXPECT_EQ (fixture.folder.getNumberOfChildFiles (juce::File::findFiles), 2);

    // The plug-in's count keeps growing, so the second render differs from the first everywhere.
    // The 32-bit depth keeps those small offsets in the file.
    host.findTrack ("trk_a")->getPluginList().insertPlugin (new DriftingPlugin());
    const auto differs = host.checkRenderDeterminism (target, 44100.0, 32, false);
    EXPECT_TRUE (differs.rendered);
    EXPECT_FALSE (differs.deterministic);
    EXPECT_GT (differs.differing, 0);
    EXPECT_EQ (differs.total, 2 * 44100);
    EXPECT_GT (differs.maxDiff, 1.0e-6f);
    EXPECT_TRUE (differs.note.startsWith ("the file rendered correctly, but rendering again")) << differs.note;
    // ok stays true because the file was still written; only reproducible turns false.
    EXPECT_TRUE ((bool) differs.toJson()["ok"]);
    EXPECT_FALSE ((bool) differs.toJson()["reproducible"]);

    // Integer files that differ in their very last frame only.
    host.findTrack ("trk_a")->getPluginList().clear();
    // Frame 44099 is the last frame of the 1 s edit at 44.1 kHz.
    host.findTrack ("trk_a")->getPluginList().insertPlugin (new LastSampleDrift (44099));
    for (const int bits : {16, 24})
    {
        const auto last = host.checkRenderDeterminism (target, 44100.0, bits, false);
        EXPECT_FALSE (last.deterministic) << bits;
        // Two differing samples are the two channels of that one frame. The plug-in's render count
        // carries over between calls, but each pair of renders still differs by 0.001.
        EXPECT_EQ (last.differing, 2) << bits;
        EXPECT_EQ (last.total, 2 * 44100) << bits;
    }
}

TEST (EngineRender, TheStampWrittenWithTheRenderIsTheStampWrittenAfterIt)
{
    RenderFixture fixture;
    EngineHost host (Engine::Devices::none);
    host.applyDocument (fixture.document);
    for (const int bits : {16, 24})
    {
        const auto exported = fixture.folder.getChildFile ("export" + juce::String (bits) + ".wav");
        ASSERT_TRUE (host.renderToFile (exported, 44100.0, bits, false));

        // The same render without a stamp, stamped afterwards by rewriting the file.
        vesk::RenderParameters p;
        p.edit = &host.getEdit();
        p.destFile = fixture.folder.getChildFile ("plain" + juce::String (bits) + ".wav");
        p.bitDepth = bits;
        p.blockSizeForAudio = 256;
        p.sampleRateForAudio = 44100.0;
        p.time = {0.0, host.getEdit().getLength()};
        // Marks tracks 0 up to the number of audio tracks as included.
        p.tracksToDo.setRange (0, host.getEdit().getNumAudioTracks(), true);
        juce::String error;
        ASSERT_TRUE (vesk::Renderer::renderToFile (p, error)) << error;
        ASSERT_TRUE (vesk::stampWavMetadata (p.destFile));

        juce::MemoryBlock inPass, afterwards;
        exported.loadFileAsData (inPass);
        p.destFile.loadFileAsData (afterwards);
        // The file must be larger than the bare sample data of 44100 stereo frames, since it also
        // holds the header and the stamp.
        EXPECT_GT (inPass.getSize(), 44100u * 2u * (unsigned) (bits / 8)) << bits;
        // Byte-for-byte equality shows that stamping during the render and stamping afterwards
        // write identical files.
        EXPECT_TRUE (inPass == afterwards) << bits;
    }
}

// An export writes the target and a comparison render of the same size in the temporary folder:
// on one volume both count.
TEST (EngineRender, AnExportsFreeSpaceCheckCountsBothRenders)
{
    const auto folder = makeTempFolder ("space");
    const auto temporary = EngineHost::comparisonFolder();
    // The check assumes the temporary comparison folder shares a volume with the export. Otherwise
    // only one render would count against this folder's free space.
    ASSERT_TRUE (vesk::isOnSameVolume (folder, temporary));
    const auto free = folder.getBytesFreeOnVolume();
    ASSERT_GT (free, 1 << 20);
    // Three fifths of the free space: one render fits, but two need six fifths and are refused. A
    // quarter, below, gives two renders needing half, which fits.
    const auto render = free / 5 * 3;
    EXPECT_TRUE (vesk::freeSpaceRefusal (folder, render, free).isEmpty()) << "one render alone fits";
    const auto refusal = vesk::exportSpaceRefusal (folder, temporary, render);
    EXPECT_TRUE (refusal.startsWith ("not enough free space in " + folder.getFullPathName()
                                     + ": the export (two renders) needs about "))
        << refusal;
    EXPECT_TRUE (vesk::exportSpaceRefusal (folder, temporary, free / 4).isEmpty());
}

TEST (EngineRender, ARenderLargerThanTheFreeSpaceIsRefusedUpFront)
{
    struct Case
    {
        juce::int64 needed, free;
        bool refused;
    };
    // Needing exactly the free space is accepted, while one byte more is refused. Zero needed with
    // zero free is accepted.
    const Case cases[] = {{1000, 1000, false}, {1001, 1000, true}, {0, 0, false}, {5 << 20, 0, true}};
    const juce::File folder ("/music/exports");
    for (const auto& c : cases)
        EXPECT_EQ (vesk::freeSpaceRefusal (folder, c.needed, c.free).isNotEmpty(), c.refused) << c.needed;
    // 3 << 20 bytes print as 3.0 MB, so a MB here is 2^20 bytes.
    EXPECT_EQ (vesk::freeSpaceRefusal (folder, 3 << 20, 1 << 20),
               "not enough free space in /music/exports: the render needs about 3.0 MB and 1.0 MB are free");
    // The estimate is seconds × rate × channels × bytes per sample, plus 4096. Stereo 24-bit is 6
    // bytes per frame. Passing true gives one channel, so 16-bit comes to 2 bytes per frame.
    EXPECT_EQ (vesk::estimatedRenderBytes (1.0, 44100.0, 24, false), 44100 * 6 + 4096);
    EXPECT_EQ (vesk::estimatedRenderBytes (1.0, 48000.0, 16, true), 48000 * 2 + 4096);

    // A region far longer than any disk can hold: the export says so and writes nothing.
    RenderFixture fixture;
    fixture.document.tracks.front().clips.front().length = 2.0e10; // beats at 120 BPM
    EngineHost host (Engine::Devices::none);
    host.applyDocument (fixture.document);
    ASSERT_GT (host.getEdit().getLength(), 1.0e9);
    const auto target = fixture.folder.getChildFile ("huge.wav");
    const TraceCapture capture;
    // At 8000 Hz, 16-bit, one channel, the 1e10-second edit needs about 1.6e14 bytes per render.
    // The check refuses before anything is written.
    const auto report = host.checkRenderDeterminism (target, 8000.0, 16, true);
    EXPECT_FALSE (report.rendered);
    EXPECT_TRUE (report.note.startsWith ("not enough free space in " + fixture.folder.getFullPathName()
                                         + ": the export (two renders) needs about "))
        << report.note;
    EXPECT_EQ (capture.lines(), juce::StringArray ("render -> REFUSED: " + report.note));
    EXPECT_FALSE (host.renderToFile (target, 8000.0, 16, true));
    EXPECT_FALSE (target.exists());
    // Only ramp.wav remains.
    EXPECT_EQ (fixture.folder.getNumberOfChildFiles (juce::File::findFiles), 1) << "nothing was written";
}
