/*
 * Owns the audio device manager, with the Null type added to the types JUCE offers, and keeps the
 * engine's input device lists in step with the open device and the system's MIDI ports.
 * scanWaveInputs runs whenever the device manager broadcasts a change, and the MIDI rescan runs
 * from an async update. The InputPump audio callback meters the wave inputs and moves MIDI events
 * into each block, and it reads both lists without a lock. That is why every replacement of a list
 * happens between detachPump and attachPump. The MIDI list is also swapped under its write lock
 * for readers on other threads.
 */
#include "audio/DeviceManager.h"

namespace vesk
{
void DeviceManager::TypedDeviceManager::createAudioDeviceTypes (juce::OwnedArray<juce::AudioIODeviceType>& types)
{
    juce::AudioDeviceManager::createAudioDeviceTypes (types);
    // The Null type is appended after JUCE's own types and is handed the same options object the
    // DeviceManager holds. Later changes made through getNullDeviceOptions therefore reach the
    // devices it creates.
    types.add (new NullAudioIODeviceType (nullOptions));
}

namespace
{
const char* const virtualMidiInputName = "Virtual MIDI Input";
} // namespace

// nullOptions is declared before deviceManager, so it exists by the time deviceManager is
// constructed with it.
DeviceManager::DeviceManager() : nullOptions (std::make_shared<NullDeviceOptions>()), deviceManager (nullOptions)
{
    // The virtual input must exist before the first rescan, because every rescan appends it to the
    // MIDI list.
    virtualMidiInput = new MidiInputDevice (InputDeviceType::virtualMidiDevice, virtualMidiInputName, {});
    rescanMidiDevicesNow();
    deviceManager.addChangeListener (this);
    attachPump();
}

DeviceManager::~DeviceManager()
{
    // The pending MIDI rescan is cancelled and the listener removed first, so neither can run
    // during teardown. detachPump comes after closeDevices because closeDevices rescans the wave
    // inputs, which may re-attach the pump.
    cancelPendingUpdate();
    deviceManager.removeChangeListener (this);
    closeDevices();
    detachPump();
}

void DeviceManager::setPropertyStorage (PropertyStorage* storage)
{
    settings = storage;
    // Existing devices get the new storage here. Devices created later receive it when they are
    // made.
    for (auto& device : getAllInputDevices())
        device->attachSettings (settings);
}

bool DeviceManager::initialise (bool preferNullDevice, juce::String& error)
{
    if (! preferNullDevice)
    {
        const auto result = deviceManager.initialise (2, 2, nullptr, true);
        // Success is judged by the device itself: the error text is ignored, and a device that
        // opens with no active output channels falls back to the Null device.
        if (auto* device = deviceManager.getCurrentAudioDevice();
            device != nullptr && device->getActiveOutputChannels().countNumberOfSetBits() > 0)
        {
            scanWaveInputs();
            return true;
        }
        juce::ignoreUnused (result);
    }
    // Passing 0 and 0 makes the Null device use the rate and block size from the Null options.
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
    // An empty error text does not prove the Null device is current, so this check catches a
    // different device type being left open.
    if (error.isEmpty() && getNullDevice() == nullptr)
        error = "the Null audio device did not open";
    // The wave inputs are rescanned even on failure, so they match whatever device is open,
    // possibly none.
    scanWaveInputs();
    return error.isEmpty();
}

void DeviceManager::closeDevices()
{
    deviceManager.closeAudioDevice();
    scanWaveInputs();
}

void DeviceManager::changeListenerCallback (juce::ChangeBroadcaster*)
{
    scanWaveInputs();
}

void DeviceManager::handleAsyncUpdate()
{
    rescanMidiDevicesNow();
}

void DeviceManager::detachPump()
{
    // Repeated detach or attach calls are harmless because pumpAttached records the current state.
    if (pumpAttached)
        deviceManager.removeAudioCallback (&pump);
    pumpAttached = false;
    // Without the pump no block brings new MIDI: players must not see the last block's again.
    for (auto& device : midiInputs)
        device->clearBlockEvents();
}

void DeviceManager::attachPump()
{
    if (! pumpAttached)
        deviceManager.addAudioCallback (&pump);
    pumpAttached = true;
}

// One wave input per pair of active input channels (the last one mono when the count is odd).
// Inputs keep their objects (and so their routes and meter clients) while their name stays.
void DeviceManager::scanWaveInputs()
{
    struct Wanted
    {
        juce::String name;
        int first, count;
    };
    std::vector<Wanted> wanted;
    if (auto* device = deviceManager.getCurrentAudioDevice())
    {
        const auto names = device->getInputChannelNames();
        const auto active = device->getActiveInputChannels();
        juce::StringArray activeNames;
        // With channels 0, 1 and 3 active, this gives three names. A channel with no name is
        // called "Input" plus its hardware number, for example "Input 4".
        for (int bit = 0; bit <= active.getHighestBit(); ++bit)
            if (active[bit])
                activeNames.add (names[bit].isNotEmpty() ? names[bit] : "Input " + juce::String (bit + 1));
        // Pairs form in order of active channels. For three names, this yields "A + B" with first
        // 0 and count 2, then "C" with first 2 and count 1. first counts only active channels,
        // matching JUCE's callback, which passes active inputs only.
        for (int i = 0; i < activeNames.size(); i += 2)
        {
            if (i + 1 < activeNames.size())
                wanted.push_back ({activeNames[i] + " + " + activeNames[i + 1], i, 2});
            else
                wanted.push_back ({activeNames[i], i, 1});
        }
    }

    // When names, channels and order all match, the objects stay as they are and the pump is never
    // detached.
    const bool same = wanted.size() == waveInputs.size()
                      && std::equal (wanted.begin(), wanted.end(), waveInputs.begin(),
                                     [] (const Wanted& w, const WaveInputDevice::Ptr& d) {
                                         return w.name == d->getName() && w.first == d->getFirstChannel()
                                                && w.count == d->getNumChannels();
                                     });
    if (same)
        return;

    detachPump();
    std::vector<WaveInputDevice::Ptr> next;
    for (auto& w : wanted)
    {
        WaveInputDevice::Ptr device;
        // Devices are reused by name alone. setChannels then moves a reused device to its new
        // channel position.
        for (auto& old : waveInputs)
            if (old->getName() == w.name)
                device = old;
        if (device == nullptr)
        {
            device = new WaveInputDevice (w.name, w.first, w.count);
            device->attachSettings (settings);
        }
        device->setChannels (w.first, w.count);
        next.push_back (device);
    }
    waveInputs = std::move (next);
    attachPump();
}

WaveInputDevice* DeviceManager::getWaveInDevice (int index) const
{
    // An index out of range gives null rather than failing.
    return juce::isPositiveAndBelow (index, getNumWaveInDevices()) ? waveInputs[(size_t) index].get() : nullptr;
}

MidiInputDevice* DeviceManager::getMidiInDevice (int index) const
{
    return juce::isPositiveAndBelow (index, getNumMidiInDevices()) ? midiInputs[(size_t) index].get() : nullptr;
}

void DeviceManager::rescanMidiDevicesNow()
{
    std::vector<MidiInputDevice::Ptr> next;
    for (auto& info : juce::MidiInput::getAvailableDevices())
    {
        MidiInputDevice::Ptr device;
        for (auto& old : midiInputs)
            if (old->getIdentifier() == info.identifier && old->getDeviceType() == InputDeviceType::physicalMidiDevice)
                device = old;
        if (device == nullptr)
        {
            device = new MidiInputDevice (InputDeviceType::physicalMidiDevice, info.name, info.identifier);
            device->attachSettings (settings);
        }
        next.push_back (device);
    }
    next.push_back (virtualMidiInput);

    // std::equal compares the pointers, so the lists count as the same only when every port kept
    // its object in the same order.
    const bool same = next.size() == midiInputs.size() && std::equal (next.begin(), next.end(), midiInputs.begin());
    if (same)
        return;
    detachPump();
    {
        // The write lock covers only the swap. Readers holding the read lock see either the old
        // list or the new one, never a mix.
        const juce::ScopedWriteLock lock (midiListLock);
        midiInputs = std::move (next);
    }
    attachPump();
}

juce::Array<InputDevice::Ptr> DeviceManager::getAllInputDevices() const
{
    juce::Array<InputDevice::Ptr> all;
    for (auto& device : waveInputs)
        all.add (device.get());
    const juce::ScopedReadLock lock (midiListLock);
    for (auto& device : midiInputs)
        all.add (device.get());
    return all;
}

InputDevice* DeviceManager::findInputDevice (const juce::String& name) const
{
    // The first input with that name wins, and wave inputs are checked before MIDI inputs.
    for (auto& device : getAllInputDevices())
        if (device->getName() == name)
            return device.get();
    return nullptr;
}

void DeviceManager::InputPump::audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs,
                                                                 float* const* outputs, int numOutputs, int numSamples,
                                                                 const juce::AudioIODeviceCallbackContext&)
{
    const juce::ScopedNoDenormals noDenormals;
    // The device manager adds every callback's output together: this one adds silence.
    for (int c = 0; c < numOutputs; ++c)
        if (outputs[c] != nullptr)
            juce::FloatVectorOperations::clear (outputs[c], numSamples);

    for (auto& device : devices.waveInputs)
    {
        const auto first = device->getFirstChannel();
        // An input whose channels lie beyond the inputs the device delivered is not metered in
        // this block.
        if (first + device->getNumChannels() <= numInputs)
            device->getLevelMeasurer().processBuffer (inputs + first, device->getNumChannels(), numSamples,
                                                      device->getRecordGain());
    }
    // Each MIDI input takes its events for this block on every callback.
    for (auto& device : devices.midiInputs)
        device->takeBlockEvents();
}

NullAudioIODevice* DeviceManager::getNullDevice() const
{
    // This gives null when no device is open or when the open device is of another type.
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
