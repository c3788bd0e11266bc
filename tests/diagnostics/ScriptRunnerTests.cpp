/*
 * Drives Runner end to end. It reads a JSON script of steps, resolves placeholders in each step's
 * arguments, runs the commands through a ScriptHost, checks optional expectations and writes a
 * report beside the script. It then asks the host to quit with 0, or with 1 when a step fails or
 * the script or report cannot be used. The work happens on the message loop, so each test starts
 * the runner and pumps messages until a quit code appears. ScriptTestHost records each command
 * with its arrival time and owns a real document, so the report's counts, the waits and the start
 * delay can be checked.
 */
#include "ScriptTestHost.h"
#include "diagnostics/ScriptRunner.h"
#include "support/TestSupport.h"

#include <cstdlib>
#include <gtest/gtest.h>

namespace vesk
{
namespace
{
using test::ScriptTestHost;

constexpr int runTimeoutMs = 10000;

// Starts a runner and dispatches messages until it asks the host to quit.
bool runToQuit (ScriptTestHost& host, const juce::File& script)
{
    Runner::start (host, script);
    // pumpUntil tells whether the condition held before the timeout, so a run that never quits
    // fails the caller's ASSERT.
    return test::pumpUntil ([&] { return host.quitCode.has_value(); }, runTimeoutMs);
}

juce::var readReport (const juce::File& script)
{
    return juce::JSON::parse (Runner::reportFileFor (script).loadFileAsString());
}

using test::keysOf;

juce::String stepJson (const juce::var& report, int index)
{
    return juce::JSON::toString (report["steps"][index], true);
}
} // namespace

TEST (ScriptRunner, ReportIsNamedAfterTheScript)
{
    const juce::File folder ("/tmp/scripts");
    // The report name drops the script's last extension and appends "-report.json". So
    // "run.test.json" gives "run.test-report.json", and a name without an extension just gains the
    // suffix.
    EXPECT_EQ (Runner::reportFileFor (folder.getChildFile ("run.test.json")),
               folder.getChildFile ("run.test-report.json"));
    EXPECT_EQ (Runner::reportFileFor (folder.getChildFile ("run")), folder.getChildFile ("run-report.json"));
    EXPECT_EQ (Runner::reportFileFor (folder.getChildFile ("smoke.json")), folder.getChildFile ("smoke-report.json"));
}

TEST (ScriptRunner, RunsStepsChecksExpectationsAndReports)
{
    ScriptTestHost host;
    host.document.addTrack ("Drums", "audio");
    // Collects the trace lines the runner writes, so the closing summary can be checked.
    const test::TraceCapture trace;
    // Step by step: Bass makes two tracks, and "$track-1" resolves to Bass. "$clip5" finds no
    // sixth region and reaches the host as written. session.info replies without "ok". "Track.add"
    // is unknown because names are case-sensitive. The wait runs nothing. An expectation of null
    // is malformed, and the last step expects ok false but gets true.
    const auto script = test::writeScript ("run.test.json", R"({"steps": [
        {"cmd": "track.add", "args": {"name": "Bass"}, "expect": {"key": "ok", "value": true}},
        {"cmd": "clip.add", "args": {"trackId": "$track-1"}},
        {"cmd": "clip.delete", "args": {"clipId": "$clip5"}, "expect": {"key": "error", "value": "no such clip"}},
        {"cmd": "session.info", "expect": {"key": "bpm", "value": 120}},
        {"cmd": "session.info"},
        {"cmd": "Track.add"},
        {"cmd": "__wait", "ms": 0},
        {"cmd": "track.add", "expect": null},
        {"cmd": "track.add", "expect": {"key": "ok", "value": false}}
    ]})");

    ASSERT_TRUE (runToQuit (host, script));
    // Four steps fail, so the run quits with 1.
    EXPECT_EQ (*host.quitCode, 1);

    const auto reportText = Runner::reportFileFor (script).loadFileAsString();
    // The report uses CRLF line endings throughout: removing every CRLF leaves no bare newline.
    EXPECT_TRUE (reportText.contains ("\r\n"));
    EXPECT_FALSE (reportText.replace ("\r\n", "").containsChar ('\n'));
    const auto report = juce::JSON::parse (reportText);
    EXPECT_EQ (keysOf (report).joinIntoString (","), "steps,failed,tracks,clips,sources");
    EXPECT_EQ ((int) report["failed"], 4); // session.info without expectation, Track.add, both bad expects
    // Drums, Bass and the two track.add steps at the end make four tracks; the region added by the
    // second step is the only one.
    EXPECT_EQ ((int) report["tracks"], 4);
    EXPECT_EQ ((int) report["clips"], 1);
    EXPECT_EQ ((int) report["sources"], 0);
    ASSERT_EQ (report["steps"].size(), 9);

    // A step with an expectation lists what it expected, what the reply held and whether they
    // matched.
    EXPECT_EQ (stepJson (report, 0),
               R"({"cmd": "track.add", "ok": true, "result": {"ok": true, "message": "Add track"}, )"
               R"("expected": true, "got": true, "match": true})");
    // The second command received the last track's id in place of "$track-1".
    EXPECT_EQ (host.calls[1].args["trackId"].toString(), host.document.tracks[1].id);
    // A reply with ok false still passes when its expectation matches it.
    EXPECT_EQ (stepJson (report, 2),
               R"({"cmd": "clip.delete", "ok": false, "result": {"ok": false, "error": )"
               R"("no such clip"}, "expected": "no such clip", "got": "no such clip", "match": true})");
    EXPECT_EQ (host.calls[2].args["clipId"].toString(), "$clip5");
    EXPECT_EQ ((bool) report["steps"][3]["match"], true);
    // Without an expectation, a reply lacking a true "ok" is recorded as not ok and carries no
    // expected, got or match fields.
    EXPECT_EQ (stepJson (report, 4), R"({"cmd": "session.info", "ok": false, "result": {"name": "Untitled", )"
                                     R"("bpm": 120.0, "tracks": 2}})");
    EXPECT_EQ (stepJson (report, 5), R"({"cmd": "Track.add", "ok": false, "result": {"ok": false, "error": )"
                                     R"("unknown command: Track.add"}})");
    // A wait reports only its command and success, with no result.
    EXPECT_EQ (stepJson (report, 6), R"({"cmd": "__wait", "ok": true})");
    EXPECT_FALSE ((bool) report["steps"][7]["match"]);
    EXPECT_TRUE (report["steps"][7]["reason"].toString().isNotEmpty());
    EXPECT_EQ (stepJson (report, 8),
               R"({"cmd": "track.add", "ok": true, "result": {"ok": true, "message": "Add track"}, )"
               R"("expected": false, "got": true, "match": false})");

    EXPECT_EQ (host.calls.size(), 8u); // the wait runs no command
    // A single summary line gives the steps run and the steps failed.
    EXPECT_EQ (trace.lines().joinIntoString ("|"), "script: 9 step(s), 4 failed");
}

