/*
 * Renders a polyphonic synthesizer. Each note runs four oscillators, each with up to maxUnison
 * detuned unison voices, plus its own amp and filter envelopes and a stereo low-pass; the mix then
 * passes through distortion, chorus, a cross-fed delay and reverb. process clears a stereo scratch
 * buffer and hands renderBetweenMidiEvents one callback that renders a stretch of samples and two
 * that start and stop notes. It then applies the effects and adds the result, scaled by the master
 * level, into the context's channels. Everything that depends on the sample rate lives in State,
 * which prepareToPlay rebuilds and reset clears, so the constructor calls prepareToPlay before any
 * other call can dereference it.
 */
#include "audio/FourOscPlugin.h"

#include "audio/MidiBlock.h"

namespace vesk
{
namespace
{
// Filter coefficients need a tan per update, so they are recomputed only every 16 samples of a
// stretch; the envelope keeps moving in between, but the cutoff holds.
constexpr int filterUpdateInterval = 16;
constexpr double twoPi = juce::MathConstants<double>::twoPi;
// A filter amount of 1 with a full filter envelope raises the cutoff by up to 60 semitones (five
// octaves).
constexpr float filterEnvelopeSemitones = 60.0f;
constexpr float maxFilterNote = 135.076f;
// Both delay lines are allocated delaySeconds plus 10 ms long, so a read at exactly delaySeconds
// never wraps onto the sample being written.
constexpr double delaySeconds = 0.375, delayFeedback = 0.35;
constexpr double chorusBaseSeconds = 0.012, chorusDepthSeconds = 0.004, chorusRate = 0.7;
// At 48000 Hz this gives a fadeStep of 1/240, so a taken-over note falls silent after 240 samples.
constexpr double takeOverFadeSeconds = 0.005; // a note whose voice another note takes over

// Equal temperament with note 69 at 440 Hz, e.g. 81 gives 880 Hz; fractional notes carry tuning
// and detune.
double noteToHz (double note)
{
    return 440.0 * std::exp2 ((note - 69.0) / 12.0);
}

// Removes the step of a saw or pulse edge that falls inside this sample.
double polyBlep (double t, double dt)
{
    // t is the phase (0..1) and dt the phase step. Just after the wrap this returns -(1-t/dt)^2,
    // going from -1 to 0; just before it, it returns (1+(t-1)/dt)^2, going from 0 to 1.
    // Subtracting it from a rising saw pulls both sides of the jump toward 0.
    if (t < dt)
    {
        t /= dt;
        return t + t - t * t - 1.0;
    }
    if (t > 1.0 - dt)
    {
        t = (t - 1.0) / dt;
        return t * t + t + t + 1.0;
    }
    return 0.0;
}

// Rounds a corner of a triangle or other wave whose slope changes inside this sample: the residual
// of a band-limited ramp for a slope change of one per sample.
double polyBlamp (double t, double dt)
{
    // Within one step on either side of phase 0 this is a cubic that peaks at 1/6 at the corner
    // and reaches 0 one step away.
    if (t < dt)
    {
        t = 1.0 - t / dt;
        return t * t * t / 6.0;
    }
    if (t > 1.0 - dt)
    {
        t = (t - 1.0) / dt + 1.0;
        return t * t * t / 6.0;
    }
    return 0.0;
}

// A triangle peaking at phase 0 and dipping at 0.5; its slope changes by 8 per cycle at each corner.
double bandLimitedTriangle (double p, double dt)
{
    // A slope change of 8 per cycle is 8*dt per sample. The peak at phase 0 is rounded down, and
    // the dip at 0.5 is rounded up by shifting the phase half a cycle so that polyBlamp sees the
    // dip as its corner.
    const double corner = 8.0 * dt;
    return 4.0 * std::abs (p - 0.5) - 1.0 - corner * polyBlamp (p, dt)
           + corner * polyBlamp (std::fmod (p + 0.5, 1.0), dt);
}

// At mix 0 the signal is fully dry; at mix 1 the dry and wet levels are both 0.5.
juce::Reverb::Parameters reverbParameters (float mix)
{
    juce::Reverb::Parameters p;
    p.roomSize = 0.8f;
    p.damping = 0.45f;
    p.width = 1.0f;
    p.wetLevel = mix * 0.5f;
    p.dryLevel = 1.0f - 0.5f * mix;
    return p;
}

// Used as the value-to-text function of every parameter this plug-in adds.
juce::String twoDecimals (float v)
{
    return juce::String (v, 2);
}

// Linear ADSR; times in seconds, sustain 0..1. A zero time is an immediate step.
struct Envelope
{
    enum class Stage
    {
        idle,
        attack,
        decay,
        sustain,
        release
    };
    Stage stage = Stage::idle;
    // value is the current level. releaseStep is fixed at release, so the release takes the given
    // time from whatever level it started at.
    float value = 0, releaseStep = 0;

