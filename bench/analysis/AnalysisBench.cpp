// Analysis time (tempo, key and sections together) of a 3-minute stereo file against bpm-tools
// (`sox ... | bpm`) and `aubio tempo` on the same file, side by side, and the tempo each reports on
// generated click tracks. Run: vesk_analysis_bench [folder for the files]
#include "analysis/ArrangementSections.h"
#include "analysis/TempoDetection.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

namespace
{
using Clock = std::chrono::steady_clock;
constexpr double pi = juce::MathConstants<double>::pi;

double secondsSince (Clock::time_point start)
{
    return std::chrono::duration<double> (Clock::now() - start).count();
}

// Writes frames of a 16-bit WAV in blocks of 8192, asking signal for the value of each frame and
// channel; the writer owns the file stream.
template <typename Signal>
void writeWav (const juce::File& file, double rate, int channels, juce::int64 frames, Signal signal)
{
    // Deleted first, since a JUCE output stream on an existing file appends to it.
    file.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (new juce::FileOutputStream (file), rate, (unsigned int) channels, 16, {}, 0));
    juce::AudioBuffer<float> buffer (channels, 8192);
    for (juce::int64 start = 0; start < frames; start += 8192)
    {
        // The last block is shorter: 30 s at 44.1 kHz is 1,323,000 frames, 161 full blocks and
        // 4,088 left over.
        const auto count = (int) std::min<juce::int64> (8192, frames - start);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < count; ++i)
                buffer.setSample (c, i, signal (start + i, c));
        writer->writeFromAudioSampleBuffer (buffer, 0, count);
    }
}

float click (double rate, double bpm, juce::int64 frame)
{
    // Frames per beat, e.g. 22,050 at 44.1 kHz and 120 BPM; at 48 kHz and 70 BPM it is 41,142.86,
    // so ceil puts the second beat on frame 41,143.
    const auto period = rate * 60.0 / bpm;
    const auto since = ((double) frame - std::ceil (std::floor ((double) frame / period) * period)) / rate;
    // A click is 30 ms of a 1500 Hz tone decaying from 0.8; the rest of each beat is silent.
    if (since < 0.0 || since > 0.03)
        return 0.0f;
    return (float) (0.8 * std::exp (-since * 200.0) * std::sin (2.0 * pi * 1500.0 * since));
}

// A song-like file: kick on the beat, noise hats on the off-beat, an A minor pad, louder halves.
float song (double rate, juce::int64 frame, int channel)
{
    const auto t = (double) frame / rate;
    // One beat at 124 BPM, about 0.484 s; the kick sits on it and the hats half a beat later.
    const auto beat = 60.0 / 124.0;
    const auto inBeat = std::fmod (t, beat);
    const auto kick = std::exp (-inBeat * 30.0) * std::sin (2.0 * pi * 55.0 * inBeat);
    const auto offBeat = std::fmod (t + beat / 2, beat);
    // A fixed integer noise per frame and channel, mapped from 0 to 32767 onto -1 up to just under
    // 1, so each run writes the same file.
    const auto noise = (double) ((frame * 1103515245 + 12345 + channel * 7) % 32768) / 16384.0 - 1.0;
    const auto hat = std::exp (-offBeat * 80.0) * noise * 0.3;
    double pad = 0;
    // The pad: three sines at 0.1 each.
    for (const auto hz : {220.0, 261.63, 329.63})
        pad += std::sin (2.0 * pi * hz * t) * 0.1;
    // The first 30 s of each minute at 0.4 and the next 30 at full level, so a 3-minute file has
    // six level sections.
    const auto level = std::fmod (t, 60.0) < 30.0 ? 0.4 : 1.0;
    return (float) (level * (0.5 * kick + hat + pad));
}

// What a peer took in wall seconds, the tempo it printed (0 when none was found) and its trimmed
// output.
struct Peer
{
    double seconds = 0.0;
    double bpm = 0.0;
    juce::String output;
};

// Runs `aubio tempo` on the file (no shell; the path is one argument).
Peer runAubio (const juce::File& file)
{
    Peer result;
    juce::ChildProcess process;
    const auto start = Clock::now();
    // When aubio cannot start, every field stays zero, which main reads as aubio not having run.
    if (! process.start (juce::StringArray{"aubio", "tempo", "-i", file.getFullPathName()},
                         juce::ChildProcess::wantStdOut))
        return result;
    // Reads until the process closes its output, then waits for it to exit.
    result.output = process.readAllProcessOutput().trim();
    process.waitForProcessToFinish (60000);
    result.seconds = secondsSince (start);
    juce::StringArray lines;
    lines.addLines (result.output);
    // The number that leads the last line holding "bpm" is kept.
    for (const auto& line : lines)
        if (line.contains ("bpm"))
            result.bpm = line.getDoubleValue();
    return result;
}
// Runs bpm-tools as its manual shows: sox decodes to raw mono floats, bpm reads them.
Peer runBpmTools (const juce::File& file)
{
    Peer result;
    juce::ChildProcess process;
    // The path is quoted for the shell; sox writes raw mono floats at 44.1 kHz to its output and
    // bpm reads them.
    const auto command = "sox '" + file.getFullPathName() + "' -t raw -r 44100 -e float -c 1 - | bpm";
    const auto start = Clock::now();
    if (! process.start (juce::StringArray{"sh", "-c", command}, juce::ChildProcess::wantStdOut))
        return result;
    result.output = process.readAllProcessOutput().trim();
    process.waitForProcessToFinish (60000);
    result.seconds = secondsSince (start);
    // bpm prints the tempo alone, so the leading number of the output is the tempo, or 0 when
    // there is none.
    result.bpm = result.output.getDoubleValue();
    return result;
}

