/*
 * Tests of the engine's services without audio devices. They cover property storage, the temporary
 * folder taken from a setting, and the background job list stopped by id while jobs finish on
 * their own. The audio file manager's tests cover cached readers, file checks ("looks") and
 * adopted readers that decide when a cached reader may serve a lookup, and crafted and compressed
 * files. Edit tracks, tempo and automatable parameters are covered last. Files are written with
 * writeWav into folders from makeTempFolder, so each test controls lengths, levels and rewrites.
 */
#include "AudioTestSupport.h"
#include "audio/SamplerPlugin.h"
#include "platform/audiofile/AudioFileOpener.h"
#include "support/CraftedAudioFiles.h"
#include "support/TestSupport.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

using namespace vesk;
using namespace vesk::test;

TEST (Engine, KeepsSettingsInItsPreferencesFolder)
{
    const auto prefs = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getChildFile ("VESK");
    {
        Engine engine ("VESK", Engine::Devices::none);
        EXPECT_EQ (engine.getPropertyStorage().getPreferencesFolder(), prefs);
        // Written through one engine and read through a second built after it, so properties must
        // persist past the first engine's destruction. The property is removed at the end so later
        // runs start clean.
        engine.getPropertyStorage().setProperty ("answer", "42");
    }
    Engine again ("VESK", Engine::Devices::none);
    EXPECT_EQ (again.getPropertyStorage().getProperty ("answer"), "42");
    again.getPropertyStorage().removeProperty ("answer");
    EXPECT_FALSE (again.getPropertyStorage().hasProperty ("answer"));
}

TEST (TemporaryFileManager, ChoosesTheFolderFromTheSetting)
{
    Engine engine ("VESK", Engine::Devices::none);
    auto& temp = engine.getTemporaryFileManager();
    const auto prefs = engine.getPropertyStorage().getPreferencesFolder();
    EXPECT_EQ (temp.getTempDirectory(), prefs.getChildFile ("Temporary"));

    const auto custom = makeTempFolder ("custom-temp");
    EXPECT_TRUE (temp.setTempDirectory (custom));
    EXPECT_EQ (temp.getTempDirectory(), custom);

    // A relative setting is resolved against the preferences folder.
    engine.getPropertyStorage().setProperty ("tempDirectory", "relative/work");
    temp.updateTempDirectory();
    EXPECT_EQ (temp.getTempDirectory(), prefs.getChildFile ("relative/work"));

    const auto unique = temp.getUniqueFile ("render_", ".wav");
    EXPECT_EQ (unique.getParentDirectory(), temp.getTempDirectory());
    EXPECT_TRUE (unique.getFileName().startsWith ("render_"));
    EXPECT_FALSE (unique.exists());

    // A blank setting falls back to the default Temporary folder and is removed from storage.
    engine.getPropertyStorage().setProperty ("tempDirectory", "   ");
    temp.updateTempDirectory();
    EXPECT_EQ (temp.getTempDirectory(), prefs.getChildFile ("Temporary"));
    EXPECT_FALSE (engine.getPropertyStorage().hasProperty ("tempDirectory"));
}

TEST (BackgroundJobManager, ListsNamesAndIdsAndStopsById)
{
    struct Waiting : juce::ThreadPoolJob
    {
        explicit Waiting (const juce::String& n) : juce::ThreadPoolJob (n) {}
        JobStatus runJob() override
        {
            // The job ends only when asked to exit, so it stays listed until stopped. The 1 ms
            // sleep keeps it from spinning.
            while (! shouldExit())
                juce::Thread::sleep (1);
            return jobHasFinished;
        }
    };
    BackgroundJobManager jobs;
    const int a = jobs.addJob (new Waiting ("first"));
    const int b = jobs.addJob (new Waiting ("second"));
    EXPECT_NE (a, b);
    EXPECT_EQ (jobs.getNumJobs(), 2);
    EXPECT_EQ (jobs.getJobName (0), "first");
    EXPECT_EQ (jobs.getJobId (1), b);
    // An index past the end gives an empty name.
    EXPECT_EQ (jobs.getJobName (5), "");
    jobs.stopJobById (a);
    // Removal happens after the job notices the stop, so the test pumps until the count drops.
    EXPECT_TRUE (pumpUntil ([&] { return jobs.getNumJobs() == 1; }, 2000));
    EXPECT_EQ (jobs.getJobName (0), "second");
    EXPECT_TRUE (jobs.removeAllJobs (true, 2000));
    EXPECT_EQ (jobs.getNumJobs(), 0);
}

