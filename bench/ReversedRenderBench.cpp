// Render of one reversed 3-minute region of a compressed source (Opus, Vorbis, MP3, FLAC) against
// the same region forwards, and playback of the reversed region on the Null device in real time:
// frames played silent. Needs sox and lame; Opus is encoded with opusenc where it is installed,
// else written with libsndfile.
#include "BenchSupport.h"
#include "audio/DiskReader.h"
#include "audio/Renderer.h"
#include "platform/audiofile/AudioFileOpener.h"
#include "platform/audiofile/PlanarFloatReader.h"

#include <cstdio>
#include <vector>

using namespace vesk;

namespace
{
constexpr double seconds = 180.0;
constexpr int rounds = 5;
constexpr int playbackMs = 12000;

// The same bench on the code before reads backwards went through decoded blocks, on a machine
// shared with other builds (8 cores, load about 20).
constexpr const char* before =
    "render ms forwards / reversed: Opus 1613 / 2482 (1794 / 6215 in another run), Vorbis 430 / 458, MP3 386 / "
    "355, FLAC 231 / 188; the reader alone backwards in 65536- and 16384-frame pieces: Opus 2943 and 10404 ms "
    "against 601 and 633 forwards, Vorbis 312 and 546 against 253 and 274, MP3 334 and 481 against 238 and 250; "
    "reversed Opus playback: 32704 frames played silent in 1 of 3 runs";

bool run (const juce::StringArray& command)
{
    juce::ChildProcess tool;
    return tool.start (command, 0) && tool.waitForProcessToFinish (600000) && tool.getExitCode() == 0;
}

// The render of the edit as 32-bit floats; empty when it failed.
juce::AudioBuffer<float> render (Edit& edit, const juce::File& dest, double& ms, double& cpuMs)
{
    RenderParameters p;
    p.edit = &edit;
    p.destFile = dest;
    p.bitDepth = 32;
    p.blockSizeForAudio = 512;
    p.sampleRateForAudio = 48000;
    p.time = {0, edit.getLength()};
    p.tracksToDo.setRange (0, 1, true);
    juce::String error;
    bool ok = false;
    const auto cpuBefore = bench::processCpuSeconds();
    ms = bench::timeMs ([&] { ok = Renderer::renderToFile (p, error); });
    cpuMs = 1000.0 * (bench::processCpuSeconds() - cpuBefore);
    juce::AudioBuffer<float> samples;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (ok ? wav.createReaderFor (new juce::FileInputStream (dest), true)
                                                        : nullptr);
    if (reader == nullptr)
    {
        std::fprintf (stderr, "render failed: %s\n", error.toRawUTF8());
        return samples;
    }
    samples.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&samples, 0, samples.getNumSamples(), 0, true, true);
    return samples;
}

// Whether the reversed render is the forward one backwards, sample by sample.
bool mirrored (const juce::AudioBuffer<float>& forwards, const juce::AudioBuffer<float>& reversed)
{
    const auto n = forwards.getNumSamples();
    if (n == 0 || reversed.getNumSamples() != n || reversed.getNumChannels() != forwards.getNumChannels())
        return false;
    for (int c = 0; c < forwards.getNumChannels(); ++c)
        for (int i = 0; i < n; ++i)
            if (forwards.getSample (c, i) != reversed.getSample (c, n - 1 - i))
                return false;
    return true;
}

// CPU milliseconds that reading the whole file in pieces takes on this thread alone: in order, or
// last piece first (what a reversed region's render or playback asks for).
double readMs (const juce::File& file, int piece, bool backwards)
{
    juce::AudioFormatManager formats;
    juce::String error;
    const auto reader = openAudioReader (file, formats, error);
    if (reader == nullptr)
        return -1;
    juce::AudioBuffer<float> part (2, piece);
    const auto pieces = (reader->lengthInSamples + piece - 1) / piece;
    const auto cpuBefore = bench::processCpuSeconds();
    for (juce::int64 i = 0; i < pieces; ++i)
        readPlanarFloats (*reader, part.getArrayOfWritePointers(), 2, (backwards ? pieces - 1 - i : i) * piece, piece);
    return 1000.0 * (bench::processCpuSeconds() - cpuBefore);
}

