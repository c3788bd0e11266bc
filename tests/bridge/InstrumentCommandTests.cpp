/*
 * Tests the bridge host's instrument and pad commands against the document, the undo history and
 * the engine. Each test sends commands through run from BridgeHostTest and compares the reply with
 * the expected one as pretty-printed JSON text. It then checks revisions, history points, pads,
 * sources and sampler state. The shared fixture adds helpers for adding a kit, finding its sampler
 * and reading the current history label. PadMidiTest connects a page client before sending MIDI,
 * and PadDialogTest drives the real modal chooser only where a display exists.
 */
#include "BridgeTestSupport.h"
#include "PageClient.h"
#include "WindowSearch.h"
#include "audio/FourOscPlugin.h"
#include "audio/SamplerPlugin.h"
#include "support/TestSupport.h"

namespace vesk
{
namespace
{
using test::BridgeHostTest;

// Writes a mono, 16-bit, 44.1 kHz WAV of 441 silent samples (10 ms), which is just enough for pad
// commands to accept and decode it.
juce::File writeSample (const juce::File& file)
{
    // JUCE output streams on an existing file write after its old content, so any earlier file is
    // removed first to keep the WAV well formed.
    file.deleteFile();
    // The stream is released from its unique_ptr because the writer takes ownership of it.
    std::unique_ptr<juce::AudioFormatWriter> writer (
        juce::WavAudioFormat().createWriterFor (file.createOutputStream().release(), 44100.0, 1, 16, {}, 0));
    juce::AudioBuffer<float> samples (1, 441);
    // A new AudioBuffer's contents are undefined, so it is cleared to write real silence.
    samples.clear();
    writer->writeFromAudioSampleBuffer (samples, 0, samples.getNumSamples());
    return file;
}

// Fixture for instrument tracks, with helpers that read the host's document, engine and history
// after each command.
class InstrumentCommandTest : public BridgeHostTest
{
protected:
    // A kit added through the command; its track id.
    juce::String addKit (const juce::String& name = "Kit")
    {
        run ("track.addInstrument", object ({{"name", name}}));
        // Relies on track.addInstrument appending the new track at the end of the document's track
        // list.
        return host->getDocument().tracks.back().id;
    }
    Track& track (const juce::String& id) { return *host->getDocument().findTrack (id); }
    // Gives null when the engine has no track with that id, or when the track carries no
    // SamplerPlugin; tests use this to tell a kit from other tracks.
    SamplerPlugin* sampler (const juce::String& id)
    {
        auto* engineTrack = host->getEngine().findTrack (id);
        return engineTrack != nullptr ? engineTrack->getPluginList().findFirstPluginOfType<SamplerPlugin>() : nullptr;
    }
    juce::var assign (const juce::String& trackId, int pad, const juce::String& path)
    {
        return run ("pad.assign", object ({{"trackId", trackId}, {"pad", pad}, {"path", path}}));
    }
    // Replies are compared as this text so the comparison covers content; the raw-string
    // expectations below are written in this spacing.
    static juce::String json (const juce::var& v) { return juce::JSON::toString (v, true); }
    juce::String currentLabel() const
    {
        // Label of the history entry at the current point, or empty when there is none; it shows
        // which undo point a command left.
        const auto* entry = host->getHistory().find (host->getHistory().currentId());
        return entry != nullptr ? entry->label : juce::String();
    }

