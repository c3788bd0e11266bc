// Playback of 64 audio tracks at 128-sample blocks on the Null device: CPU share of one core.
#include "BenchSupport.h"

#include <iostream>

using namespace vesk;

int main()
{
    const juce::ScopedJuceInitialiser_GUI juce;
    bench::ScratchFolder scratch;
    juce::Array<juce::File> files;
    // Eight 30-second stereo WAVs at 48 kHz are shared by the 64 tracks, so track t plays file t %
    // 8.
    for (int i = 0; i < 8; ++i)
        files.add (
            bench::writeTestWav (scratch.folder.getChildFile ("f" + juce::String (i) + ".wav"), 48000, 2, 30.0, i));

    Engine engine ("VESK-bench", Engine::Devices::none);
    juce::String error;
    // Each 128-sample block at 48 kHz is about 2.67 ms of audio.
    if (! engine.getDeviceManager().openNullDevice (48000, 128, error))
    {
        std::cerr << error << "\n";
        return 1;
    }
    Edit edit (engine);
    for (int t = 0; t < 64; ++t)
    {
        auto* track = edit.insertNewAudioTrack();
        auto* region = track->insertWaveRegion ("r", files[t % files.size()], {0, 30, 0});
        region->setGainDb (-18.0f);
        region->setFadeIn (0.5);
        // Pan runs over nine steps: t % 9 of 0 gives -1, 4 gives 0 and 8 gives 1.
        track->getVolumeAndPan().setPan ((float) (t % 9) / 4.0f - 1.0f);
    }
    auto& transport = edit.getTransport();
    transport.play();
    bench::pumpMessages (1000); // settle

    constexpr int seconds = 8;
    double usageSum = 0;
    int usageCount = 0;
    const auto cpuStart = bench::processCpuSeconds();
    const auto wallStart = juce::Time::getMillisecondCounterHiRes();
    // Eighty slices of 100 ms sample JUCE's callback load ten times a second over the eight
    // seconds.
    for (int i = 0; i < seconds * 10; ++i)
    {
        bench::pumpMessages (100);
        usageSum += engine.getDeviceManager().getCpuUsage();
        ++usageCount;
    }
    const auto wall = (juce::Time::getMillisecondCounterHiRes() - wallStart) / 1000.0;
    const auto cpu = bench::processCpuSeconds() - cpuStart;
    transport.stop();
    // Process CPU seconds over wall seconds, times 100, is the share of one core: 2.4 s of CPU in
    // 8 s of wall time gives 30 %.
    std::cout << "playback 64 tracks, 128-sample blocks, 48 kHz: callback load " << 100.0 * usageSum / usageCount
              << " % of one core (JUCE's measure), process CPU " << 100.0 * cpu / wall
              << " % of one core (aim < 30 %)\n";
    return 0;
}