TEST (ScriptRunner, PassingScriptQuitsWithZero)
{
    ScriptTestHost host;
    const auto script = test::writeScript ("pass.json", R"({"steps": [
        {"cmd": "track.add", "args": {"name": "Keys"}},
        {"cmd": "echo", "args": {"id": "$track0", "inner": {"id": "$track0"}}}
    ]})");

    ASSERT_TRUE (runToQuit (host, script));
    EXPECT_EQ (*host.quitCode, 0);
    const auto report = readReport (script);
    EXPECT_EQ ((int) report["failed"], 0);
    EXPECT_EQ ((int) report["tracks"], 1);
    const auto echoed = report["steps"][1]["result"]["args"];
    EXPECT_EQ (echoed["id"].toString(), host.document.tracks[0].id);
    // Only the top-level "id" is resolved; the nested one reaches the host as written.
    EXPECT_EQ (echoed["inner"]["id"].toString(), "$track0");
}

TEST (ScriptRunner, EmptyStepListReportsNothingAndPasses)
{
    ScriptTestHost host;
    const auto script = test::writeScript ("empty.json", R"({"steps": []})");
    ASSERT_TRUE (runToQuit (host, script));
    EXPECT_EQ (*host.quitCode, 0);
    // Even with nothing to run, the report holds all five keys with zero counts.
    EXPECT_EQ (juce::JSON::toString (readReport (script), true),
               R"({"steps": [], "failed": 0, "tracks": 0, "clips": 0, "sources": 0})");
}

