/*
 * Drives BridgeHost::openFromCommandLine with mixes of audio files, project files, quoted and
 * relative paths, and unusable arguments. Each test then checks the resulting tracks, history
 * labels, dirty flag, window title, last pushed revision and trace lines. The fixture's
 * openFromCommandLine records whether the host was still importing or running a command right
 * after the call returned, then pumps messages until both stop. Message boxes are either refused
 * as test failures or recorded so their text can be compared.
 */
#include "SessionFileTestSupport.h"
#include "document/ProjectFile.h"

namespace vesk
{
namespace
{
class CommandLineFileTest : public test::SessionFileTest
{
protected:
    void SetUp() override
    {
        SessionFileTest::SetUp();
        test::dispatchPending(); // the start-up look for a safety copy, before the trace is watched
    }

    juce::StringArray trackNames() const
    {
        juce::StringArray names;
        for (const auto& track : host->getDocument().tracks)
            names.add (track.name);
        return names;
    }

    juce::StringArray historyLabels() const
    {
        juce::StringArray labels;
        for (const auto& entry : host->getHistory().entries())
            labels.add (entry.label);
        return labels;
    }

    // A saved project with one track named after the file.
    juce::File writeProject (const juce::String& name)
    {
        Document saved;
        saved.name = name;
        saved.addTrack ("Saved", "audio");
        const auto file = folder.getChildFile (name + ".vesk");
        juce::String error;
        EXPECT_TRUE (saveProject (saved, file, error)) << error;
        return file;
    }

    // Surrounds the full path with a double or single quote, so the tests can check that the host
    // strips either kind.
    static juce::String quoted (const juce::File& file, char quote = '"')
    {
        return juce::String::charToString (quote) + file.getFullPathName() + juce::String::charToString (quote);
    }

    // Runs the command line as the application does and waits for its work; true when that work
    // was still running after the call returned, so the message thread was free meanwhile.
    bool openFromCommandLine (const juce::StringArray& arguments,
                              const juce::File& workingFolder = juce::File::getCurrentWorkingDirectory())
    {
        host->openFromCommandLine (arguments, workingFolder);
        // Sampled straight after the call. True only if the work outlived the call, meaning it
        // continued on later message dispatches.
        const bool later = busy();
        EXPECT_TRUE (test::pumpUntil ([this] { return ! busy(); }, 30000));
        return later;
    }

    bool busy() const { return host->isImporting() || host->isCommandWorking(); }

