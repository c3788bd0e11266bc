// The pad sampler playing samples at another rate than its own: the strongest spur outside
// +-100 Hz of a sine (aim: at most -90 dBc), and what converting a sample costs when it is loaded.
#include "BenchSupport.h"
#include "audio/SamplerPlugin.h"
#include "support/KaiserFft.h"

#include <iomanip>
#include <iostream>
#include <juce_audio_formats/juce_audio_formats.h>

namespace
{
constexpr int block = 512;
constexpr double aimDbc = -90.0;

juce::File writeSine (const juce::File& file, double rate, double hz, double seconds)
{
    // Deleting first keeps the new sine from landing after the bytes of an earlier run, since the
    // output stream appends to an existing file.
    file.deleteFile(); // an output stream appends
    auto stream = file.createOutputStream();
    std::unique_ptr<juce::AudioFormatWriter> writer (
        juce::WavAudioFormat().createWriterFor (stream.get(), rate, 1, 32, {}, 0));
    if (writer == nullptr)
        return {};
    // Once the writer exists it owns the stream, so the unique_ptr lets go of it here; on failure
    // the stream is still freed by its own unique_ptr.
    stream.release();
    // A 10 s sine at 48000 Hz gives 480000 samples, written at half of full scale.
    const auto length = (int) (rate * seconds);
    juce::AudioBuffer<float> samples (1, length);
    for (int i = 0; i < length; ++i)
        samples.setSample (0, i, (float) (0.5 * std::sin (juce::MathConstants<double>::twoPi * hz * i / rate)));
    writer->writeFromAudioSampleBuffer (samples, 0, length);
    return file;
}

// Plays the pad for the given number of samples at the playing rate; the left channel.
std::vector<float> play (vesk::SamplerPlugin& sampler, double rate, int samples)
{
    sampler.ensurePrepared (rate, block);
    sampler.reset();
    std::vector<float> out;
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    // The output grows a whole block at a time, so 2 s at 44100 Hz (88200 samples) comes back as
    // 173 blocks, or 88576 samples.
    for (int start = 0; start < samples; start += block)
    {
        buffer.clear();
        midi.clear();
        // The note goes in only at the first block, on key 36, the key given to the sound in main.
        if (start == 0)
            midi.addEvent (juce::MidiMessage::noteOn (1, 36, (juce::uint8) 127), 0);
        sampler.process ({buffer.getArrayOfWritePointers(), 2, block, midi, start, true, true});
        out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + block);
    }
    return out;
}
} // namespace

int main()
{
    const juce::ScopedJuceInitialiser_GUI juce;
    vesk::bench::ScratchFolder scratch;
    bool allMet = true;
    std::cout << "pad sample  tone Hz   spur dBc   load+convert ms (10 s sample)\n";
    for (const auto& [from, to] : {std::pair{48000.0, 44100.0}, std::pair{44100.0, 48000.0}})
        for (const double hz : {1000.0, 10000.0, 15000.0, 18000.0})
        {
            const auto file = writeSine (scratch.folder.getChildFile ("pad.wav"), from, hz, 10.0);
            vesk::SamplerPlugin sampler;
            // The timed span covers preparing at the playing rate, adding the sample and flushing
            // the sound changes, so the load and the rate conversion both count.
            const auto ms = vesk::bench::timeMs (
                [&]
                {
                    sampler.prepareToPlay (to, block);
                    sampler.addSound (file.getFullPathName(), "pad", 0, 0, 0.0f);
                    sampler.setSoundParams (0, 36, 36, 36);
                    sampler.flushSoundChanges();
                });
            const auto out = play (sampler, to, (int) (to * 2));
            // Skipping the first half second leaves the attack out of the spectrum; at 44100 Hz
            // that drops 22050 samples and leaves 66526.
            const auto first = (size_t) (to / 2);
            const vesk::test::ToneSpectrum spectrum (out.data() + first, out.size() - first, to);
            const auto spur = spectrum.strongestSpurDbc (hz);
            // One spur above the aim is enough for the run to report a miss and exit with 1.
            allMet = allMet && spur <= aimDbc;
            std::cout << std::fixed << std::setprecision (1) << (int) from << "->" << (int) to << "  " << std::setw (7)
                      << hz << "  " << std::setw (9) << spur << "  " << std::setw (8) << ms
                      << (spur <= aimDbc ? "" : "   ABOVE THE AIM") << "\n";
        }
    std::cout << (allMet ? "every spur is at or below " : "some spur is above ") << aimDbc << " dBc\n";
    return allMet ? 0 : 1;
}