// The middle value after sorting, the upper of the two middle ones for an even count, and 0 when
// empty; with 5 rounds it is index 2.
double median (std::vector<double> values)
{
    std::sort (values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    // A folder given on the command line is taken relative to the working directory and kept;
    // otherwise a temporary name is used as the folder and deleted at the end.
    const auto folder = argc > 1 ? juce::File (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]))
                                 : juce::File::createTempFile ("analysis-bench");
    folder.createDirectory();

    const auto songFile = folder.getChildFile ("song-3min.wav");
    // 180 s of stereo at 44.1 kHz, 7,938,000 frames.
    writeWav (songFile, 44100.0, 2, 44100 * 180, [] (juce::int64 f, int c) { return song (44100.0, f, c); });

    // Tempo, key and sections together, then the peers on the same file.
    std::vector<double> ourTimes, bpmTimes, aubioTimes;
    vesk::AnalysisResult ours;
    std::vector<vesk::Section> sections;
    Peer bpmTools, aubio;
    // Five rounds of ours, bpm-tools and aubio in turn; the times give medians, and the results
    // printed are those of the last round.
    for (int round = 0; round < 5; ++round)
    {
        const auto start = Clock::now();
        ours = vesk::analyseSource (songFile.getFullPathName(), formats, &sections);
        ourTimes.push_back (secondsSince (start));
        bpmTools = runBpmTools (songFile);
        bpmTimes.push_back (bpmTools.seconds);
        aubio = runAubio (songFile);
        aubioTimes.push_back (aubio.seconds);
    }
    auto start = Clock::now();
    double envelopeRate = 0.0, length = 0.0, tempo = 0.0, confidence = 0.0, alternate = 0.0;
    const auto envelope = vesk::onsetEnvelope (songFile.getFullPathName(), formats, envelopeRate, length);
    vesk::estimateTempo (envelope, envelopeRate, tempo, confidence, alternate);
    // The onset envelope and the tempo estimate alone, timed once, against the full analysis
    // above.
    const auto tempoSeconds = secondsSince (start);

    std::printf ("3-minute stereo 44.1 kHz file (124 BPM, A minor pad), median of 5 rounds:\n");
    std::printf ("  ours (tempo, key, sections): %.3f s -> %.2f BPM (alt %.2f, conf %.4f), key %s (conf %.4f), %d "
                 "sections\n",
                 median (ourTimes), ours.bpm, ours.bpmAlternate, ours.bpmConfidence, ours.key.toRawUTF8(),
                 ours.keyConfidence, (int) sections.size());
    std::printf ("  tempo alone (envelope and estimate): %.3f s\n", tempoSeconds);
    if (bpmTools.bpm > 0.0)
        std::printf ("  bpm-tools (sox | bpm): %.3f s -> %.2f BPM; ratio ours / bpm-tools %.2f (aim < 1.0)\n",
                     median (bpmTimes), bpmTools.bpm, median (ourTimes) / median (bpmTimes));
    else
        std::printf ("  bpm-tools did not run (install bpm-tools and sox)\n");
    if (aubio.seconds > 0.0)
        std::printf ("  aubio tempo: %.3f s -> %.2f BPM; ratio ours / aubio %.2f\n\n", median (aubioTimes), aubio.bpm,
                     median (ourTimes) / median (aubioTimes));
    else
        std::printf ("  aubio tempo did not run (install aubio-tools)\n\n");

    std::printf ("click tracks, 30 s mono: true BPM, rate, lag-grid value, ours (alternate), aubio\n");
    for (const auto rate : {44100.0, 48000.0})
        for (const auto bpm : {70.0, 80.0, 90.0, 100.0, 110.0, 120.0, 128.0, 140.0, 150.0, 160.0, 170.0, 180.0})
        {
            const auto file = folder.getChildFile ("click.wav");
            writeWav (file, rate, 1, (juce::int64) (rate * 30),
                      [=] (juce::int64 f, int) { return click (rate, bpm, f); });
            // x is rate / 256 per second times 60; x divided by the nearest whole number of x /
            // bpm is the closest tempo on that lag grid, e.g. 44.1 kHz at 128 BPM gives 10,335.94
            // / 81 = 127.60.
            const auto x = rate / 256.0 * 60.0;
            const auto result = vesk::analyseSource (file.getFullPathName(), formats);
            const auto reference = runAubio (file);
            std::printf ("  %6.1f  %5.0f  %7.2f  %7.2f (%6.2f)  %7.2f\n", bpm, rate, x / std::round (x / bpm),
                         result.bpm, result.bpmAlternate, reference.bpm);
        }
    // Only the temporary folder is removed; a folder named on the command line keeps its files.
    if (argc <= 1)
        folder.deleteRecursively();
    return 0;
}
