#pragma once

// Conversions of JSON values read from files. They give what juce::var's own conversions give for
// values in range and clamp the rest instead of overflowing; a value that converts to NaN or
// infinity gives the fallback (0 for integers), so no record ever holds a number that is not finite.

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
    if (! std::isfinite (number))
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

// The largest magnitude of a 64-bit field. The file form of a number has 16 significant digits,
// which would round the very largest doubles past the range; this one reads back as itself.
constexpr double largestReal = 1.0e308;

inline double toDouble (const juce::var& value, double fallback = 0.0)
{
    const auto number = numberFrom (value);
    return std::isfinite (number) ? juce::jlimit (-largestReal, largestReal, number) : fallback;
}

// Narrows to float; finite values beyond float's range become the largest float of that sign.
inline float toFloat (double number, float fallback = 0.0f)
{
    if (! std::isfinite (number))
        return fallback;
    constexpr auto largest = (double) std::numeric_limits<float>::max();
    return (float) juce::jlimit (-largest, largest, number);
}

inline float toFloat (const juce::var& value, float fallback = 0.0f)
{
    return toFloat (numberFrom (value), fallback);
}

// A result of arithmetic on field values, kept within a field's range: an overflow gives the
// largest value of its sign, and NaN (infinity minus infinity) the fallback.
inline double saturated (double number, double fallback = 0.0)
{
    return std::isnan (number) ? fallback : juce::jlimit (-largestReal, largestReal, number);
}
} // namespace vesk::detail
