/*
 * Holds the six built-in presets of the four-oscillator synthesiser as a constant table and looks
 * them up by exact name. Each entry lists name and blurb, four oscillators, then sixteen global
 * values by position in declaration order; globalValues hands those back as an array in the same
 * order.
 */
#include "engine/FourOscPresets.h"

namespace vesk
{
namespace
{
// Fills the oscillator slots a preset does not use: level -100 dB, no tuning, spread or pan, and
// one voice.
constexpr FourOscPreset::Oscillator silent{3, -100, 0, 0, 0, 0, 0, 1};
} // namespace

// clang-format off
const std::array<FourOscPreset, 6> fourOscPresets{{
    {"Bloom Keys", "Soft detuned keys. The safe first press.",
     {{{3, -11, 0, -6, 0.1f, 35, -0.2f, 3}, {4, -9, 0, 6, 0.1f, 35, 0.2f, 3}, {1, -10, -12, 0, 0, 0, 0, 1}, silent}},
     0.01f, 0.9f, 55, 0.55f, 104, 12, 0.35f, 0.02f, 0.7f, 25, 0.4f, 0.22f, 0.3f, 0, 0, -15},
    {"Deep Bass", "Round sub with a little edge. Mono low end.",
     {{{1, -8, -12, 0, 0, 0, 0, 1}, {3, -20, 0, 0, 0, 0, 0, 1}, silent, silent}},
     0.004f, 0.55f, 85, 0.12f, 78, 20, 0.45f, 0.005f, 0.28f, 20, 0.15f, 0, 0, 0, 0.1f, -16},
    {"Wide Pad", "Slow, wide and patient. Holds a chord for days.",
     {{{3, -10, 0, -10, 0.25f, 80, -0.6f, 4}, {3, -10, 0, 10, 0.25f, 80, 0.6f, 4}, {4, -12, -12, 0, 0, 30, 0, 2}, silent}},
     0.9f, 1.6f, 85, 1.6f, 96, 10, 0.3f, 0.9f, 1.4f, 60, 1.2f, 0.55f, 0.45f, 0.2f, 0, -17},
    {"Glass Pluck", "Bright and short. Good on sixteenths.",
     {{{2, -13, 0, -4, 0.05f, 25, -0.3f, 2}, {4, -9, 12, 4, 0.05f, 25, 0.3f, 2}, silent, silent}},
     0.002f, 0.28f, 10, 0.22f, 112, 28, 0.55f, 0.002f, 0.2f, 0, 0.2f, 0.3f, 0.2f, 0.25f, 0, -14},
    {"Hard Lead", "Detuned and mean. Cuts through a loud mix.",
     {{{3, -11, 0, -14, 0.3f, 55, -0.4f, 4}, {3, -11, 0, 14, 0.3f, 55, 0.4f, 4}, {2, -15, -12, 0, 0, 0, 0, 1}, silent}},
     0.004f, 0.6f, 80, 0.25f, 108, 35, 0.4f, 0.01f, 0.35f, 40, 0.3f, 0.15f, 0.25f, 0.3f, 0.3f, -16},
    {"Sine", "One clean sine. No character, on purpose.",
     {{{1, -14, 0, 0, 0, 0, 0, 1}, silent, silent, silent}},
     0.005f, 0.4f, 100, 0.2f, 120, 0, 0, 0.01f, 0.4f, 100, 0.2f, 0, 0, 0, 0, -10},
}};
// clang-format on

std::array<float, 16> FourOscPreset::globalValues() const
{
    // The order must match the struct's declaration, because the table gives these same sixteen
    // numbers by position. Swapping two entries here would return one field's value under
    // another's index.
    return {ampAttack,    ampDecay,     ampSustain,  ampRelease,    filterFreq,    filterResonance,
            filterAmount, filterAttack, filterDecay, filterSustain, filterRelease, reverbMix,
            chorusMix,    delayMix,     distortion,  masterLevel};
}

const FourOscPreset* findFourOscPreset (const juce::String& name)
{
    // Linear search over the six entries. The pointer points into the static table and stays valid
    // for the program's life. The match is exact and case-sensitive, so "sine" finds nothing.
    for (auto& preset : fourOscPresets)
        if (name == preset.name)
            return &preset;
    return nullptr;
}
} // namespace vesk
