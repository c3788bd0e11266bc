/*
 * Exercises audio import along each route into the host: the "file.import" command, direct
 * importAudioFile calls, dropped files, the import dialog and opening a project that names audio
 * files. Each test checks what is left behind: sources and their peak caches, regions and their
 * lengths in beats, history entries and labels, the modified and pristine marks, the title and the
 * revision pushed to the page. Malformed files come from the crafted-file builders and must either
 * be refused with "cannot read" or give a region of the audio really there.
 */
#include "PageClient.h"
#include "SessionFileTestSupport.h"
#include "document/ProjectFile.h"
#include "support/CraftedAudioFiles.h"

namespace vesk
{
namespace
{
// Drops and the import dialog read their files on a worker: these wait until they are imported.
class ImportTest : public test::SessionFileTest
{
protected:
    // Pumps the message loop until the host reports no import running, giving up after 20 s; a
    // failed ASSERT here returns only from this helper, so the test body carries on.
    void drop (const juce::StringArray& paths)
    {
        host->filesDropped (paths, 0, 0);
        ASSERT_TRUE (test::pumpUntil ([this] { return ! host->isImporting(); }, 20000));
    }

    // Same wait as drop(), for files picked in the import dialog.
    void choose (const juce::Array<juce::File>& files)
    {
        host->importChosenFiles (files);
        ASSERT_TRUE (test::pumpUntil ([this] { return ! host->isImporting(); }, 20000));
    }
};

// Track names in document order, so whole track lists compare at once.
juce::StringArray trackNames (const Document& document)
{
    juce::StringArray names;
    for (const auto& track : document.tracks)
        names.add (track.name);
    return names;
}

TEST_F (ImportTest, FileImportPlacesTheWholeFileAtTheGivenBeat)
{
    const auto take = writeWav ("Take One.wav", 1.5);
    const auto trackId = host->getDocument().tracks[1].id;
    // Taken before the import so the provenance time can be checked as not earlier than it.
    const auto before = juce::Time::currentTimeMillis();

    // "start" is in beats; a 1.5 s file at 128 BPM spans 1.5 × 128 / 60 = 3.2 beats, and the reply
    // names the file without its extension.
    const auto reply =
        run ("file.import", object ({{"path", take.getFullPathName()}, {"trackId", trackId}, {"start", 8}}));
    EXPECT_EQ (message (reply), "Imported Take One");

    const auto& document = host->getDocument();
    // Importing onto an existing track keeps the four default tracks and adds one source.
    ASSERT_EQ (document.tracks.size(), 4u);
    ASSERT_EQ (document.sources.size(), 1u);
    ASSERT_EQ (document.tracks[1].clips.size(), 1u);
    const auto& clip = document.tracks[1].clips[0];
    EXPECT_TRUE (clip.id.startsWith ("clp_"));
    EXPECT_FALSE (clip.isMidi);
    EXPECT_EQ (clip.name, "Take One");
    EXPECT_EQ (clip.sourceId, document.sources[0].id);
    EXPECT_EQ (clip.start, 8.0);
    EXPECT_NEAR (clip.length, 1.5 * 128.0 / 60.0, 1e-9) << "the whole file in beats at the session's tempo";
    EXPECT_EQ (clip.offset, 0.0);
    EXPECT_EQ (clip.gain, 1.0f);
    ASSERT_EQ (clip.provenance.size(), 1u);
    EXPECT_EQ (clip.provenance[0].action, "import");
    EXPECT_EQ (clip.provenance[0].detail, "Take One.wav");
    EXPECT_GE (clip.provenance[0].when, before);

    EXPECT_EQ (host->getHistory().entries().back().label, "Imported Take One");
    EXPECT_TRUE (host->isDirty());
    EXPECT_EQ (title(), "* Untitled - VESK");
    EXPECT_EQ (host->getEngine().getKnownSourcePaths().count (take.getFullPathName()), 1u) << "the edit was rebuilt";

    // Without "start" the region goes to the first beat.
    run ("file.import", object ({{"path", take.getFullPathName()}, {"trackId", trackId}}));
    // The second import on this track is its second region; with no "start" it sits at 0.
    EXPECT_EQ (host->getDocument().tracks[1].clips.at (1).start, 0.0);
}

TEST_F (ImportTest, FileImportRefusesMissingFilesAndTracks)
{
    const auto take = writeWav ("take.wav", 0.2);
    const auto missing = folder.getChildFile ("missing.wav").getFullPathName();
    struct Case
    {
        juce::var args;
        juce::String error;
    };
    // The first row has both a missing file and an unknown track and reports the file, so the path
    // is checked first. A missing "path" key, a folder and a relative path all count as not found.
    const std::vector<Case> cases{
        {object ({{"path", missing}, {"trackId", "nope"}}), "file not found: " + missing},
        {object ({{"trackId", host->getDocument().tracks[0].id}}), "file not found: "},
        {object ({{"path", folder.getFullPathName()}, {"trackId", host->getDocument().tracks[0].id}}),
         "file not found: " + folder.getFullPathName()},
        {object ({{"path", "take.wav"}, {"trackId", host->getDocument().tracks[0].id}}), "file not found: take.wav"},
        {object ({{"path", take.getFullPathName()}, {"trackId", "nope"}}), "no such track"},
        {object ({{"path", take.getFullPathName()}}), "no such track"},
    };
    // Every row fails, so afterwards revision, sources, peak caches, history and the modified mark
    // must all be as before.
    const auto revision = host->getDocument().revision;
    for (const auto& c : cases)
    {
        const auto reply = run ("file.import", c.args);
        EXPECT_FALSE (ok (reply));
        EXPECT_EQ (error (reply), c.error);
    }
    EXPECT_EQ (host->getDocument().revision, revision);
    EXPECT_TRUE (host->getDocument().sources.empty());
    EXPECT_TRUE (host->getPeakCaches().empty());
    EXPECT_EQ (host->getHistory().entries().size(), 1u);
    EXPECT_FALSE (host->isDirty());
}

TEST_F (ImportTest, AFileImportedTwiceSharesItsSourceAndPeaks)
{
    const auto take = writeWav ("take.wav", 1.0);
    // Captures trace lines, to show the peaks are built once for both imports.
    test::TraceCapture capture;
    // An empty track id puts the region on a new track named after the file; both calls name the
    // same path and end up sharing one source and one peak cache.
    host->importAudioFile (take, {}, 0.0);
    host->importAudioFile (take, {}, 4.0);

    const auto& document = host->getDocument();
    EXPECT_EQ (document.sources.size(), 1u);
    EXPECT_EQ (host->getPeakCaches().size(), 1u);
    EXPECT_EQ (trackNames (document), juce::StringArray ({"Drums", "Bass", "Keys", "Vox", "take", "take"}));
    EXPECT_EQ (capture.lines(), juce::StringArray ("peaks built for take.wav: 1.00s, 173 buckets"));
    EXPECT_FALSE (host->isDirty()) << "callers mark the session";
    EXPECT_EQ (host->getHistory().entries().size(), 1u) << "callers commit";

    // A file on an existing track, and a missing file, which adds nothing.
    const auto revision = document.revision;
    // `document` refers to the host's document, so the revision read here is the live one; a
    // region on an existing track raises it by exactly one.
    host->importAudioFile (take, document.tracks[0].id, 2.0);
    EXPECT_EQ (document.tracks[0].clips.size(), 1u);
    EXPECT_EQ (document.revision, revision + 1);
    // A missing file and a folder are refused: no track is added and the revision stays put.
    host->importAudioFile (folder.getChildFile ("gone.wav"), {}, 0.0);
    host->importAudioFile (folder, {}, 0.0);
    EXPECT_EQ (document.tracks.size(), 6u);
    EXPECT_EQ (document.revision, revision + 1);
}

// Crafted files through "file.import": impossible headers, rates outside 1 kHz to 768 kHz and files
// with no audio add nothing and answer "cannot read"; a header that claims more audio than the
// file holds gives a region of the audio really there.
TEST_F (ImportTest, CraftedFilesAreRefusedOrCutToTheAudioThere)
{
    namespace crafted = test::crafted;
    constexpr int frames = 2048; // a 4 KB file
    const auto plain = crafted::wav (frames);
    // Bytes after the header; the plain file holds 2 bytes per frame, as the truncated row shows
    // with 1000 frames in 2001 bytes.
    const auto audioBytes = plain.getSize() - crafted::wavHeaderBytes (plain);
    struct Case
    {
        const char* name;
        std::function<juce::MemoryBlock()> bytes;
        juce::int64 framesThere; // -1: refused
    };
    // framesThere is what the source and its peak cache must report; -1 rows must fail with
    // "cannot read" and change nothing.
    const std::vector<Case> cases{
        {"channels-ffff.wav",
         [&]
         {
             auto b = plain;
             crafted::setWavChannels (b, 0xffff);
             return b;
         },
         -1},
        {"channels-65.wav",
         [&]
         {
             auto b = plain;
             crafted::setWavChannels (b, 65);
             return b;
         },
         -1},
        {"channels-64.wav",
         [&]
         {
             // With 64 channels each frame takes 64 × 2 = 128 bytes, so the same audio bytes give
             // audioBytes / 128 frames instead of 2048; 65 channels and more are refused.
             auto b = plain;
             crafted::setWavChannels (b, 64);
             return b;
         },
         (juce::int64) audioBytes / 128},
        {"rate-0.wav",
         [&]
         {
             auto b = plain;
             crafted::setWavRate (b, 0);
             return b;
         },
         -1},
        {"rate-1000001.wav",
         [&]
         {
             auto b = plain;
             crafted::setWavRate (b, 1000001);
             return b;
         },
         -1},
        {"rate-1.wav",
         [&]
         {
             auto b = plain;
             crafted::setWavRate (b, 1);
             return b;
         },
         -1},
        {"no-data.wav",
         [&]
         {
             auto b = plain;
             b.setSize (crafted::riffChunk (plain, "data"));
             return b;
         },
         -1},
        {"lying-size.wav",
         [&]
         {
             // The data size claims far more than the file holds; the region gets the 2048 frames
             // actually there.
             auto b = plain;
             crafted::setWavDataSize (b, 0xfffffff0u);
             return b;
         },
         frames},
        {"truncated.wav",
         [&]
         {
             // Header plus 2001 audio bytes: 1000 whole frames, and the odd byte is dropped.
             auto b = plain;
             b.setSize (crafted::wavHeaderBytes (plain) + 1000 * 2 + 1);
             return b;
         },
         1000},
        {"cue-lying.wav",
         [&]
         {
             // A trailing cue chunk whose declared size runs far past the 28 bytes appended is
             // refused, while the same chunk with an honest size reads like the plain file.
             auto b = plain;
             crafted::appendChunk (b, "cue ", 0xfffffff0u, 28);
             return b;
         },
         -1},
        {"cue-honest.wav",
         [&]
         {
             auto b = plain;
             crafted::appendChunk (b, "cue ", 28, 28);
             return b;
         },
         frames},
        {"inst-lying.aif",
         []
         {
             auto b = crafted::aiffc ("sowt", frames);
             crafted::appendChunk (b, "INST", 0x7ffffff0u, 20);
             return b;
         },
         -1},
        {"bits-4-after-data.aif",
         []
         {
             // A second common chunk after the data declares 4-bit samples, and the file is
             // refused.
             auto b = crafted::aiffc ("sowt", frames);
             crafted::appendChunk (b, "COMM", 18, crafted::aiffCommon (frames, 4));
             return b;
         },
         -1},
        {"marks-lying.aif",
         []
         {
             auto b = crafted::aiffc ("sowt", frames);
             juce::MemoryBlock count;
             count.append ("\xff\xff", 2);
             crafted::appendChunk (b, "MARK", 2, count);
             return b;
         },
         -1},
        {"pluck-alaw.aif", [] { return crafted::aiffc ("alaw", frames); }, frames},
        {"pluck-ulaw.aiff", [] { return crafted::aiffc ("ulaw", frames); }, frames},
        {"pluck-alaw.aifc", [] { return crafted::aiffc ("alaw", frames); }, frames},
        {"lying-total.flac",
         []
         {
             // The stream info claims far more samples than are encoded; the real 2048 frames are
             // used.
             auto b = crafted::flac (frames);
             crafted::setFlacTotalSamples (b, 0xfffffffffull);
             return b;
         },
         frames},
        {"no-frames.flac",
         []
         {
             // Same claim with the audio cut away, so nothing is left to read.
             auto b = crafted::flac (frames);
             crafted::setFlacTotalSamples (b, 0xfffffffffull);
             b.setSize (4 + 4 + 34); // the stream info and no audio
             return b;
         },
         -1},
        {"plain.wav", [&] { return plain; }, frames},
    };

    const auto trackId = host->getDocument().tracks[0].id;
    // Each row writes its bytes, notes the sources, revision and history size, then imports onto
    // the first track.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = folder.getChildFile (c.name);
        const auto bytes = c.bytes();
        ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
        const auto sources = host->getDocument().sources.size();
        const auto revision = host->getDocument().revision;
        const auto points = host->getHistory().entries().size();

        const auto reply = run ("file.import", object ({{"path", file.getFullPathName()}, {"trackId", trackId}}));
        const auto& document = host->getDocument();
        if (c.framesThere < 0)
        {
            EXPECT_FALSE (ok (reply));
            EXPECT_EQ (error (reply), "cannot read " + juce::String (c.name));
            EXPECT_EQ (document.sources.size(), sources);
            EXPECT_EQ (document.revision, revision);
            EXPECT_EQ (host->getHistory().entries().size(), points);
            continue;
        }
        ASSERT_TRUE (ok (reply)) << error (reply);
        ASSERT_EQ (document.sources.size(), sources + 1);
        const auto& source = document.sources.back();
        EXPECT_EQ (source.frames, c.framesThere);
        EXPECT_EQ (host->getPeakCaches().at (source.id)->frames, c.framesThere);
        // Every row, AIFF and FLAC included, is converted at crafted::wavRate, so the check takes
        // all builders to write that rate.
        const auto seconds = (double) c.framesThere / crafted::wavRate;
        EXPECT_NEAR (document.tracks[0].clips.back().length, host->getEngine().secondsToBeats (seconds), 1e-9);
    }
    // The accepted rows added sources and regions, so the session is no longer untouched.
    EXPECT_FALSE (host->isPristine());
}

// A project may name crafted files too: opening it builds peaks only from what can be read, and
// takes each source's length from the audio really there.
TEST_F (ImportTest, AProjectNamingCraftedFilesOpensWithTheirRealLengths)
{
    namespace crafted = test::crafted;
    // One file with an impossible channel count, one whose data size lies and one Vorbis stream
    // cut short.
    auto channels = crafted::wav (2048), lying = crafted::wav (2048), partial = crafted::vorbis (200000);
    crafted::setWavChannels (channels, 0xffff);
    crafted::setWavDataSize (lying, 0xfffffff0u);
    // Cut inside its last page, as a download left unfinished.
    const auto pages = crafted::oggPages (partial);
    ASSERT_GE (pages.size(), 4u);
    // pages holds the byte offsets where pages start; the granule of the last whole page is the
    // frame count the cut file can still give.
    const auto partialFrames = (juce::int64) crafted::oggGranule (partial, pages[pages.size() - 2]);
    // Keeps only 100 bytes of the last page, so that page is incomplete.
    partial.setSize (pages.back() + 100);
    Document stored;
    for (const auto& [name, bytes] :
         {std::pair{"channels.wav", channels}, std::pair{"lying.wav", lying}, std::pair{"partial.ogg", partial}})
    {
        const auto file = folder.getChildFile (name);
        ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
        // Each source stores a rate, length and channel count that the open must replace with what
        // the file really holds.
        stored.sources.push_back ({newId ("src"), file.getFullPathName(), 44100.0, 1073741820, 2, {}});
    }
    const auto song = folder.getChildFile ("Crafted.vesk");
    juce::String why;
    ASSERT_TRUE (saveProject (stored, song, why)) << why;

    ASSERT_TRUE (ok (run ("file.open", pathArgs (song))));
    const auto& sources = host->getDocument().sources;
    ASSERT_EQ (sources.size(), 3u);
    // The unreadable file gets no peak cache; the lying WAV reads as 2048 mono frames and the cut
    // Ogg runs up to its last whole page.
    EXPECT_EQ (host->getPeakCaches().count (sources[0].id), 0u);
    EXPECT_EQ (sources[1].frames, 2048);
    EXPECT_EQ (sources[1].channels, 1);
    EXPECT_EQ (host->getPeakCaches().at (sources[1].id)->frames, 2048);
    EXPECT_EQ (sources[2].frames, partialFrames);
    EXPECT_EQ (host->getPeakCaches().at (sources[2].id)->frames, partialFrames);
}

TEST_F (ImportTest, AnMp3FileImportsWithItsLengthAndWaveform)
{
    const auto wav = writeWav ("tone.wav", 1.0);
    const auto mp3 = folder.getChildFile ("Tone.mp3");
    juce::ChildProcess lame;
    // Needs the lame encoder on the path; without it the test fails rather than skips.
    ASSERT_TRUE (
        lame.start (juce::StringArray{"lame", "--quiet", "-b", "128", wav.getFullPathName(), mp3.getFullPathName()}))
        << "lame is missing: run scripts/install-deps.sh";
    lame.waitForProcessToFinish (30000);
    ASSERT_EQ (lame.getExitCode(), 0u) << lame.readAllProcessOutput();

    const auto reply =
        run ("file.import", object ({{"path", mp3.getFullPathName()}, {"trackId", host->getDocument().tracks[0].id}}));
    ASSERT_TRUE (ok (reply)) << error (reply);
    EXPECT_EQ (message (reply), "Imported Tone");
    const auto& source = host->getDocument().sources.at (0);
    EXPECT_EQ (source.sampleRate, 44100.0);
    // The encoder's delay and padding at the ends are trimmed.
    EXPECT_EQ (source.frames, 44100);
    const auto& peaks = *host->getPeakCaches().at (source.id);
    EXPECT_EQ (peaks.frames, source.frames);
    EXPECT_GT (*std::max_element (peaks.maxs.begin(), peaks.maxs.end()), 0.2f) << "the tone was decoded";

    // The same file with a frame count in its "Info" header far beyond what its bytes hold.
    const auto frames = source.frames;
    juce::MemoryBlock bytes;
    ASSERT_TRUE (mp3.loadFileAsData (bytes));
    const auto* data = static_cast<const char*> (bytes.getData());
    // Looks for the encoder's "Info" tag in the first 64 bytes.
    const auto* info = std::search (data, data + 64, "Info", "Info" + 4);
    ASSERT_NE (info, data + 64) << "lame writes an Info header";
    const auto count = (size_t) (info - data) + 8; // after the tag and its flags
    for (size_t i = 0; i < 4; ++i)
        bytes[count + i] = (char) (i == 0 ? 0x7f : 0xff);
    const auto lying = folder.getChildFile ("Lying.mp3");
    ASSERT_TRUE (lying.replaceWithData (bytes.getData(), bytes.getSize()));
    ASSERT_TRUE (ok (run (
        "file.import", object ({{"path", lying.getFullPathName()}, {"trackId", host->getDocument().tracks[0].id}}))));
    // The tag no longer matches the stream: every frame is read, delay and padding included.
    EXPECT_GE (host->getDocument().sources.back().frames, frames);
    // Allows up to three extra MPEG frames of 1152 samples, 3456 in all, for the untrimmed ends.
    EXPECT_LE (host->getDocument().sources.back().frames, frames + 3 * 1152);
}

// Below 32 kHz MP3 frames are half as long: the region has the length of the audio.
TEST_F (ImportTest, LowRateMp3FilesImportWithTheirLength)
{
    // Each pair gives the session rate and the same rate as lame's --resample argument in kHz.
    for (const auto& [rate, lameRate] : {std::pair{22050.0, "22.05"}, std::pair{8000.0, "8"}})
    {
        SCOPED_TRACE (rate);
        const auto wav = writeWav (juce::String ("low ") + lameRate + ".wav", 1.0, rate);
        const auto mp3 = folder.getChildFile (juce::String ("Low ") + lameRate + ".mp3");
        juce::ChildProcess lame;
        ASSERT_TRUE (lame.start (juce::StringArray{"lame", "--quiet", "-b", "32", "--resample", lameRate,
                                                   wav.getFullPathName(), mp3.getFullPathName()}));
        lame.waitForProcessToFinish (30000);
        ASSERT_EQ (lame.getExitCode(), 0u) << lame.readAllProcessOutput();

        const auto trackId = host->getDocument().tracks[0].id;
        ASSERT_TRUE (ok (run ("file.import", object ({{"path", mp3.getFullPathName()}, {"trackId", trackId}}))));
        const auto& source = host->getDocument().sources.back();
        EXPECT_EQ (source.sampleRate, rate);
        // At least one second of audio, and at most 2304 extra samples for the encoder's delay and
        // padding.
        EXPECT_GE (source.frames, (juce::int64) rate);
        EXPECT_LE (source.frames, (juce::int64) rate + 2304);
        EXPECT_EQ (host->getPeakCaches().at (source.id)->frames, source.frames);
        const auto seconds = (double) source.frames / rate;
        EXPECT_NEAR (host->getDocument().tracks[0].clips.back().length, host->getEngine().secondsToBeats (seconds),
                     1e-9);
    }
}

TEST_F (ImportTest, ARegionNeverStartsBeforeTheFirstBeat)
{
    const auto take = writeWav ("take.wav", 0.1);
    const auto trackId = host->getDocument().tracks[0].id;
    // Negative starts, even -1e300, are clamped to 0; the regions stack on one track in call
    // order.
    for (const auto start : {-3.0, -1.0e300, 0.0, 2.5})
        ASSERT_TRUE (ok (
            run ("file.import", object ({{"path", take.getFullPathName()}, {"trackId", trackId}, {"start", start}}))));
    std::vector<double> starts;
    for (const auto& clip : host->getDocument().tracks[0].clips)
        starts.push_back (clip.start);
    EXPECT_EQ (starts, (std::vector<double>{0.0, 0.0, 0.0, 2.5}));
}

// Files that cannot be read add nothing wherever they come from, and a first one that fails does
// not cost an untouched session its default tracks.
TEST_F (ImportTest, UnreadableFilesAddNothingFromDropsDialogsOrCallers)
{
    const auto bad = folder.getChildFile ("bad.wav");
    bad.replaceWithText ("no audio here");
    test::TraceCapture capture;
    juce::String why;
    // This overload reports why the file was refused, and the trace names the failed peak build.
    EXPECT_FALSE (host->importAudioFile (bad, {}, 2.0, why));
    EXPECT_EQ (why, "cannot read bad.wav");
    EXPECT_EQ (capture.lines(), juce::StringArray ("peak build FAILED for bad.wav: no reader for bad.wav"));

    // Neither a drop nor the dialog may cost an untouched session its default tracks when nothing
    // imports.
    ASSERT_TRUE (host->isPristine());
    drop ({bad.getFullPathName()});
    choose ({bad});
    EXPECT_TRUE (host->isPristine());
    EXPECT_EQ (trackNames (host->getDocument()), juce::StringArray ({"Drums", "Bass", "Keys", "Vox"}));
    EXPECT_EQ (host->getHistory().entries().size(), 1u);

    // With one good file the untouched session is replaced by it alone, and the label counts only
    // the file that imported.
    drop ({bad.getFullPathName(), writeWav ("kick.wav", 0.1).getFullPathName()});
    EXPECT_EQ (trackNames (host->getDocument()), juce::StringArray ("kick"));
    EXPECT_EQ (host->getHistory().entries().back().label, "Import 1 file");
}

TEST_F (ImportTest, DroppedFilesReplaceTheTracksOfAnUntouchedSession)
{
    const auto kick = writeWav ("kick.wav", 0.2);
    // An upper-case extension still counts as audio; the text file is skipped.
    const auto snare = writeWav ("Snare.WAV", 0.3);
    const auto notes = folder.getChildFile ("notes.txt");
    notes.replaceWithText ("x");
    ASSERT_TRUE (host->isPristine());

    test::TraceCapture capture;
    drop ({kick.getFullPathName(), notes.getFullPathName(), snare.getFullPathName()});

    const auto& document = host->getDocument();
    EXPECT_EQ (trackNames (document), juce::StringArray ({"kick", "Snare"}));
    for (const auto& track : document.tracks)
    {
        ASSERT_EQ (track.clips.size(), 1u);
        EXPECT_EQ (track.clips[0].start, 0.0);
    }
    // One entry for the whole drop, on top of the root.
    ASSERT_EQ (host->getHistory().entries().size(), 2u);
    EXPECT_EQ (host->getHistory().entries().back().label, "Import 2 files");
    EXPECT_EQ (title(), "* Untitled - VESK");
    EXPECT_EQ (host->getLastPushedRevision(), document.revision);
    // The trace counts only the two audio files out of three paths.
    EXPECT_TRUE (capture.lines().contains ("dropped 2 file(s)")) << capture.text();
}

TEST_F (ImportTest, DroppedFilesJoinASessionWithContent)
{
    const auto kick = writeWav ("kick.wav", 0.2);
    // The imported region means the session is no longer untouched, so later drops add tracks
    // after the four defaults instead of replacing them.
    ASSERT_TRUE (ok (run ("file.import",
                          object ({{"path", kick.getFullPathName()}, {"trackId", host->getDocument().tracks[0].id}}))));

    // A missing file with an audio extension adds nothing and is not counted.
    const auto gone = folder.getChildFile ("gone.ogg").getFullPathName();
    drop ({writeWav ("pad.wav", 0.2).getFullPathName(), gone});
    EXPECT_EQ (trackNames (host->getDocument()), juce::StringArray ({"Drums", "Bass", "Keys", "Vox", "pad"}));
    EXPECT_EQ (host->getHistory().entries().back().label, "Import 1 file");

    // A name with two audio-like parts is still one file.
    drop ({writeWav ("one.flac.wav", 0.1).getFullPathName()});
    EXPECT_EQ (host->getHistory().entries().back().label, "Import 1 file");

    // Nothing importable: no history point.
    const auto entries = host->getHistory().entries().size();
    // A text file and a relative non-audio path: nothing is imported and no entry is added.
    drop ({folder.getChildFile ("a.txt").getFullPathName(), "relative.wav.txt"});
    EXPECT_EQ (host->getHistory().entries().size(), entries);
}

TEST_F (ImportTest, OnlyAudioExtensionsAreOfInterest)
{
    const auto dir = folder.getFullPathName() + "/";
    struct Case
    {
        juce::StringArray paths;
        bool interested;
    };
    // One path with an audio extension, in any letter case, is enough; a bare "wav", a ".wav.bak"
    // or a ".wav" folder name is not, nor is an empty list.
    const std::vector<Case> cases{
        {{dir + "a.txt", dir + "b.vesk"}, false},
        {{dir + "a.txt", dir + "b.mp3"}, true},
        {{dir + "LOUD.AIF"}, true},
        {{dir + "x.aiff", dir + "y.flac", dir + "z.ogg"}, true},
        {{dir + "wav", dir + "song.wav.bak", dir + "folder.wav/file"}, false},
        {{}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ (host->isInterestedInFileDrag (c.paths), c.interested) << c.paths.joinIntoString (" ");
}

TEST_F (ImportTest, TheImportDialogPutsEachFileOnANewTrack)
{
    // An empty choice adds no history entry.
    choose ({});
    EXPECT_EQ (host->getHistory().entries().size(), 1u);

    // Unlike a drop, the dialog adds its files after the default tracks of the untouched session.
    choose ({writeWav ("a.wav", 0.1), writeWav ("b.wav", 0.1)});
    EXPECT_EQ (trackNames (host->getDocument()), juce::StringArray ({"Drums", "Bass", "Keys", "Vox", "a", "b"}));
    ASSERT_EQ (host->getHistory().entries().size(), 2u);
    EXPECT_EQ (host->getHistory().entries().back().label, "Import audio");
    EXPECT_TRUE (host->isDirty());
    EXPECT_EQ (title(), "* Untitled - VESK");
    EXPECT_EQ (host->getLastPushedRevision(), host->getDocument().revision);
}

TEST_F (ImportTest, APristineSessionHasNoContentChangesOrFile)
{
    struct Case
    {
        const char* what;
        std::function<void (BridgeHost&)> change;
        bool pristine;
    };
    // Renames, a removed track, a new tempo and automation keep a session untouched; a command run
    // through the host, a source, a region, a plug-in or an instrument track do not.
    const std::vector<Case> cases{
        {"fresh", [] (BridgeHost&) {}, true},
        {"renamed, retimed, automated",
         [] (BridgeHost& h)
         {
             auto& d = h.getDocument();
             d.tracks[0].name = "Other";
             d.tracks.pop_back();
             d.bpm = 90.0;
             d.tracks[0].automation.push_back ({});
         },
         true},
        {"modified", [] (BridgeHost& h) { h.runCommand ("track.add", {}); }, false},
        {"a source", [] (BridgeHost& h) { h.getDocument().sources.push_back ({}); }, false},
        {"a region", [] (BridgeHost& h) { h.getDocument().tracks[2].clips.push_back ({}); }, false},
        {"a plug-in", [] (BridgeHost& h) { h.getDocument().tracks[0].plugins.push_back ({}); }, false},
        {"pads", [] (BridgeHost& h) { h.getDocument().addInstrumentTrack ("Kit"); }, false},
    };
    for (const auto& c : cases)
    {
        // Marked saved before each fresh session, so every row starts from an unmodified new
        // session.
        host->markSaved();
        host->newSession();
        c.change (*host);
        EXPECT_EQ (host->isPristine(), c.pristine) << c.what;
    }
    ASSERT_TRUE (ok (run ("file.save", pathArgs (folder.getChildFile ("s.vesk")))));
    host->newSession();
    EXPECT_TRUE (host->isPristine());
    ASSERT_TRUE (ok (run ("file.open", pathArgs (folder.getChildFile ("s.vesk")))));
    EXPECT_FALSE (host->isPristine()) << "a current file";
}

TEST_F (ImportTest, DragsShowAndHideTheDropHint)
{
    test::PageClient client;
    // The page client joins through a ticket URL, and the test waits until the bridge sees it
    // connected.
    const auto url = host->getPageBridge().makeTicketUrl().toStdString();
    ASSERT_TRUE (test::whilePumping ([&] { return client.connect (url); }));
    ASSERT_TRUE (test::pumpUntilPageConnected (host->getPageBridge()));

    // Enter, exit, enter, then a drop of a non-audio path: the drop hides the hint even though
    // nothing imports.
    host->fileDragEnter ({}, 0, 0);
    host->fileDragExit ({});
    host->fileDragEnter ({}, 0, 0);
    drop ({"/nowhere/notes.txt"});
    // A last event marks the end of the pushes, so the reader below knows when to stop.
    host->pushEvent ("marker", 0);

    const auto hints = test::whilePumping (
        [&]
        {
            std::vector<std::string> found;
            // Reads frames until the marker, keeping only the drop-hint arguments as one-line
            // JSON.
            while (const auto text = client.read())
            {
                juce::var frame;
                juce::JSON::parse (juce::String::fromUTF8 (text->c_str()), frame);
                if (frame["push"] == "veskDropHint")
                    found.push_back (juce::JSON::toString (frame["args"], true).toStdString());
                if (frame["push"] == "veskEvent" && frame["args"][0] == "marker")
                    break;
            }
            return found;
        });
    EXPECT_EQ (hints, (std::vector<std::string>{"[true]", "[false]", "[true]", "[false]"}));
}
} // namespace
} // namespace vesk
