/*
 * Support code shared by the benchmarks. It provides a temporary folder tied to an object's
 * lifetime, deterministic tone-plus-noise WAVs, a wall-clock timer, a loop that dispatches queued
 * messages for a set time, the process's total CPU time, and a WAV-to-Ogg-Opus copy through
 * libsndfile. The timer and CPU counter are meant to be read around a piece of work and
 * subtracted, and the pump lets asynchronous work posted to the message thread run while a
 * benchmark waits.
 */
#include "BenchSupport.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <sndfile.h>
#include <sys/resource.h>
#include <vector>

namespace juce
{
// Declared here so pumpMessages can dispatch one pending message at a time from the system queue.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace vesk::bench
{
// getNonexistentChildFile picks a name that does not exist yet, so two benchmarks running at once
// get separate folders.
ScratchFolder::ScratchFolder()
    : folder (juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("vesk-bench", {}))
{
    folder.createDirectory();
}

ScratchFolder::~ScratchFolder()
{
    // Removes the folder and everything written into it.
    folder.deleteRecursively();
}

// On success JUCE's writer takes ownership of the stream, which is why the unique_ptr releases it
// only after the writer exists. If no writer is made, the stream is freed by its own pointer and
// an empty File is returned.
juce::File writeTestWav (const juce::File& file, double rate, int channels, double seconds, int seed)
{
    auto stream = file.createOutputStream();
    std::unique_ptr<juce::AudioFormatWriter> writer (
        juce::WavAudioFormat().createWriterFor (stream.get(), rate, (unsigned int) channels, 16, {}, 0));
    if (writer == nullptr)
        return {};
    stream.release();
    juce::Random random (seed);
    // Truncated to whole frames: 44100 × 180 gives 7,938,000 frames.
    const auto length = (juce::int64) (rate * seconds);
    juce::AudioBuffer<float> block (channels, 8192);
    // The tone frequency is 110 × (1 + seed % 7): seed 1 gives 220 Hz and seed 7 gives 110 Hz.
    // Seeds seven apart share a pitch but differ in their noise.
    const double f = 110.0 * (1 + seed % 7);
    for (juce::int64 done = 0; done < length; done += block.getNumSamples())
    {
        // The last block is shorter when the length is not a multiple of 8192.
        const int n = (int) juce::jmin<juce::int64> (block.getNumSamples(), length - done);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < n; ++i)
                block.setSample (c, i,
                                 0.3f * (float) std::sin (6.283185307 * f * (double) (done + i) / rate)
                                     + 0.05f * (random.nextFloat() - 0.5f));
        writer->writeFromAudioSampleBuffer (block, 0, n);
    }
    return file;
}

double timeMs (const std::function<void()>& work)
{
    const auto start = juce::Time::getMillisecondCounterHiRes();
    work();
    return juce::Time::getMillisecondCounterHiRes() - start;
}

void pumpMessages (int milliseconds)
{
    // Busy-dispatches until the deadline and sleeps 1 ms whenever the queue is empty, so an idle
    // wait does not spin.
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
    while (juce::Time::getMillisecondCounter() < end)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
}

double processCpuSeconds()
{
    rusage usage{};
    // RUSAGE_SELF sums the user and system time of every thread in the process.
    getrusage (RUSAGE_SELF, &usage);
    return (double) usage.ru_utime.tv_sec + (double) usage.ru_utime.tv_usec / 1e6 + (double) usage.ru_stime.tv_sec
           + (double) usage.ru_stime.tv_usec / 1e6;
}

bool writeOpus (const juce::File& wav, const juce::File& opus)
{
    SF_INFO in{};
    auto* source = sf_open (wav.getFullPathName().toRawUTF8(), SFM_READ, &in);
    if (source == nullptr)
        return false;
    // The output info starts as a copy of the input's, keeping the channel count, and then gets
    // the Ogg Opus format and a 48000 rate.
    SF_INFO out = in;
    out.format = SF_FORMAT_OGG | SF_FORMAT_OPUS;
    out.samplerate = 48000;
    auto* target = sf_open (opus.getFullPathName().toRawUTF8(), SFM_WRITE, &out);
    std::vector<float> frames ((size_t) (4096 * in.channels));
    // Copies interleaved blocks of up to 4096 frames until the reader returns none. The loop does
    // nothing if the target failed to open.
    for (sf_count_t got; target != nullptr && (got = sf_readf_float (source, frames.data(), 4096)) > 0;)
        sf_writef_float (target, frames.data(), got);
    sf_close (source);
    // The source is always closed. The result is true only when the target opened and its close
    // reported 0.
    return target != nullptr && sf_close (target) == 0;
}
} // namespace vesk::bench