TEST (BackgroundJobManager, StopsFinishingJobsWithoutTouchingDeletedOnes)
{
    // Each job ends at once; stops race with the pool finishing them. A job must never be deleted on
    // a pool thread, where it could go between a list call's look-up and its use.
    struct Quick : juce::ThreadPoolJob
    {
        explicit Quick (std::atomic<int>& poolDeletes) : juce::ThreadPoolJob ("quick"), deletes (poolDeletes) {}
        ~Quick() override
        {
            // getCurrentThread is null off JUCE threads, so only deletions on pool threads are
            // counted. Deletions on the std::thread stopper or the test thread are not.
            if (juce::Thread::getCurrentThread() != nullptr)
                ++deletes;
        }
        JobStatus runJob() override { return jobHasFinished; }
        std::atomic<int>& deletes;
    };
    std::atomic<int> deletedOnPoolThreads{0};
    constexpr int count = 500;
    std::vector<int> ids;
    {
        BackgroundJobManager jobs;
        for (int i = 0; i < count; ++i)
            ids.push_back (jobs.addJob (new Quick (deletedOnPoolThreads)));
        // The stopper keeps stopping ids whose jobs may already be finished and removed.
        // stopJobById must then ignore those ids instead of touching a deleted job.
        std::thread stopper (
            [&]
            {
                for (int round = 0; round < 20; ++round)
                    for (const auto id : ids)
                        jobs.stopJobById (id);
            });
        EXPECT_TRUE (pumpUntil ([&] { return jobs.getNumJobs() == 0; }, 10000));
        stopper.join();
    }
    EXPECT_EQ (deletedOnPoolThreads.load(), 0);
}

TEST (AudioFileManager, CachesReadersAndReleasesThem)
{
    Engine engine ("VESK", Engine::Devices::none);
    auto& files = engine.getAudioFileManager();
    const auto folder = makeTempFolder ("files");
    // 22050 frames at 22050 Hz make exactly 1.0 s, with left at 0.25 and right at -0.25.
    const auto wav = writeWav (folder.getChildFile ("a.wav"), 22050, 2, 16, 22050,
                               [] (int c, juce::int64) { return c == 0 ? 0.25f : -0.25f; });
    juce::String error;
    auto reader = files.getReader (wav, error);
    ASSERT_NE (reader, nullptr) << error;
    EXPECT_EQ (reader->getSampleRate(), 22050);
    EXPECT_EQ (reader->getNumChannels(), 2);
    EXPECT_DOUBLE_EQ (reader->getLengthSeconds(), 1.0);
    // A second lookup of an unchanged file returns the same cached reader.
    EXPECT_EQ (files.getReader (wav, error), reader);
    EXPECT_EQ (files.getNumCachedFiles(), 1);

    // Reads past either end give silence.
    float left[8], right[8];
    float* dest[] = {left, right};
    // Reading 8 frames from 22046 gives real frames 22046 to 22049 in slots 0 to 3 and silence in
    // slots 4 to 7.
    reader->read (dest, 2, 22046, 8);
    EXPECT_NEAR (left[0], 0.25f, 1e-4f);
    EXPECT_NEAR (right[3], -0.25f, 1e-4f);
    EXPECT_EQ (left[4], 0.0f);
    // Starting at -4, slots 0 to 3 are silent and slot 4 is frame 0.
    reader->read (dest, 2, -4, 8);
    EXPECT_EQ (left[3], 0.0f);
    EXPECT_NEAR (left[4], 0.25f, 1e-4f);

    files.releaseAllFiles();
    EXPECT_EQ (files.getNumCachedFiles(), 0);
    EXPECT_EQ (files.getReader (folder.getChildFile ("missing.wav"), error), nullptr);
    EXPECT_TRUE (error.contains ("does not exist"));
    // A file with a .wav name but text contents must fail with a message, not crash.
    ASSERT_TRUE (folder.getChildFile ("text.wav").replaceWithText ("not audio"));
    EXPECT_EQ (files.getReader (folder.getChildFile ("text.wav"), error), nullptr);
    EXPECT_TRUE (error.isNotEmpty());
}