TEST (ScriptRunner, WaitPausesBeforeTheNextStep)
{
    ScriptTestHost host;
    const auto script = test::writeScript ("wait.json", R"({"steps": [
        {"cmd": "echo"}, {"cmd": "__wait", "ms": 300}, {"cmd": "echo"}
    ]})");
    ASSERT_TRUE (runToQuit (host, script));
    ASSERT_EQ (host.calls.size(), 2u);
    // atMs is taken as each command reaches the host, so the gap spans the whole 300 ms wait.
    EXPECT_GE (host.calls[1].atMs - host.calls[0].atMs, 300u);
    EXPECT_EQ (*host.quitCode, 0);
}

TEST (ScriptRunner, UnusableScriptsStillReportAndFail)
{
    struct Case
    {
        const char* name;
        const char* text; // nullptr: no file at all
        const char* traced;
    };
    // A missing file, text that does not parse, a second value after the first, an object without
    // "steps" and a bare array each stop the run before any command.
    const std::vector<Case> cases = {
        {"missing.json", nullptr, "script: cannot read "},
        {"broken.json", R"({"steps": [)", "script: not valid JSON: "},
        {"trailing.json", R"({"steps": []} {"steps": []})", "script: not valid JSON: "},
        {"nosteps.json", R"({"step": []})", "script: no \"steps\" array in "},
        {"array.json", R"([{"cmd": "echo"}])", "script: no \"steps\" array in "},
    };
    for (const auto& c : cases)
    {
        ScriptTestHost host;
        const test::TraceCapture trace;
        auto script = test::writeScript (c.name, c.text != nullptr ? c.text : "");
        // writeScript makes the folder; deleting the file then leaves a script path that cannot be
        // read.
        if (c.text == nullptr)
            script.deleteFile();

        ASSERT_TRUE (runToQuit (host, script)) << c.name;
        EXPECT_EQ (*host.quitCode, 1) << c.name;
        EXPECT_TRUE (host.calls.empty()) << c.name;
        // The report is still written, with no steps.
        EXPECT_EQ ((int) readReport (script)["steps"].size(), 0) << c.name;
        const auto lines = trace.lines();
        // Two lines are traced: one naming the problem, then the usual summary.
        ASSERT_EQ (lines.size(), 2) << c.name;
        EXPECT_TRUE (lines[0].startsWith (c.traced)) << lines[0];
        EXPECT_EQ (lines[1], "script: 0 step(s), 0 failed");
    }
}

TEST (ScriptRunner, ReportThatCannotBeWrittenIsTracedAndFails)
{
    ScriptTestHost host;
    const test::TraceCapture trace;
    const auto script = test::writeScript ("blocked.json", R"({"steps": [{"cmd": "echo"}]})");
    // A folder with something in it where the report should go.
    ASSERT_TRUE (Runner::reportFileFor (script).getChildFile ("keep").create());

    ASSERT_TRUE (runToQuit (host, script));
    // The run quits with 1 although its one step passed, since the report could not be written.
    EXPECT_EQ (*host.quitCode, 1);
    EXPECT_EQ (trace.lines().joinIntoString ("|"), "script: cannot write report "
                                                       + Runner::reportFileFor (script).getFullPathName()
                                                       + "|script: 1 step(s), 0 failed");
}

