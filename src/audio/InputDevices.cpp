/*
 * Persists input device settings as semicolon-separated key=value text under the prefix plus the
 * device name. Setters use exchange and save only when a value changes. A MIDI input queues
 * messages from producer threads in a FIFO, and the audio thread moves them into the block's
 * events once per callback.
 */
#include "audio/InputDevices.h"

#include "audio/PropertyStorage.h"

namespace vesk
{
namespace
{
const juce::String settingsPrefix = "inputDevice ";
} // namespace

InputDevice::InputDevice (InputDeviceType t, const juce::String& n) : type (t), name (n) {}

InputDevice::~InputDevice() = default;

void InputDevice::setEnabled (bool shouldBeEnabled)
{
    // exchange returns the previous value, so setting the same value neither notifies nor saves.
    if (enabled.exchange (shouldBeEnabled) == shouldBeEnabled)
        return;
    enabledChanged();
    saveSettings();
}

void InputDevice::setMonitorMode (InputMonitorMode mode)
{
    if (monitorMode.exchange ((int) mode) == (int) mode)
        return;
    saveSettings();
}

void InputDevice::attachSettings (PropertyStorage* storage)
{
    settings = storage;
    if (settings == nullptr || ! settings->hasProperty (settingsPrefix + name))
        return;
    juce::StringPairArray values;
    // Example: "enabled=1;monitor=2;gainDb=-3" yields three pairs; an item without "=" is stored
    // under its whole text with an empty value.
    for (auto& item : juce::StringArray::fromTokens (settings->getProperty (settingsPrefix + name), ";", {}))
        values.set (item.upToFirstOccurrenceOf ("=", false, false), item.fromFirstOccurrenceOf ("=", false, false));
    restoreSettings (values);
}

juce::String InputDevice::settingsText() const
{
    return "enabled=" + juce::String (isEnabled() ? 1 : 0) + ";monitor=" + juce::String ((int) getMonitorMode());
}

void InputDevice::restoreSettings (const juce::StringPairArray& values)
{
    // A missing monitor entry means automatic (1); other values are clamped to 0..2.
    const auto mode = juce::jlimit (0, 2, values.getValue ("monitor", "1").getIntValue());
    monitorMode.store (mode);
    // A missing entry means disabled. enabledChanged runs only on a real change, so a port opens
    // or closes only then. Restoring does not save.
    const bool wasEnabled = enabled.exchange (values.getValue ("enabled", "0").getIntValue() != 0);
    if (wasEnabled != isEnabled())
        enabledChanged();
}

void InputDevice::saveSettings()
{
    if (settings != nullptr)
        settings->setProperty (settingsPrefix + name, settingsText());
}

WaveInputDevice::WaveInputDevice (const juce::String& n, int first, int count)
    : InputDevice (InputDeviceType::waveDevice, n), firstChannel (first), numChannels (count)
{
}

void WaveInputDevice::setChannels (int first, int count)
{
    firstChannel = first;
    numChannels = count;
}

void WaveInputDevice::setRecordAdjustmentDb (float db)
{
    if (recordGainDb.exchange (db) == db)
        return;
    // Levels at or below LevelMeasurer::silenceDb give a gain of 0.
    recordGain = juce::Decibels::decibelsToGain (db, LevelMeasurer::silenceDb);
    saveSettings();
}

juce::String WaveInputDevice::settingsText() const
{
    return InputDevice::settingsText() + ";gainDb=" + juce::String (getRecordAdjustmentDb());
}

void WaveInputDevice::restoreSettings (const juce::StringPairArray& values)
{
    InputDevice::restoreSettings (values);
    const auto db = values.getValue ("gainDb", "0").getFloatValue();
    recordGainDb = db;
    recordGain = juce::Decibels::decibelsToGain (db, LevelMeasurer::silenceDb);
}

MidiInputDevice::MidiInputDevice (InputDeviceType t, const juce::String& n, const juce::String& id)
    : InputDevice (t, n), identifier (id)
{
}

MidiInputDevice::~MidiInputDevice()
{
    if (port != nullptr)
        port->stop();
}

void MidiInputDevice::enabledChanged()
{
    // Only a physical device has a port; the virtual input is gated by the enabled flag alone.
    if (getDeviceType() != InputDeviceType::physicalMidiDevice)
        return;
    if (! isEnabled())
    {
        if (port != nullptr)
            port->stop();
        port.reset();
        return;
    }
    if (port == nullptr)
        port = juce::MidiInput::openDevice (identifier, this);
    if (port != nullptr)
        port->start();
}

void MidiInputDevice::handleIncomingMidiMessage (juce::MidiInput*, const juce::MidiMessage& message)
{
    const auto size = message.getRawDataSize();
    if (! isEnabled() || size < 1 || size > 3)
        return;
    // The lock lets several producers share the single-writer FIFO, and the audio thread reads
    // without it.
    const juce::SpinLock::ScopedLockType lock (writeLock);
    // A full FIFO drops the message.
    if (fifo.getFreeSpace() < 1)
        return;
    const auto scope = fifo.write (1);
    auto& event = pending[(size_t) scope.startIndex1];
    std::copy_n (message.getRawData(), size, event.bytes.begin());
    event.size = size;
}

void MidiInputDevice::takeBlockEvents()
{
    // At most maxBlockEvents are taken per block; the rest stay queued for the next callback.
    const auto count = juce::jmin (fifo.getNumReady(), maxBlockEvents);
    const auto scope = fifo.read (count);
    int taken = 0;
    // forEach visits both wrapped ranges in order, so blockEvents fills contiguously from index 0.
    scope.forEach ([this, &taken] (int index) { blockEvents[(size_t) taken++] = pending[(size_t) index]; });
    numBlockEvents = taken;
}
} // namespace vesk
