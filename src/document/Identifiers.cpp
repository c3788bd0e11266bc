/*
 * Builds an identifier from the prefix, the current time in hexadecimal and a process-wide
 * counter, joined by underscores.
 */
#include "document/Document.h"

#include <atomic>

namespace vesk
{
namespace
{
std::atomic<int> identifierCounter{0};
} // namespace

juce::String newId (const juce::String& prefix)
{
    const auto count = identifierCounter.fetch_add (1);
    const auto now = juce::Time::currentTimeMillis();
    return prefix + "_" + juce::String::toHexString (now) + "_" + juce::String (count);
}
} // namespace vesk
