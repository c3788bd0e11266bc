#pragma once

#include <algorithm>
#include <cmath>
#include <limits>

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

    // A result too large for a double saturates at the largest one.
    double timeToBeats (double seconds) const { return saturated (seconds * bpm / 60.0, seconds * (bpm / 60.0)); }
    double beatsToTime (double beats) const { return saturated (beats * 60.0 / bpm, beats * (60.0 / bpm)); }

private:
    static double saturated (double exact, double scaled)
    {
        if (! std::isinf (exact))
            return exact;
        constexpr auto largest = std::numeric_limits<double>::max();
        return std::clamp (scaled, -largest, largest);
    }

    Edit& edit;
    double bpm = 120.0;
    int numerator = 4, denominator = 4;
};
} // namespace vesk