TEST (ScriptRunner, QuitComesAfterTheReport)
{
    ScriptTestHost host;
    const auto script = test::writeScript ("quit.json", R"({"steps": []})");
    Runner::start (host, script);
    // The report exists before the quit code is set.
    ASSERT_TRUE (test::pumpUntil ([&] { return Runner::reportFileFor (script).existsAsFile(); }, runTimeoutMs));
    EXPECT_FALSE (host.quitCode.has_value()); // the quit is still 400 ms away
    EXPECT_TRUE (test::pumpUntil ([&] { return host.quitCode.has_value(); }, runTimeoutMs));
}

TEST (ScriptRunner, AHostGivenToTheRunnerLivesUntilTheQuit)
{
    struct ReportingHost : ScriptTestHost
    {
        // The runner owns this host, so the quit code is passed out through a reference to a local
        // that outlives it.
        explicit ReportingHost (std::optional<int>& code) : seen (code) {}
        void quitApplication (int exitCode) override { seen = exitCode; }
        std::optional<int>& seen;
    };
    std::optional<int> quitCode;
    const auto script = test::writeScript ("owned.json", R"({"steps": [{"cmd": "echo"}]})");
    // This overload of start takes ownership of the host.
    Runner::start (std::make_unique<ReportingHost> (quitCode), script);
    ASSERT_TRUE (test::pumpUntil ([&] { return quitCode.has_value(); }, runTimeoutMs));
    EXPECT_EQ (*quitCode, 0);
}

TEST (ScriptRunner, StopsQuietlyWhenTheHostIsGone)
{
    auto host = std::make_unique<ScriptTestHost>();
    const auto script = test::writeScript ("gone.json", R"({"steps": [{"cmd": "echo"}, {"cmd": "echo"}]})");
    Runner::start (*host, script);
    // The host is destroyed before any messages are pumped, so no step has run yet.
    host.reset();
    // Pumps for 300 ms with a condition that never holds, giving the runner time to act.
    test::pumpUntil ([] { return false; }, 300);
    EXPECT_FALSE (Runner::reportFileFor (script).exists());
}
} // namespace vesk

namespace vesk
{
TEST (ScriptRunner, EnvironmentScriptStartsAfterTheStartDelay)
{
    ScriptTestHost host;
    const auto script = test::writeScript ("env.json", R"({"steps": [{"cmd": "echo"}]})");
    const auto workingFolder = juce::File::getCurrentWorkingDirectory();
    ASSERT_TRUE (script.getParentDirectory().setAsCurrentWorkingDirectory());
    ::setenv ("VESK_SCRIPT", "env.json", 1); // relative to the working folder

    const auto startedAt = juce::Time::getMillisecondCounter();
    // The path is read at this call, so the working folder and the variable can be restored
    // straight after. The start delay is measured from the time taken just before.
    scheduleScriptFromEnvironment (host);
    // The path is resolved; back, so that a test binary started by a relative path finds its
    // trace log again.
    workingFolder.setAsCurrentWorkingDirectory();
    ::unsetenv ("VESK_SCRIPT");
    ASSERT_TRUE (test::pumpUntil ([&] { return host.quitCode.has_value(); }, runTimeoutMs));
    ASSERT_EQ (host.calls.size(), 1u);
    // The framework's timer counts its first period from the timer thread's last wake, which may
    // be up to 400 ms before the timer started (100 ms of sleep, 300 ms waiting on this thread).
    EXPECT_GE (host.calls[0].atMs - startedAt, (juce::uint32) scriptStartDelayMs - 400);
    EXPECT_EQ (*host.quitCode, 0);
    EXPECT_TRUE (Runner::reportFileFor (script).existsAsFile());
}
} // namespace vesk
