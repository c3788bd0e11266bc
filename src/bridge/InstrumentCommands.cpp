/*
 * Handles the bridge commands for instrument tracks: adding one, switching it between the synth
 * and the sampler, choosing a catalogue preset, and putting audio files on sampler pads. Commands
 * change the host's document and then hand it to the engine through applyDocument; pad and
 * instrument changes also bump its revision. A pad sample reaches pad.assign in one of two ways: a
 * path given in the command, or a file chosen in an asynchronous dialog. Incoming MIDI notes are
 * moved from the input thread to the message thread, mapped to pads of the first track that has
 * pads, and reported to the page as padHit events. While record is armed and the transport plays,
 * padTrigger also writes each press as a note into a MIDI take region.
 */
#include "bridge/AudioFileTypes.h"
#include "bridge/BridgeHost.h"
#include "bridge/CommandArgs.h"
#include "platform/Folders.h"
#include "platform/audiofile/AudioFileOpener.h"

namespace vesk
{
namespace
{
// Pad 0 is note 36, so notes 36 to 51 reach pads 0 to 15 from MIDI input; recording uses only this
// base and the 0 to 127 pitch range.
constexpr int firstPadNote = 36;
constexpr int lastPadNote = 51;
// Length in beats given to every recorded pad hit.
constexpr double padHitBeats = 0.25;
constexpr int defaultPadVelocity = 100;

// Any instrument other than "synth" reads as the pad kit; a synth with preset "Bass" reads "4OSC /
// Bass", and one without a preset reads "4OSC".
juce::String instrumentLabel (const Track& track)
{
    if (track.instrument != "synth")
        return "Pad Kit";
    return track.preset.isEmpty() ? juce::String ("4OSC") : "4OSC / " + track.preset;
}

// A preset of that exact name among the catalogue's presets of the instrument.
bool catalogueHasPreset (const juce::String& instrument, const juce::String& preset)
{
    // The catalogue is fetched on each call; a missing "instruments" or "presets" array simply
    // yields false.
    const auto catalogue = EngineHost::instrumentCatalogue();
    if (const auto* instruments = catalogue["instruments"].getArray())
        for (auto& entry : *instruments)
            if (entry["id"].toString() == instrument)
                if (const auto* presets = entry["presets"].getArray())
                    for (auto& p : *presets)
                        if (p["name"].toString() == preset)
                            return true;
    return false;
}
} // namespace

// An instrument other than "synth" or "sampler" is ignored, leaving whatever addInstrumentTrack
// set; the preset is stored as given, with no catalogue check.
juce::var BridgeHost::trackAddInstrument (const juce::var& args)
{
    auto& track = document.addInstrumentTrack (args::text (args, "name"));
    const auto instrument = args::text (args, "instrument");
    if (instrument == "synth" || instrument == "sampler")
        track.instrument = instrument;
    if (args::has (args, "preset"))
        track.preset = args::text (args, "preset");
    // Anything but "synth" is labelled Pad Kit here, as in instrumentLabel.
    const auto message = "Added " + track.name + (track.instrument == "synth" ? " (4OSC)" : " (Pad Kit)");
    engine.applyDocument (document);
    return okReply (message);
}

juce::var BridgeHost::instrumentList()
{
    return EngineHost::instrumentCatalogue();
}

juce::var BridgeHost::trackSetInstrument (const juce::var& args)
{
    auto* track = document.findTrack (args::text (args, "trackId"));
    if (track == nullptr)
        return errorReply ("no such track");
    if (track->kind != "instrument")
        return errorReply (track->name + " is not an instrument track");

    // An empty instrument keeps the track's current one. Every check runs before any field is
    // written, so a refused request leaves the track untouched.
    const auto given = args::text (args, "instrument");
    if (given.isNotEmpty() && given != "sampler" && given != "synth")
        return errorReply ("unknown instrument '" + given + "'");
    const auto instrument = given.isNotEmpty() ? given : track->instrument;

    const bool hasPreset = args::has (args, "preset");
    const auto preset = args::text (args, "preset");
    // The preset is checked against the instrument the track will have, so switching to the synth
    // with a preset looks among the synth's presets. An empty preset that is present clears the
    // track's preset with no catalogue check.
    if (hasPreset && preset.isNotEmpty() && ! catalogueHasPreset (instrument, preset))
        return errorReply ("no preset named '" + preset + "' for " + instrument);

    if (given.isNotEmpty())
        track->instrument = given;
    if (hasPreset)
        track->preset = preset;
    ++document.revision;
    engine.applyDocument (document);

    // The reply reports the stored values, read through a fresh lookup by the same id.
    track = document.findTrack (args::text (args, "trackId"));
    auto* reply = new juce::DynamicObject();
    reply->setProperty ("ok", true);
    reply->setProperty ("instrument", track->instrument);
    reply->setProperty ("preset", track->preset);
    reply->setProperty ("message", track->name + ": " + instrumentLabel (*track));
    return juce::var (reply);
}

juce::var BridgeHost::padAssign (const juce::var& args)
{
    auto* track = document.findTrack (args::text (args, "trackId"));
    if (track == nullptr)
        return errorReply ("no such track");
    const auto pad = args::integer (args, "pad");
    // Pads are zero-based indices into the track's own pads, so a track with no pads refuses every
    // index.
    if (! juce::isPositiveAndBelow (pad, (int) track->pads.size()))
        return errorReply ("no such pad");
    const auto path = args::text (args, "path");
    const auto file = absolutePathFromOutside (path);
    // Both the resolved absolute path and the given path must check out, and the file must then
    // open as audio with formatManager; the reader's error text is returned as the reply.
    if (! file.has_value() || ! isExistingRegularFile (path))
        return errorReply ("file not found");
    juce::String error;
    if (openAudioReader (*file, formatManager, error) == nullptr)
        return errorReply (error);

    // Only the id is kept across addSourceFromFile, which changes the document; the pointer is
    // fetched again below.
    const auto trackId = track->id;
    const auto sourceId = document.addSourceFromFile (*file).id;
    track = document.findTrack (trackId); // the source list grew; the track is where it was
    auto& padRecord = track->pads[(size_t) pad];
    padRecord.sourceId = sourceId;
    padRecord.name = file->getFileNameWithoutExtension();
    // The message counts pads from 1: pad 0 reads "on pad 1".
    const auto message = padRecord.name + " on pad " + juce::String (pad + 1);
    ++document.revision;
    engine.applyDocument (document);
    return okReply (message);
}

juce::var BridgeHost::padLoad (const juce::var& args)
{
    // With a path, the assignment runs at once through the command dispatcher and the page gets
    // the new document. Without one, a dialog opens and this reply goes back before anything is
    // chosen.
    if (args::text (args, "path").isNotEmpty())
    {
        const auto reply = runCommand ("pad.assign", args);
        pushDocumentChanged();
        return reply;
    }
    const auto pad = args::integer (args, "pad");
    assignPadDialog (args::text (args, "trackId"), pad);
    // Widening to 64 bits before adding 1 keeps pad + 1 from overflowing int when pad is the
    // largest int.
    return okReply ("Choose a sample for pad " + juce::String ((juce::int64) pad + 1));
}

void BridgeHost::assignPadDialog (const juce::String& trackId, int pad)
{
    // The chooser is kept as a member so it lives while the dialog is open; a second call
    // replaces, and so destroys, the first.
    chooser = std::make_unique<juce::FileChooser> ("Load sample onto pad " + juce::String ((juce::int64) pad + 1),
                                                   juce::File(), importAudioPattern);
    // The SafePointer lets the callback skip the host once it is gone; a cancelled dialog returns
    // an empty File, which is ignored too.
    juce::Component::SafePointer<BridgeHost> self (this);
    chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                          [self, trackId, pad] (const juce::FileChooser& chosen)
                          {
                              const auto file = chosen.getResult();
                              if (self != nullptr && file != juce::File())
                                  self->assignChosenPadSample (trackId, pad, file);
                          });
}

