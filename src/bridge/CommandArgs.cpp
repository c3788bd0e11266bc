/*
 * Reads typed values out of a command's argument object by key. Each lookup fetches the property
 * and passes it to a conversion that turns objects, arrays and unconvertible types into zero,
 * false or empty text. Integers saturate instead of wrapping, whether they come from 64-bit ints,
 * doubles or text, and leadingInteger scans text one digit at a time.
 */
#include "bridge/CommandArgs.h"

#include "document/VarConversions.h"

#include <cmath>
#include <limits>

namespace vesk::args
{
namespace
{
constexpr auto intMin = std::numeric_limits<int>::min();
constexpr auto intMax = std::numeric_limits<int>::max();

// Non-finite input gives 0, values at or past either end clamp to that end, and the rest truncate
// toward zero: 3.9 gives 3, -3.9 gives -3, and 1e10 gives intMax.
int saturate (double value)
{
    if (! std::isfinite (value))
        return 0;
    if (value <= (double) intMin)
        return intMin;
    if (value >= (double) intMax)
        return intMax;
    return (int) value; // truncates toward zero
}
} // namespace

bool has (const juce::var& args, const juce::Identifier& key)
{
    if (auto* object = args.getDynamicObject())
        return object->hasProperty (key);
    return false;
}

double number (const juce::var& args, const juce::Identifier& key)
{
    return toNumber (args.getProperty (key, {}));
}

float singleNumber (const juce::var& args, const juce::Identifier& key)
{
    return detail::toFloat (number (args, key));
}

int integer (const juce::var& args, const juce::Identifier& key)
{
    return toInteger (args.getProperty (key, {}));
}

bool truth (const juce::var& args, const juce::Identifier& key)
{
    const auto value = args.getProperty (key, {});
    if (value.isDouble())
        return std::isfinite ((double) value) && (double) value != 0.0;
    if (value.isString())
    {
        // As the framework reads text, without its integer overflow.
        const auto trimmed = value.toString().trim();
        // A leading nonzero integer counts as true even with text after it: " 2abc" is true, "0"
        // and "no" are false, and "YES" is true.
        return leadingInteger (trimmed) != 0 || trimmed.equalsIgnoreCase ("true") || trimmed.equalsIgnoreCase ("yes");
    }
    if (value.isObject() || value.isArray())
        return false;
    return (bool) value;
}

juce::String text (const juce::var& args, const juce::Identifier& key)
{
    const auto value = args.getProperty (key, {});
    if (value.isObject() || value.isArray())
        return {};
    return value.toString();
}

double toNumber (const juce::var& value)
{
    if (value.isObject() || value.isArray())
        return 0.0;
    return detail::toDouble (value);
}

int toInteger (const juce::var& value)
{
    if (value.isInt() || value.isBool())
        return (int) value;
    if (value.isInt64())
        return (int) juce::jlimit ((juce::int64) intMin, (juce::int64) intMax, (juce::int64) value);
    if (value.isDouble())
        return saturate ((double) value);
    if (value.isString())
        return leadingInteger (value.toString());
    return 0;
}

int leadingInteger (const juce::String& text)
{
    auto at = text.getCharPointer().findEndOfWhitespace();
    bool negative = false;
    if (*at == '-' || *at == '+')
    {
        negative = *at == '-';
        ++at;
    }
    juce::int64 magnitude = 0;
    // Capping at intMax + 1 keeps magnitude * 10 + 9 well inside int64. It also lets "-2147483648"
    // reach intMin exactly, while the same digits without a sign clamp to intMax.
    constexpr juce::int64 cap = (juce::int64) intMax + 1;
    for (; *at >= '0' && *at <= '9'; ++at)
        magnitude = std::min (cap, magnitude * 10 + (juce::int64) (*at - '0'));
    const auto value = negative ? -magnitude : magnitude;
    return (int) juce::jlimit ((juce::int64) intMin, (juce::int64) intMax, value);
}
} // namespace vesk::args
