#pragma once

#include <array>
#include <juce_core/juce_core.h>

namespace vesk
{
// One built-in preset of the four-oscillator synthesiser, in the synthesiser's own units.
struct FourOscPreset
{
    struct Oscillator
    {
        juce::int32 waveShape; // 1 is the sine
        float levelDb, tune, fineTune, detune, spread, pan;
        juce::int32 voices; // applied as at least 1
    };

    const char* name;
    const char* blurb;
    std::array<Oscillator, 4> oscillators;
    float ampAttack, ampDecay, ampSustain, ampRelease;
    float filterFreq, filterResonance, filterAmount;
    float filterAttack, filterDecay, filterSustain, filterRelease;
    float reverbMix, chorusMix, delayMix, distortion, masterLevel;

    // The sixteen global values in the order above.
    std::array<float, 16> globalValues() const;
};

extern const std::array<FourOscPreset, 6> fourOscPresets;

// The first preset of that exact name (case-sensitive), or null.
const FourOscPreset* findFourOscPreset (const juce::String& name);
} // namespace vesk
