/*
 * Runs a JSON script through a bridge host on the null audio device and reads back the report
 * written beside the script. Three steps match their expectations and the fourth fails, because
 * command names are matched by case.
 */
#include "ScriptTestHost.h"
#include "bridge/BridgeHost.h"
#include "diagnostics/ScriptRunner.h"

#include <gtest/gtest.h>

namespace vesk
{
TEST (BridgeHostScript, RunsAScriptThroughTheBridgeHostDispatch)
{
    BridgeHost bridge (BridgeHost::Options{Engine::Devices::nullDevice, false});
    const auto script = test::writeScript ("bridge.json", R"({"steps": [
        {"cmd": "transport.toStart", "expect": {"key": "ok", "value": true}},
        {"cmd": "history.undo", "expect": {"key": "error", "value": "nothing to undo"}},
        {"cmd": "history.tree", "expect": {"key": "current", "value": 1}},
        {"cmd": "transport.Play"}
    ]})");

    bridge.runScript (script);
    const auto reportFile = Runner::reportFileFor (script);
    // The report is written asynchronously, so the message loop is pumped until the file exists.
    ASSERT_TRUE (test::pumpUntil ([&] { return reportFile.existsAsFile(); }, 10000));

    const auto report = juce::JSON::parse (reportFile.loadFileAsString());
    EXPECT_EQ ((int) report["failed"], 1);
    EXPECT_EQ ((int) report["tracks"], (int) bridge.getDocument().tracks.size());
    ASSERT_EQ (report["steps"].size(), 4);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE ((bool) report["steps"][i]["match"]) << i;
    EXPECT_EQ (report["steps"][3]["result"]["error"].toString(), "unknown command: transport.Play");
    // Running the script pushes the current revision to listeners straight away.
    EXPECT_EQ (bridge.getLastPushedRevision(), bridge.getDocument().revision); // pushed at once
}
} // namespace vesk
