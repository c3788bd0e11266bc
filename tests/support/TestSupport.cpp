/*
 * Helpers for waiting on the message loop, finding the per-process test home, checking JSON values
 * and reading the trace log. runMessageLoop is the one loop behind pumpUntil, pumpFor and
 * pumpUntilTraced: it checks a condition between messages and sleeps 1 ms when none is pending.
 * TraceCapture notes the trace log's size when it is made, and reads only what was appended after
 * that offset.
 */
#include "support/TestSupport.h"

#include <algorithm>
#include <cmath>

namespace vesk::test
{
bool haveDisplay()
{
    const auto display = juce::SystemStats::getEnvironmentVariable ("DISPLAY", {});
    // The placeholder name that main sets when DISPLAY was empty counts as no display.
    return display.isNotEmpty() && display != noDisplayName;
}

juce::File testHome()
{
    return juce::File (juce::SystemStats::getEnvironmentVariable ("HOME", {}));
}

juce::File makeTempFolder (const juce::String& name)
{
    // An existing folder of that name gives a numbered variant, so repeated calls with one name
    // get distinct folders.
    auto folder = testHome().getChildFile ("tmp").getNonexistentChildFile (name, {}, false);
    folder.createDirectory();
    return folder;
}

bool runMessageLoop (int milliseconds, const std::function<bool()>& until)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + milliseconds;
    while (juce::Time::getMillisecondCounterHiRes() < end)
    {
        if (until && until())
            return true;
        // With nothing pending the call returns false at once, and the short sleep keeps the wait
        // from spinning.
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
    }
    // A last check after the deadline, so a condition met by the final message still counts; with
    // no condition the result is false.
    return until && until();
}

bool pumpUntil (const std::function<bool()>& condition, int timeoutMs)
{
    return runMessageLoop (timeoutMs, condition);
}

void pumpFor (int milliseconds)
{
    runMessageLoop (milliseconds);
}

void dispatchPending()
{
    // Bounded, so that a message that keeps posting itself cannot hold the test.
    for (int i = 0; i < 100000 && juce::dispatchNextMessageOnSystemQueue (true); ++i)
    {
    }
}

juce::StringArray keysOf (const juce::var& object)
{
    juce::StringArray keys;
    if (auto* dynamic = object.getDynamicObject())
        for (const auto& property : dynamic->getProperties())
            keys.add (property.name.toString());
    return keys;
}

bool onlyFiniteNumbers (const juce::var& value)
{
    // JSON null fails; strings, bools and integers reach the final true.
    if (value.isVoid() || value.isUndefined())
        return false;
    if (value.isDouble())
        return std::isfinite ((double) value);
    if (const auto* items = value.getArray())
        return std::all_of (items->begin(), items->end(),
                            [] (const juce::var& item) { return onlyFiniteNumbers (item); });
    if (auto* object = value.getDynamicObject())
    {
        const auto& properties = object->getProperties();
        return std::all_of (properties.begin(), properties.end(),
                            [] (const juce::NamedValueSet::NamedValue& property)
                            { return onlyFiniteNumbers (property.value); });
    }
    return true;
}

namespace
{
juce::File traceLog()
{
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile)
        .getParentDirectory()
        .getChildFile ("VESK-TRACE.txt");
}
} // namespace

// A missing log has size 0, so everything written to it later counts.
TraceCapture::TraceCapture() : start (traceLog().getSize()) {}

juce::String TraceCapture::text() const
{
    juce::FileInputStream in (traceLog());
    if (in.failedToOpen() || ! in.setPosition (start))
        return {};
    return in.readString();
}

juce::StringArray TraceCapture::lines() const
{
    juce::StringArray result;
    result.addTokens (text(), "\n", {});
    for (auto& line : result)
        line = line.trimCharactersAtEnd ("\r");
    // A trailing newline leaves an empty last token: "a\nb\n" gives "a", "b" and "" before this,
    // and only "a", "b" after it.
    if (! result.isEmpty() && result[result.size() - 1].isEmpty())
        result.remove (result.size() - 1);
    return result;
}

bool pumpUntilTraced (const TraceCapture& capture, const juce::String& start, int count, int timeoutMs)
{
    return pumpUntil (
        [&]
        {
            // The count restarts on each poll over the whole capture, so lines seen earlier are
            // not counted twice.
            int found = 0;
            for (const auto& line : capture.lines())
                found += line.startsWith (start) ? 1 : 0;
            return found >= count;
        },
        timeoutMs);
}
} // namespace vesk::test