    juce::File folder = test::makeTempFolder ("pads");
};

TEST_F (InstrumentCommandTest, AddInstrumentMakesSixteenPadsAndTakesOnlyExactInstrumentNames)
{
    struct Case
    {
        juce::var args;
        const char* message;
        const char* instrument;
        const char* preset;
    };
    // An empty name becomes "Kit". "SYNTH" is not an exact instrument name, so it falls back to
    // the sampler. An unknown preset is stored as given on add, unlike track.setInstrument, which
    // refuses it.
    const std::vector<Case> cases{
        {object ({{"name", ""}}), "Added Kit (Pad Kit)", "sampler", ""},
        {object ({{"name", "Lead"}, {"instrument", "synth"}, {"preset", "Sine"}}), "Added Lead (4OSC)", "synth",
         "Sine"},
        {object ({{"name", "Big"}, {"instrument", "SYNTH"}}), "Added Big (Pad Kit)", "sampler", ""},
        {object ({{"name", "Odd"}, {"instrument", "synth"}, {"preset", "Not one"}}), "Added Odd (4OSC)", "synth",
         "Not one"},
    };
    for (const auto& c : cases)
    {
        // Counted before each case so every add is shown to make exactly one history point.
        const auto points = host->getHistory().entries().size();
        EXPECT_EQ (json (run ("track.addInstrument", c.args)), json (BridgeHost::okReply (c.message)));
        const auto& added = host->getDocument().tracks.back();
        EXPECT_EQ (added.kind, "instrument");
        EXPECT_EQ (added.instrument, c.instrument) << c.message;
        EXPECT_EQ (added.preset, c.preset);
        ASSERT_EQ (added.pads.size(), 16u);
        EXPECT_EQ (added.pads[15].name, "Pad 16");
        EXPECT_EQ (host->getHistory().entries().size(), points + 1);
        EXPECT_EQ (currentLabel(), c.message);
    }
    // Index 5 is the "Lead" case only if the document held four tracks before these adds, which
    // put them at indices 4 to 7.
    auto* lead = host->getEngine().findTrack (host->getDocument().tracks[5].id);
    ASSERT_NE (lead, nullptr);
    auto* synth = lead->getPluginList().findFirstPluginOfType<FourOscPlugin>();
    ASSERT_NE (synth, nullptr) << "the synth is built at once";
    // The oscillator level checks that the Sine preset reached the engine's plugin and was not
    // only stored on the track.
    EXPECT_EQ (synth->getOscillator (0).level->getCurrentValue(), -14.0f);
}

TEST_F (InstrumentCommandTest, ListAnswersWithTheCatalogueAndChangesNothing)
{
    const auto points = host->getHistory().entries().size();
    const auto revision = host->getDocument().revision;
    // A read-only command: neither history nor revision may move.
    EXPECT_EQ (json (run ("instrument.list")), json (EngineHost::instrumentCatalogue()));
    EXPECT_EQ (host->getHistory().entries().size(), points);
    EXPECT_EQ (host->getDocument().revision, revision);
}

TEST_F (InstrumentCommandTest, SetInstrumentChecksEverythingBeforeItChangesAnything)
{
    const auto kit = addKit();
    const auto drums = host->getDocument().tracks[0].id;
    // Preset names are matched by case, so "sine" fails. A preset without an instrument is checked
    // against the track's current instrument, so "Sine" fails for the sampler.
    const std::vector<std::pair<juce::var, const char*>> failures{
        {object ({{"trackId", "trk_none"}}), "no such track"},
        {object ({{"trackId", drums}, {"instrument", "synth"}}), "Drums is not an instrument track"},
        {object ({{"trackId", kit}, {"instrument", "organ"}}), "unknown instrument 'organ'"},
        {object ({{"trackId", kit}, {"instrument", "synth"}, {"preset", "Nope"}}), "no preset named 'Nope' for synth"},
        {object ({{"trackId", kit}, {"instrument", "synth"}, {"preset", "sine"}}), "no preset named 'sine' for synth"},
        {object ({{"trackId", kit}, {"preset", "Sine"}}), "no preset named 'Sine' for sampler"},
    };
    const auto revision = host->getDocument().revision;
    for (const auto& [args, error] : failures)
    {
        EXPECT_EQ (json (run ("track.setInstrument", args)), json (BridgeHost::errorReply (error)));
        // After every refusal the kit must still be a sampler, so no check may apply part of a
        // change.
        EXPECT_EQ (track (kit).instrument, "sampler");
    }
    EXPECT_EQ (host->getDocument().revision, revision) << "a failed command changes nothing";

    EXPECT_EQ (json (run ("track.setInstrument",
                          object ({{"trackId", kit}, {"instrument", "synth"}, {"preset", "Deep Bass"}}))),
               R"({"ok": true, "instrument": "synth", "preset": "Deep Bass", "message": "Kit: 4OSC / Deep Bass"})");
    EXPECT_EQ (currentLabel(), "Kit: 4OSC / Deep Bass");
    // Without an instrument the track keeps synth. The empty preset clears it, and the message
    // drops the " / preset" part.
    EXPECT_EQ (json (run ("track.setInstrument", object ({{"trackId", kit}, {"preset", ""}}))),
               R"({"ok": true, "instrument": "synth", "preset": "", "message": "Kit: 4OSC"})");

    const auto before = host->getDocument().revision;
    const auto points = host->getHistory().entries().size();
    // Even with neither instrument nor preset given, the command counts as a change: the revision
    // rises and one history point is added.
    EXPECT_TRUE ((bool) run ("track.setInstrument", object ({{"trackId", kit}}))["ok"]);
    EXPECT_GT (host->getDocument().revision, before);
    EXPECT_EQ (host->getHistory().entries().size(), points + 1);

    // Switching back to the sampler leaves the preset empty.
    EXPECT_EQ (json (run ("track.setInstrument", object ({{"trackId", kit}, {"instrument", "sampler"}}))),
               R"({"ok": true, "instrument": "sampler", "preset": "", "message": "Kit: Pad Kit"})");
}

TEST_F (InstrumentCommandTest, AssignPutsAFileOnAPadOnceAndRefusesWhatItCannotUse)
{
    const auto kit = addKit();
    const auto sample = writeSample (folder.getChildFile ("snare.tight.wav"));
    const auto text = folder.getChildFile ("notes.wav");
    ASSERT_TRUE (text.replaceWithText ("not audio"));
    // Pads are 0 to 15, so 16 and -1 fail. A folder, a missing file, a relative name and no path
    // at all each give "file not found". A text file with a .wav name fails to read and is named
    // in the error.
    const std::vector<std::pair<juce::var, const char*>> failures{
        {object ({{"trackId", "trk_none"}, {"pad", 0}, {"path", sample.getFullPathName()}}), "no such track"},
        {object ({{"trackId", kit}, {"pad", 16}, {"path", sample.getFullPathName()}}), "no such pad"},
        {object ({{"trackId", kit}, {"pad", -1}, {"path", sample.getFullPathName()}}), "no such pad"},
        {object ({{"trackId", kit}, {"pad", 0}, {"path", folder.getFullPathName()}}), "file not found"},
        {object ({{"trackId", kit}, {"pad", 0}, {"path", folder.getChildFile ("gone.wav").getFullPathName()}}),
         "file not found"},
        {object ({{"trackId", kit}, {"pad", 0}, {"path", "snare.tight.wav"}}), "file not found"},
        {object ({{"trackId", kit}, {"pad", 0}}), "file not found"},
        {object ({{"trackId", kit}, {"pad", 0}, {"path", text.getFullPathName()}}), "cannot read notes.wav"},
    };
    for (const auto& [args, error] : failures)
        EXPECT_EQ (json (run ("pad.assign", args)), json (BridgeHost::errorReply (error)));
    // No failed assign may leave a source behind.
    EXPECT_TRUE (host->getDocument().sources.empty());

    // The message uses the file name without its last extension ("snare.tight.wav" becomes
    // "snare.tight") and counts pads from 1, so pad 0 is "pad 1".
    EXPECT_EQ (json (assign (kit, 0, sample.getFullPathName())), json (BridgeHost::okReply ("snare.tight on pad 1")));
    EXPECT_EQ (currentLabel(), "snare.tight on pad 1");
    EXPECT_EQ (json (assign (kit, 9, sample.getFullPathName())), json (BridgeHost::okReply ("snare.tight on pad 10")));
    // Assigning the same file to a second pad reuses the existing source instead of adding one.
    ASSERT_EQ (host->getDocument().sources.size(), 1u) << "the same file is one source";
    const auto& pads = track (kit).pads;
    EXPECT_EQ (pads[0].sourceId, host->getDocument().sources[0].id);
    EXPECT_EQ (pads[9].sourceId, pads[0].sourceId);
    EXPECT_EQ (pads[9].name, "snare.tight");
    EXPECT_EQ (pads[1].name, "Pad 2");
    ASSERT_NE (sampler (kit), nullptr);
    // Two sounds, one for each of pads 0 and 9, show the sampler was rebuilt after each assign.
    EXPECT_EQ (sampler (kit)->getNumSounds(), 2) << "the kit is rebuilt at once";
}

TEST_F (InstrumentCommandTest, LoadWithAPathAssignsThroughDispatchAndPushes)
{
    const auto kit = addKit();
    const auto sample = writeSample (folder.getChildFile ("kick.wav"));
    const auto points = host->getHistory().entries().size();
    const auto reply = run ("pad.load", object ({{"trackId", kit}, {"pad", 2}, {"path", sample.getFullPathName()}}));
    EXPECT_EQ (json (reply), json (BridgeHost::okReply ("kick on pad 3")));
    // pad.load with a path hands the work to pad.assign, so only that command's history point
    // appears.
    EXPECT_EQ (host->getHistory().entries().size(), points + 1) << "the point comes from pad.assign";
    EXPECT_TRUE (host->isDirty());
    // The page was sent the new revision straight away.
    EXPECT_EQ (host->getLastPushedRevision(), host->getDocument().revision) << "pushed at once";

    EXPECT_EQ (json (run ("pad.load", object ({{"trackId", kit}, {"pad", 2}, {"path", "/nowhere/x.wav"}}))),
               json (BridgeHost::errorReply ("file not found")));

    // What the chooser does with a picked file; a refused one is dropped quietly.
    host->assignChosenPadSample (kit, 4, sample);
    EXPECT_EQ (track (kit).pads[4].name, "kick");
    // Pad 40 is out of range, so nothing changes; the label is still the one from the pad 5
    // assign.
    host->assignChosenPadSample (kit, 40, sample);
    EXPECT_EQ (currentLabel(), "kick on pad 5");
}

TEST_F (InstrumentCommandTest, TriggerHoldsPadsOnKitsOnly)
{
    const auto kit = addKit();
    const auto drums = host->getDocument().tracks[0].id;
    const auto noSampler = json (BridgeHost::errorReply ("no sampler on that track"));
    // A track without a sampler refuses both the press and the release.
    EXPECT_EQ (json (run ("pad.trigger", object ({{"trackId", drums}, {"pad", 0}, {"down", true}}))), noSampler);
    EXPECT_EQ (json (run ("pad.trigger", object ({{"trackId", drums}, {"pad", 0}, {"down", false}}))), noSampler);

    assign (kit, 0, writeSample (folder.getChildFile ("kick.wav")).getFullPathName());
    const auto revision = host->getDocument().revision;
    const auto points = host->getHistory().entries().size();
    EXPECT_EQ (json (run ("pad.trigger", object ({{"trackId", kit}, {"pad", 2}, {"down", true}}))),
               json (BridgeHost::okReply ({})));
    run ("pad.trigger", object ({{"trackId", kit}, {"pad", 5}, {"down", true}}));
    run ("pad.trigger", object ({{"trackId", kit}, {"pad", 2}, {"down", false}}));
    // Pad 2 was pressed and released, and pad 5 stays held. Pad 5 is note 41, so pad n plays note
    // 36 + n.
    juce::BigInteger held;
    held.setBit (41);
    EXPECT_EQ (sampler (kit)->getHeldNotes(), held);
    // Triggering does not record unless armed, so the document and history stay as they were.
    EXPECT_EQ (host->getDocument().revision, revision) << "not armed: nothing recorded";
    EXPECT_EQ (host->getHistory().entries().size(), points);
}

TEST_F (InstrumentCommandTest, PadHitsLandInFourBarTakesAtTheirBar)
{
    const auto kit = addKit();
    host->getDocument().bpm = 120.0;
    // The engine takes the new tempo only once the document is applied, and beatsToSeconds below
    // depends on it.
    host->getEngine().applyDocument (host->getDocument());
    auto& engine = host->getEngine();

    // Beat 17.3 lies in the four-beat bar starting at beat 16, so the take is expected to start
    // there and run 16 beats, to beat 32.
    engine.setPosition (engine.beatsToSeconds (17.3));
    // A velocity of 300 is expected back as 127, the MIDI maximum. Pad 0 gives pitch 36, and the
    // note starts 1.3 beats into the take.
    auto* take = host->recordPadHit (kit, 0, 300);
    ASSERT_NE (take, nullptr);
    EXPECT_TRUE (take->isMidi);
    EXPECT_EQ (take->name, "Kit take");
    EXPECT_TRUE (take->id.startsWith ("clp_"));
    EXPECT_DOUBLE_EQ (take->start, 16.0);
    EXPECT_DOUBLE_EQ (take->length, 16.0);
    ASSERT_EQ (take->provenance.size(), 1u);
    EXPECT_EQ (take->provenance[0].action, "record");
    EXPECT_EQ (take->provenance[0].detail, "pad performance");
    ASSERT_EQ (take->notes.size(), 1u);
    EXPECT_EQ (take->notes[0].pitch, 36);
    EXPECT_NEAR (take->notes[0].start, 1.3, 1e-9);
    EXPECT_EQ (take->notes[0].length, 0.25);
    EXPECT_EQ (take->notes[0].velocity, 127);
    EXPECT_TRUE (host->isDirty());

    engine.setPosition (engine.beatsToSeconds (20.0));
    // Beat 20 falls inside the 16 to 32 take, so the same take grows. Pad 3 is pitch 39, and
    // velocity 0 is raised to 1.
    EXPECT_EQ (host->recordPadHit (kit, 3, 0), take) << "inside the take";
    EXPECT_EQ (take->notes.back().pitch, 39);
    EXPECT_EQ (take->notes.back().velocity, 1);

    // Beat 33 is past the take's end at 32, so a new take begins at beat 32, the bar that holds
    // the hit.
    engine.setPosition (engine.beatsToSeconds (33.0));
    auto* next = host->recordPadHit (kit, 1, 90);
    ASSERT_NE (next, nullptr);
    EXPECT_DOUBLE_EQ (next->start, 32.0) << "after the take's end a new one starts at the hit's bar";
    EXPECT_EQ (track (kit).clips.size(), 2u);
    // An unknown track records nothing and gives null.
    EXPECT_EQ (host->recordPadHit ("trk_none", 0, 90), nullptr);
}

// The MIDI thread's half posts notes; the message thread plays the first kit and tells the page.
class PadMidiTest : public InstrumentCommandTest
{
protected:
    // Connects a page client with a ticket URL while the message loop pumps, then waits until the
    // bridge sees the page, so padHit pushes have somewhere to go.
    void SetUp() override
    {
        InstrumentCommandTest::SetUp();
        const auto url = host->getPageBridge().makeTicketUrl().toStdString();
        ASSERT_TRUE (test::whilePumping ([&] { return client.connect (url); }));
        ASSERT_TRUE (test::pumpUntilPageConnected (host->getPageBridge()));
    }

