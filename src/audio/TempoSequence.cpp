/*
 * Stores the edit's single tempo and time signature within fixed limits.
 */
#include "audio/TempoSequence.h"

#include "audio/Edit.h"

namespace vesk
{
void TempoSequence::setBpm (double newBpm)
{
    // Non-finite input falls back to 120; an unchanged value does not mark the edit changed.
    const auto clamped = std::isfinite (newBpm) ? juce::jlimit (minBpm, maxBpm, newBpm) : 120.0;
    if (clamped == bpm)
        return;
    bpm = clamped;
    edit.markChanged();
}

void TempoSequence::setTimeSignature (int n, int d)
{
    numerator = juce::jlimit (1, 64, n);
    denominator = juce::jlimit (1, 64, d);
}
} // namespace vesk
