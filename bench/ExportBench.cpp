// Export of a 16-track, 3-minute mix (gain, fades, pan): at the sources' rate, and with 48 kHz
// sources exported at 44.1 kHz (each source converted as the application's export does), against
// `sox -m` and ecasound mixing the same 44.1 kHz files with the same gains, side by side in one run.
#include "BenchSupport.h"
#include "audio/Renderer.h"

#include <iostream>

using namespace vesk;

namespace
{
constexpr int numTracks = 16;
constexpr double seconds = 180.0;

// Gives −12 to −8 dB by track % 5; track 7 gets −10 dB. The edit, sox and ecasound all use this,
// so each mixes at the same gains.
float gainDbOf (int track)
{
    return -12.0f + (float) (track % 5);
}

// A linear spread from −0.8 at track 0 to +0.8 at track 15; track 5 gets −0.8 + 1.6 × 5 / 15 ≈
// −0.267.
float panOf (int track)
{
    return -0.8f + 1.6f * (float) track / (numTracks - 1);
}

// One track per file, with one region covering the whole file from time 0, a 2 s fade-in, a 3 s
// fade-out and the track's pan.
void buildEdit (Edit& edit, const juce::Array<juce::File>& files)
{
    for (int i = 0; i < files.size(); ++i)
    {
        auto* track = edit.insertNewAudioTrack();
        auto* region = track->insertWaveRegion ("r", files[i], {0, seconds, 0});
        region->setGainDb (gainDbOf (i));
        region->setFadeIn (2.0);
        region->setFadeOut (3.0);
        track->getVolumeAndPan().setPan (panOf (i));
    }
}

// Best of the rounds, in milliseconds; negative when the command failed.
double bestOfProcess (const juce::StringArray& args, int rounds)
{
    // Starting at 1e12 means any real run replaces it. The first failed round returns −1 at once.
    double best = 1e12;
    for (int round = 0; round < rounds; ++round)
    {
        juce::ChildProcess process;
        bool ok = false;
        best = juce::jmin (best, bench::timeMs (
                                     [&] {
                                         ok = process.start (args, 0) && process.waitForProcessToFinish (600000)
                                              && process.getExitCode() == 0;
                                     }));
        if (! ok)
            return -1;
    }
    return best;
}
} // namespace

int main()
{
    const juce::ScopedJuceInitialiser_GUI juce;
    bench::ScratchFolder scratch;
    constexpr int rounds = 3;

    juce::Array<juce::File> files, files48;
    for (int i = 0; i < numTracks; ++i)
    {
        files.add (bench::writeTestWav (scratch.folder.getChildFile ("track" + juce::String (i) + ".wav"), 44100, 2,
                                        seconds, i + 1));
        files48.add (bench::writeTestWav (scratch.folder.getChildFile ("t48_" + juce::String (i) + ".wav"), 48000, 2,
                                          seconds, i + 1));
    }

    Engine engine ("VESK-bench", Engine::Devices::none);
    Edit edit (engine), edit48 (engine);
    buildEdit (edit, files);
    buildEdit (edit48, files48);

    // Every render overwrites the same output file.
    const auto ours = scratch.folder.getChildFile ("ours.wav");
    // One render; negative when it failed.
    auto timeRender = [&] (Edit& e, double graphRate, double fileRate)
    {
        // Both calls below use a 44100 graph rate, so the 48 kHz edit has its sources converted
        // while the 44.1 kHz edit does not.
        RenderParameters p;
        p.edit = &e;
        p.destFile = ours;
        p.bitDepth = 16;
        p.blockSizeForAudio = 512;
        p.sampleRateForAudio = graphRate;
        p.fileRate = fileRate;
        p.time = {0, e.getLength()};
        // Marks tracks 0 to 15, which is all 16 tracks, for rendering.
        p.tracksToDo.setRange (0, numTracks, true);
        juce::String error;
        bool ok = false;
        // Only the renderToFile call is timed, not setting up its parameters.
        const auto ms = bench::timeMs ([&] { ok = Renderer::renderToFile (p, error); });
        if (! ok)
            std::cerr << "render failed: " << error << "\n";
        return ok ? ms : -1.0;
    };

    // sox -m sums its inputs, each scaled by its -v linear gain. ecasound sums its chains into
    // 16-bit stereo at 44100 Hz.
    juce::StringArray sox{"sox", "-m"}, ecasound{"ecasound", "-q", "-z:mixmode,sum", "-f:16,2,44100"};
    for (int i = 0; i < numTracks; ++i)
    {
        sox.addArray (
            {"-v", juce::String (juce::Decibels::decibelsToGain (gainDbOf (i)), 6), files[i].getFullPathName()});
        // ecasound's -ea takes a percentage: −12 dB is about 0.2512, which gives 25.119.
        const auto percent = 100.0 * juce::Decibels::decibelsToGain (gainDbOf (i));
        // -epp maps pan −1…+1 onto 0…100 with 50 at the centre; pan −0.8 becomes 10. Only ecasound
        // is given a pan.
        ecasound.addArray ({"-a:" + juce::String (i + 1), "-i:" + files[i].getFullPathName(),
                            "-ea:" + juce::String (percent, 3), "-epp:" + juce::String (50.0 * (panOf (i) + 1.0f), 2)});
    }
    sox.addArray ({"-b", "16", scratch.folder.getChildFile ("sox.wav").getFullPathName()});
    // -a:all sends every chain to the one output file.
    ecasound.addArray ({"-a:all", "-o:" + scratch.folder.getChildFile ("ecasound.wav").getFullPathName()});

    // Round after round of each, so that the machine's ups and downs fall on all of them alike.
    double sameRate = 1e12, converted = 1e12, soxMs = 1e12, ecasoundMs = 1e12;
    for (int round = 0; round < rounds; ++round)
    {
        // Both renders use file rate 0.
        const auto a = timeRender (edit, 44100, 0);
        const auto b = timeRender (edit48, 44100, 0);
        // A failed render ends the benchmark with exit code 1.
        if (a < 0 || b < 0)
            return 1;
        sameRate = juce::jmin (sameRate, a);
        converted = juce::jmin (converted, b);
        // A failed external run returns −1, and once the minimum is negative it stays negative.
        // Any failed round therefore shows as "failed" below.
        soxMs = juce::jmin (soxMs, bestOfProcess (sox, 1));
        ecasoundMs = juce::jmin (ecasoundMs, bestOfProcess (ecasound, 1));
    }

    std::cout << "export 16 tracks x 180 s at 16 bits:\n";
    std::cout << "  ours, 44.1 kHz sources at 44.1 kHz: " << sameRate << " ms\n";
    // The converted figure is divided by the same-rate one, so 2.0 means twice as long.
    std::cout << "  ours, 48 kHz sources at 44.1 kHz (each source converted): " << converted << " ms, "
              << converted / sameRate << "x the same-rate export (aim <= 2)\n";
    // The check is needed because a failure in any round leaves the best time at −1.
    if (soxMs > 0)
        std::cout << "  sox -m: " << soxMs << " ms, ratio " << sameRate / soxMs << " (aim < 1.0)\n";
    else
        std::cout << "  sox failed (is it installed?)\n";
    if (ecasoundMs > 0)
        std::cout << "  ecasound: " << ecasoundMs << " ms, ratio " << sameRate / ecasoundMs << ", converted "
                  << converted / ecasoundMs << " (aim < 0.5)\n";
    else
        std::cout << "  ecasound failed (is it installed?)\n";
    return 0;
}
