// Rate conversion, measured: sines of 1, 10, 15 and 18 kHz converted 48 -> 44.1 kHz and 44.1 -> 48
// kHz, the strongest spur outside +-100 Hz of the tone (Kaiser-windowed FFT) in 32-bit float
// exports (a source at another rate; the mix of a session exported at another rate) and in live
// playback on the null device; and the converter's speed.
#include "BenchSupport.h"
#include "audio/DiskReader.h"
#include "audio/NullAudioDevice.h"
#include "audio/RateConverter.h"
#include "audio/Renderer.h"
#include "support/KaiserFft.h"

#include <cstdio>

using namespace vesk;

namespace
{
// The length of every sine, render and live take; the spur is measured on 2 of these 3 seconds,
// after the first half second.
constexpr double seconds = 3.0;

double strongestSpurDb (const float* samples, int count, double rate, double toneHz)
{
    // The strongest spur in dBc relative to the tone at toneHz, from a Kaiser-windowed spectrum of
    // count samples at rate.
    return test::ToneSpectrum (samples, (size_t) count, rate).strongestSpurDbc (toneHz);
}

juce::File writeSine (const juce::File& file, double rate, double hz)
{
    // Deleted first, since a JUCE output stream on an existing file appends to it.
    file.deleteFile();
    auto stream = file.createOutputStream();
    std::unique_ptr<juce::AudioFormatWriter> writer (
        juce::WavAudioFormat().createWriterFor (stream.get(), rate, 1, 32, {}, 0));
    // The writer now owns the stream, so the unique_ptr lets go of it rather than delete it a
    // second time.
    stream.release();
    // Mono, seconds * rate frames (144,000 at 48 kHz), at amplitude 0.5.
    juce::AudioBuffer<float> b (1, (int) (seconds * rate));
    for (int i = 0; i < b.getNumSamples(); ++i)
        b.setSample (0, i, (float) (0.5 * std::sin (juce::MathConstants<double>::twoPi * hz * i / rate)));
    writer->writeFromAudioSampleBuffer (b, 0, b.getNumSamples());
    return file;
}

// The spur of a 32-bit render, skipping its first half second.
double renderSpur (Engine& engine, const juce::File& source, const juce::File& out, double graphRate, double fileRate,
                   double hz)
{
    Edit edit (engine);
    edit.insertNewAudioTrack()->insertWaveRegion ("tone", source, {0, seconds, 0});
    RenderParameters p;
    p.edit = &edit;
    p.destFile = out;
    p.bitDepth = 32;
    p.sampleRateForAudio = graphRate;
    p.fileRate = fileRate;
    p.time = {0, seconds};
    p.tracksToDo.setRange (0, 1, true);
    juce::String error;
    // A failed render gives 0, which prints as a 0.0 dBc spur.
    if (! Renderer::renderToFile (p, error))
        return 0;
    std::unique_ptr<juce::AudioFormatReader> reader (
        juce::WavAudioFormat().createReaderFor (out.createInputStream().release(), true));
    juce::AudioBuffer<float> b (1, (int) reader->lengthInSamples);
    reader->read (&b, 0, b.getNumSamples(), 0, true, false);
    const auto rate = reader->sampleRate;
    // Read back at the file's own rate: at 44.1 kHz the window runs from frame 22,050 for 88,200
    // frames.
    return strongestSpurDb (b.getReadPointer (0, (int) (0.5 * rate)), (int) (2.0 * rate), rate, hz);
}

// The spur of what the null device plays, skipping the first half second.
double liveSpur (const juce::File& source, double deviceRate, double hz)
{
    // An engine of its own on the null device, closed again before it returns.
    Engine engine ("VESK-bench", Engine::Devices::nullDevice);
    auto& devices = engine.getDeviceManager();
    // Three seconds of output with 4096 frames of slack; frames beyond it are counted but not
    // kept.
    std::vector<float> captured ((size_t) (seconds * deviceRate) + 4096);
    std::atomic<size_t> count{0};
    // Called for each block the device plays; only the first channel is kept.
    devices.getNullDeviceOptions().outputTap = [&] (const float* const* channels, int, int n)
    {
        const auto at = count.load();
        if (at + (size_t) n <= captured.size())
            std::copy (channels[0], channels[0] + n, captured.begin() + (long) at);
        count = at + (size_t) n;
    };
    juce::String error;
    if (! devices.openNullDevice (deviceRate, 512, error))
        return 0;
    auto* device = devices.getNullDevice();
    // With the clock paused, blocks are played only when advanceBlocks asks for them, so playback
    // goes step by step.
    device->setClockPaused (true);
    double spur = 0;
    {
        Edit edit (engine);
        edit.insertNewAudioTrack()->insertWaveRegion ("tone", source, {0, seconds, 0});
        auto& transport = edit.getTransport();
        transport.ensureContextAllocated();
        // One block before play, so that start marks the frame where playback begins in the
        // capture.
        device->advanceBlocks (1);
        const auto start = count.load();
        transport.play();
        // At most a second at a time, so that the disk reader keeps ahead as it would in real time.
        for (int s = 0; s < 3; ++s)
        {
            engine.getDiskReader().waitUntilReadAhead (2000);
            // deviceRate / 512 blocks is about a second: 93 blocks (47,616 frames) at 48 kHz, so
            // three steps cover the 2.5 seconds the spur needs.
            device->advanceBlocks ((int) (deviceRate / 512));
        }
        spur = strongestSpurDb (captured.data() + start + (size_t) (0.5 * deviceRate), (int) (2.0 * deviceRate),
                                deviceRate, hz);
        // The edit is stopped and destroyed before the devices close, and the tap, which refers to
        // captured and count, is cleared only once no block can call it.
        transport.stop();
    }
    devices.closeDevices();
    devices.getNullDeviceOptions().outputTap = nullptr;
    return spur;
}
} // namespace

