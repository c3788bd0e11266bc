/*
 * Tests of DeviceManager and its Null device type. They cover which device types are offered,
 * falling back to Null when no hardware opens, opening at a requested rate and block size,
 * scripted input, CPU load, and stepping the Null clock by hand while it is paused. Callbacks run
 * on the device thread, so the probes record through atomics and the tests wait with pumpUntil or
 * sleeps.
 */
#include "AudioTestSupport.h"

#include <gtest/gtest.h>

using namespace vesk;
using namespace vesk::test;

TEST (DeviceManager, OffersNullBesideTheSystemTypesAndFallsBackToIt)
{
    DeviceManager devices;
    juce::String error;
    ASSERT_TRUE (devices.initialise (false, error)) << error;
    juce::StringArray names;
    for (auto* type : devices.getAudioDeviceManager().getAvailableDeviceTypes())
        names.add (type->getTypeName());
    EXPECT_TRUE (names.contains ("Null"));
    // These two type names tie the test to a build that compiles in the ALSA and JACK types.
    EXPECT_TRUE (names.contains ("ALSA"));
    EXPECT_TRUE (names.contains ("JACK"));
    // This machine has no sound hardware: the Null device is what opened.
    ASSERT_NE (devices.getCurrentDevice(), nullptr);
    EXPECT_EQ (devices.getOutputDeviceName(), NullAudioIODeviceType::deviceName);
}

TEST (DeviceManager, NullDeviceOpensAtTheAskedRateAndBlockSize)
{
    struct Case
    {
        double rate;
        int block;
    };
    const Case cases[] = {{44100, 128}, {48000, 512}, {96000, 64}};
    DeviceManager devices;
    // One manager reopens the Null device for each case, so each open must replace the previous
    // rate and block size.
    for (const auto& c : cases)
    {
        juce::String error;
        ASSERT_TRUE (devices.openNullDevice (c.rate, c.block, error)) << error;
        EXPECT_EQ (devices.getSampleRate(), c.rate);
        EXPECT_EQ (devices.getBlockSize(), c.block);
    }
}

TEST (DeviceManager, NullDeviceFeedsItsScriptedInputAndReportsCpuLoad)
{
    DeviceManager devices;
    std::atomic<juce::int64> lastFirstFrame{-1};
    // Fills every input channel with 0.5 and records the first frame index of the latest block. A
    // positive value shows the frame counter has moved past the first block.
    devices.getNullDeviceOptions().inputSignal = [&] (float* const* ch, int numChannels, int n, juce::int64 first)
    {
        for (int c = 0; c < numChannels; ++c)
            juce::FloatVectorOperations::fill (ch[c], 0.5f, n);
        lastFirstFrame = first;
    };
    juce::String error;
    ASSERT_TRUE (devices.openNullDevice (48000, 256, error)) << error;

    struct Probe : juce::AudioIODeviceCallback
    {
        void audioDeviceIOCallbackWithContext (const float* const* in, int numIn, float* const*, int, int n,
                                               const juce::AudioIODeviceCallbackContext&) override
        {
            // Keeps the last input sample of each block, so seen is 0.5 only if the scripted
            // signal reached the callback.
            if (numIn > 0 && n > 0)
                seen = in[0][n - 1];
            ++calls;
        }
        void audioDeviceAboutToStart (juce::AudioIODevice*) override {}
        void audioDeviceStopped() override {}
        std::atomic<float> seen{0};
        std::atomic<int> calls{0};
    } probe;
    devices.getAudioDeviceManager().addAudioCallback (&probe);
    EXPECT_TRUE (pumpUntil ([&] { return probe.calls.load() > 10; }, 2000));
    // The probe is detached before its values are read, so no further callbacks write to it.
    devices.getAudioDeviceManager().removeAudioCallback (&probe);
    EXPECT_EQ (probe.seen.load(), 0.5f);
    EXPECT_GT (lastFirstFrame.load(), 0);
    EXPECT_GE (devices.getCpuUsage(), 0.0);
    EXPECT_LE (devices.getCpuUsage(), 1.0);
}

TEST (DeviceManager, PausedNullClockRunsOnlyTheBlocksAskedFor)
{
    DeviceManager devices;
    juce::String error;
    ASSERT_TRUE (devices.openNullDevice (48000, 128, error)) << error;
    auto* device = devices.getNullDevice();
    ASSERT_NE (device, nullptr);
    struct Counter : juce::AudioIODeviceCallback
    {
        void audioDeviceIOCallbackWithContext (const float* const*, int, float* const*, int, int,
                                               const juce::AudioIODeviceCallbackContext&) override
        {
            ++calls;
        }
        void audioDeviceAboutToStart (juce::AudioIODevice*) override {}
        void audioDeviceStopped() override {}
        std::atomic<int> calls{0};
    } counter;
    devices.getAudioDeviceManager().addAudioCallback (&counter);
    device->setClockPaused (true);
    // The first sleep lets a block already in flight finish before the baseline is taken.
    juce::Thread::sleep (20);
    const int before = counter.calls.load();
    juce::Thread::sleep (100);
    EXPECT_EQ (counter.calls.load(), before);
    EXPECT_TRUE (device->advanceBlocks (7));
    // Checked at once after the call returns, so the seven callbacks have run by the time
    // advanceBlocks returns.
    EXPECT_EQ (counter.calls.load(), before + 7);
    device->setClockPaused (false);
    EXPECT_FALSE (device->advanceBlocks (1)); // only while paused
    devices.getAudioDeviceManager().removeAudioCallback (&counter);
}
