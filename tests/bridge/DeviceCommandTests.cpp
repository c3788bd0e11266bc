/*
 * Checks the audio-device commands of the bridge host on the Null device: the audio.status reply,
 * following the default output as its index moves, opening MIDI inputs that appear, and the audio
 * settings dialog. Tests change the Null device's options or the MIDI input listing, then call the
 * host's poll or refresh method directly. eventsDuring brackets that call between two marker
 * events and returns only the events the page received between them. Events left over from earlier
 * steps therefore never count.
 */
#include "BridgeTestSupport.h"
#include "PageClient.h"
#include "audio/NullAudioDevice.h"

#include <juce_audio_utils/juce_audio_utils.h>

namespace vesk
{
namespace
{
// A bridge host on the Null device with a connected page that records the events it is sent.
class DeviceCommandTest : public test::PageConnectedTest
{
protected:
    // The Null device type's options: extra device names, names that refuse to open, and the index
    // of the default output, which the next poll sees.
    NullDeviceOptions& nullOptions() { return host->getEngine().getEngine().getDeviceManager().getNullDeviceOptions(); }

    // The events ("name: payload") pushed while the action runs.
    juce::StringArray eventsDuring (const std::function<void()>& action)
    {
        // The markers travel on the same channel as the events, so whatever the action pushes
        // arrives between start and end.
        host->pushEvent ("marker", "start");
        action();
        host->pushEvent ("marker", "end");
        return test::whilePumping (
            [&]
            {
                juce::StringArray events;
                bool started = false;
                while (auto text = client.read())
                {
                    const auto frame = juce::JSON::parse (juce::String::fromUTF8 (text->c_str()));
                    // Frames that are not event pushes are skipped.
                    if (frame["push"] != "veskEvent")
                        continue;
                    const auto name = frame["args"][0].toString();
                    const auto payload = frame["args"][1].toString();
                    // The start marker opens collection and the end marker stops reading. Events
                    // before the start marker are dropped, and frames after the end marker stay
                    // unread.
                    if (name == "marker")
                    {
                        if (payload == "end")
                            break;
                        started = true;
                        continue;
                    }
                    if (started)
                        events.add (name + ": " + payload);
                }
                return events;
            });
    }

