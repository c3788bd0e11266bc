#pragma once

namespace vesk
{
class Edit;

// One tempo and one time signature for the whole edit. Conversions are valid right after a change:
// seconds = beats * 60 / bpm. Message thread.
class TempoSequence
{
public:
    static constexpr double minBpm = 20.0, maxBpm = 300.0;

    explicit TempoSequence (Edit& owner) : edit (owner) {}

    void setBpm (double bpm); // clamped to 20..300
    double getBpm() const { return bpm; }

    void setTimeSignature (int numerator, int denominator);
    int getNumerator() const { return numerator; }
    int getDenominator() const { return denominator; }

    double timeToBeats (double seconds) const { return seconds * bpm / 60.0; }
    double beatsToTime (double beats) const { return beats * 60.0 / bpm; }

private:
    Edit& edit;
    double bpm = 120.0;
    int numerator = 4, denominator = 4;
};
} // namespace vesk
