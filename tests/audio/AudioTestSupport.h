#pragma once

#include "audio/Edit.h"
#include "audio/Engine.h"
#include "audio/Renderer.h"
#include "support/TestSupport.h"

#include <functional>
#include <juce_audio_formats/juce_audio_formats.h>

namespace vesk::test
{

// Writes a WAV whose sample i of channel c is generator(c, i).
juce::File writeWav (const juce::File& file, double rate, int channels, int bits, juce::int64 length,
                     const std::function<float (int, juce::int64)>& generator);

struct WavContents
{
    juce::AudioBuffer<float> samples;
    double sampleRate = 0;
    unsigned int bitsPerSample = 0;
    bool isFloat = false;
};
// Reads a whole WAV; false when it cannot be read.
bool readWav (const juce::File& file, WavContents& contents);

// Collects the left output channel of Null devices opened from now on, into room reserved up front
// (the tap runs on the device thread). Closes the devices when it goes, so the tap never outlives it.
class OutputCapture
{
public:
    OutputCapture (DeviceManager& devices, size_t capacity);
    ~OutputCapture();

    size_t size() const { return count.load(); }
    float operator[] (size_t index) const { return samples[index]; }

private:
    DeviceManager& devices;
    std::vector<float> samples;
    std::atomic<size_t> count{0};
};

// An engine without devices (renders only) or with the Null device, and one edit.
struct EditFixture
{
    explicit EditFixture (Engine::Devices devices = Engine::Devices::none);
    ~EditFixture();

    // Renders [start, end) of all tracks at the rate; empty file on failure (error filled).
    juce::File render (double start, double end, double rate = 48000, int bits = 32, bool mono = false,
                       int block = 512);
    RenderParameters parametersFor (double start, double end, double rate, int bits, bool mono, int block);

    juce::File folder;
    std::unique_ptr<Engine> engine;
    std::unique_ptr<Edit> edit;
    juce::String error;
};

// An instrument that logs every note event with its timeline position and sounds 0.25 per held note
// on both channels.
class TestInstrument : public Plugin
{
public:
    struct Event
    {
        juce::int64 timelineSample;  // where the graph said the event happens
        juce::int64 processedSample; // samples this instrument had processed before the event
        bool on;
        int pitch;
        int velocity;
    };

    juce::String getPluginType() const override { return "testInstrument"; }
    bool takesMidiInput() const override { return true; }
    void reset() override;
    void process (const PluginRenderContext& context) override;

    std::vector<Event> events() const;
    juce::int64 getSamplesProcessed() const { return processed.load(); }

private:
    static constexpr int capacity = 4096;
    std::array<Event, capacity> log{};
    std::atomic<int> count{0};
    std::atomic<juce::int64> processed{0};
    int held = 0;
};
} // namespace vesk::test