int main()
{
    const juce::ScopedJuceInitialiser_GUI juce;
    bench::ScratchFolder scratch;
    Engine engine ("VESK-bench", Engine::Devices::none);
    const auto out = scratch.folder.getChildFile ("out.wav");
    std::printf ("strongest spur outside +-100 Hz, dBc (aim: exports <= -100, live <= -90)\n");
    std::printf ("%-14s %8s %18s %16s %10s %22s\n", "conversion", "tone", "export (source)", "export (mix)", "live",
                 "unconverted (floor)");
    for (const auto& [from, to] : {std::pair{48000.0, 44100.0}, std::pair{44100.0, 48000.0}})
        for (const double hz : {1000.0, 10000.0, 15000.0, 18000.0})
        {
            const auto source = writeSine (scratch.folder.getChildFile ("sine.wav"), from, hz);
            // Four ways through: the source converted into a graph at the other rate, the mix
            // rendered at the source's rate and the file written at the other one, the null device
            // at the other rate, and no conversion at all as the floor.
            const auto viaSource = renderSpur (engine, source, out, to, 0, hz);
            const auto viaMix = renderSpur (engine, source, out, from, to, hz);
            const auto live = liveSpur (source, to, hz);
            const auto floor = renderSpur (engine, source, out, from, 0, hz);
            std::printf ("%5.1f -> %4.1f %6.0f Hz %18.1f %16.1f %10.1f %22.1f\n", from / 1000, to / 1000, hz, viaSource,
                         viaMix, live, floor);
        }

    // Speed: 60 s of stereo through the converter.
    for (const auto& [from, to] : {std::pair{48000.0, 44100.0}, std::pair{44100.0, 48000.0}})
    {
        // 60 seconds at the source rate, e.g. 2,880,000 frames at 48 kHz; the output has room for
        // 60 seconds at the target rate and 8192 frames more.
        const int frames = (int) (60 * from);
        juce::AudioBuffer<float> in (2, frames), converted (2, (int) (60 * to) + 8192);
        for (int i = 0; i < frames; ++i)
            for (int c = 0; c < 2; ++c)
                in.setSample (c, i, (float) std::sin (i * 0.01 * (c + 1)));
        RateConverter converter (from, to, 2);
        size_t made = 0;
        const auto ms = bench::timeMs (
            [&]
            {
                // One call converts all 60 seconds; made is the number of frames it wrote.
                made = converter.process (in.getArrayOfReadPointers(), (size_t) frames,
                                          converted.getArrayOfWritePointers(), (size_t) converted.getNumSamples());
            });
        std::printf ("convert 60 s stereo %.1f -> %.1f kHz: %.0f ms (%zu frames)\n", from / 1000, to / 1000, ms, made);
    }
    return 0;
}