// Plays the reversed region from its middle in real time; the frames played silent.
juce::int64 playReversed (Engine& engine, Edit& edit)
{
    auto& transport = edit.getTransport();
    auto& disk = engine.getDiskReader();
    transport.setPosition (seconds / 2);
    transport.play();
    bench::pumpMessages (500);
    const auto missesBefore = disk.getNumMisses();
    bench::pumpMessages (playbackMs);
    transport.stop();
    return disk.getNumMisses() - missesBefore;
}
} // namespace

int main()
{
    const juce::ScopedJuceInitialiser_GUI juce;
    bench::ScratchFolder scratch;
    const auto wav = scratch.folder.getChildFile ("three.wav");
    if (! run ({"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", wav.getFullPathName(), "synth",
                juce::String (seconds), "pinknoise", "tremolo", "2", "90", "vol", "0.5"}))
    {
        std::fprintf (stderr, "sox is missing\n");
        return 1;
    }
    const auto opus = wav.withFileExtension ("opus"), ogg = wav.withFileExtension ("ogg");
    const auto mp3 = wav.withFileExtension ("mp3"), flac = wav.withFileExtension ("flac");
    if (! run ({"opusenc", "--quiet", "--bitrate", "128", wav.getFullPathName(), opus.getFullPathName()})
        && ! bench::writeOpus (wav, opus))
        std::fprintf (stderr, "could not write %s\n", opus.getFileName().toRawUTF8());
    run ({"sox", wav.getFullPathName(), ogg.getFullPathName()});
    run ({"lame", "--quiet", "-b", "192", wav.getFullPathName(), mp3.getFullPathName()});
    run ({"sox", wav.getFullPathName(), flac.getFullPathName()});

    Engine engine ("VESK-bench", Engine::Devices::none);
    juce::String error;
    if (! engine.getDeviceManager().openNullDevice (48000, 64, error))
    {
        std::fprintf (stderr, "%s\n", error.toRawUTF8());
        return 1;
    }
    const auto out = scratch.folder.getChildFile ("out.wav");
    std::printf (
        "render of one %.0f s region at 48 kHz, best of %d, forwards / reversed (wall, then the process's CPU):\n",
        seconds, rounds);
    int status = 0;
    for (const auto& [name, file] :
         {std::pair{"Opus", opus}, std::pair{"Vorbis", ogg}, std::pair{"MP3", mp3}, std::pair{"FLAC", flac}})
    {
        Edit edit (engine);
        auto* region = edit.insertNewAudioTrack()->insertWaveRegion ("r", file, {0, seconds, 0});
        double forwardMs = 1e12, reversedMs = 1e12, forwardCpu = 1e12, reversedCpu = 1e12, ms = 0, cpu = 0;
        bool same = true;
        for (int round = 0; round < rounds; ++round)
        {
            region->setReversed (false);
            const auto forwards = render (edit, out, ms, cpu);
            forwardMs = std::min (forwardMs, ms);
            forwardCpu = std::min (forwardCpu, cpu);
            region->setReversed (true);
            const auto reversed = render (edit, out, ms, cpu);
            reversedMs = std::min (reversedMs, ms);
            reversedCpu = std::min (reversedCpu, cpu);
            same = same && mirrored (forwards, reversed);
        }
        const auto silent = playReversed (engine, edit);
        std::printf ("  %-6s %6.0f / %6.0f ms, %.2fx (aim <= 1.2); CPU %6.0f / %6.0f ms, %.2fx; %s; reversed "
                     "playback for %d s: %lld frames played silent (aim 0)\n",
                     name, forwardMs, reversedMs, reversedMs / forwardMs, forwardCpu, reversedCpu,
                     reversedCpu / forwardCpu,
                     same ? "the reversed render is the forward one backwards" : "THE SAMPLES DIFFER",
                     playbackMs / 1000, (long long) silent);
        std::printf ("  %-6s the reader alone, CPU ms forwards / backwards: 65536-frame pieces %.0f / %.0f, "
                     "16384-frame pieces %.0f / %.0f\n",
                     name, readMs (file, 65536, false), readMs (file, 65536, true), readMs (file, 16384, false),
                     readMs (file, 16384, true));
        if (! same || silent != 0)
            status = 2;
    }
    std::printf ("before the change: %s\n", before);
    return status;
}