    // Empty when the reply has no device property.
    juce::String currentDevice() { return run ("audio.status").getProperty ("device", {}).toString(); }
};

TEST_F (DeviceCommandTest, StatusReportsTheDevice)
{
    const auto status = run ("audio.status");
    // The reply must have exactly these keys, in this order.
    EXPECT_EQ (test::keysOf (status),
               juce::StringArray ({"device", "sampleRate", "blockSize", "midiInputs", "following"}));
    EXPECT_EQ (status["device"].toString(), NullAudioIODeviceType::deviceName);
    EXPECT_EQ ((double) status["sampleRate"], host->getEngine().getSampleRate());
    EXPECT_EQ ((int) status["blockSize"], host->getEngine().getBlockSize());
    EXPECT_EQ ((int) status["midiInputs"], juce::MidiInput::getAvailableDevices().size());
    EXPECT_TRUE ((bool) status["following"]);
}

TEST_F (DeviceCommandTest, TheDefaultOutputIsFollowed)
{
    // With these two extra names, index 1 is Null B and index 2 is Null C, and Null C refuses to
    // open.
    nullOptions().extraDeviceNames = {"Null B", "Null C"};
    nullOptions().refusedDeviceNames = {"Null C"};
    test::TraceCapture trace;

    // The first poll only learns the default.
    EXPECT_TRUE (eventsDuring ([&] { host->pollDefaultOutput(); }).isEmpty());
    EXPECT_EQ (currentDevice(), NullAudioIODeviceType::deviceName);

    nullOptions().defaultDeviceIndex = 1;
    // Moving to a device that opens sends a toast and then the new device name, in that order.
    EXPECT_EQ (eventsDuring ([&] { host->pollDefaultOutput(); }),
               juce::StringArray ({"toast: Output moved to Null B", "audioDevice: Null B"}));
    EXPECT_EQ (currentDevice(), "Null B");
    // Polling again with nothing changed sends nothing.
    EXPECT_TRUE (eventsDuring ([&] { host->pollDefaultOutput(); }).isEmpty());

    // A refused switch is reported once and the engine keeps its device.
    nullOptions().defaultDeviceIndex = 2;
    // The refusal toast comes only once: the next poll with the same default says nothing, and
    // Null B stays.
    EXPECT_EQ (eventsDuring ([&] { host->pollDefaultOutput(); }),
               juce::StringArray ({"toast: Could not switch to Null C"}));
    EXPECT_TRUE (eventsDuring ([&] { host->pollDefaultOutput(); }).isEmpty());
    EXPECT_EQ (currentDevice(), "Null B");

    // Already on the new default: only the line.
    nullOptions().defaultDeviceIndex = 1;
    EXPECT_TRUE (eventsDuring ([&] { host->pollDefaultOutput(); }).isEmpty());
    EXPECT_EQ (currentDevice(), "Null B");

    // An index past the listed devices changes nothing and logs no line.
    nullOptions().defaultDeviceIndex = 7;
    EXPECT_TRUE (eventsDuring ([&] { host->pollDefaultOutput(); }).isEmpty());

    // Three lines are expected: to Null B, to Null C (refused), and back to Null B. The first
    // poll, the repeated polls and index 7 add none.
    juce::StringArray lines;
    for (const auto& line : trace.lines())
        if (line.contains ("default output changed"))
            lines.add (line);
    ASSERT_EQ (lines.size(), 3) << lines.joinIntoString ("\n").toStdString();
    EXPECT_TRUE (lines[0].endsWith ("default output changed to Null B"));
    EXPECT_TRUE (lines[1].endsWith ("default output changed to Null C"));
    EXPECT_TRUE (lines[2].endsWith ("default output changed to Null B"));
    EXPECT_TRUE (trace.text().contains ("could not follow default output: the device Null C is busy"));
}

TEST_F (DeviceCommandTest, NewMidiInputsAreOpenedOnce)
{
    // A controller plugged in while the host runs, then unplugged again.
    bool plugged = false;
    // The listing is replaced so the test can add or remove a controller by flipping plugged.
    host->listMidiInputs = [&]
    {
        auto inputs = juce::MidiInput::getAvailableDevices();
        if (plugged)
            inputs.add ({"VESK Test Controller", "vesk-test-controller"});
        return inputs;
    };
    test::TraceCapture trace;
    const auto before = (int) run ("audio.status")["midiInputs"];
    // Before anything is plugged in, a refresh finds nothing new and sends nothing.
    EXPECT_TRUE (eventsDuring ([&] { host->refreshMidiInputs(); }).isEmpty());

    plugged = true;
    const auto events = eventsDuring ([&] { host->refreshMidiInputs(); });
    // The event carries the new count of opened inputs, one more than before.
    EXPECT_EQ (events, juce::StringArray ("midiDevices: " + juce::String (before + 1)));
    EXPECT_TRUE (trace.text().contains ("midi in: opened VESK Test Controller"));
    EXPECT_TRUE (eventsDuring ([&] { host->refreshMidiInputs(); }).isEmpty());

    // An input that went away stays counted as opened: it is not opened again when it returns.
    plugged = false;
    EXPECT_TRUE (eventsDuring ([&] { host->refreshMidiInputs(); }).isEmpty());
    // The count stays at before + 1 even while the controller is unplugged.
    EXPECT_EQ ((int) run ("audio.status")["midiInputs"], before + 1);
    plugged = true;
    EXPECT_TRUE (eventsDuring ([&] { host->refreshMidiInputs(); }).isEmpty());
}

// The dialog is a real window: this runs where there is a display (under xvfb-run in the suite).
class AudioSettingsWindowTest : public test::BridgeHostTest
{
protected:
    void SetUp() override
    {
        // Skipping happens before the base SetUp, so no host is made where there is no display.
        if (! test::haveDisplay())
            GTEST_SKIP() << "needs a display";
        test::BridgeHostTest::SetUp();
    }
};

TEST_F (AudioSettingsWindowTest, SettingsAnswerWhileTheDialogIsOpen)
{
    // The command answers at once with ok and an empty message, while the dialog stays open as a
    // modal window.
    EXPECT_EQ (juce::JSON::toString (run ("audio.settings"), true), R"({"ok": true, "message": ""})");
    int found = 0;
    // Walks the windows from the last one down, so deleting a dialog inside the loop leaves the
    // indices still to visit valid.
    for (int i = juce::TopLevelWindow::getNumTopLevelWindows(); --i >= 0;)
        if (auto* dialog = dynamic_cast<juce::DialogWindow*> (juce::TopLevelWindow::getTopLevelWindow (i)))
        {
            EXPECT_EQ (dialog->getName(), "Audio Settings");
            EXPECT_NE (dynamic_cast<juce::AudioDeviceSelectorComponent*> (dialog->getContentComponent()), nullptr);
            EXPECT_TRUE (dialog->isCurrentlyModal());
            ++found;
            delete dialog;
        }
    // Exactly one such dialog was open.
    EXPECT_EQ (found, 1);
}
} // namespace
} // namespace vesk