    void refuseBoxes()
    {
        // Any message box fails the test, and the responder answers false.
        setMessageBoxResponder (
            [] (const juce::String& title, const juce::String&)
            {
                ADD_FAILURE() << "unexpected box: " << title;
                return false;
            });
    }
};

TEST_F (CommandLineFileTest, AudioFilesOnAFreshStartReplaceTheDefaultTracks)
{
    const auto first = writeWav ("Kick loop.wav", 0.5);
    const auto second = writeWav ("bass.WAV", 0.5);
    const auto notes = folder.getChildFile ("notes.txt");
    ASSERT_TRUE (notes.replaceWithText ("text"));
    // A WAV file without audio, and Ogg Vorbis under the extension ".oga".
    juce::MemoryBlock header;
    header.loadFromHexString ("52494646240000005741564566 6d74201000000001000100 44ac0000885801000200 1000");
    const auto noAudio = folder.getChildFile ("No audio.wav");
    ASSERT_TRUE (noAudio.replaceWithData (header.getData(), header.getSize()));
    const auto pad = folder.getChildFile ("pad.oga");
    {
        // The block ends the writer's life before the command line runs, so the Ogg file is
        // complete when it is read.
        std::unique_ptr<juce::AudioFormatWriter> writer (
            juce::OggVorbisAudioFormat().createWriterFor (pad.createOutputStream().release(), 44100, 1, 16, {}, 0));
        ASSERT_NE (writer, nullptr);
        juce::AudioBuffer<float> tone (1, 22050);
        for (int i = 0; i < tone.getNumSamples(); ++i)
            tone.setSample (0, i, 0.3f * std::sin (0.05f * (float) i));
        writer->writeFromAudioSampleBuffer (tone, 0, tone.getNumSamples());
    }
    refuseBoxes();
    test::TraceCapture capture;

    EXPECT_TRUE (openFromCommandLine ({quoted (first), folder.getChildFile ("missing.vesk").getFullPathName(),
                                       notes.getFullPathName(), folder.getFullPathName(), "bass.WAV",
                                       quoted (second, '\''), noAudio.getFullPathName(), pad.getFullPathName()}));

    // Tracing the arguments: Kick loop imports, missing.vesk, notes.txt and the folder are
    // skipped, and "bass.WAV" resolves against the current working directory rather than the
    // folder. The single-quoted bass and pad.oga import, the header-only WAV does not, so three
    // tracks replace the four defaults.
    EXPECT_EQ (trackNames(), juce::StringArray ("Kick loop", "bass", "pad"));
    // All three files arrive under one "Import audio" history entry.
    EXPECT_EQ (historyLabels(), juce::StringArray ("Session opened", "Import audio"));
    EXPECT_TRUE (host->isDirty());
    // The leading "* " marks unsaved changes.
    EXPECT_EQ (title(), "* Untitled - VESK");
    // The page has been sent the final revision.
    EXPECT_EQ (host->getLastPushedRevision(), host->getDocument().revision);
    EXPECT_EQ (capture.lines().strings.getLast(), "command line: imported 3 file(s)") << capture.text();
}

TEST_F (CommandLineFileTest, ATouchedSessionKeepsItsTracks)
{
    // Once the session has been touched, imported files are added after the existing tracks
    // instead of replacing the defaults.
    modify();
    openFromCommandLine ({writeWav ("loop.wav", 0.5).getFullPathName()});
    EXPECT_EQ (trackNames(), juce::StringArray ("Drums", "Bass", "Keys", "Vox", "Extra", "loop"));
}

TEST_F (CommandLineFileTest, TheFirstExistingProjectIsOpenedAndLaterArgumentsIgnored)
{
    const auto project = writeProject ("My song");
    const auto other = writeProject ("Other");
    const auto before = writeWav ("before.wav", 0.5);
    const auto after = writeWav ("after.wav", 0.5);
    refuseBoxes();
    test::TraceCapture capture;

    // gone.vesk does not exist, so the quoted "My song" is the first existing project. The other
    // project and after.wav are ignored, and before.wav does not survive the open.
    EXPECT_TRUE (openFromCommandLine ({quoted (before), folder.getChildFile ("gone.vesk").getFullPathName(),
                                       quoted (project), other.getFullPathName(), after.getFullPathName()}));

    EXPECT_EQ (host->getCurrentFile(), project.getFullPathName());
    EXPECT_EQ (trackNames(), juce::StringArray ("Saved"));
    EXPECT_EQ (historyLabels(), juce::StringArray ("Session opened"));
    EXPECT_FALSE (host->isDirty());
    EXPECT_EQ (title(), "My song - VESK");
    EXPECT_EQ (host->getLastPushedRevision(), host->getDocument().revision);
    EXPECT_TRUE (capture.lines().contains ("opened " + project.getFullPathName())) << capture.text();
    // No import line is written, because the project open takes the place of the import.
    EXPECT_FALSE (capture.text().contains ("command line: imported"));
}

TEST_F (CommandLineFileTest, AProjectThatCannotBeOpenedIsReportedAndEarlierFilesStay)
{
    // An upper-case .VESK extension is still treated as a project.
    const auto bad = folder.getChildFile ("Broken.VESK");
    ASSERT_TRUE (bad.replaceWithText ("not a container"));
    Document unused;
    juce::String loaderError;
    // The loader's own message is captured so the expected box text and trace line can match it
    // exactly.
    ASSERT_FALSE (loadProject (bad, unused, loaderError));

    juce::StringArray boxes;
    // Records each box as "title|text" and answers true, rather than failing the test.
    setMessageBoxResponder (
        [&] (const juce::String& title, const juce::String& text)
        {
            boxes.add (title + "|" + text);
            return true;
        });
    test::TraceCapture capture;

    EXPECT_TRUE (openFromCommandLine ({writeWav ("take.wav", 0.5).getFullPathName(), bad.getFullPathName()}));

    EXPECT_EQ (boxes, juce::StringArray ("Could not open Broken.VESK|" + loaderError));
    EXPECT_TRUE (capture.lines().contains ("file.open FAILED for " + bad.getFullPathName() + ": " + loaderError))
        << capture.text();
    EXPECT_TRUE (host->getCurrentFile().isEmpty());
    // The WAV named before the broken project is still imported, unlike the case where a project
    // opens.
    EXPECT_EQ (trackNames(), juce::StringArray ("take"));
    EXPECT_EQ (historyLabels(), juce::StringArray ("Session opened", "Import audio"));
    EXPECT_TRUE (host->isDirty());
    EXPECT_TRUE (capture.lines().contains ("command line: imported 1 file(s)"));
}

TEST_F (CommandLineFileTest, RelativePathsAreTakenFromTheWorkingFolder)
{
    ASSERT_TRUE (folder.getChildFile ("audio").createDirectory());
    writeWav ("audio/a.wav", 0.2);
    writeWav ("b c.wav", 0.2);
    ASSERT_TRUE (folder.getChildFile ("broken.wav").replaceWithText ("not audio"));
    refuseBoxes();
    test::TraceCapture capture;

    // Paths resolve against the folder passed in. broken.wav holds text and is skipped without a
    // box. The double-quoted "./b c.wav" keeps its space. The "../" path leads back to
    // audio/a.wav, so a second "a" track is added and duplicates are allowed.
    openFromCommandLine ({"broken.wav", "audio/a.wav", "\"./b c.wav\"", "../" + folder.getFileName() + "/audio/a.wav"},
                         folder);

    EXPECT_EQ (trackNames(), juce::StringArray ("a", "b c", "a"));
    EXPECT_EQ (capture.lines().strings.getLast(), "command line: imported 3 file(s)") << capture.text();

    const auto project = writeProject ("Relative");
    // A relative project name also resolves against the given working folder.
    EXPECT_TRUE (openFromCommandLine ({"Relative.vesk"}, folder));
    EXPECT_EQ (host->getCurrentFile(), project.getFullPathName());
}

TEST_F (CommandLineFileTest, NothingUsableChangesNothing)
{
    const auto notes = folder.getChildFile ("notes.txt");
    ASSERT_TRUE (notes.replaceWithText ("text"));
    refuseBoxes();
    const auto revision = host->getDocument().revision;
    test::TraceCapture capture;

    // Empty and empty-quoted arguments, a relative path with no such file, a missing file and a
    // text file start no work, so the call returns false.
    EXPECT_FALSE (openFromCommandLine (
        {"", "\"\"", "relative.wav", folder.getChildFile ("missing.wav").getFullPathName(), notes.getFullPathName()}));

    EXPECT_EQ (host->getDocument().revision, revision);
    EXPECT_EQ (trackNames(), juce::StringArray ("Drums", "Bass", "Keys", "Vox"));
    EXPECT_EQ (historyLabels(), juce::StringArray ("Session opened"));
    EXPECT_FALSE (host->isDirty());
    // Not even an import line is written when nothing was usable.
    EXPECT_TRUE (capture.lines().isEmpty()) << capture.text();
}
} // namespace
} // namespace vesk
