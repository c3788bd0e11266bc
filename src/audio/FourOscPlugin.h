#pragma once

#include "audio/Plugin.h"

#include <array>
#include <atomic>
#include <juce_audio_basics/juce_audio_basics.h>
#include <memory>

namespace vesk
{
// A polyphonic synthesiser of four oscillators into a low-pass filter with its own envelope, an
// amplitude envelope, then distortion, chorus, delay and reverb, and a master level.
//
// Wave shapes: 0 off, 1 sine, 2 triangle, 3 saw, 4 square (pulse width 0.01..0.99), 5 noise.
// Each oscillator: level in dB (-100..0, -100 is silence), tune in whole semitones (-36..36), fine
// tune in cents, unison voices (1..8) spread over +-detune semitones and over +-spread % of the
// stereo field around the oscillator's pan.
// Global parameters, found by name: ampAttack/ampDecay/ampRelease (0.001..60 s), ampSustain (%),
// filterFreq (a MIDI note number, 0..135.076 = 20 kHz), filterResonance (0..100), filterAmount
// (-1..1: the filter envelope moves the cutoff by up to 60 semitones), filterAttack/filterDecay/
// filterRelease (0..60 s), filterSustain (%), reverbMix, chorusMix, delayMix and distortion (0..1;
// 0 bypasses the effect) and masterLevel (dB, -100..0).
// reset() restores phases and noise seeds, so renders repeat exactly. A note past the 16th takes the
// oldest note's voice over, which fades out over a few milliseconds meanwhile.
class FourOscPlugin : public Plugin
{
public:
    static constexpr const char* pluginType = "4osc";
    static constexpr int numOscillators = 4;
    static constexpr int maxUnison = 8;
    static constexpr int maxNotes = 16;

    struct Oscillator
    {
        std::atomic<int> waveShape{1};
        std::atomic<int> voices{1};
        AutomatableParameter* level = nullptr;
        AutomatableParameter* tune = nullptr;
        AutomatableParameter* fineTune = nullptr;
        AutomatableParameter* detune = nullptr;
        AutomatableParameter* spread = nullptr;
        AutomatableParameter* pan = nullptr;
        AutomatableParameter* pulseWidth = nullptr;
    };

    FourOscPlugin();
    ~FourOscPlugin() override;

    juce::String getPluginType() const override { return pluginType; }
    juce::String getName() const override { return "4OSC"; }
    bool takesMidiInput() const override { return true; }
    void prepareToPlay (double sampleRate, int maxBlockSize) override;
    void reset() override;
    void process (const PluginRenderContext& context) override;

    int getNumOscillators() const { return numOscillators; }
    Oscillator& getOscillator (int index) { return oscillators[(size_t) index]; }
    const Oscillator& getOscillator (int index) const { return oscillators[(size_t) index]; }
    // Clamped to 0..5 and 1..maxUnison.
    void setWaveShape (int oscillator, int shape);
    void setVoices (int oscillator, int count);

    // The global parameters, in this order.
    enum Global
    {
        ampAttack,
        ampDecay,
        ampSustain,
        ampRelease,
        filterFreq,
        filterResonance,
        filterAmount,
        filterAttack,
        filterDecay,
        filterSustain,
        filterRelease,
        reverbMix,
        chorusMix,
        delayMix,
        distortion,
        masterLevel,
        numGlobals
    };
    static const char* globalName (Global which);
    AutomatableParameter& getGlobal (Global which) const { return *globals[(size_t) which]; }

    struct State;

private:
    void addGlobalParameters();
    void startNote (int note, int velocity);
    void stopNote (int note);
    void renderNotes (float* left, float* right, int start, int count);
    void applyEffects (float* left, float* right, int count);

    float globalValue (Global which) const { return globals[(size_t) which]->getCurrentValue(); }

    std::array<Oscillator, numOscillators> oscillators;
    std::array<AutomatableParameter*, numGlobals> globals{};
    std::unique_ptr<State> state; // processing thread, sized in prepareToPlay
};
} // namespace vesk
