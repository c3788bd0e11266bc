/*
 * Serves the audio device commands: a settings dialog, a status reply, following the system's
 * default output device, and opening MIDI inputs. On each call pollDefaultOutput compares the
 * current default with the last one it saw, and moves the output only when that changes and
 * following is on. openedMidiInputs records which inputs are open, so each device is opened only
 * once.
 */
#include "bridge/BridgeHost.h"
#include "platform/Trace.h"
#include "platform/TraceText.h"

#include <juce_audio_utils/juce_audio_utils.h>

namespace vesk
{
namespace
{
constexpr int settingsWidth = 520;
constexpr int settingsHeight = 420;
constexpr juce::uint32 settingsBackground = 0xff1b1630;
} // namespace

juce::var BridgeHost::audioSettings()
{
    showAudioSettings();
    return okReply ({});
}

juce::var BridgeHost::audioStatus()
{
    auto* reply = new juce::DynamicObject();
    reply->setProperty ("device", engine.getOutputDeviceName());
    reply->setProperty ("sampleRate", engine.getSampleRate());
    reply->setProperty ("blockSize", engine.getBlockSize());
    reply->setProperty ("midiInputs", openedMidiInputs.size());
    reply->setProperty ("following", followDefaultOutput);
    return juce::var (reply);
}

void BridgeHost::showAudioSettings()
{
    // The selector allows 0 to 256 input and output channels, hides the MIDI input options and the
    // MIDI output selector, and shows channels as stereo pairs.
    auto selector = std::make_unique<juce::AudioDeviceSelectorComponent> (engine.getAudioDeviceManager(), 0, 256, 0,
                                                                          256, false, false, true, false);
    selector->setSize (settingsWidth, settingsHeight);

    juce::DialogWindow::LaunchOptions options;
    options.dialogTitle = "Audio Settings";
    options.dialogBackgroundColour = juce::Colour (settingsBackground);
    // The dialog takes ownership of the selector; release stops the unique_ptr from deleting it as
    // well.
    options.content.setOwned (selector.release());
    options.componentToCentreAround = nullptr;
    options.escapeKeyTriggersCloseButton = true;
    options.useNativeTitleBar = true;
    options.resizable = false;
    // The launch is asynchronous, so audioSettings replies ok before the dialog closes.
    options.launchAsync();
}

void BridgeHost::pollDefaultOutput()
{
    auto& devices = engine.getAudioDeviceManager();
    auto* type = devices.getCurrentDeviceTypeObject();
    if (type == nullptr)
        return;
    type->scanForDevices();
    const auto names = type->getDeviceNames (false);
    const auto index = type->getDefaultDeviceIndex (false);
    // When there is no default, meaning an index outside the name list, everything is left as it
    // was.
    if (! juce::isPositiveAndBelow (index, names.size()))
        return;

    const auto name = names[index];
    if (lastDefaultOutput.isEmpty())
    {
        lastDefaultOutput = name; // the first poll only learns the default
        return;
    }
    if (name == lastDefaultOutput)
        return;
    // The new name is remembered before any switch is tried, so a failed switch is not retried
    // until the default changes again.
    lastDefaultOutput = name;
    trace ("default output changed to " + traceSafe (name));
    if (! followDefaultOutput)
        return;

    const auto previous = devices.getAudioDeviceSetup();
    if (previous.outputDeviceName == name)
        return;
    auto setup = previous;
    setup.outputDeviceName = name;
    const auto error = devices.setAudioDeviceSetup (setup, true);
    if (error.isNotEmpty())
    {
        // A device that fails to open leaves none open: go back to the one that played.
        devices.setAudioDeviceSetup (previous, true);
        trace ("could not follow default output: " + traceSafe (error));
        pushEvent ("toast", "Could not switch to " + name);
        return;
    }
    engine.refreshDeviceList();
    pushEvent ("toast", "Output moved to " + name);
    pushEvent ("audioDevice", name);
}

void BridgeHost::openMidiInputs()
{
    auto& devices = engine.getAudioDeviceManager();
    for (const auto& device : listMidiInputs())
    {
        // Devices that are already open are skipped, so calling this again only adds new ones.
        if (openedMidiInputs.contains (device.identifier))
            continue;
        devices.setMidiInputDeviceEnabled (device.identifier, true);
        devices.addMidiInputDeviceCallback (device.identifier, this);
        openedMidiInputs.add (device.identifier);
        trace ("midi in: opened " + traceSafe (device.name));
    }
}

void BridgeHost::refreshMidiInputs()
{
    const auto before = openedMidiInputs.size();
    openMidiInputs();
    // An event goes out only when the count changes.
    if (openedMidiInputs.size() != before)
        pushEvent ("midiDevices", openedMidiInputs.size());
}
} // namespace vesk
