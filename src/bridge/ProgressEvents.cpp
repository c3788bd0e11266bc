/*
 * Decides which progress payloads to send and when, measuring all times from the clock given at
 * construction.
 */
#include "bridge/ProgressEvents.h"

namespace vesk
{
ProgressEvents::ProgressEvents (juce::String taskId, Send sendIn, Clock clockIn)
    : id (std::move (taskId)), send (std::move (sendIn)), clock (std::move (clockIn)), started (clock())
{
}

void ProgressEvents::update (const juce::String& label, std::optional<double> fraction)
{
    const auto now = clock();
    // Drops updates after finish, in the quiet period after construction, and within intervalMs of
    // the last one sent; with started at 0, calls at 900, 1000 and 1050 ms send only at 1000.
    if (finished || now - started < quietMs || (lastSent && now - *lastSent < intervalMs))
        return;
    lastSent = now;
    auto* payload = new juce::DynamicObject();
    payload->setProperty ("id", id);
    payload->setProperty ("label", label);
    payload->setProperty ("fraction", fraction ? juce::var (juce::jlimit (0.0, 1.0, *fraction)) : juce::var());
    send (juce::var (payload));
}

void ProgressEvents::finish()
{
    if (finished)
        return;
    finished = true;
    // Sends no "done" when nothing was shown, so the page never gets a "done" for a task it never
    // heard about.
    if (! lastSent)
        return;
    auto* payload = new juce::DynamicObject();
    payload->setProperty ("id", id);
    payload->setProperty ("done", true);
    send (juce::var (payload));
}
} // namespace vesk
