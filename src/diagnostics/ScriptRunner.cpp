/*
 * Drives a scripted session: the runner loads a JSON object with a "steps" array, and a timer
 * takes one step per tick, either a "__wait" pause or a command sent through the host with its
 * placeholders resolved. Each step stops the timer until its reply or delay arrives, so steps
 * never overlap. Every reply is recorded and checked. When the steps run out, finish writes the
 * report, schedules the quit with an exit code and deletes the runner; the runner also deletes
 * itself without a report if its host has gone.
 */
#include "diagnostics/ScriptRunner.h"

#include "diagnostics/ScriptExpectation.h"
#include "diagnostics/ScriptPlaceholders.h"
#include "platform/Trace.h"
#include "platform/text/JsonReader.h"
#include "platform/text/JsonWriter.h"

#include <limits>

namespace vesk
{
namespace
{
constexpr auto waitCommand = "__wait";

bool hasExpectation (const juce::var& step)
{
    const auto* object = step.getDynamicObject();
    return object != nullptr && object->hasProperty ("expect") && ! object->getProperty ("expect").isMethod();
}

// "ms" as a whole number of milliseconds, at least the shortest wait.
int waitMilliseconds (const juce::var& ms)
{
    const auto requested = (double) ms;
    // Examples: a missing or non-numeric "ms" becomes 0 and so 10, 2.7 becomes 10, and 250.9
    // becomes 250.
    if (! (requested > Runner::shortestWaitMs)) // also catches NaN
        return Runner::shortestWaitMs;
    if (requested >= (double) std::numeric_limits<int>::max())
        return std::numeric_limits<int>::max();
    return (int) requested;
}

int countClips (const Document& document)
{
    int count = 0;
    for (const auto& track : document.tracks)
        count += (int) track.clips.size();
    return count;
}
} // namespace

void Runner::start (ScriptHost& scriptHost, const juce::File& file)
{
    new Runner (scriptHost, file); // owns itself from here on
}

void Runner::start (std::unique_ptr<ScriptHost> scriptHost, const juce::File& file)
{
    auto* runner = new Runner (*scriptHost, file);
    // The constructor has already started the timer, but its first tick comes later on the message
    // thread, so the host is owned before any step runs.
    runner->ownedHost = std::move (scriptHost);
}

Runner::Runner (ScriptHost& scriptHost, const juce::File& file) : host (&scriptHost), scriptFile (file)
{
    // Counted before loading, so isAnyRunning is true even for a script that fails to load; the
    // timer still starts, and its first tick finishes with exit code 1.
    ++running;
    loadScript();
    startTimer (tickMs);
}

Runner::~Runner()
{
    stopTimer();
    --running;
}

bool Runner::isAnyRunning()
{
    return running > 0;
}

juce::File Runner::reportFileFor (const juce::File& file)
{
    return file.getSiblingFile (file.getFileNameWithoutExtension() + "-report.json");
}

void Runner::loadScript()
{
    if (! scriptFile.existsAsFile())
    {
        trace ("script: cannot read " + scriptFile.getFullPathName());
        return;
    }
    auto read = readJson (scriptFile.loadFileAsString());
    if (! read.ok())
    {
        trace ("script: not valid JSON: " + read.error);
        return;
    }
    script = read.value;
    // steps points into the parsed var held in script, so it stays valid only while script is not
    // replaced.
    steps = script.getProperty ("steps", {}).getArray();
    if (script.getDynamicObject() == nullptr || steps == nullptr)
    {
        trace ("script: no \"steps\" array in " + scriptFile.getFullPathName());
        return;
    }
    scriptUsable = true;
}

juce::var Runner::resolvePlaceholders (const juce::var& args) const
{
    if (host == nullptr)
        return args;
    return vesk::resolvePlaceholders (host->getDocument(), args);
}

void Runner::timerCallback()
{
    if (host == nullptr)
    {
        delete this; // the application is going away; nothing left to report to
        return;
    }
    if (steps == nullptr || nextStep >= steps->size())
    {
        finish();
        return;
    }

    // The record joins results before the step runs and shares its object, so properties set
    // later, even from a reply callback, appear in the report in step order.
    const auto step = steps->getReference (nextStep++);
    // A step that is not an object runs as a command with an empty name.
    const auto name = step.getDynamicObject() != nullptr ? step.getProperty ("cmd", {}).toString() : juce::String();
    auto* record = new juce::DynamicObject();
    results.add (juce::var (record));
    record->setProperty ("cmd", name);

    if (name == waitCommand)
        runWaitStep (step, *record);
    else
        runCommandStep (step, name, juce::var (record));
}

void Runner::runCommandStep (const juce::var& step, const juce::String& name, juce::var record)
{
    // With the timer stopped, a slow command holds back the next step; if the runner is deleted
    // first, the weak reference drops the reply.
    stopTimer();
    host->runCommandAndNotifyAsync (name, resolvePlaceholders (step.getProperty ("args", {})),
                                    [self = juce::WeakReference<Runner> (this), step, record] (const juce::var& reply)
                                    {
                                        auto* runner = self.get();
                                        if (runner == nullptr)
                                            return;
                                        runner->recordReply (step, reply, *record.getDynamicObject());
                                        runner->startTimer (tickMs);
                                    });
}

void Runner::recordReply (const juce::var& step, const juce::var& reply, juce::DynamicObject& record)
{
    // A reply without a true "ok", or one that is not an object, counts as not ok.
    const bool ok = (bool) reply.getProperty ("ok", false);
    record.setProperty ("ok", ok);
    record.setProperty ("result", reply);

    // With an expectation, only the match decides failure, so a reply with ok false still passes
    // when the expected property matches.
    if (! hasExpectation (step))
    {
        if (! ok)
            ++failed;
        return;
    }

    const auto check = checkExpectation (step.getProperty ("expect", {}), reply);
    if (check.wellFormed)
    {
        record.setProperty ("expected", check.expected);
        record.setProperty ("got", check.got);
    }
    record.setProperty ("match", check.match);
    if (check.reason.isNotEmpty())
        record.setProperty ("reason", check.reason);
    if (! check.match)
        ++failed;
}

void Runner::runWaitStep (const juce::var& step, juce::DynamicObject& record)
{
    stopTimer();
    record.setProperty ("ok", true);
    // The normal tick resumes after the wait, so the next step starts one tick after the delay
    // ends.
    juce::Timer::callAfterDelay (waitMilliseconds (step.getProperty ("ms", {})),
                                 [self = juce::WeakReference<Runner> (this)]
                                 {
                                     if (auto* runner = self.get())
                                         runner->startTimer (tickMs);
                                 });
}

juce::var Runner::buildReport() const
{
    // Reached only through finish from timerCallback, after host was found alive.
    const auto& document = host->getDocument();
    auto* report = new juce::DynamicObject();
    juce::var result (report);
    report->setProperty ("steps", results);
    report->setProperty ("failed", failed);
    report->setProperty ("tracks", (int) document.tracks.size());
    report->setProperty ("clips", countClips (document));
    report->setProperty ("sources", (int) document.sources.size());
    return result;
}

void Runner::finish()
{
    stopTimer();

    const auto reportFile = reportFileFor (scriptFile);
    const bool written = reportFile.replaceWithText (toFileJson (buildReport()), false, false, "\r\n");
    if (! written)
        trace ("script: cannot write report " + reportFile.getFullPathName());

    trace ("script: " + juce::String (results.size()) + " step(s), " + juce::String (failed) + " failed");

    // Any failed step, an unreadable script or an unwritten report gives 1.
    const int exitCode = (failed > 0 || ! scriptUsable || ! written) ? 1 : 0;
    // A host made for this run (an adapter) must live until the quit.
    std::shared_ptr<ScriptHost> keepHost (std::move (ownedHost));
    // The host is held weakly and checked when the delay ends. The shared_ptr keeps this run's
    // adapter alive until then and makes the lambda copyable, as std::function requires.
    juce::Timer::callAfterDelay (quitDelayMs,
                                 [target = host, keepHost, exitCode]
                                 {
                                     if (auto* h = target.get())
                                         h->quitApplication (exitCode);
                                 });
    // Nothing of the runner may be used after this; the lambda holds only copies.
    delete this;
}

juce::File scriptFileFromEnvironment()
{
    const auto value = juce::SystemStats::getEnvironmentVariable ("VESK_SCRIPT", {});
    if (value.isEmpty())
        return {};
    // Relative names resolve against the working folder as it is at the moment of the call.
    return juce::File::getCurrentWorkingDirectory().getChildFile (value);
}

void scheduleScriptFromEnvironment (ScriptHost& host)
{
    const auto file = scriptFileFromEnvironment();
    if (file == juce::File())
        return;
    // Posting first means the 2500 ms delay starts only once the message loop handles the post;
    // the weak reference skips the start if the host has gone by then.
    juce::MessageManager::callAsync (
        [target = juce::WeakReference<ScriptHost> (&host), file]
        {
            juce::Timer::callAfterDelay (scriptStartDelayMs,
                                         [target, file]
                                         {
                                             if (auto* h = target.get())
                                                 Runner::start (*h, file);
                                         });
        });
}
} // namespace vesk
