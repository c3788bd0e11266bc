#include "PageClient.h"
#include "SessionFileTestSupport.h"

namespace vesk
{
namespace
{
using ImportTest = test::SessionFileTest;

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
    const auto before = juce::Time::currentTimeMillis();

    const auto reply =
        run ("file.import", object ({{"path", take.getFullPathName()}, {"trackId", trackId}, {"start", 8}}));
    EXPECT_EQ (message (reply), "Imported Take One");

    const auto& document = host->getDocument();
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
    const std::vector<Case> cases{
        {object ({{"path", missing}, {"trackId", "nope"}}), "file not found: " + missing},
        {object ({{"trackId", host->getDocument().tracks[0].id}}), "file not found: "},
        {object ({{"path", folder.getFullPathName()}, {"trackId", host->getDocument().tracks[0].id}}),
         "file not found: " + folder.getFullPathName()},
        {object ({{"path", "take.wav"}, {"trackId", host->getDocument().tracks[0].id}}), "file not found: take.wav"},
        {object ({{"path", take.getFullPathName()}, {"trackId", "nope"}}), "no such track"},
        {object ({{"path", take.getFullPathName()}}), "no such track"},
    };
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
    test::TraceCapture capture;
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
    host->importAudioFile (take, document.tracks[0].id, 2.0);
    EXPECT_EQ (document.tracks[0].clips.size(), 1u);
    EXPECT_EQ (document.revision, revision + 1);
    host->importAudioFile (folder.getChildFile ("gone.wav"), {}, 0.0);
    host->importAudioFile (folder, {}, 0.0);
    EXPECT_EQ (document.tracks.size(), 6u);
    EXPECT_EQ (document.revision, revision + 1);
}

TEST_F (ImportTest, AFileThatCannotBeDecodedIsStillImported)
{
    const auto bad = folder.getChildFile ("bad.wav");
    bad.replaceWithText ("no audio here");
    test::TraceCapture capture;
    host->importAudioFile (bad, {}, 2.0);

    const auto& document = host->getDocument();
    ASSERT_EQ (document.sources.size(), 1u);
    EXPECT_EQ (document.sources[0].sampleRate, 0.0);
    const auto& clip = document.tracks.back().clips.at (0);
    EXPECT_EQ (clip.start, 2.0);
    EXPECT_NEAR (clip.length, 0.0, 1e-12);
    EXPECT_TRUE (host->getPeakCaches().empty());
    EXPECT_EQ (capture.lines(), juce::StringArray ("peak build FAILED for bad.wav: no reader for bad.wav"));
}

TEST_F (ImportTest, DroppedFilesReplaceTheTracksOfAnUntouchedSession)
{
    const auto kick = writeWav ("kick.wav", 0.2);
    const auto snare = writeWav ("Snare.WAV", 0.3);
    const auto notes = folder.getChildFile ("notes.txt");
    notes.replaceWithText ("x");
    ASSERT_TRUE (host->isPristine());

    test::TraceCapture capture;
    host->filesDropped ({kick.getFullPathName(), notes.getFullPathName(), snare.getFullPathName()}, 10, 10);

    const auto& document = host->getDocument();
    EXPECT_EQ (trackNames (document), juce::StringArray ({"kick", "Snare"}));
    for (const auto& track : document.tracks)
    {
        ASSERT_EQ (track.clips.size(), 1u);
        EXPECT_EQ (track.clips[0].start, 0.0);
    }
    ASSERT_EQ (host->getHistory().entries().size(), 2u);
    EXPECT_EQ (host->getHistory().entries().back().label, "Import 2 files");
    EXPECT_EQ (title(), "* Untitled - VESK");
    EXPECT_EQ (host->getLastPushedRevision(), document.revision);
    EXPECT_TRUE (capture.lines().contains ("dropped 2 file(s)")) << capture.text();
}

TEST_F (ImportTest, DroppedFilesJoinASessionWithContent)
{
    const auto kick = writeWav ("kick.wav", 0.2);
    ASSERT_TRUE (ok (run ("file.import",
                          object ({{"path", kick.getFullPathName()}, {"trackId", host->getDocument().tracks[0].id}}))));

    // A missing file with an audio extension counts, and adds nothing.
    const auto gone = folder.getChildFile ("gone.ogg").getFullPathName();
    host->filesDropped ({writeWav ("pad.wav", 0.2).getFullPathName(), gone}, 0, 0);
    EXPECT_EQ (trackNames (host->getDocument()), juce::StringArray ({"Drums", "Bass", "Keys", "Vox", "pad"}));
    EXPECT_EQ (host->getHistory().entries().back().label, "Import 2 files");

    host->filesDropped ({writeWav ("one.flac.wav", 0.1).getFullPathName()}, 0, 0);
    EXPECT_EQ (host->getHistory().entries().back().label, "Import 1 file");

    // Nothing importable: no history point.
    const auto entries = host->getHistory().entries().size();
    host->filesDropped ({folder.getChildFile ("a.txt").getFullPathName(), "relative.wav.txt"}, 0, 0);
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
    host->importChosenFiles ({});
    EXPECT_EQ (host->getHistory().entries().size(), 1u);

    host->importChosenFiles ({writeWav ("a.wav", 0.1), writeWav ("b.wav", 0.1)});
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
    const auto url = host->getPageBridge().makeTicketUrl().toStdString();
    ASSERT_TRUE (test::whilePumping ([&] { return client.connect (url); }));
    ASSERT_TRUE (test::pumpUntilPageConnected (host->getPageBridge()));

    host->fileDragEnter ({}, 0, 0);
    host->fileDragExit ({});
    host->fileDragEnter ({}, 0, 0);
    host->filesDropped ({"/nowhere/notes.txt"}, 0, 0);
    host->pushEvent ("marker", 0);

    const auto hints = test::whilePumping (
        [&]
        {
            std::vector<std::string> found;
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
