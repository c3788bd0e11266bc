#pragma once

// Conversions of JSON values read from files. They give what juce::var's own conversions give for
// values in range, and clamp the rest instead of overflowing.

#include <cmath>
#include <juce_core/juce_core.h>
#include <limits>

namespace vesk::detail
{
inline double numberFrom (const juce::var& value)
{
    if (value.isString())
        return value.toString().getDoubleValue();
    return (double) value;
}

template <typename Integer> Integer clampedInteger (double number)
{
    if (std::isnan (number))
        return 0;
    constexpr auto low = (double) std::numeric_limits<Integer>::min();
    constexpr auto high = (double) std::numeric_limits<Integer>::max();
    if (number <= low)
        return std::numeric_limits<Integer>::min();
    if (number >= high)
        return std::numeric_limits<Integer>::max();
    return (Integer) number; // truncates toward zero
}

// The number an integer conversion starts from: text gives its leading decimal digits, as
// juce::String::getIntValue reads them.
inline double integerSource (const juce::var& value)
{
    if (! value.isString())
        return numberFrom (value);
    auto at = value.toString().getCharPointer().findEndOfWhitespace();
    const bool negative = *at == '-';
    if (negative)
        ++at;
    double number = 0.0;
    for (; *at >= '0' && *at <= '9'; ++at)
        number = number * 10.0 + (double) (*at - '0');
    return negative ? -number : number;
}

inline int toInt (const juce::var& value)
{
    if (value.isInt() || value.isBool())
        return (int) value;
    if (value.isInt64())
        return (int) juce::jlimit ((juce::int64) std::numeric_limits<int>::min(),
                                   (juce::int64) std::numeric_limits<int>::max(), (juce::int64) value);
    return clampedInteger<int> (integerSource (value));
}

inline juce::int64 toInt64 (const juce::var& value)
{
    if (value.isInt() || value.isInt64() || value.isBool())
        return (juce::int64) value;
    return clampedInteger<juce::int64> (integerSource (value));
}

inline double toDouble (const juce::var& value)
{
    return (double) value;
}

// Narrows to float; finite values beyond float's range become the largest float of that sign.
inline float toFloat (const juce::var& value)
{
    const auto number = toDouble (value);
    if (std::isfinite (number))
        return (float) juce::jlimit ((double) -std::numeric_limits<float>::max(),
                                     (double) std::numeric_limits<float>::max(), number);
    return (float) number;
}
} // namespace vesk::detail