// A file that changes, vanishes or appears between two lookups is seen as it is now; a look made
// by checkFile() serves one lookup only.
TEST (AudioFileManager, SeesFilesThatChangeBetweenLookups)
{
    Engine engine ("VESK", Engine::Devices::none);
    auto& files = engine.getAudioFileManager();
    const auto folder = makeTempFolder ("files");
    const auto path = folder.getChildFile ("take.wav");
    const auto write = [&] (int frames, float level)
    { return writeWav (path, 22050, 1, 16, frames, [level] (int, juce::int64) { return level; }); };
    juce::String error;

    write (100, 0.25f);
    auto first = files.getReader (path, error);
    ASSERT_NE (first, nullptr) << error;
    // The rewrite changes length and level, so the next lookup must not serve the 100-frame
    // reader.
    write (200, 0.5f);
    auto second = files.getReader (path, error);
    ASSERT_NE (second, nullptr) << error;
    EXPECT_NE (second, first);
    EXPECT_EQ (second->getLengthInSamples(), 200);

    // This look sees the file unchanged, and the next lookup uses it up while keeping the cached
    // reader.
    EXPECT_TRUE (files.checkFile (path).isFile());
    EXPECT_EQ (files.getReader (path, error), second) << "an unchanged file keeps its reader";
    write (300, 0.75f);
    auto third = files.getReader (path, error);
    ASSERT_NE (third, nullptr) << error;
    EXPECT_EQ (third->getLengthInSamples(), 300) << "the earlier look was used up";
    float sample = 0;
    float* dest[] = {&sample};
    // Frame 10 reads 0.75, so the samples came from the third write, not only its header.
    third->read (dest, 1, 10, 1);
    EXPECT_NEAR (sample, 0.75f, 1e-3f);

    ASSERT_TRUE (path.deleteFile());
    // After deletion the manager reports no file, and the lookup fails instead of serving the
    // cached reader.
    EXPECT_FALSE (files.checkFile (path).isFile());
    EXPECT_EQ (files.getReader (path, error), nullptr);
    EXPECT_TRUE (error.contains ("does not exist"));
    write (50, 0.25f);
    auto back = files.getReader (path, error);
    ASSERT_NE (back, nullptr) << error;
    EXPECT_EQ (back->getLengthInSamples(), 50);
    EXPECT_FALSE (files.checkFile (folder).isFile());
}

// A reader opened on another thread serves the next lookup of its file unless the file changed
// after the look that came before the open.
TEST (AudioFileManager, AnAdoptedReaderServesLookupsOfItsUnchangedFile)
{
    Engine engine ("VESK", Engine::Devices::none);
    auto& files = engine.getAudioFileManager();
    const auto folder = makeTempFolder ("files");
    const auto path = folder.getChildFile ("take.wav");
    const auto other = folder.getChildFile ("other.wav");
    const auto write = [] (const juce::File& file, int frames)
    { return writeWav (file, 22050, 1, 16, frames, [] (int, juce::int64) { return 0.25f; }); };
    write (path, 100);
    write (other, 300);
    const auto openOther = [&]
    {
        juce::String error;
        // Opens other.wav outside the manager's cache. Its 300 frames tell it apart from
        // take.wav's 100.
        return openAudioReader (other, files.getFormatManager(), error);
    };
    juce::String error;

    // The reader given stands for the file: a lookup opening the file would see 100 frames.
    files.adoptReader (path, AudioFileManager::look (path), openOther());
    auto adopted = files.getReader (path, error);
    ASSERT_NE (adopted, nullptr) << error;
    EXPECT_EQ (adopted->getLengthInSamples(), 300);

    // A file changed since the look is opened afresh; a reader already open for it stays.
    const auto look = AudioFileManager::look (path);
    // The pause gives the rewrite a chance to differ from the look in modification time as well as
    // size.
    juce::Thread::sleep (20);
    write (path, 200);
    // The look predates the rewrite, so the adopted reader is refused and the lookup opens the
    // 200-frame file.
    files.adoptReader (path, look, openOther());
    EXPECT_EQ (files.getReader (path, error)->getLengthInSamples(), 200);
    const auto open = files.getReader (path, error);
    // Adopting for an unchanged file whose reader is already open leaves that cached reader in
    // place.
    files.adoptReader (path, AudioFileManager::look (path), openOther());
    EXPECT_EQ (files.getReader (path, error), open);
}

