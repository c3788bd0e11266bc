/*
 * Replaces $<kind><index> text arguments of a script step with identifiers from the document.
 * resolvePlaceholders walks the top-level properties, resolveOne splits each reference into kind
 * and index, identifiersOfKind lists the candidates in document order, and readIndex parses the
 * number.
 */
#include "diagnostics/ScriptPlaceholders.h"

#include <limits>
#include <optional>
#include <vector>

namespace vesk
{
namespace
{
// An optional sign and the digits after it; stops at the first other character; no digits is 0.
// Values beyond the int range come back empty, since they name no object.
std::optional<juce::int64> readIndex (const juce::String& text)
{
    auto p = text.getCharPointer();
    bool negative = false;
    if (*p == '-' || *p == '+')
        negative = (p.getAndAdvance() == '-');

    juce::int64 value = 0;
    for (; juce::CharacterFunctions::isDigit (*p); ++p)
    {
        value = value * 10 + (*p - '0');
        // Checked after each digit, so the int64 never overflows; the limit applies to the
        // magnitude before the sign is applied.
        if (value > std::numeric_limits<int>::max())
            return std::nullopt;
    }
    return negative ? -value : value;
}

std::vector<juce::String> identifiersOfKind (const Document& document, const juce::String& kind)
{
    std::vector<juce::String> ids;
    if (kind == "track")
        for (const auto& track : document.tracks)
            ids.push_back (track.id);
    else if (kind == "source")
        for (const auto& source : document.sources)
            ids.push_back (source.id);
    else if (kind == "clip")
        for (const auto& track : document.tracks)
            for (const auto& clip : track.clips)
                ids.push_back (clip.id);
    else if (kind == "plugin")
        for (const auto& track : document.tracks)
            for (const auto& slot : track.plugins)
                ids.push_back (slot.id);
    return ids;
}

juce::var resolveOne (const Document& document, const juce::var& value)
{
    if (! value.isString())
        return value;
    const auto text = value.toString();
    if (! text.startsWithChar ('$'))
        return value;

    // The kind runs up to the first minus sign or digit: "$clip-1" gives "clip", while "$trackx2"
    // gives "trackx", which names no kind and so stays unchanged.
    const auto kind = text.substring (1).initialSectionNotContaining ("-0123456789");
    const auto ids = identifiersOfKind (document, kind);
    if (ids.empty())
        return value;

    auto index = readIndex (text.fromFirstOccurrenceOf (kind, false, false));
    if (! index)
        return value;
    const auto count = (juce::int64) ids.size();
    // Example: with three clips, -1 becomes 2, the last one; -4 becomes -1, and the text is kept
    // as it is.
    if (*index < 0)
        *index += count;
    if (*index < 0 || *index >= count)
        return value;
    return ids[(size_t) *index];
}
} // namespace

juce::var resolvePlaceholders (const Document& document, const juce::var& args)
{
    auto* source = args.getDynamicObject();
    if (source == nullptr)
        return args;

    auto* copy = new juce::DynamicObject();
    // Wrapping the new object in a var before filling it gives it an owner at once.
    juce::var result (copy);
    for (const auto& property : source->getProperties())
        copy->setProperty (property.name, resolveOne (document, property.value));
    return result;
}
} // namespace vesk
