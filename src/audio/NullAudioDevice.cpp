/*
 * Provides a hardware-free audio device and its device type, whose own thread drives the callback
 * at real-time pace or, while paused, on demand. open picks rate, block size and active channels,
 * sizes the buffers and starts the thread; start installs the callback and stop removes it. The
 * mutex guards the callback, the pause flag and the step count, and the thread makes each callback
 * under it. advanceBlocks and run coordinate through stepsRequested and the stepsDone condition
 * variable.
 */
#include "audio/NullAudioDevice.h"

namespace vesk
{
NullAudioIODevice::NullAudioIODevice (const juce::String& deviceName, const NullDeviceOptions& o)
    : juce::AudioIODevice (deviceName, NullAudioIODeviceType::typeName), juce::Thread ("Null audio device"), options (o)
{
}

NullAudioIODevice::~NullAudioIODevice()
{
    // Closing here stops the device thread before the members it reads are destroyed.
    close();
}

juce::StringArray NullAudioIODevice::getOutputChannelNames()
{
    juce::StringArray names;
    for (int i = 0; i < options.numOutputChannels; ++i)
        names.add ("Output " + juce::String (i + 1));
    return names;
}

juce::StringArray NullAudioIODevice::getInputChannelNames()
{
    juce::StringArray names;
    for (int i = 0; i < options.numInputChannels; ++i)
        names.add ("Input " + juce::String (i + 1));
    return names;
}

juce::Array<double> NullAudioIODevice::getAvailableSampleRates()
{
    // The configured rate is listed even when it is not one of the standard ones.
    juce::Array<double> rates{22050.0, 44100.0, 48000.0, 88200.0, 96000.0};
    rates.addIfNotAlreadyThere (options.sampleRate);
    std::sort (rates.begin(), rates.end());
    return rates;
}

juce::Array<int> NullAudioIODevice::getAvailableBufferSizes()
{
    juce::Array<int> sizes{32, 64, 128, 256, 512, 1024, 2048, 4096};
    sizes.addIfNotAlreadyThere (options.blockSize);
    std::sort (sizes.begin(), sizes.end());
    return sizes;
}

juce::String NullAudioIODevice::open (const juce::BigInteger& inputChannels, const juce::BigInteger& outputChannels,
                                      double sampleRate, int bufferSizeSamples)
{
    // Closing first makes reopening stop the running callback and thread before the settings
    // change.
    close();
    if (options.refusedDeviceNames.contains (getName()))
        return "the device " + getName() + " is busy";
    // Fallback order is the requested value, then the options, then a fixed default; with 0 asked
    // and options 44100 the device runs at 44100.
    rate = sampleRate > 0 ? sampleRate : (options.sampleRate > 0 ? options.sampleRate : 48000.0);
    block = bufferSizeSamples > 0 ? bufferSizeSamples : (options.blockSize > 0 ? options.blockSize : 512);
    activeInputs = inputChannels;
    // Bits at or above the device's channel count are cleared: with two inputs, a mask 0b111
    // becomes 0b011. getHighestBit is -1 on an empty mask, hence the jmax.
    activeInputs.setRange (options.numInputChannels, juce::jmax (0, activeInputs.getHighestBit() + 1), false);
    activeOutputs = outputChannels;
    activeOutputs.setRange (options.numOutputChannels, juce::jmax (0, activeOutputs.getHighestBit() + 1), false);
    // Buffers keep at least one channel even when no channel is active.
    inputs.setSize (juce::jmax (1, activeInputs.countNumberOfSetBits()), block);
    outputs.setSize (juce::jmax (1, activeOutputs.countNumberOfSetBits()), block);
    framesDone = 0;
    blocksProcessed = 0;
    opened = true;
    // The thread runs from open on, but makes no callbacks until start installs one.
    startThread (juce::Thread::Priority::highest);
    return {};
}

void NullAudioIODevice::close()
{
    stop();
    stopThread (2000);
    opened = false;
}

void NullAudioIODevice::start (juce::AudioIODeviceCallback* newCallback)
{
    if (newCallback == nullptr || ! opened)
        return;
    // The callback is prepared before it is installed, so the thread never calls it unprepared;
    // this runs outside the lock.
    newCallback->audioDeviceAboutToStart (this);
    const std::scoped_lock sl (mutex);
    callback = newCallback;
}

void NullAudioIODevice::stop()
{
    juce::AudioIODeviceCallback* old = nullptr;
    {
        const std::scoped_lock sl (mutex);
        // After the swap under the lock the thread can no longer reach the old callback, and a
        // block in progress has finished.
        std::swap (old, callback);
        stepsRequested = 0;
    }
    // Clearing the steps and notifying wakes any advanceBlocks waiter, which then returns false
    // because the callback is gone.
    stepsDone.notify_all();
    if (old != nullptr)
        old->audioDeviceStopped();
}

bool NullAudioIODevice::isPlaying()
{
    const std::scoped_lock sl (mutex);
    return callback != nullptr;
}

int NullAudioIODevice::getCurrentBufferSizeSamples()
{
    return options.reportZeroBlockSize ? 0 : block;
}

double NullAudioIODevice::getCurrentSampleRate()
{
    return options.reportZeroSampleRate ? 0.0 : rate;
}

void NullAudioIODevice::setClockPaused (bool shouldPause)
{
    {
        const std::scoped_lock sl (mutex);
        paused = shouldPause;
        // Pausing or resuming drops pending steps; notify wakes the thread from its short wait.
        stepsRequested = 0;
    }
    notify();
}

bool NullAudioIODevice::isClockPaused() const
{
    const std::scoped_lock sl (mutex);
    return paused;
}

bool NullAudioIODevice::advanceBlocks (int numBlocks, int timeoutMs)
{
    std::unique_lock sl (mutex);
    if (! paused || callback == nullptr || ! isThreadRunning())
        return false;
    stepsRequested += juce::jmax (0, numBlocks);
    notify();
    // stop also zeroes the steps, so the callback check tells a finished run from a stopped
    // device.
    return stepsDone.wait_for (sl, std::chrono::milliseconds (timeoutMs), [this] { return stepsRequested == 0; })
           && callback != nullptr;
}

void NullAudioIODevice::processOneBlock()
{
    // Inputs are zeroed every block, so without an inputSignal the callback gets silence.
    inputs.clear();
    if (options.inputSignal)
        options.inputSignal (inputs.getArrayOfWritePointers(), activeInputs.countNumberOfSetBits(), block, framesDone);
    const juce::AudioIODeviceCallbackContext context;
    callback->audioDeviceIOCallbackWithContext (inputs.getArrayOfReadPointers(), activeInputs.countNumberOfSetBits(),
                                                outputs.getArrayOfWritePointers(), activeOutputs.countNumberOfSetBits(),
                                                block, context);
    if (options.outputTap)
        options.outputTap (outputs.getArrayOfReadPointers(), activeOutputs.countNumberOfSetBits(), block);
    // framesDone is the firstFrame the next inputSignal call receives.
    framesDone += block;
    ++blocksProcessed;
}

void NullAudioIODevice::run()
{
    // One block's duration: 512 samples at 48000 Hz is about 10.67 ms.
    const double blockMs = 1000.0 * block / rate;
    double next = juce::Time::getMillisecondCounterHiRes();
    while (! threadShouldExit())
    {
        {
            std::unique_lock sl (mutex);
            if (paused)
            {
                // Paused steps run back to back without pacing; continue leaves the scope,
                // releasing the lock between blocks.
                if (stepsRequested > 0 && callback != nullptr)
                {
                    processOneBlock();
                    if (--stepsRequested == 0)
                        stepsDone.notify_all();
                    continue;
                }
                sl.unlock();
                wait (2);
                // Resetting the deadline keeps resumed playback from running the missed blocks in
                // a burst.
                next = juce::Time::getMillisecondCounterHiRes();
                continue;
            }
            // The callback runs under the mutex, so start, stop and pause wait for a block in
            // progress.
            if (callback != nullptr)
                processOneBlock();
        }
        next += blockMs;
        const double now = juce::Time::getMillisecondCounterHiRes();
        // With 10.67 ms blocks the limit is about 313 ms behind the schedule.
        if (now - next > 20 * blockMs + 100.0)
            next = now; // far behind (debugger, overloaded machine): do not try to catch up
        if (next > now)
            wait (juce::jmax (0, (int) (next - now)));
    }
}

NullAudioIODeviceType::NullAudioIODeviceType (std::shared_ptr<NullDeviceOptions> o)
    : juce::AudioIODeviceType (typeName), options (std::move (o))
{
}

juce::StringArray NullAudioIODeviceType::getDeviceNames (bool) const
{
    // "Null Audio Device" is always at index 0, followed by the extra names.
    juce::StringArray names (deviceName);
    names.addArray (options->extraDeviceNames);
    return names;
}

int NullAudioIODeviceType::getIndexOfDevice (juce::AudioIODevice* device, bool) const
{
    // Devices of other classes get -1; others are found by name among the listed devices.
    return dynamic_cast<NullAudioIODevice*> (device) != nullptr ? getDeviceNames (false).indexOf (device->getName())
                                                                : -1;
}

juce::AudioIODevice* NullAudioIODeviceType::createDevice (const juce::String& outputName, const juce::String& inputName)
{
    const auto names = getDeviceNames (false);
    // The output name wins, then the input name, then the first listed device; an unlisted name
    // creates nothing.
    const auto name = outputName.isNotEmpty() ? outputName : (inputName.isNotEmpty() ? inputName : names[0]);
    if (! names.contains (name))
        return nullptr;
    return new NullAudioIODevice (name, *options);
}
} // namespace vesk
