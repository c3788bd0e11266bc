// Playback of 64 tracks of 44.1 kHz sources in a 48 kHz session on the Null device, in real time,
// with random seeks and edits while playing: frames played silent because their audio was not read
// from disk in time. Then plays from stop at random spots: how long the play call holds the message
// thread while it waits for the read-ahead, and the frames played silent.
#include "BenchSupport.h"
#include "audio/DiskReader.h"

#include <iostream>
#include <random>

using namespace vesk;

namespace
{
// The same run on the code before a seek while playing waited for its audio on the audio thread
// (the call waited 250 ms at most, then jumped), with live playback converted at the best quality:
// 3 runs each, interleaved with runs of this code, on a machine shared with other builds (load 11
// to 20).
constexpr const char* silentBefore = "1,592,504 to 16,273,266 on 2 cores, 0 to 2,582,860 on 8";
} // namespace

int main()
{
    const juce::ScopedJuceInitialiser_GUI juce;
    bench::ScratchFolder scratch;
    constexpr int tracks = 64;
    constexpr double seconds = 20.0;
    juce::Array<juce::File> files;
    for (int i = 0; i < tracks; ++i)
        files.add (
            bench::writeTestWav (scratch.folder.getChildFile ("f" + juce::String (i) + ".wav"), 44100, 2, seconds, i));

    Engine engine ("VESK-bench", Engine::Devices::none);
    juce::String error;
    if (! engine.getDeviceManager().openNullDevice (48000, 512, error))
    {
        std::cerr << error << "\n";
        return 1;
    }
    Edit edit (engine);
    std::vector<WaveRegion*> regions;
    for (int t = 0; t < tracks; ++t)
    {
        auto* track = edit.insertNewAudioTrack();
        regions.push_back (track->insertWaveRegion ("r", files[t], {0, seconds, 0}));
        regions.back()->setGainDb (-24.0f);
    }
    auto& transport = edit.getTransport();
    auto& disk = engine.getDiskReader();
    transport.play();
    bench::pumpMessages (1000);
    const auto missesBefore = disk.getNumMisses();

    // Every 400 ms a seek, a far move of one region or the reversal of another, in turn.
    std::mt19937 random (7);
    std::uniform_real_distribution<double> spot (0.0, seconds - 4.0);
    std::uniform_int_distribution<int> anyRegion (0, tracks - 1);
    constexpr int seeks = 12;
    const auto cpuStart = bench::processCpuSeconds();
    const auto wallStart = juce::Time::getMillisecondCounterHiRes();
    double longestCallMs = 0, longestJumpMs = 0;
    for (int i = 0; i < 3 * seeks; ++i)
    {
        if (i % 3 == 0)
        {
            // How long the call holds the message thread, and until the playhead is at the target.
            const auto asked = juce::Time::getMillisecondCounterHiRes();
            transport.setPosition (spot (random));
            longestCallMs = std::max (longestCallMs, juce::Time::getMillisecondCounterHiRes() - asked);
            while (transport.getState().seekTo.load() >= 0 && juce::Time::getMillisecondCounterHiRes() - asked < 3000)
                bench::pumpMessages (1);
            longestJumpMs = std::max (longestJumpMs, juce::Time::getMillisecondCounterHiRes() - asked);
            bench::pumpMessages ((int) std::max (0.0, 400 - (juce::Time::getMillisecondCounterHiRes() - asked)));
            continue;
        }
        if (i % 3 == 1)
        {
            auto* region = regions[(size_t) anyRegion (random)];
            auto position = region->getPosition();
            position.offset = spot (random);
            position.length = seconds - position.offset;
            region->setPosition (position);
        }
        else
        {
            auto* region = regions[(size_t) anyRegion (random)];
            region->setReversed (! region->isReversed());
        }
        bench::pumpMessages (400);
    }
    const auto wall = (juce::Time::getMillisecondCounterHiRes() - wallStart) / 1000.0;
    const auto cpu = bench::processCpuSeconds() - cpuStart;
    const auto silent = disk.getNumMisses() - missesBefore;

    constexpr int plays = 12;
    const auto now = [] { return juce::Time::getMillisecondCounterHiRes(); };
    double longestPlayCallMs = 0, longestStartMs = 0;
    const auto missesBeforePlays = disk.getNumMisses();
    for (int i = 0; i < plays; ++i)
    {
        transport.stop (false, false, true);
        bench::pumpMessages (100);
        const auto target = spot (random);
        transport.setPosition (target);
        const auto asked = now();
        transport.play (false);
        longestPlayCallMs = std::max (longestPlayCallMs, now() - asked);
        while (transport.getState().position.load() <= target && now() - asked < 3000)
            bench::pumpMessages (1);
        longestStartMs = std::max (longestStartMs, now() - asked);
        bench::pumpMessages (300);
    }
    const auto silentPlays = disk.getNumMisses() - missesBeforePlays;
    transport.stop();
    std::cout << "playback of " << tracks << " converted tracks (44.1 kHz sources, 48 kHz session), " << seeks
              << " seeks and " << 2 * seeks << " edits while playing: " << silent
              << " frames played silent (before the change: " << silentBefore << "; aim 0); longest seek call "
              << longestCallMs << " ms, longest until the playhead is at the target " << longestJumpMs
              << " ms; process CPU " << 100.0 * cpu / wall << " % of one core on " << disk.getNumWorkers() + 1
              << " reading threads\n";
    std::cout << plays << " plays from stop at random spots: longest play call (the message thread waits in it for"
              << " the read-ahead) " << longestPlayCallMs << " ms, longest until the playhead moves " << longestStartMs
              << " ms, " << silentPlays << " frames played silent\n";
    return silent == 0 && silentPlays == 0 ? 0 : 2;
}