// Many files looked at in one batch, shared among threads, are seen as one look each would see
// them, in the order given; and each look serves the next lookup of its file.
TEST (AudioFileManager, BatchChecksSeeWhatSingleChecksSee)
{
    Engine engine ("VESK", Engine::Devices::none);
    auto& files = engine.getAudioFileManager();
    const auto folder = makeTempFolder ("files");
    const auto wav = folder.getChildFile ("take.wav");
    const auto write = [&] (int frames)
    { return writeWav (wav, 22050, 1, 16, frames, [] (int, juce::int64) { return 0.25f; }); };
    write (100);
    const auto link = folder.getChildFile ("link.wav");
    // The link to the WAV is expected to count as a file (checks[3]).
    ASSERT_TRUE (wav.createSymbolicLink (link, true));
    const juce::File kinds[] = {wav, folder.getChildFile ("missing.wav"), folder, link};
    std::vector<juce::File> batch;
    // Entry j is kinds[j % 4], so the inner loop compares entries i, i+4, i+8 and so on with one
    // single check of kind i.
    for (int i = 0; i < 2000; ++i)
        batch.push_back (kinds[i % 4]);

    juce::String error;
    const auto before = files.getReader (wav, error);
    ASSERT_NE (before, nullptr) << error;
    const auto checks = files.checkFiles (batch);
    ASSERT_EQ (checks.size(), batch.size());
    for (size_t i = 0; i < 4; ++i)
    {
        const auto single = files.checkFile (batch[i]);
        for (size_t j = i; j < batch.size(); j += 4)
        {
            EXPECT_EQ (checks[j].exists, single.exists) << j;
            EXPECT_EQ (checks[j].isDirectory, single.isDirectory) << j;
            EXPECT_EQ (checks[j].size, single.size) << j;
            EXPECT_EQ (checks[j].modifiedMs, single.modifiedMs) << j;
        }
    }
    EXPECT_TRUE (checks[0].isFile());
    EXPECT_FALSE (checks[1].exists);
    EXPECT_TRUE (checks[2].isDirectory);
    EXPECT_TRUE (checks[3].isFile());

    // The file grows to 200 frames after the looks. The first lookup still returns the old reader,
    // and only the next one sees the change.
    write (200);
    EXPECT_EQ (files.getReader (wav, error), before) << "the look made before the change serves this lookup";
    const auto after = files.getReader (wav, error);
    ASSERT_NE (after, nullptr) << error;
    EXPECT_EQ (after->getLengthInSamples(), 200);
}

// Playback and the sampler open files the way import does: impossible headers are refused, a
// header that claims more audio than the file holds plays only the audio there, and A-law plays.
TEST (AudioFileManager, CraftedFilesPlayOnlyTheAudioThere)
{
    namespace crafted = test::crafted;
    Engine engine ("VESK", Engine::Devices::none);
    SamplerPlugin sampler;
    const auto folder = makeTempFolder ("crafted");
    const auto plain = crafted::wav (2048);
    // Every variant comes from one 2048-frame WAV or FLAC, so the frame counts in the table are
    // known.
    auto channels = plain, lying = plain, truncated = plain, lyingFlac = crafted::flac (2048);
    crafted::setWavChannels (channels, 0xffff);
    crafted::setWavDataSize (lying, 0xfffffff0u);
    // Keeps the header plus 2000 data bytes, which the table expects to read as 1000 frames.
    truncated.setSize (crafted::wavHeaderBytes (plain) + 1000 * 2);
    crafted::setFlacTotalSamples (lyingFlac, 0xfffffffffull);
    // A frame count of -1 marks a file that both getReader and the sampler must refuse.
    const std::vector<std::tuple<const char*, juce::MemoryBlock, juce::int64>> cases{
        {"channels.wav", channels, -1},     {"lying.wav", lying, 2048},
        {"truncated.wav", truncated, 1000}, {"alaw.aif", crafted::aiffc ("alaw", 2048), 2048},
        {"lying.flac", lyingFlac, 2048},
    };
    for (const auto& [name, bytes, frames] : cases)
    {
        const auto file = folder.getChildFile (name);
        ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
        juce::String error;
        const auto reader = engine.getAudioFileManager().getReader (file, error);
        // addSound returns an error string that is empty on success.
        const auto soundError = sampler.addSound (file.getFullPathName(), name, 0, 0, 0);
        if (frames < 0)
        {
            EXPECT_EQ (reader, nullptr) << name;
            EXPECT_EQ (error, "cannot read " + juce::String (name));
            EXPECT_EQ (soundError, "cannot read " + juce::String (name));
            continue;
        }
        ASSERT_NE (reader, nullptr) << error;
        EXPECT_EQ (reader->getLengthInSamples(), frames) << name;
        EXPECT_EQ (soundError, "") << name;
    }
}

