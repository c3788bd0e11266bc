/*
 * Runs checkProjectHealth over a table of hand-built documents and compares every finding, in
 * order, with the expected "severity|what|detail" lines. Each case's build function adds tracks,
 * regions and sources. It writes small WAV or text files under the test home, so the checks for
 * missing, undecodable and changed files see real files, while sample rates come from the Source
 * records. The table test also checks the reply's keys, that ok holds exactly when nothing was
 * found, that checked counts every source, and that checking leaves the revision alone.
 */
#include "DocumentFixtures.h"
#include "document/HealthCheck.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

namespace vesk
{
namespace
{
juce::File folder()
{
    // Each test starts in an empty home.
    const auto made = test::testHome().getChildFile ("tmp/health");
    // The folder is created on each call, so it exists whichever helper reaches it first.
    made.createDirectory();
    return made;
}

juce::String pathFor (const juce::String& name)
{
    return folder().getChildFile (name).getFullPathName();
}

// A short audio file in the test folder; the check reads rates from the document, not from it.
juce::String makeFile (const juce::String& name)
{
    const auto file = folder().getChildFile (name);
    // Deleting first matters because a JUCE file output stream on an existing file appends.
    // "same.wav" is made twice in the hashes case and must end with identical bytes whichever call
    // runs last.
    file.deleteFile();
    juce::AudioBuffer<float> silence (1, 16);
    silence.clear();
    std::unique_ptr<juce::AudioFormatWriter> writer (
        juce::WavAudioFormat().createWriterFor (file.createOutputStream().release(), 8000.0, 1, 16, {}, 0));
    writer->writeFromAudioSampleBuffer (silence, 0, silence.getNumSamples());
    return pathFor (name);
}

// A file that exists but that no format decodes.
juce::String makeUndecodableFile (const juce::String& name)
{
    folder().getChildFile (name).replaceWithText ("not audio");
    return pathFor (name);
}

// Builds a Source with a fresh id, 1000 frames and 2 channels. An empty hash means nothing was
// stored, and the nohash case shows such a source raises no change finding.
Source source (const juce::String& path, double rate, const juce::String& hash = {})
{
    return {newId ("src"), path, rate, 1000, 2, hash};
}

// The region's detail reads "track / Take", and an empty sourceId makes it point at no source.
Track& trackWithRegion (Document& document, const juce::String& name, const juce::String& sourceId)
{
    auto& track = document.addTrack (name, "audio");
    Clip clip;
    clip.name = "Take";
    clip.sourceId = sourceId;
    track.clips.push_back (clip);
    return track;
}

struct Case
{
    const char* name;
    std::function<void (Document&)> build;
    std::vector<juce::String> findings; // "severity|what|detail"
};

const char* const changed = " has different contents. The session may no longer sound the way it did.";

std::vector<Case> cases()
{
    return {
        {"default session",
         [] (Document& d)
         {
             for (auto* name : {"Drums", "Bass", "Keys", "Vox"})
                 d.addTrack (name, "audio");
         },
         {}},
        {"deleted file takes no part in the rate comparison",
         [] (Document& d)
         {
             // The deleted first file is only reported missing. Its 96000 Hz does not become the
             // reference, so a.wav and b.wav at 44100 Hz raise no rate warning.
             d.sources.push_back (source (makeFile ("gone.wav"), 96000.0));
             juce::File (d.sources[0].path).deleteFile();
             d.sources.push_back (source (makeFile ("a.wav"), 44100.0));
             d.sources.push_back (source (makeFile ("b.wav"), 44100.0));
         },
         {"critical|Missing audio file|" + pathFor ("gone.wav")}},
        {"mixed rates name the first source's rate",
         [] (Document& d)
         {
             // The first source sets the reference. c.wav at 44100.5 Hz raises nothing, while
             // d.wav's 22050.5 Hz is printed with its fraction and whole rates are printed without
             // one.
             d.sources.push_back (source (makeFile ("a.wav"), 44100.0));
             d.sources.push_back (source (makeFile ("b.wav"), 48000.0));
             d.sources.push_back (source (makeFile ("c.wav"), 44100.5));
             d.sources.push_back (source (makeFile ("d.wav"), 22050.5));
         },
         {"warning|Mixed sample rates|b.wav is 48000Hz while the session's first source is 44100Hz. Conversion is "
          "applied on playback.",
          "warning|Mixed sample rates|d.wav is 22050.5Hz while the session's first source is 44100Hz. Conversion is "
          "applied on playback."}},
        {"a source at rate 0 does not become the reference",
         [] (Document& d)
         {
             // A source at 0 Hz is passed over, so a.wav's 48000 Hz becomes the reference.
             d.sources.push_back (source (makeFile ("zero.wav"), 0.0));
             d.sources.push_back (source (makeFile ("a.wav"), 48000.0));
             d.sources.push_back (source (makeFile ("b.wav"), 44100.0));
         },
         {"warning|Mixed sample rates|b.wav is 44100Hz while the session's first source is 48000Hz. Conversion is "
          "applied on playback."}},
        {"a file that cannot be decoded is unreadable, not a rate of 0 Hz",
         [] (Document& d)
         {
             // Undecodable files are reported unreadable by file name whatever rate they store.
             // Neither takes part in the rate comparison, so only b.wav warns.
             d.sources.push_back (source (makeFile ("a.wav"), 44100.0));
             d.sources.push_back (source (makeUndecodableFile ("pluck.aif"), 0.0));
             d.sources.push_back (source (makeUndecodableFile ("text.wav"), 44100.0));
             d.sources.push_back (source (makeFile ("b.wav"), 48000.0));
         },
         {"critical|Unreadable audio file|pluck.aif cannot be read, so its regions play nothing.",
          "critical|Unreadable audio file|text.wav cannot be read, so its regions play nothing.",
          "warning|Mixed sample rates|b.wav is 48000Hz while the session's first source is 44100Hz. Conversion is "
          "applied on playback."}},
        {"hashes",
         [] (Document& d)
         {
             // A stored hash equal to the file's current hash passes, a different one is reported
             // changed, and an empty one is not compared.
             d.sources.push_back (
                 source (makeFile ("same.wav"), 44100.0, hashFile (juce::File (makeFile ("same.wav")))));
             d.sources.push_back (source (makeFile ("edited.wav"), 44100.0, "123abc"));
             d.sources.push_back (source (makeFile ("nohash.wav"), 44100.0, ""));
         },
         {juce::String ("critical|Audio file changed since this session was saved|edited.wav") + changed}},
        {"paths that are not absolute or name a folder are missing",
         [] (Document& d)
         {
             // Relative, folder and empty paths all count as missing. The detail is the path as
             // stored, which leaves the empty one with nothing after the last bar.
             d.sources.push_back (source ("relative/take.wav", 44100.0));
             d.sources.push_back (source (folder().getFullPathName(), 44100.0));
             d.sources.push_back (source ("", 44100.0));
         },
         {"critical|Missing audio file|relative/take.wav", "critical|Missing audio file|" + folder().getFullPathName(),
          "critical|Missing audio file|"}},
        {"MIDI region alone",
         [] (Document& d)
         {
             // A MIDI region needs no source, so it raises nothing.
             Clip midi;
             midi.isMidi = true;
             d.addTrack ("Keys", "instrument").clips.push_back (midi);
         },
         {}},
        {"region without a source",
         [] (Document& d) { trackWithRegion (d, "Drums", ""); },
         {"critical|Region points at no source|Drums / Take"}},
        {"silent and muted tracks",
         [] (Document& d)
         {
             d.sources.push_back (source (makeFile ("a.wav"), 44100.0));
             const auto id = d.sources[0].id;
             // -60.0 dB is flagged but -59.9 dB is not. Tracks without regions, like "Empty" at
             // -80 dB and the muted empty track, raise nothing.
             trackWithRegion (d, "Drums", id).volumeDb = -60.0f;
             trackWithRegion (d, "Bass", id).volumeDb = -59.9f;
             d.addTrack ("Empty", "audio").volumeDb = -80.0f;
             auto& vox = trackWithRegion (d, "Vox", id);
             // Vox gives both the muted-with-content info and the silent warning, with the muted
             // finding first.
             vox.volumeDb = -70.0f;
             vox.mute = true;
             d.addTrack ("Muted but empty", "audio").mute = true;
         },
         {"warning|Track is effectively silent|Drums is at -60.0 dB", "info|Muted track has content|Vox",
          "warning|Track is effectively silent|Vox is at -70.0 dB"}},
        {"two soloed tracks, passes in order",
         [] (Document& d)
         {
             // Findings come out pass by pass, files before regions before solo, even though the
             // source is added last. "src_none" matches no source, and two soloed tracks give a
             // single info.
             d.addTrack ("A", "audio").solo = true;
             trackWithRegion (d, "B", "src_none").solo = true;
             d.sources.push_back (source ("/nowhere/at/all.wav", 44100.0));
         },
         {"critical|Missing audio file|/nowhere/at/all.wav", "critical|Region points at no source|B / Take",
          "info|A track is soloed|Export and playback will not include un-soloed tracks."}},
    };
}

TEST (HealthCheck, Table)
{
    for (const auto& c : cases())
    {
        SCOPED_TRACE (c.name);
        Document document;
        c.build (document);
        const auto before = document.revision;
        const auto reply = checkProjectHealth (document);

        EXPECT_EQ (test::keysOf (reply).joinIntoString (","), "ok,findings,checked");
        EXPECT_EQ ((bool) reply["ok"], c.findings.empty());
        // checked counts every source, missing and unreadable ones included.
        EXPECT_EQ ((int) reply["checked"], (int) document.sources.size());
        std::vector<juce::String> found;
        for (const auto& finding : *reply["findings"].getArray())
        {
            EXPECT_EQ (test::keysOf (finding).joinIntoString (","), "severity,what,detail");
            found.push_back (finding["severity"].toString() + "|" + finding["what"].toString() + "|"
                             + finding["detail"].toString());
        }
        EXPECT_EQ (found, c.findings);
        // The check only reads the document, so the revision stays where the build left it.
        EXPECT_EQ (document.revision, before);
    }
}
} // namespace
} // namespace vesk
