#pragma once

#include "audio/Edit.h"
#include "audio/Engine.h"

#include <functional>

namespace vesk::bench
{
// A scratch folder under the system's temporary folder, removed when the object goes.
struct ScratchFolder
{
    ScratchFolder();
    ~ScratchFolder();
    juce::File folder;
};

// A 16-bit WAV of noise-like content, seeded by the index, so files differ.
juce::File writeTestWav (const juce::File& file, double rate, int channels, double seconds, int seed);

// The WAV again as 48 kHz Ogg Opus, through libsndfile.
bool writeOpus (const juce::File& wav, const juce::File& opus);

// Milliseconds taken by the function.
double timeMs (const std::function<void()>& work);

// Runs the message loop for a while.
void pumpMessages (int milliseconds);

// CPU seconds used by this process so far (all threads).
double processCpuSeconds();
} // namespace vesk::bench
