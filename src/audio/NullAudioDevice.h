#pragma once

#include <condition_variable>
#include <functional>
#include <juce_audio_devices/juce_audio_devices.h>
#include <memory>
#include <mutex>

namespace vesk
{
// Settings of the "Null" device type, read when a device opens. Message thread.
struct NullDeviceOptions
{
    double sampleRate = 48000.0; // used when the opening setup asks for no rate
    int blockSize = 512;         // used when the opening setup asks for no size
    int numInputChannels = 2;
    int numOutputChannels = 2;
    // Odd devices: the device runs at the rate and size above but reports 0.
    bool reportZeroSampleRate = false;
    bool reportZeroBlockSize = false;
    // Scripted input, called on the device thread before every callback with zeroed channels and
    // the index of the block's first frame since start. Must not allocate or lock.
    std::function<void (float* const* channels, int numChannels, int numSamples, juce::int64 firstFrame)> inputSignal;
    // Devices listed after "Null Audio Device", the index of the default one, and devices that
    // refuse to open: tests of following the system's default output.
    juce::StringArray extraDeviceNames;
    int defaultDeviceIndex = 0;
    juce::StringArray refusedDeviceNames;
    // Sees every output block after the callback filled it (device thread; same rules).
    std::function<void (const float* const* channels, int numChannels, int numSamples)> outputTap;
};

// A device without hardware: its own thread calls the audio callback at real-time pace. Tests
// can pause the clock (no callbacks) and then run a given number of blocks on the device thread.
class NullAudioIODevice : public juce::AudioIODevice, private juce::Thread
{
public:
    NullAudioIODevice (const juce::String& name, const NullDeviceOptions& options);
    ~NullAudioIODevice() override;

    juce::StringArray getOutputChannelNames() override;
    juce::StringArray getInputChannelNames() override;
    juce::Array<double> getAvailableSampleRates() override;
    juce::Array<int> getAvailableBufferSizes() override;
    int getDefaultBufferSize() override { return options.blockSize; }
    juce::String open (const juce::BigInteger& inputChannels, const juce::BigInteger& outputChannels, double sampleRate,
                       int bufferSizeSamples) override;
    void close() override;
    bool isOpen() override { return opened; }
    void start (juce::AudioIODeviceCallback* callback) override;
    void stop() override;
    bool isPlaying() override;
    juce::String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override;
    double getCurrentSampleRate() override;
    int getCurrentBitDepth() override { return 32; }
    juce::BigInteger getActiveOutputChannels() const override { return activeOutputs; }
    juce::BigInteger getActiveInputChannels() const override { return activeInputs; }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }

    // The rate and block size the thread really runs at.
    double getRunningSampleRate() const { return rate; }
    int getRunningBlockSize() const { return block; }

    // While paused the thread makes no callbacks.
    void setClockPaused (bool paused);
    bool isClockPaused() const;
    // While paused: runs this many blocks on the device thread and waits for them (false on timeout
    // or when the clock is not paused or the device is not started).
    bool advanceBlocks (int numBlocks, int timeoutMs = 10000);
    // Callbacks made since the device was opened.
    juce::int64 getBlocksProcessed() const { return blocksProcessed.load(); }

private:
    void run() override;
    void processOneBlock();

    NullDeviceOptions options;
    double rate = 48000.0;
    int block = 512;
    bool opened = false;
    juce::BigInteger activeInputs, activeOutputs;
    juce::AudioBuffer<float> inputs, outputs;
    juce::int64 framesDone = 0;
    std::atomic<juce::int64> blocksProcessed{0};

    mutable std::mutex mutex; // guards the callback, the pause flag and the step count
    std::condition_variable stepsDone;
    juce::AudioIODeviceCallback* callback = nullptr;
    bool paused = false;
    int stepsRequested = 0;
};

// The device type "Null" with one device, "Null Audio Device".
class NullAudioIODeviceType : public juce::AudioIODeviceType
{
public:
    static constexpr const char* typeName = "Null";
    static constexpr const char* deviceName = "Null Audio Device";

    explicit NullAudioIODeviceType (std::shared_ptr<NullDeviceOptions> options);

    void scanForDevices() override {}
    juce::StringArray getDeviceNames (bool wantInputNames) const override;
    int getDefaultDeviceIndex (bool) const override { return options->defaultDeviceIndex; }
    int getIndexOfDevice (juce::AudioIODevice* device, bool) const override;
    bool hasSeparateInputsAndOutputs() const override { return false; }
    juce::AudioIODevice* createDevice (const juce::String& outputName, const juce::String& inputName) override;

private:
    std::shared_ptr<NullDeviceOptions> options;
};
} // namespace vesk