    // padHit payloads read until `count` arrived or 3 s passed.
    std::vector<juce::var> padHits (size_t count)
    {
        return test::whilePumping (
            [&]
            {
                std::vector<juce::var> hits;
                const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (3);
                while (hits.size() < count && std::chrono::steady_clock::now() < end)
                {
                    const auto text = client.read();
                    // A read that returns nothing ends the wait early, even if fewer than count
                    // hits arrived.
                    if (! text)
                        break;
                    juce::var frame;
                    // Frames that fail to parse, or that are not veskEvent pushes named padHit,
                    // are skipped.
                    if (juce::JSON::parse (juce::String::fromUTF8 (text->c_str()), frame).wasOk()
                        && frame["push"] == "veskEvent" && frame["args"][0] == "padHit")
                        hits.push_back (frame["args"][1]);
                }
                return hits;
            });
    }

    test::PageClient client;
};

TEST_F (PadMidiTest, NotesThirtySixToFiftyOneReachTheFirstKitAndThePage)
{
    const auto kit = addKit();
    assign (kit, 0, writeSample (folder.getChildFile ("kick.wav")).getFullPathName());
    // Notes 35 and 52 lie outside 36 to 51, and the controller is not a note, so none of these
    // three messages may produce a hit.
    host->handleIncomingMidiMessage (nullptr, juce::MidiMessage::noteOn (1, 35, (juce::uint8) 100));
    host->handleIncomingMidiMessage (nullptr, juce::MidiMessage::noteOn (1, 52, (juce::uint8) 100));
    host->handleIncomingMidiMessage (nullptr, juce::MidiMessage::controllerEvent (1, 7, 100));
    // The channel is not checked: note 37 on channel 10 reaches pad 1 with velocity 90.
    host->handleIncomingMidiMessage (nullptr, juce::MidiMessage::noteOn (10, 37, (juce::uint8) 90));
    // A note-on with velocity 0 is taken as a release, so pad 0 reports down false.
    host->handleIncomingMidiMessage (nullptr, juce::MidiMessage::noteOn (1, 36, (juce::uint8) 0));
    const auto hits = padHits (2);
    ASSERT_EQ (hits.size(), 2u);
    EXPECT_EQ (json (hits[0]), R"({"trackId": ")" + kit + R"(", "pad": 1, "down": true, "velocity": 90})");
    EXPECT_EQ (json (hits[1]), R"({"trackId": ")" + kit + R"(", "pad": 0, "down": false, "velocity": 0})");
    // Only note 37 is held, because note 36 never sounded.
    juce::BigInteger held;
    held.setBit (37);
    EXPECT_EQ (sampler (kit)->getHeldNotes(), held);
}
} // namespace
} // namespace vesk

