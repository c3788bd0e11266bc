#pragma once

#include "audio/NullAudioDevice.h"

#include <juce_audio_devices/juce_audio_devices.h>

namespace vesk
{
// The engine's audio devices: a juce::AudioDeviceManager offering ALSA, JACK and the project's
// "Null" type. The Null device is opened when no real output opens. Message thread.
class DeviceManager
{
public:
    DeviceManager();
    ~DeviceManager();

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

private:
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
};
} // namespace vesk