void BridgeHost::assignChosenPadSample (const juce::String& trackId, int pad, const juce::File& file)
{
    // The arguments have the same shape as a pad.assign command, so every check in padAssign
    // applies to the chosen file.
    auto* args = new juce::DynamicObject();
    args->setProperty ("trackId", trackId);
    args->setProperty ("pad", pad);
    args->setProperty ("path", file.getFullPathName());
    runCommand ("pad.assign", juce::var (args)); // a refused sample is dropped without a word
    pushDocumentChanged();
}

juce::var BridgeHost::padTrigger (const juce::var& args)
{
    const auto trackId = args::text (args, "trackId");
    const auto pad = args::integer (args, "pad");
    const auto down = args::truth (args, "down");
    // Releases (down false) also reach the engine; false from setPadHeld means the track has no
    // sampler.
    if (! engine.setPadHeld (trackId, pad, down))
        return errorReply ("no sampler on that track");

    if (down && recordArmed && engine.isPlaying())
    {
        // A missing velocity means 100; recordPadHit later clamps it.
        const auto velocity = args::has (args, "velocity") ? args::integer (args, "velocity") : defaultPadVelocity;
        recordPadHit (trackId, pad, velocity);
        pushDocumentChanged();
    }
    return okReply ({});
}

Clip* BridgeHost::recordPadHit (const juce::String& trackId, int pad, int velocity)
{
    auto* track = document.findTrack (trackId);
    // Pad 0 gives pitch 36; pads below -36 or above 91 fall outside 0 to 127 and record nothing.
    const auto pitch = pad + firstPadNote;
    if (track == nullptr || ! juce::isPositiveAndBelow (pitch, 128))
        return nullptr; // no MIDI note: nothing to record
    const auto beat = engine.secondsToBeats (engine.getPosition());
    auto& region = padTakeRegion (*track, beat);

    Note note;
    note.pitch = pitch;
    // The start is relative to the region; a beat before the region's start is clamped to 0.
    note.start = juce::jmax (0.0, beat - region.start);
    note.length = padHitBeats;
    // A velocity of 0 or below becomes 1, so the hit still records as a note, and anything above
    // 127 becomes 127.
    note.velocity = velocity > 0 ? juce::jmin (velocity, 127) : 1;
    region.notes.push_back (note);

    ++document.revision;
    // Only the first edit since the last clean state refreshes the window title.
    if (! dirty)
    {
        dirty = true;
        updateWindowTitle();
    }
    return &region;
}