namespace vesk
{
namespace
{
// The pad chooser is a real window: these run where there is a display (under xvfb-run in the suite).
class PadDialogTest : public InstrumentCommandTest
{
protected:
    // Skips before the base SetUp runs, so no host is built without a display.
    void SetUp() override
    {
        if (! test::haveDisplay())
            GTEST_SKIP() << "needs a display";
        InstrumentCommandTest::SetUp();
    }

    // Opens the chooser through "pad.load", picks the file and presses Open.
    juce::var loadThroughDialog (const juce::String& trackId, int pad, const juce::File& file)
    {
        // Without a path, pad.load opens the chooser and replies at once, before any file is
        // picked.
        const auto reply = run ("pad.load", object ({{"trackId", trackId}, {"pad", pad}}));
        // A SafePointer turns null when the dialog is deleted, which is what the wait below
        // watches for.
        juce::Component::SafePointer<juce::Component> dialog (juce::Component::getCurrentlyModalComponent());
        EXPECT_NE (dialog, nullptr);
        if (dialog == nullptr)
            return reply;
        EXPECT_EQ (dialog->getName(), "Load sample onto pad " + juce::String (pad + 1));
        if (auto* browser = test::findInside<juce::FileBrowserComponent> (*dialog))
        {
            browser->setRoot (file.getParentDirectory());
            browser->setFileName (file.getFileName());
        }
        test::press (*dialog, "Open");
        EXPECT_TRUE (test::pumpUntil ([&] { return dialog == nullptr; }, 20000));
        // Runs the work queued when the dialog closed, which is where the picked file is assigned.
        test::dispatchPending();
        return reply;
    }
};

TEST_F (PadDialogTest, TheChooserAssignsThePickedFileAndDropsARefusedOneQuietly)
{
    const auto kit = addKit();
    const auto sample = writeSample (folder.getChildFile ("clap.wav"));
    EXPECT_EQ (json (loadThroughDialog (kit, 2, sample)), json (BridgeHost::okReply ("Choose a sample for pad 3")));
    EXPECT_EQ (track (kit).pads[2].name, "clap");
    EXPECT_EQ (currentLabel(), "clap on pad 3");
    EXPECT_EQ (host->getLastPushedRevision(), host->getDocument().revision);

    const auto points = host->getHistory().entries().size();
    // An unknown track still opens the chooser and replies ok. The refusal after picking is silent
    // and adds no history point.
    EXPECT_EQ (json (loadThroughDialog ("trk_none", 2, sample)),
               json (BridgeHost::okReply ("Choose a sample for pad 3")));
    EXPECT_EQ (host->getHistory().entries().size(), points) << "no such track: nothing happens";
}
} // namespace
} // namespace vesk