    void start() { stage = Stage::attack; }
    void release (float seconds, double rate)
    {
        if (stage == Stage::idle)
            return;
        stage = Stage::release;
        // E.g. a value of 0.8 released over 0.5 s at 48000 Hz gives a step of 0.8/24000. A zero
        // time gives a step of 1, which ends the note on the next sample.
        releaseStep = seconds > 0 ? (float) (value / (seconds * rate)) : 1.0f;
    }
    // Advances one sample and returns the level. value is not reset by start, so a fresh attack
    // from 0 relies on the note being reset to Note{} in startNote.
    float next (float a, float d, float s, double rate)
    {
        switch (stage)
        {
        case Stage::attack:
            value += a > 0 ? (float) (1.0 / (a * rate)) : 1.0f;
            if (value >= 1.0f)
            {
                value = 1.0f;
                stage = Stage::decay;
            }
            break;
        case Stage::decay:
            // With a sustain of 1 the step is 0 and value (1) already meets s, so decay passes
            // straight to sustain.
            value -= d > 0 ? (float) ((1.0 - s) / (d * rate)) : 1.0f;
            if (value <= s)
            {
                value = s;
                stage = Stage::sustain;
            }
            break;
        case Stage::sustain:
            value = s;
            break;
        case Stage::release:
            // The floor makes a release that began at level 0 (step 0) still reach idle on the
            // next sample.
            value -= juce::jmax (releaseStep, 1.0e-7f);
            if (value <= 0.0f)
            {
                value = 0.0f;
                stage = Stage::idle;
            }
            break;
        case Stage::idle:
            break;
        }
        return value;
    }
};

// Zero-delay-feedback state-variable low-pass.
struct LowPass
{
    // ic1 and ic2 are the two integrator states. The caller computes a1..a3 from g =
    // tan(pi*cutoff/rate) and k = 1/q; the return value is the low-pass output.
    float ic1 = 0, ic2 = 0;
    float process (float x, float a1, float a2, float a3)
    {
        const auto v3 = x - ic2;
        const auto v1 = a1 * ic1 + a2 * v3;
        const auto v2 = ic2 + a2 * ic1 + a3 * v3;
        ic1 = 2.0f * v1 - ic1;
        ic2 = 2.0f * v2 - ic2;
        return v2;
    }
};

// A snapshot of one oscillator's settings for one stretch. Shape 0 or a level at or below -100 dB
// (gain 0) makes it silent, so it is skipped entirely.
struct OscSettings
{
    int shape = 0, voices = 1;
    float gain = 0, semitones = 0, detune = 0, spread = 0, pan = 0, pulseWidth = 0.5f;
    bool audible() const { return shape > 0 && gain > 0; }
};

// A circular buffer in which each sample is read before the current one is pushed.
struct Delay
{
    std::vector<float> buffer;
    int write = 0;
    void clear()
    {
        std::fill (buffer.begin(), buffer.end(), 0.0f);
        write = 0;
    }
    // The sample delaySamples ago (fractional), before this sample is written.
    float read (double delaySamples) const
    {
        const auto size = (int) buffer.size();
        // E.g. with size 100, write 3 and a delay of 10.5, position becomes -7.5 + 100 = 92.5, so
        // the result lies halfway between buffer[92] and buffer[93].
        double position = write - delaySamples;
        while (position < 0)
            position += size;
        const auto i = (int) position;
        const auto frac = (float) (position - i);
        const auto a = buffer[(size_t) (i % size)], b = buffer[(size_t) ((i + 1) % size)];
        return a + frac * (b - a);
    }
    void push (float x)
    {
        buffer[(size_t) write] = x;
        write = (write + 1) % (int) buffer.size();
    }
};
} // namespace

// All per-rate state; prepareToPlay replaces the whole object rather than resizing members in
// place.
struct FourOscPlugin::State
{
    struct Note
    {
        int note = -1;
        float velocity = 0;
        juce::uint32 started = 0;
        Envelope amp, filter;
        // One phase (0..1) per oscillator and unison voice.
        std::array<std::array<double, maxUnison>, numOscillators> phase{};
        // Per-note state for the noise oscillator's generator.
        juce::uint32 seed = 1;
        LowPass lowPassL, lowPassR;
        // fadeStep 0 means the note is not being taken over; otherwise fade falls from 1 by
        // fadeStep each sample.
        float fade = 1, fadeStep = 0; // a note taken over fades out on top of its envelope
        bool isActive() const { return amp.stage != Envelope::Stage::idle; }
    };

