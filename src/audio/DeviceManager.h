#pragma once

#include "audio/InputDevices.h"
#include "audio/NullAudioDevice.h"

#include <juce_audio_devices/juce_audio_devices.h>

namespace vesk
{
// The engine's audio devices: a juce::AudioDeviceManager offering ALSA, JACK and the project's
// "Null" type. The Null device is opened when no real output opens. Also the engine's inputs: a
// wave input per channel pair of the open device, the MIDI ports and one virtual MIDI input.
// Message thread.
class DeviceManager : private juce::ChangeListener, private juce::AsyncUpdater
{
public:
    DeviceManager();
    ~DeviceManager() override;

    // Where input device settings are kept (null: nowhere).
    void setPropertyStorage (PropertyStorage* storage);

    // Opens the system's default output (2 in, 2 out), or the Null device when none opens or when
    // preferNullDevice is set. False with an error text when not even the Null device opened.
    bool initialise (bool preferNullDevice, juce::String& error);

    // Opens a new Null device at this rate and block size (0 = the Null options' values).
    bool openNullDevice (double sampleRate, int blockSize, juce::String& error);

    void closeDevices();

    juce::AudioDeviceManager& getAudioDeviceManager() { return deviceManager; }

    // Read when the Null device opens next.
    NullDeviceOptions& getNullDeviceOptions() { return *nullOptions; }

    juce::AudioIODevice* getCurrentDevice() const { return deviceManager.getCurrentAudioDevice(); }
    // The current device when it is the Null device, else null.
    NullAudioIODevice* getNullDevice() const;

    // The current device's values as it reports them; 0 / 0 / empty without a device.
    double getSampleRate() const;
    int getBlockSize() const;
    juce::String getOutputDeviceName() const;

    // CPU load of the audio callback as JUCE measures it, 0..1.
    double getCpuUsage() const { return deviceManager.getCpuUsage(); }

    // Wave inputs of the open device, in channel order ("Input 1 + Input 2", ...).
    int getNumWaveInDevices() const { return (int) waveInputs.size(); }
    WaveInputDevice* getWaveInDevice (int index) const;
    // Brings the wave inputs up to date with the open device's input channels.
    void scanWaveInputs();

    // MIDI inputs: the ports found by the last scan, then the virtual input. Read them by index
    // under the list's read lock; the list changes only under its write lock.
    int getNumMidiInDevices() const { return (int) midiInputs.size(); }
    MidiInputDevice* getMidiInDevice (int index) const;
    const juce::ReadWriteLock& getMidiInputLock() const { return midiListLock; }
    // The input that code sends notes to (the virtual one).
    MidiInputDevice* getDefaultMidiInDevice() const { return virtualMidiInput.get(); }
    // Asks for a rescan of the MIDI ports; it runs later on the message thread.
    void rescanMidiDeviceList() { triggerAsyncUpdate(); }
    void rescanMidiDevicesNow();

    // Every input: wave inputs, then MIDI inputs.
    juce::Array<InputDevice::Ptr> getAllInputDevices() const;
    InputDevice* findInputDevice (const juce::String& name) const;

private:
    // Feeds the input meters and moves MIDI input into each block (audio thread).
    class InputPump : public juce::AudioIODeviceCallback
    {
    public:
        explicit InputPump (DeviceManager& owner) : devices (owner) {}
        void audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs, float* const* outputs,
                                               int numOutputs, int numSamples,
                                               const juce::AudioIODeviceCallbackContext& context) override;
        void audioDeviceAboutToStart (juce::AudioIODevice*) override {}
        void audioDeviceStopped() override {}

    private:
        DeviceManager& devices;
    };

    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void handleAsyncUpdate() override;
    // Changes to the input lists happen while the pump is detached from the device.
    void detachPump();
    void attachPump();

    class TypedDeviceManager : public juce::AudioDeviceManager
    {
    public:
        explicit TypedDeviceManager (std::shared_ptr<NullDeviceOptions> options) : nullOptions (std::move (options)) {}
        void createAudioDeviceTypes (juce::OwnedArray<juce::AudioIODeviceType>& types) override;

    private:
        std::shared_ptr<NullDeviceOptions> nullOptions;
    };

    std::shared_ptr<NullDeviceOptions> nullOptions;
    mutable TypedDeviceManager deviceManager;
    PropertyStorage* settings = nullptr;
    std::vector<WaveInputDevice::Ptr> waveInputs;
    std::vector<MidiInputDevice::Ptr> midiInputs;
    MidiInputDevice::Ptr virtualMidiInput;
    juce::ReadWriteLock midiListLock;
    InputPump pump{*this};
    bool pumpAttached = false;
};
} // namespace vesk
