#pragma once

#include <algorithm>
#include <cmath>
#include <juce_core/juce_core.h>

namespace vesk
{
// The furthest timeline or source position, in samples, that playback and rendering handle: over
// 6,000 years at 44.1 kHz, exact as a double, and far enough inside the 64-bit range that adding
// block and file lengths to it cannot overflow.
constexpr juce::int64 maxSamplePosition = juce::int64 (1) << 53;

// A position in samples clamped to +-maxSamplePosition; NaN is 0.
inline double clampToSampleRange (double samples)
{
    constexpr auto limit = (double) maxSamplePosition;
    return std::isnan (samples) ? 0.0 : std::clamp (samples, -limit, limit);
}

// A sample position rounded to the nearest sample and clamped to +-maxSamplePosition; NaN is 0.
inline juce::int64 toSamplePosition (double samples)
{
    return (juce::int64) std::llround (clampToSampleRange (samples));
}

// seconds * rate as a clamped sample position.
inline juce::int64 secondsToSamplePosition (double seconds, double rate)
{
    return toSamplePosition (seconds * rate);
}

// Whether seconds * rate is a position playback and rendering reach without clamping.
inline bool isReachableSamplePosition (double seconds, double rate)
{
    return std::abs (seconds * rate) <= (double) maxSamplePosition;
}
} // namespace vesk