TEST (AudioFileManager, DecodesCompressedFilesForPlayback)
{
    Engine engine ("VESK", Engine::Devices::none);
    const auto folder = makeTempFolder ("flac");
    const auto flac = folder.getChildFile ("tone.flac");
    {
        auto stream = flac.createOutputStream();
        std::unique_ptr<juce::AudioFormatWriter> writer (
            juce::FlacAudioFormat().createWriterFor (stream.get(), 44100, 1, 16, {}, 0));
        ASSERT_NE (writer, nullptr);
        stream.release();
        juce::AudioBuffer<float> b (1, 4410);
        for (int i = 0; i < 4410; ++i)
            b.setSample (0, i, 0.5f);
        writer->writeFromAudioSampleBuffer (b, 0, 4410);
    }
    juce::String error;
    auto reader = engine.getAudioFileManager().getReader (flac, error);
    ASSERT_NE (reader, nullptr) << error;
    EXPECT_EQ (reader->getLengthInSamples(), 4410);
    float x[4];
    float* dest[] = {x};
    // Reads frames 100 to 103, so x[2] is frame 102 of the constant 0.5 signal.
    reader->read (dest, 1, 100, 4);
    EXPECT_NEAR (x[2], 0.5f, 1e-3f);
}

TEST (Edit, TracksItemIdsLengthAndTempo)
{
    EditFixture f;
    auto& edit = *f.edit;
    EXPECT_EQ (edit.getLength(), 0.0);
    edit.ensureNumberOfAudioTracks (4);
    ASSERT_EQ (edit.getNumAudioTracks(), 4);
    const auto tracks = edit.getAudioTracks();
    std::set<juce::int64> ids;
    for (auto* t : tracks)
        ids.insert (t->getItemId());
    EXPECT_EQ (ids.size(), 4u);
    // Asking for fewer tracks than exist removes none.
    edit.ensureNumberOfAudioTracks (2);
    EXPECT_EQ (edit.getNumAudioTracks(), 4);

    tracks[1]->insertMidiRegion ("m", {1.0, 2.5, 0});
    tracks[2]->insertWaveRegion ("w", juce::File ("/nowhere.wav"), {0.5, 1.0, 0});
    EXPECT_DOUBLE_EQ (edit.getLength(), 3.5);
    EXPECT_EQ (edit.findTrackByItemId (tracks[2]->getItemId()), tracks[2]);

    // Removing tracks from index 2 leaves the length at 3.5, so the remaining region still sets
    // it.
    edit.deleteTracksFrom (2);
    EXPECT_EQ (edit.getNumAudioTracks(), 2);
    EXPECT_EQ (edit.getAudioTracks()[1]->getItemId(), tracks[1]->getItemId());
    EXPECT_DOUBLE_EQ (edit.getLength(), 3.5);

    auto& tempo = edit.getTempoSequence();
    tempo.setBpm (120);
    // At 120 bpm a beat lasts 0.5 s, so 8 beats are 4 s and 1.5 s is 3 beats.
    EXPECT_DOUBLE_EQ (tempo.beatsToTime (8), 4.0);
    EXPECT_DOUBLE_EQ (tempo.timeToBeats (1.5), 3.0);
    // Tempo is clamped to 20..300 bpm.
    tempo.setBpm (1000);
    EXPECT_EQ (tempo.getBpm(), 300.0);
    tempo.setBpm (5);
    EXPECT_EQ (tempo.getBpm(), 20.0);
}

TEST (AutomatableParameter, ConvertsRangeAndClampsValues)
{
    AutomatableParameter p ("pan", "Pan", juce::NormalisableRange<float> (-1.0f, 1.0f), 0.0f);
    // On the range -1..1, the value 0 maps to normalised 0.5.
    EXPECT_EQ (p.valueToNormalised (0.0f), 0.5f);
    EXPECT_EQ (p.normalisedToValue (1.0f), 1.0f);
    // Out-of-range values are clamped, so 3 becomes the maximum of 1.
    p.setParameter (3.0f, juce::sendNotification);
    EXPECT_EQ (p.getCurrentValue(), 1.0f);
    auto& curve = p.getCurve();
    EXPECT_EQ (curve.getValueAt (1.0, 0.3f), 0.3f); // empty curve: the set value
    curve.addPoint (2.0, 1.0f);
    // Points are added out of time order. Before the first point the curve holds -1, at 1.5 it
    // lies halfway at 0, and after the last it holds 1.
    curve.addPoint (1.0, -1.0f);
    EXPECT_EQ (curve.getValueAt (0.0, 0.0f), -1.0f);
    EXPECT_EQ (curve.getValueAt (1.5, 0.0f), 0.0f);
    EXPECT_EQ (curve.getValueAt (9.0, 0.0f), 1.0f);
}