    // Twice the voices: notes taken over fade out in the second half.
    double rate = 44100;
    std::array<Note, 2 * maxNotes> notes;
    // The start stamp of the latest note. Comparisons of stamps use unsigned differences so that
    // they survive wrap-around.
    juce::uint32 noteCounter = 0;
    juce::AudioBuffer<float> scratch;
    Delay delayL, delayR, chorusL, chorusR;
    double chorusPhase = 0;
    juce::Reverb reverb;
    // Lets applyEffects call setParameters only when the mix has changed.
    float reverbMix = -1; // as last set
};

// Each oscillator gets seven parameters with ids such as osc1Level. Only the first starts audible,
// at -6 dB; the others start at -100 dB, which renderNotes treats as silence.
FourOscPlugin::FourOscPlugin()
{
    for (int i = 0; i < numOscillators; ++i)
    {
        auto& osc = oscillators[(size_t) i];
        const auto prefix = "osc" + juce::String (i + 1);
        const auto label = "Osc " + juce::String (i + 1) + " ";
        auto add = [&] (const char* id, const char* name, float low, float high, float initial, float step = 0.0f)
        {
            return &addParameter (std::make_unique<AutomatableParameter> (
                prefix + id, label + name, juce::NormalisableRange<float> (low, high, step), initial, twoDecimals));
        };
        osc.level = add ("Level", "Level", -100.0f, 0.0f, i == 0 ? -6.0f : -100.0f);
        // A step of 1 keeps tune in whole semitones; renderNotes also rounds it.
        osc.tune = add ("Tune", "Tune", -36.0f, 36.0f, 0.0f, 1.0f);
        osc.fineTune = add ("FineTune", "Fine Tune", -100.0f, 100.0f, 0.0f);
        osc.detune = add ("Detune", "Detune", 0.0f, 0.5f, 0.0f);
        osc.spread = add ("Spread", "Spread", -100.0f, 100.0f, 0.0f);
        osc.pan = add ("Pan", "Pan", -1.0f, 1.0f, 0.0f);
        osc.pulseWidth = add ("PulseWidth", "Pulse Width", 0.01f, 0.99f, 0.5f);
    }
    addGlobalParameters();
    prepareToPlay (44100.0, 512);
}

FourOscPlugin::~FourOscPlugin() = default;

// Maps a Global to its parameter id; an out-of-range value gives an empty name.
const char* FourOscPlugin::globalName (Global which)
{
    static const char* const names[numGlobals] = {"ampAttack",   "ampDecay",        "ampSustain",    "ampRelease",
                                                  "filterFreq",  "filterResonance", "filterAmount",  "filterAttack",
                                                  "filterDecay", "filterSustain",   "filterRelease", "reverbMix",
                                                  "chorusMix",   "delayMix",        "distortion",    "masterLevel"};
    return juce::isPositiveAndBelow ((int) which, (int) numGlobals) ? names[which] : "";
}

void FourOscPlugin::addGlobalParameters()
{
    struct Limits
    {
        float low, high, initial;
    };
    // Row i belongs to names[i]. Times are in seconds, sustains in percent, filterFreq is a note
    // number and masterLevel is in dB.
    static constexpr Limits limits[numGlobals] = {{0.001f, 60.0f, 0.001f},
                                                  {0.001f, 60.0f, 0.5f},
                                                  {0.0f, 100.0f, 100.0f},
                                                  {0.001f, 60.0f, 0.1f},
                                                  {0.0f, maxFilterNote, maxFilterNote},
                                                  {0.0f, 100.0f, 0.0f},
                                                  {-1.0f, 1.0f, 0.0f},
                                                  {0.0f, 60.0f, 0.0f},
                                                  {0.0f, 60.0f, 0.5f},
                                                  {0.0f, 100.0f, 100.0f},
                                                  {0.0f, 60.0f, 0.1f},
                                                  {0.0f, 1.0f, 0.0f},
                                                  {0.0f, 1.0f, 0.0f},
                                                  {0.0f, 1.0f, 0.0f},
                                                  {0.0f, 1.0f, 0.0f},
                                                  {-100.0f, 0.0f, 0.0f}};
    for (int i = 0; i < numGlobals; ++i)
    {
        const auto& limit = limits[i];
        const juce::String name (globalName ((Global) i));
        globals[(size_t) i] = &addParameter (std::make_unique<AutomatableParameter> (
            name, name, juce::NormalisableRange<float> (limit.low, limit.high), limit.initial, twoDecimals));
    }
}

// Shapes are clamped to 0..5: 0 is silent, 1 sine, 2 triangle, 3 saw, 4 pulse, and 5 falls into
// renderNotes' default (noise) branch. An out-of-range oscillator index is ignored.
void FourOscPlugin::setWaveShape (int oscillator, int shape)
{
    if (juce::isPositiveAndBelow (oscillator, numOscillators))
        oscillators[(size_t) oscillator].waveShape = juce::jlimit (0, 5, shape);
}

void FourOscPlugin::setVoices (int oscillator, int count)
{
    if (juce::isPositiveAndBelow (oscillator, numOscillators))
        oscillators[(size_t) oscillator].voices = juce::jlimit (1, maxUnison, count);
}

// The new State is built fully before it is swapped in. At 48000 Hz the delay lines get
// ceil(48000*0.385) = 18480 samples and the chorus lines ceil(48000*0.026) = 1248. A rate of 0 or
// less falls back to 44100.
void FourOscPlugin::prepareToPlay (double sampleRate, int maxBlockSize)
{
    Plugin::prepareToPlay (sampleRate, maxBlockSize);
    auto next = std::make_unique<State>();
    next->rate = sampleRate > 0 ? sampleRate : 44100.0;
    next->scratch.setSize (2, juce::jmax (1, maxBlockSize));
    const auto delayLength = (size_t) std::ceil (next->rate * (delaySeconds + 0.01));
    const auto chorusLength = (size_t) std::ceil (next->rate * (chorusBaseSeconds + chorusDepthSeconds + 0.01));
    next->delayL.buffer.assign (delayLength, 0.0f);
    next->delayR.buffer.assign (delayLength, 0.0f);
    next->chorusL.buffer.assign (chorusLength, 0.0f);
    next->chorusR.buffer.assign (chorusLength, 0.0f);
    state = std::move (next);
    // A fresh State already has silent notes; reset is also what sets the reverb's parameters and
    // sample rate.
    reset();
}

void FourOscPlugin::reset()
{
    auto& s = *state;
    // Every note stops at once, with no release.
    s.notes = {};
    s.noteCounter = 0;
    s.delayL.clear();
    s.delayR.clear();
    s.chorusL.clear();
    s.chorusR.clear();
    s.chorusPhase = 0;
    // The reverb starts at its current setting rather than ramping to it (setSampleRate snaps the
    // smoothed values; the sizes are unchanged, so nothing is allocated).
    s.reverbMix = globalValue (reverbMix);
    s.reverb.setParameters (reverbParameters (s.reverbMix));
    s.reverb.setSampleRate (s.rate);
    s.reverb.reset();
}

// The stopNote call first releases any sounding copy of the same note, so a retrigger starts a new
// voice while the old one rings out.
void FourOscPlugin::startNote (int note, int velocity)
{
    auto& s = *state;
    stopNote (note);
    // With every voice taken, the oldest note fades out, and the new one sounds beside it meanwhile.
    State::Note* oldest = nullptr;
    int sounding = 0;
    for (auto& n : s.notes)
        if (n.isActive() && n.fadeStep == 0.0f)
        {
            ++sounding;
            // Unsigned differences keep the order across wrap-around: with oldest at 5 and n at 3,
            // 3 - 5 is 0xFFFFFFFE, which exceeds the threshold, so n is older.
            if (oldest == nullptr || n.started - oldest->started > 0x80000000u)
                oldest = &n;
        }
    // Releasing notes count as sounding; only notes already fading are left out. When the limit is
    // reached, the oldest begins a 5 ms fade.
    if (sounding >= maxNotes)
        oldest->fadeStep = (float) (1.0 / (takeOverFadeSeconds * s.rate));
    // A free voice; else (only with as many notes fading) the one nearest the end of its fade.
    State::Note* target = nullptr;
    // The first idle slot wins. Otherwise the fading note with the lowest fade is reused, and as a
    // last resort the first slot is overwritten.
    for (auto& n : s.notes)
    {
        if (! n.isActive())
        {
            target = &n;
            break;
        }
        if (n.fadeStep > 0.0f && (target == nullptr || n.fade < target->fade))
            target = &n;
    }
    if (target == nullptr)
        target = &s.notes.front();
    *target = State::Note{};
    target->note = note;
    target->velocity = (float) juce::jlimit (0, 127, velocity) / 127.0f;
    target->started = ++s.noteCounter;
    // Mixes the note number and start stamp so that each note's noise sequence differs.
    target->seed = 0x9e3779b9u ^ (juce::uint32) note ^ (target->started * 2654435761u);
    for (auto& osc : target->phase)
        for (size_t k = 0; k < osc.size(); ++k)
            osc[k] = std::fmod ((double) k * 0.618034, 1.0); // unison voices start apart
    target->amp.start();
    target->filter.start();
}

void FourOscPlugin::stopNote (int note)
{
    auto& s = *state;
    // Release times are read when the note is stopped; notes already in release are left
    // untouched.
    const auto ampReleaseTime = globalValue (ampRelease);
    const auto filterReleaseTime = globalValue (filterRelease);
    for (auto& n : s.notes)
        if (n.isActive() && n.note == note && n.amp.stage != Envelope::Stage::release)
        {
            n.amp.release (ampReleaseTime, s.rate);
            n.filter.release (filterReleaseTime, s.rate);
        }
}

// Adds into left and right over [start, start+count). Parameters are read once per call, so
// changes take effect at stretch boundaries.
void FourOscPlugin::renderNotes (float* left, float* right, int start, int count)
{
    auto& s = *state;
    const double rate = s.rate;
    const auto ampA = globalValue (ampAttack), ampD = globalValue (ampDecay), ampS = globalValue (ampSustain) / 100.0f;
    const auto filterNote = globalValue (filterFreq), resonance = globalValue (filterResonance),
               amount = globalValue (filterAmount);
    const auto fA = globalValue (filterAttack), fD = globalValue (filterDecay),
               fS = globalValue (filterSustain) / 100.0f;

    std::array<OscSettings, numOscillators> osc;
    for (int i = 0; i < numOscillators; ++i)
    {
        auto& o = oscillators[(size_t) i];
        auto& settings = osc[(size_t) i];
        settings.shape = o.waveShape.load();
        settings.voices = juce::jlimit (1, maxUnison, o.voices.load());
        const auto db = o.level->getCurrentValue();
        // Dividing by sqrt(voices) keeps the total level roughly steady, e.g. 4 voices at 0 dB get
        // 0.5 each.
        settings.gain =
            db <= -100.0f ? 0.0f : juce::Decibels::decibelsToGain (db) / std::sqrt ((float) settings.voices);
        // Coarse tune in semitones plus fine tune in cents, e.g. tune 7 and fine 50 give 7.5.
        settings.semitones = std::round (o.tune->getCurrentValue()) + o.fineTune->getCurrentValue() / 100.0f;
        settings.detune = o.detune->getCurrentValue();
        settings.spread = o.spread->getCurrentValue() / 100.0f;
        settings.pan = o.pan->getCurrentValue();
        settings.pulseWidth = o.pulseWidth->getCurrentValue();
    }
    // A resonance of 0..100 maps q to 0.707..10.007; k = 1/q is the filter's damping.
    const auto q = 0.707f + resonance / 100.0f * 9.3f;
    const auto k = 1.0f / q;

    for (auto& n : s.notes)
    {
        if (! n.isActive())
            continue;
        // Per unison voice: phase step and stereo gains, fixed for this stretch.
        std::array<std::array<double, maxUnison>, numOscillators> step{};
        std::array<std::array<float, maxUnison>, numOscillators> gainL{}, gainR{};
        for (int i = 0; i < numOscillators; ++i)
        {
            auto& o = osc[(size_t) i];
            if (! o.audible())
                continue;
            for (int v = 0; v < o.voices; ++v)
            {
                // Spreads the voices evenly over -1..1, e.g. 3 voices give -1, 0 and 1; detune (in
                // semitones) and spread both scale with u.
                const auto u = o.voices > 1 ? 2.0f * (float) v / (float) (o.voices - 1) - 1.0f : 0.0f;
                step[(size_t) i][(size_t) v] = noteToHz (n.note + o.semitones + o.detune * u) / rate;
                const auto position = juce::jlimit (-1.0f, 1.0f, o.pan + o.spread * u);
                // A linear pan law: a position of 0.5 gives 0.5 left and 1 right.
                gainL[(size_t) i][(size_t) v] = o.gain * (position > 0 ? 1.0f - position : 1.0f);
                gainR[(size_t) i][(size_t) v] = o.gain * (position < 0 ? 1.0f + position : 1.0f);
            }
        }

        float a1 = 0, a2 = 0, a3 = 0;
        // The loop stops as soon as the note goes idle, whether after its release or after a
        // take-over fade.
        for (int i = start; i < start + count && n.isActive(); ++i)
        {
            const auto ampLevel = n.amp.next (ampA, ampD, ampS, rate);
            const auto filterLevel = n.filter.next (fA, fD, fS, rate);
            // The first sample of every stretch always recomputes, so a1..a3 are never used while
            // still zero.
            if ((i - start) % filterUpdateInterval == 0)
            {
                const auto cutoffNote =
                    juce::jlimit (0.0f, maxFilterNote, filterNote + amount * filterLevel * filterEnvelopeSemitones);
                // Capping the cutoff at 0.45 of the rate keeps the tan below pi/2, where it would
                // blow up.
                const auto hz = juce::jmin (noteToHz (cutoffNote), rate * 0.45);
                const auto g = (float) std::tan (juce::MathConstants<double>::pi * hz / rate);
                a1 = 1.0f / (1.0f + g * (g + k));
                a2 = g * a1;
                a3 = g * a2;
            }
            float l = 0, r = 0;
            for (int o = 0; o < numOscillators; ++o)
            {
                const auto& settings = osc[(size_t) o];
                if (! settings.audible())
                    continue;
                for (int v = 0; v < settings.voices; ++v)
                {
                    auto& p = n.phase[(size_t) o][(size_t) v];
                    const auto dt = step[(size_t) o][(size_t) v];
                    double x = 0;
                    switch (settings.shape)
                    {
                    case 1:
                        x = std::sin (twoPi * p);
                        break;
                    case 2:
                        x = bandLimitedTriangle (p, dt);
                        break;
                    case 3:
                        x = 2.0 * p - 1.0 - polyBlep (p, dt);
                        break;
                    case 4:
                    {
                        const double pw = settings.pulseWidth;
                        // High before pw and low after; one polyBlep smooths the rising edge at
                        // phase 0, and a shifted one smooths the falling edge at pw.
                        x = (p < pw ? 1.0 : -1.0) + polyBlep (p, dt) - polyBlep (std::fmod (p + 1.0 - pw, 1.0), dt);
                        break;
                    }
                    default:
                        // A linear congruential step per unison voice; the top 24 bits divided by
                        // 2^23 give 0..2, shifted to -1..1.
                        n.seed = n.seed * 1664525u + 1013904223u;
                        x = (double) (n.seed >> 8) / 8388608.0 - 1.0;
                        break;
                    }
                    p += dt;
                    // Keeps the phase in [0,1) even if a step ever exceeds one cycle.
                    if (p >= 1.0)
                        p -= std::floor (p);
                    l += (float) x * gainL[(size_t) o][(size_t) v];
                    r += (float) x * gainR[(size_t) o][(size_t) v];
                }
            }
            // The gain uses the fade before this sample's decrement.
            const auto gain = ampLevel * n.velocity * n.fade;
            // A faded-out note is forced to idle at once, freeing its slot regardless of its
            // envelope.
            if (n.fadeStep > 0.0f && (n.fade -= n.fadeStep) <= 0.0f)
                n.amp.stage = Envelope::Stage::idle;
            left[i] += n.lowPassL.process (l, a1, a2, a3) * gain;
            right[i] += n.lowPassR.process (r, a1, a2, a3) * gain;
        }
    }
}

void FourOscPlugin::applyEffects (float* left, float* right, int count)
{
    auto& s = *state;
    const auto drive = globalValue (distortion), chorus = globalValue (chorusMix), delay = globalValue (delayMix),
               reverb = globalValue (reverbMix);

    if (drive > 0)
    {
        // Blends toward a tanh curve normalised so that an input of 1 maps to 1; e.g. a drive of 1
        // uses a gain of 25 and fully replaces the dry signal.
        const auto gain = 1.0f + 24.0f * drive;
        const auto norm = 1.0f / std::tanh (gain);
        for (int i = 0; i < count; ++i)
        {
            left[i] += drive * (std::tanh (gain * left[i]) * norm - left[i]);
            right[i] += drive * (std::tanh (gain * right[i]) * norm - right[i]);
        }
    }
    if (chorus > 0)
        for (int i = 0; i < count; ++i)
        {
            // Left and right modulations are a quarter cycle apart; each delay swings between 8
            // and 16 ms at 0.7 Hz.
            const auto modL = std::sin (twoPi * s.chorusPhase), modR = std::cos (twoPi * s.chorusPhase);
            // Read before push so the delay is measured from the previous sample.
            const auto wetL = s.chorusL.read ((chorusBaseSeconds + chorusDepthSeconds * modL) * s.rate);
            const auto wetR = s.chorusR.read ((chorusBaseSeconds + chorusDepthSeconds * modR) * s.rate);
            s.chorusL.push (left[i]);
            s.chorusR.push (right[i]);
            left[i] = left[i] * (1.0f - 0.5f * chorus) + wetL * 0.5f * chorus;
            right[i] = right[i] * (1.0f - 0.5f * chorus) + wetR * 0.5f * chorus;
            s.chorusPhase = std::fmod (s.chorusPhase + chorusRate / s.rate, 1.0);
        }
    if (delay > 0)
    {
        const auto samples = delaySeconds * s.rate;
        for (int i = 0; i < count; ++i)
        {
            const auto wetL = s.delayL.read (samples), wetR = s.delayR.read (samples);
            // Feedback of 0.35 taken from the opposite side's output.
            s.delayL.push (left[i] + (float) delayFeedback * wetR); // the repeats cross sides
            s.delayR.push (right[i] + (float) delayFeedback * wetL);
            left[i] += delay * wetL;
            right[i] += delay * wetR;
        }
    }
    // At a mix of 0 the reverb is not run at all, so any tail it holds stops immediately.
    if (reverb > 0)
    {
        if (reverb != s.reverbMix)
        {
            s.reverb.setParameters (reverbParameters (reverb));
            s.reverbMix = reverb;
        }
        s.reverb.processStereo (left, right, count);
    }
}

void FourOscPlugin::process (const PluginRenderContext& context)
{
    auto& s = *state;
    // n is capped at the scratch length set in prepareToPlay.
    const int n = juce::jmin (context.numSamples, s.scratch.getNumSamples());
    s.scratch.clear (0, n);
    auto* left = s.scratch.getWritePointer (0);
    auto* right = s.scratch.getWritePointer (1);

    renderBetweenMidiEvents (
        context.midi, n, [&] (int start, int count) { renderNotes (left, right, start, count); },
        [this] (int note, int velocity) { startNote (note, velocity); }, [this] (int note) { stopNote (note); });
    applyEffects (left, right, n);

    const auto master = globalValue (masterLevel);
    // A master level of -100 dB means silence.
    const auto gain = master <= -100.0f ? 0.0f : juce::Decibels::decibelsToGain (master);
    juce::FloatVectorOperations::addWithMultiply (context.channels[0], left, gain, n);
    // A single-channel output receives only the left mix.
    if (context.numChannels > 1)
        juce::FloatVectorOperations::addWithMultiply (context.channels[1], right, gain, n);
}
} // namespace vesk
