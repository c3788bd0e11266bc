#pragma once

#include "audio/LevelMeasurer.h"

#include <array>
#include <juce_audio_devices/juce_audio_devices.h>

namespace vesk
{
class PropertyStorage;

enum class InputDeviceType
{
    waveDevice,
    physicalMidiDevice,
    virtualMidiDevice
};

// When an input is heard through its target tracks.
enum class InputMonitorMode
{
    off = 0,
    automatic = 1, // while record-enabled
    on = 2
};

// An input of the engine. Settings (enabled, monitor mode, record gain) are saved under the
// device's name in the engine's settings and read back when a device of that name appears.
// Setters: message thread. Getters: any thread.
class InputDevice : public juce::ReferenceCountedObject
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<InputDevice>;

    InputDevice (InputDeviceType type, const juce::String& name);
    ~InputDevice() override;

    InputDeviceType getDeviceType() const { return type; }
    bool isMidi() const { return type != InputDeviceType::waveDevice; }
    const juce::String& getName() const { return name; }

    bool isEnabled() const { return enabled.load(); }
    void setEnabled (bool shouldBeEnabled);

    InputMonitorMode getMonitorMode() const { return (InputMonitorMode) monitorMode.load(); }
    void setMonitorMode (InputMonitorMode mode);

    // Reads the saved settings (when there are any) and saves later changes there.
    void attachSettings (PropertyStorage* storage);

protected:
    virtual void enabledChanged() {}
    virtual juce::String settingsText() const;
    virtual void restoreSettings (const juce::StringPairArray& values);
    void saveSettings();

private:
    InputDeviceType type;
    juce::String name;
    std::atomic<bool> enabled{false};
    std::atomic<int> monitorMode{(int) InputMonitorMode::automatic};
    PropertyStorage* settings = nullptr;
};

// One or two channels of the audio device's input (the channels are indices into the inputs
// the audio callback receives).
class WaveInputDevice : public InputDevice
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<WaveInputDevice>;

    WaveInputDevice (const juce::String& name, int firstChannel, int numChannels);

    int getFirstChannel() const { return firstChannel.load(); }
    int getNumChannels() const { return numChannels.load(); }
    // Message thread, while no audio callback reads this device.
    void setChannels (int first, int count);

    float getRecordAdjustmentDb() const { return recordGainDb.load(); }
    float getRecordGain() const { return recordGain.load(); }
    void setRecordAdjustmentDb (float db);

    LevelMeasurer& getLevelMeasurer() { return levels; }

private:
    juce::String settingsText() const override;
    void restoreSettings (const juce::StringPairArray& values) override;

    std::atomic<int> firstChannel, numChannels;
    std::atomic<float> recordGainDb{0.0f}, recordGain{1.0f};
    LevelMeasurer levels;
};

// A short MIDI message (up to three bytes) as it travels from an input to the audio thread.
struct LiveMidiEvent
{
    std::array<juce::uint8, 3> bytes{};
    int size = 0;
};

// A MIDI input: a hardware port (opened while enabled) or the engine's virtual input that code
// can send notes to. Messages from any thread go through a lock-free FIFO to the audio thread,
// where the device manager moves them into the current block's events once per callback.
class MidiInputDevice : public InputDevice, private juce::MidiInputCallback
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<MidiInputDevice>;
    static constexpr int fifoSize = 512;
    static constexpr int maxBlockEvents = 256;

    // identifier: the port's identifier (empty for the virtual input).
    MidiInputDevice (InputDeviceType type, const juce::String& name, const juce::String& identifier);
    ~MidiInputDevice() override;

    const juce::String& getIdentifier() const { return identifier; }

    // Any thread. Ignored while the device is disabled; messages other than one to three bytes
    // (system exclusive) are dropped.
    void handleIncomingMidiMessage (juce::MidiInput* source, const juce::MidiMessage& message) override;

    // Audio thread (the device manager's callback): the events that arrived since the last block.
    void takeBlockEvents();
    // Audio thread, after takeBlockEvents in the same callback.
    int getNumBlockEvents() const { return numBlockEvents.load(); }
    // Message thread, while the device manager's callback is detached: the block has no events.
    void clearBlockEvents() { numBlockEvents = 0; }
    const LiveMidiEvent& getBlockEvent (int index) const { return blockEvents[(size_t) index]; }

private:
    void enabledChanged() override;

    juce::String identifier;
    std::unique_ptr<juce::MidiInput> port;
    juce::SpinLock writeLock; // producers only; the audio thread never takes it
    juce::AbstractFifo fifo{fifoSize};
    std::array<LiveMidiEvent, fifoSize> pending{};
    std::array<LiveMidiEvent, maxBlockEvents> blockEvents{};
    std::atomic<int> numBlockEvents{0};
};
} // namespace vesk
