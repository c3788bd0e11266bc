/*
 * Helpers shared by the audio tests: writing and reading WAV files with JUCE's WAV format,
 * capturing what a Null output device plays, owning an engine with one edit for offline renders,
 * and an instrument plug-in that logs its note events. OutputCapture and TestInstrument are
 * written on the audio thread and read on the test thread. Each fills storage sized up front and
 * publishes how much is filled through an atomic count, stored only after the data is written.
 * RenderParameters built by an EditFixture point at its edit, so the fixture must outlive them.
 */
#include "AudioTestSupport.h"

#include "support/TestSupport.h"

namespace vesk::test
{
juce::File writeWav (const juce::File& file, double rate, int channels, int bits, juce::int64 length,
                     const std::function<float (int, juce::int64)>& generator)
{
    // The stream is opened on an empty file, so no earlier, longer contents survive after the new
    // data.
    file.deleteFile();
    auto stream = file.createOutputStream();
    std::unique_ptr<juce::AudioFormatWriter> writer (
        juce::WavAudioFormat().createWriterFor (stream.get(), rate, (unsigned int) channels, bits, {}, 0));
    if (writer == nullptr)
        return {};
    // A successfully created writer owns the stream and deletes it, so ownership is released only
    // once the writer exists.
    stream.release();
    juce::AudioBuffer<float> block (channels, 4096);
    for (juce::int64 done = 0; done < length;)
    {
        // The file is written in blocks of at most 4096 frames, so 10000 frames go out as 4096,
        // 4096 and 1808.
        const int n = (int) juce::jmin<juce::int64> (4096, length - done);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < n; ++i)
                block.setSample (c, i, generator (c, done + i));
        writer->writeFromAudioSampleBuffer (block, 0, n);
        done += n;
    }
    // The writer is destroyed as the function returns, which finishes the file before the caller
    // uses it.
    return file;
}

bool readWav (const juce::File& file, WavContents& contents)
{
    std::unique_ptr<juce::AudioFormatReader> reader (
        juce::WavAudioFormat().createReaderFor (file.createInputStream().release(), true));
    if (reader == nullptr)
        return false;
    contents.sampleRate = reader->sampleRate;
    contents.bitsPerSample = reader->bitsPerSample;
    contents.isFloat = reader->usesFloatingPointData;
    contents.samples.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
    return reader->read (&contents.samples, 0, (int) reader->lengthInSamples, 0, true, true);
}

OutputCapture::OutputCapture (DeviceManager& d, size_t capacity) : devices (d), samples (capacity)
{
    // The tap runs on the device thread and keeps channel 0 only. A block that does not fit whole
    // is dropped, so 256-frame blocks into room for 1000 keep 768 samples.
    devices.getNullDeviceOptions().outputTap = [this] (const float* const* channels, int numChannels, int n)
    {
        const auto at = count.load();
        if (numChannels < 1 || at + (size_t) n > samples.size())
            return;
        std::copy (channels[0], channels[0] + n, samples.begin() + (long) at);
        count = at + (size_t) n;
    };
}

OutputCapture::~OutputCapture()
{
    // The device thread stops before the tap, which captures this, is cleared, so the tap cannot
    // run on a destroyed object.
    devices.closeDevices();
    devices.getNullDeviceOptions().outputTap = nullptr;
}

EditFixture::EditFixture (Engine::Devices devices) : folder (makeTempFolder ("audio"))
{
    engine = std::make_unique<Engine> ("VESK", devices);
    edit = std::make_unique<Edit> (*engine);
}

EditFixture::~EditFixture()
{
    // The edit is built from the engine, so it goes first.
    edit.reset();
    engine.reset();
}

RenderParameters EditFixture::parametersFor (double start, double end, double rate, int bits, bool mono, int block)
{
    RenderParameters p;
    p.edit = edit.get();
    p.destFile = folder.getNonexistentChildFile ("render", ".wav", false);
    p.bitDepth = bits;
    p.blockSizeForAudio = block;
    p.sampleRateForAudio = rate;
    p.time = {start, end};
    // Sets bits 0 to n-1, so every audio track is rendered.
    p.tracksToDo.setRange (0, edit->getNumAudioTracks(), true);
    p.mustRenderInMono = mono;
    return p;
}

juce::File EditFixture::render (double start, double end, double rate, int bits, bool mono, int block)
{
    const auto p = parametersFor (start, end, rate, bits, mono, block);
    if (! Renderer::renderToFile (p, error))
        return {};
    return p.destFile;
}

void TestInstrument::reset()
{
    count = 0;
    processed = 0;
    held = 0;
}

void TestInstrument::process (const PluginRenderContext& context)
{
    int position = 0;
    // Adds 0.25 per held note to frames [position, until) of every channel, so two held notes give
    // 0.5. The level changes exactly at each event's sample.
    auto sound = [&] (int until)
    {
        for (int c = 0; c < context.numChannels; ++c)
            for (int i = position; i < until; ++i)
                context.channels[c][i] += 0.25f * (float) held;
        position = until;
    };
    for (const auto metadata : context.midi)
    {
        const auto message = metadata.getMessage();
        // Frames before the event are sounded with the count from before it.
        sound (metadata.samplePosition);
        if (! message.isNoteOnOrOff())
            continue;
        const bool on = message.isNoteOn();
        // The count is clamped at zero, so a note-off without a note-on leaves silence instead of
        // a negative level.
        held = juce::jmax (0, held + (on ? 1 : -1));
        const int at = count.load();
        if (at < capacity)
        {
            log[(size_t) at] = {context.timelineSample + metadata.samplePosition,
                                processed.load() + metadata.samplePosition, on, message.getNoteNumber(),
                                message.getVelocity()};
            // The count is stored after the entry, so events() never copies a half-written one.
            // Events past 4096 are not logged.
            count = at + 1;
        }
    }
    sound (context.numSamples);
    // This runs after the loop, so processedSample holds the frames from earlier blocks plus the
    // event's offset.
    processed += context.numSamples;
}

std::vector<TestInstrument::Event> TestInstrument::events() const
{
    return {log.begin(), log.begin() + count.load()};
}
} // namespace vesk::test
