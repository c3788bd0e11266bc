/*
 * Handles the page's recording and MIDI commands: input gain and lists, arming, starting and
 * stopping takes, and adding recorded takes to the document. Takes come either from record.stop or
 * from collectEndedRecording; both pass them to addRecordedTakes, which imports each file, disarms
 * the inputs and calls documentEdited. recordArmed holds the host's record state, which
 * transportRecord toggles by running the start and stop commands. The MIDI calls route, report or
 * inject through the engine; they do not edit the document.
 */
#include "bridge/BridgeHost.h"
#include "bridge/CommandArgs.h"
#include "platform/Trace.h"
#include "platform/TraceText.h"

#include <cmath>

namespace vesk
{
namespace
{
juce::String takesMessage (int count)
{
    // "take" for one and "takes" otherwise, so 0 gives "Recorded 0 takes".
    return "Recorded " + juce::String (count) + " take" + (count == 1 ? "" : "s");
}

constexpr int maxTracedPathChars = 1024;

// The track id and the take's path come from outside (a track name is part of the file name).
void traceCapturedTake (const juce::File& file, const juce::String& trackId)
{
    // A missing file traces a size of 0 and exists=0.
    const bool exists = file.existsAsFile();
    trace ("record.stop: captured " + traceSafe (file.getFullPathName(), maxTracedPathChars) + " ("
           + juce::String (exists ? file.getSize() : 0) + " bytes, exists=" + juce::String (exists ? 1 : 0)
           + ") -> track '" + traceSafe (trackId, maxTracedPathChars) + "'");
}

// One decimal in fixed notation; a value that rounds to zero reads "0.0", never "-0.0".
juce::String oneDecimal (double value)
{
    // Rounds to tenths only to detect zero: -0.04 gives -0.0, which equals 0.0 and prints "0.0";
    // -0.06 keeps its value and prints "-0.1".
    return juce::String (std::round (value * 10.0) == 0.0 ? 0.0 : value, 1);
}
} // namespace

juce::var BridgeHost::recordGain (const juce::var& args)
{
    engine.setInputGainDb (args::singleNumber (args, "db"));
    // The reply reads the gain back from the engine, so it shows the value the engine holds after
    // the call.
    return okReply ("Record gain " + oneDecimal (engine.getInputGainDb()) + " dB");
}

juce::var BridgeHost::recordInputs()
{
    // Refreshes the device list before reading the input names, so the reply reflects the devices
    // present now.
    engine.refreshDeviceList();
    juce::Array<juce::var> inputs;
    for (const auto& name : engine.getAudioInputNames())
        inputs.add (name);
    auto* reply = new juce::DynamicObject();
    reply->setProperty ("ok", true);
    reply->setProperty ("inputs", inputs);
    return juce::var (reply);
}

juce::var BridgeHost::recordArm (const juce::var& args)
{
    engine.refreshDeviceList();
    const auto names = engine.getAudioInputNames();
    trace ("record.arm: " + juce::String (names.size()) + " input(s) visible -> ["
           + traceSafe (names.joinIntoString (", ")) + "]");

    const auto trackId = args::text (args, "trackId");
    juce::String error;
    // The input index goes to the engine as given; the engine decides whether it is usable and
    // fills error.
    if (! engine.armAudioInput (trackId, args::integer (args, "input"), error))
    {
        trace ("record.arm FAILED: " + traceSafe (error));
        return errorReply (error);
    }
    // The routing lives in the engine; the document only keeps the flag.
    if (auto* track = document.findTrack (trackId))
    {
        track->recordArm = true;
        // Only the revision changes here; no history point is committed.
        ++document.revision;
    }
    return okReply ("Armed for recording");
}

juce::var BridgeHost::recordStart()
{
    juce::String error;
    if (! engine.startRecording (error))
        return errorReply (error);
    // Set only after the engine started, so a failed start leaves the flags as they were.
    recordArmed = true;
    recordStopRequested = false;
    return okReply ("Recording");
}

juce::var BridgeHost::recordStop()
{
    // The flags are cleared before stopRecording, so even a stop with no takes leaves the host
    // disarmed.
    recordStopRequested = true;
    recordArmed = false;
    const auto takes = engine.stopRecording();
    if (takes.empty())
        return errorReply ("nothing was recorded");
    return okReply (takesMessage (addRecordedTakes (takes)));
}

// Each take goes onto the track it was recorded on, from the beat where recording began; then the
// inputs are disarmed. Returns the number of takes.
int BridgeHost::addRecordedTakes (const std::vector<EngineHost::RecordedTake>& takes)
{
    for (const auto& take : takes)
    {
        traceCapturedTake (take.file, take.trackId);
        // The take's start in seconds is converted to beats by the engine, so the region begins
        // where recording began.
        importAudioFile (take.file, take.trackId, engine.secondsToBeats (take.startSeconds));
    }
    // Disarms only after every take is imported, then clears each track's flag to match.
    engine.disarmAllInputs();
    for (auto& track : document.tracks)
        track.recordArm = false;
    // One documentEdited for all takes together.
    documentEdited();
    return (int) takes.size();
}

// A recording that ended some other way than "record.stop" (a transport stop, the device going away)
// leaves its takes in the document all the same, as one history point.
void BridgeHost::collectEndedRecording()
{
    // With no finished takes it returns without touching the document.
    const auto takes = engine.collectFinishedTakes();
    if (takes.empty())
        return;
    // Commits the takes as one history point with the same message record.stop gives, then marks
    // the window dirty if it was clean.
    commitHistoryPoint (takesMessage (addRecordedTakes (takes)));
    if (! dirty)
    {
        dirty = true;
        updateWindowTitle();
    }
}

juce::var BridgeHost::transportRecord (const juce::var& args)
{
    // Without "armed" the call toggles: while recording it stops, otherwise it starts.
    const bool wanted = args::has (args, "armed") ? args::truth (args, "armed") : ! recordArmed;
    // Goes through runCommand so the start or stop takes the usual command path.
    if (wanted && ! recordArmed)
        return runCommand ("record.start", juce::var (new juce::DynamicObject()));
    if (! wanted && recordArmed)
        return runCommand ("record.stop", juce::var (new juce::DynamicObject()));

    // When the wanted state already holds, the reply only reports it.
    auto* reply = new juce::DynamicObject();
    reply->setProperty ("ok", true);
    reply->setProperty ("armed", recordArmed);
    reply->setProperty ("message", recordArmed ? "Record armed" : "Record off");
    return juce::var (reply);
}

juce::var BridgeHost::midiArm (const juce::var& args)
{
    juce::String error;
    if (! engine.armMidiInput (args::text (args, "trackId"), error))
        return errorReply (error);
    return okReply ("MIDI controller routed to track");
}

juce::var BridgeHost::midiDisarm()
{
    engine.disarmMidiInputs();
    return okReply ({});
}

juce::var BridgeHost::midiStatus()
{
    auto& devices = engine.getEngine().getDeviceManager();
    int numDevices = 0;
    {
        // The MIDI input lock is held only for the count read.
        const juce::ScopedReadLock lock (devices.getMidiInputLock());
        numDevices = devices.getNumMidiInDevices();
    }
    auto* reply = new juce::DynamicObject();
    reply->setProperty ("ok", true);
    reply->setProperty ("devices", numDevices);
    reply->setProperty ("opened", openedMidiInputs.size());
    // Armed means the engine has a MIDI track id.
    reply->setProperty ("armed", engine.getMidiTrackId().isNotEmpty());
    reply->setProperty ("armedTrack", engine.getMidiTrackId());
    return juce::var (reply);
}

juce::var BridgeHost::midiInject (const juce::var& args)
{
    // & 127 wraps the note into 0..127 (130 becomes 2), while velocity is clamped (200 becomes
    // 127); a missing "on" means note on and a missing velocity means 100.
    const int note = args::integer (args, "note") & 127;
    const bool on = args::has (args, "on") ? args::truth (args, "on") : true;
    const int velocity = juce::jlimit (0, 127, args::has (args, "velocity") ? args::integer (args, "velocity") : 100);
    engine.sendVirtualMidiNote (note, velocity, on);
    return okReply ({});
}
} // namespace vesk
