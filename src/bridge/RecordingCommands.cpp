#include "bridge/BridgeHost.h"
#include "bridge/CommandArgs.h"
#include "platform/Trace.h"

namespace vesk
{
namespace
{
juce::String takesMessage (int count)
{
    return "Recorded " + juce::String (count) + " take" + (count == 1 ? "" : "s");
}

// The last track in document order whose record arm is on; empty when none is.
juce::String lastArmedTrackId (const Document& document)
{
    juce::String id;
    for (const auto& track : document.tracks)
        if (track.recordArm)
            id = track.id;
    return id;
}

void traceCapturedTake (const juce::File& file, const juce::String& trackId)
{
    const bool exists = file.existsAsFile();
    trace ("record.stop: captured " + file.getFullPathName() + " (" + juce::String (exists ? file.getSize() : 0)
           + " bytes, exists=" + juce::String (exists ? 1 : 0) + ") -> track '" + trackId + "'");
}
} // namespace

juce::var BridgeHost::recordGain (const juce::var& args)
{
    engine.setInputGainDb ((float) args::number (args, "db"));
    return okReply ("Record gain " + juce::String (engine.getInputGainDb(), 1) + " dB");
}

juce::var BridgeHost::recordInputs()
{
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
    trace ("record.arm: " + juce::String (names.size()) + " input(s) visible -> [" + names.joinIntoString (", ") + "]");

    const auto trackId = args::text (args, "trackId");
    juce::String error;
    if (! engine.armAudioInput (trackId, args::integer (args, "input"), error))
    {
        trace ("record.arm FAILED: " + error);
        return errorReply (error);
    }
    // The routing lives in the engine; the document only keeps the flag.
    if (auto* track = document.findTrack (trackId))
    {
        track->recordArm = true;
        ++document.revision;
    }
    return okReply ("Armed for recording");
}

juce::var BridgeHost::recordStart()
{
    juce::String error;
    if (! engine.startRecording (error))
        return errorReply (error);
    recordArmed = true;
    recordStopRequested = false;
    return okReply ("Recording");
}

juce::var BridgeHost::recordStop()
{
    recordStopRequested = true;
    recordArmed = false;
    const auto files = engine.stopRecording();
    if (files.isEmpty())
        return errorReply ("nothing was recorded");

    const auto targetTrackId = lastArmedTrackId (document);
    for (const auto& path : files)
    {
        const juce::File file (path);
        traceCapturedTake (file, targetTrackId);
        importAudioFile (file, targetTrackId, engine.secondsToBeats (0.0));
    }
    engine.disarmAllInputs();
    for (auto& track : document.tracks)
        track.recordArm = false;
    documentEdited();
    return okReply (takesMessage (files.size()));
}

juce::var BridgeHost::transportRecord (const juce::var& args)
{
    const bool wanted = args::has (args, "armed") ? args::truth (args, "armed") : ! recordArmed;
    if (wanted && ! recordArmed)
        return runCommand ("record.start", juce::var (new juce::DynamicObject()));
    if (! wanted && recordArmed)
        return runCommand ("record.stop", juce::var (new juce::DynamicObject()));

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
        const juce::ScopedReadLock lock (devices.getMidiInputLock());
        numDevices = devices.getNumMidiInDevices();
    }
    auto* reply = new juce::DynamicObject();
    reply->setProperty ("ok", true);
    reply->setProperty ("devices", numDevices);
    reply->setProperty ("opened", openedMidiInputs.size());
    reply->setProperty ("armed", engine.getMidiTrackId().isNotEmpty());
    reply->setProperty ("armedTrack", engine.getMidiTrackId());
    return juce::var (reply);
}

juce::var BridgeHost::midiInject (const juce::var& args)
{
    const int note = args::integer (args, "note") & 127;
    const bool on = args::has (args, "on") ? args::truth (args, "on") : true;
    const int velocity = juce::jlimit (0, 127, args::has (args, "velocity") ? args::integer (args, "velocity") : 100);
    engine.sendVirtualMidiNote (note, velocity, on);
    return okReply ({});
}
} // namespace vesk
