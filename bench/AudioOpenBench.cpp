// What opening a 5-minute file through the opener costs for each format, what the MP3 reader's
// full frame scan costs alone, and what a 4096-frame read at a random position costs (the disk
// thread's pattern). Needs sox and lame; the Opus file is written with libsndfile.

#include "BenchSupport.h"
#include "platform/audiofile/AudioFileOpener.h"

#include <algorithm>
#include <cstdio>
#include <mpg123.h>
#include <random>
#include <vector>

using namespace vesk;

namespace
{
// Both the timed opens of each file and the standalone MP3 scan repeat this many times; with 9
// values the median is the fifth smallest.
constexpr int opens = 9;
// The random reads are timed as one batch, and the total is divided by this count to give the cost
// of one read.
constexpr int randomReads = 200;

// Returns true only when the tool starts, ends within 600000 ms (ten minutes) and exits with code
// 0. A false result from the first sox call is taken to mean sox is not installed.
bool run (const juce::StringArray& command)
{
    juce::ChildProcess tool;
    return tool.start (command) && tool.waitForProcessToFinish (600000) && tool.getExitCode() == 0;
}

// Sorts its own copy and returns the element at index size / 2: index 4 of 9 values, or the upper
// middle value for an even count.
double median (std::vector<double> values)
{
    std::sort (values.begin(), values.end());
    return values[values.size() / 2];
}

// The timed work covers the whole handle's life (library init, new, open, scan, close, delete), so
// the figure includes opening the file as well as the frame scan itself.
double scanMs (const juce::File& file)
{
    return bench::timeMs (
        [&]
        {
            mpg123_init();
            auto* handle = mpg123_new (nullptr, nullptr);
            // MPG123_QUIET keeps the library's messages off stderr while it is being timed.
            mpg123_param (handle, MPG123_ADD_FLAGS, MPG123_QUIET, 0.0);
            mpg123_open (handle, file.getFullPathName().toRawUTF8());
            mpg123_scan (handle);
            mpg123_close (handle);
            mpg123_delete (handle);
        });
}

// Each open replaces the held reader. Only the reader from the last open is kept, and the
// random-read test uses it.
void measure (const juce::File& file)
{
    juce::AudioFormatManager formats;
    juce::String error;
    std::vector<double> openTimes;
    std::unique_ptr<juce::AudioFormatReader> reader;
    for (int i = 0; i < opens; ++i)
        openTimes.push_back (bench::timeMs ([&] { reader = openAudioReader (file, formats, error); }));
    // Only the last open is checked. The error text is whatever the opener wrote into the string.
    if (reader == nullptr)
    {
        std::printf ("%-12s cannot be opened: %s\n", file.getFileName().toRawUTF8(), error.toRawUTF8());
        return;
    }
    // The fixed seed makes every format get the same sequence of start positions from run to run.
    std::mt19937 random (1);
    juce::AudioBuffer<float> block ((int) reader->numChannels, 4096);
    // Each start is drawn from 0 to lengthInSamples - 4096, so every 4096-frame read ends inside
    // the file. The two trailing true arguments ask JUCE to fill both the left and the right
    // channel.
    const auto readMs = bench::timeMs (
        [&]
        {
            for (int i = 0; i < randomReads; ++i)
                reader->read (&block, 0, 4096,
                              std::uniform_int_distribution<juce::int64> (0, reader->lengthInSamples - 4096) (random),
                              true, true);
        });
    // The size uses decimal megabytes (bytes / 1e6). The read figure is a mean over 200 reads,
    // while the open figure is a median.
    std::printf ("%-12s %8.1f MB  open %7.2f ms (median of %d)  random 4096-frame read %6.3f ms\n",
                 file.getFileName().toRawUTF8(), (double) file.getSize() / 1.0e6, median (openTimes), opens,
                 readMs / randomReads);
}
} // namespace

int main()
{
    // All generated files live in the scratch folder and are deleted with it when main returns.
    bench::ScratchFolder scratch;
    const auto wav = scratch.folder.getChildFile ("5min.wav");
    // The sox command synthesises 300 s of pink noise at 44.1 kHz, stereo, 16 bit, at volume 0.3.
    // This is the five-minute source the other formats are made from.
    if (! run ({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav.getFullPathName(), "synth", "300", "pinknoise",
                "vol", "0.3"}))
    {
        std::fprintf (stderr, "sox is missing\n");
        return 1;
    }
    // The target names differ only in extension; sox picks the output format from it.
    const auto flac = wav.withFileExtension ("flac"), ogg = wav.withFileExtension ("ogg");
    const auto mp3 = wav.withFileExtension ("mp3"), opus = wav.withFileExtension ("opus");
    run ({"sox", wav.getFullPathName(), flac.getFullPathName()});
    run ({"sox", wav.getFullPathName(), ogg.getFullPathName()});
    // lame encodes at a constant 192 kbit/s. A failure here is reported but the run goes on.
    if (! run ({"lame", "--quiet", "-b", "192", wav.getFullPathName(), mp3.getFullPathName()}))
        std::fprintf (stderr, "lame is missing\n");
    if (! bench::writeOpus (wav, opus))
        std::fprintf (stderr, "could not write %s\n", opus.getFileName().toRawUTF8());
    for (const auto& file : {wav, flac, ogg, mp3, opus})
        measure (file);
    // The scan is measured on the MP3 only, with the same repeat count as the opens.
    std::vector<double> scans;
    for (int i = 0; i < opens; ++i)
        scans.push_back (scanMs (mp3));
    std::printf ("mpg123_scan of %s alone: %.2f ms (median of %d)\n", mp3.getFileName().toRawUTF8(), median (scans),
                 opens);
    return 0;
}
