#include "audio/DeviceManager.h"

namespace vesk
{
void DeviceManager::TypedDeviceManager::createAudioDeviceTypes (juce::OwnedArray<juce::AudioIODeviceType>& types)
{
    juce::AudioDeviceManager::createAudioDeviceTypes (types);
    types.add (new NullAudioIODeviceType (nullOptions));
}

DeviceManager::DeviceManager() : nullOptions (std::make_shared<NullDeviceOptions>()), deviceManager (nullOptions) {}

DeviceManager::~DeviceManager()
{
    closeDevices();
}

bool DeviceManager::initialise (bool preferNullDevice, juce::String& error)
{
    if (! preferNullDevice)
    {
        const auto result = deviceManager.initialise (2, 2, nullptr, true);
        if (auto* device = deviceManager.getCurrentAudioDevice();
            device != nullptr && device->getActiveOutputChannels().countNumberOfSetBits() > 0)
            return true;
        juce::ignoreUnused (result);
    }
    return openNullDevice (0, 0, error);
}

bool DeviceManager::openNullDevice (double sampleRate, int blockSize, juce::String& error)
{
    // Always a fresh device, so that it reads the current options.
    deviceManager.closeAudioDevice();
    deviceManager.getAvailableDeviceTypes(); // creates the types on first use
    deviceManager.setCurrentAudioDeviceType (NullAudioIODeviceType::typeName, true);
    juce::AudioDeviceManager::AudioDeviceSetup setup;
    setup.outputDeviceName = NullAudioIODeviceType::deviceName;
    setup.inputDeviceName = NullAudioIODeviceType::deviceName;
    setup.sampleRate = sampleRate > 0 ? sampleRate : nullOptions->sampleRate;
    setup.bufferSize = blockSize > 0 ? blockSize : nullOptions->blockSize;
    setup.useDefaultInputChannels = false;
    setup.useDefaultOutputChannels = false;
    setup.inputChannels.setRange (0, nullOptions->numInputChannels, true);
    setup.outputChannels.setRange (0, nullOptions->numOutputChannels, true);
    error = deviceManager.setAudioDeviceSetup (setup, true);
    if (error.isEmpty() && getNullDevice() == nullptr)
        error = "the Null audio device did not open";
    return error.isEmpty();
}

void DeviceManager::closeDevices()
{
    deviceManager.closeAudioDevice();
}

NullAudioIODevice* DeviceManager::getNullDevice() const
{
    return dynamic_cast<NullAudioIODevice*> (deviceManager.getCurrentAudioDevice());
}

double DeviceManager::getSampleRate() const
{
    auto* device = deviceManager.getCurrentAudioDevice();
    return device != nullptr ? device->getCurrentSampleRate() : 0.0;
}

int DeviceManager::getBlockSize() const
{
    auto* device = deviceManager.getCurrentAudioDevice();
    return device != nullptr ? device->getCurrentBufferSizeSamples() : 0;
}

juce::String DeviceManager::getOutputDeviceName() const
{
    auto* device = deviceManager.getCurrentAudioDevice();
    return device != nullptr ? device->getName() : juce::String();
}
} // namespace vesk
