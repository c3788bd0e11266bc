#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace vesk
{
// Whether rendering the edit twice gives the same audio.
struct DeterminismReport
{
    bool rendered = false;
    bool deterministic = false;
    int differing = 0;
    int total = 0;
    float maxDiff = 0.0f;
    double firstRenderMs = 0.0;
    double secondRenderMs = 0.0;
    juce::String note;

    juce::var toJson() const;
};

// Compares two renders sample by sample (differences above 1e-6 count) and fills the comparison
// fields and the note; `rendered` becomes true.
void compareRenders (const juce::AudioBuffer<float>& first, const juce::AudioBuffer<float>& second,
                     DeterminismReport& report);
} // namespace vesk