// The first MIDI clip whose half-open span [start, start + length) holds the beat is reused.
// Otherwise a four-bar take starts at the bar holding the beat: with num 4 and beat 9.5 it starts
// at 8 and is 16 beats long. The returned reference points into track.clips and holds only until
// that vector grows again.
Clip& BridgeHost::padTakeRegion (Track& track, double beat)
{
    for (auto& clip : track.clips)
        if (clip.isMidi && clip.start <= beat && clip.start + clip.length > beat)
            return clip;

    // A time signature numerator below 1 counts as 1.
    const auto beatsPerBar = (double) juce::jmax (1, document.num);
    Clip take;
    take.isMidi = true;
    take.id = newId ("clp");
    take.name = track.name + " take";
    take.start = std::floor (beat / beatsPerBar) * beatsPerBar;
    take.length = 4.0 * beatsPerBar;
    take.offset = 0.0;
    take.gain = 1.0f;
    take.provenance.push_back ({"record", "pad performance", juce::Time::currentTimeMillis()});
    track.clips.push_back (std::move (take));
    return track.clips.back();
}

// MIDI input thread: only the note and its direction cross to the message thread.
void BridgeHost::handleIncomingMidiMessage (juce::MidiInput*, const juce::MidiMessage& message)
{
    // isNoteOn (false) skips note-ons of velocity 0, and isNoteOff (true) counts them as releases;
    // every other message is dropped.
    const bool press = message.isNoteOn (false);
    if (! press && ! message.isNoteOff (true))
        return;
    const auto note = message.getNoteNumber();
    const auto velocity = (int) message.getVelocity();
    // Only plain values cross threads. self is a raw pointer, so the flag behind padNotesAlive is
    // what keeps the call from reaching a host that is gone.
    juce::MessageManager::callAsync (
        [alive = padNotesAlive, self = this, note, press, velocity]
        {
            if (*alive)
                self->handlePadNote (note, press, velocity);
        });
}

void BridgeHost::handlePadNote (int note, bool down, int velocity)
{
    // Note 40, for instance, becomes pad 4.
    if (note < firstPadNote || note > lastPadNote)
        return;
    const auto pad = note - firstPadNote;
    // The target is always the first track with pads, in document order.
    const auto target =
        std::find_if (document.tracks.begin(), document.tracks.end(), [] (const Track& t) { return ! t.pads.empty(); });
    if (target == document.tracks.end())
        return;
    const auto trackId = target->id;
    // The note sounds here only while the engine reports no MIDI track id; the page gets the
    // padHit event either way.
    if (engine.getMidiTrackId().isEmpty())
        engine.setPadHeld (trackId, pad, down);

    auto* payload = new juce::DynamicObject();
    payload->setProperty ("trackId", trackId);
    payload->setProperty ("pad", pad);
    payload->setProperty ("down", down);
    payload->setProperty ("velocity", velocity);
    pushEvent ("padHit", juce::var (payload));
}
} // namespace vesk
