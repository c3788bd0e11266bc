/*
 * Checks the play-test watch, which samples a transport's position and playing state over time and
 * traces one PLAYTEST verdict. FakeTransport feeds it hand-set values, and playTestLines pulls the
 * verdict lines out of the trace. Also checks which VESK_PLAYTEST values turn the mode on.
 */
#include "diagnostics/PlayTest.h"
#include "support/TestSupport.h"

#include <cstdlib>
#include <gtest/gtest.h>

namespace vesk
{
namespace
{
// A transport under the test's hand; times are milliseconds after the start.
struct FakeTransport
{
    double position = 2.0;
    bool playing = false;
    int finishedCount = 0;

    PlayTestWatch watch{
        PlayTestProbe{[this] { return position; }, [this] { return playing; }, [] { return juce::String ("jobs=0"); }},
        2.0, 1000.0, [this] { ++finishedCount; }};

    // Adds 1000 to each time so that the case times read as milliseconds after the start.
    void at (double ms) { watch.observe (1000.0 + ms); }
    // Advances the position steadily from one time to another, observing every 25 ms.
    void rollFrom (double fromMs, double toMs)
    {
        for (auto t = fromMs; t <= toMs; t += 25.0)
        {
            position += 0.025;
            at (t);
        }
    }
};

juce::String playTestLines (const test::TraceCapture& trace)
{
    juce::StringArray lines;
    for (const auto& line : trace.lines())
        if (line.contains ("PLAYTEST"))
            lines.add (line.fromFirstOccurrenceOf ("PLAYTEST", true, false).trimEnd());
    return lines.joinIntoString ("\n");
}

TEST (PlayTest, WritesOneVerdict)
{
    struct Case
    {
        const char* name;
        std::function<void (FakeTransport&)> drive;
        const char* lines;
    };
    const std::vector<Case> cases{
        {"never started",
         [] (FakeTransport& t)
         {
             t.at (3999.0);
             // A change of 0.00005 is below what the watch counts as movement.
             t.position += 0.00005; // rounding noise is no movement
             // The verdict comes once 4000 ms pass without playback starting.
             t.at (4001.0);
             t.at (4100.0);
         },
         "PLAYTEST NOT-ROLLING: transport never started"},
        {"rolling without moving",
         [] (FakeTransport& t)
         {
             t.playing = true;
             t.at (4001.0);
         },
         "PLAYTEST STALLED: rolling but position never moved"},
        {"froze",
         [] (FakeTransport& t)
         {
             t.playing = true;
             t.position += 0.01;
             t.at (123.9);
             t.at (523.9);
             // The start is seen at 123.9 ms and the last move at 524.9 ms, which gives 401 ms of
             // playback.
             t.at (524.9);
             t.at (600.0);
         },
         "PLAYTEST started after 123ms, now holding for 5000ms\n"
         "PLAYTEST FROZE: still rolling but position stopped advancing after 401ms of playback"},
        {"sustained",
         [] (FakeTransport& t)
         {
             t.playing = true;
             t.rollFrom (100.0, 5200.0);
         },
         "PLAYTEST started after 100ms, now holding for 5000ms\n"
         "PLAYTEST SUSTAINED 5000ms (start latency 100ms)"},
        {"stopped early",
         [] (FakeTransport& t)
         {
             t.playing = true;
             // Playback starts at 50 ms and the stop is seen at 1075 ms, which gives 1025 ms.
             t.rollFrom (50.0, 1050.0);
             t.playing = false;
             t.at (1075.0);
         },
         "PLAYTEST started after 50ms, now holding for 5000ms\n"
         "PLAYTEST STOPPED-EARLY: transport stopped by itself after 1025ms of playback | jobs=0"},
    };
    for (const auto& c : cases)
    {
        test::TraceCapture trace;
        FakeTransport transport;
        c.drive (transport);
        EXPECT_EQ (playTestLines (trace), c.lines) << c.name;
        // Each verdict calls the finish callback exactly once.
        EXPECT_EQ (transport.finishedCount, 1) << c.name;
    }
}

TEST (PlayTest, RunsOnlyForOneOrTwo)
{
    for (const auto& [value, mode] : std::vector<std::pair<const char*, const char*>>{
             {"1", "1"}, {"2", "2"}, {"3", ""}, {"yes", ""}, {" 1", ""}, {"", ""}})
    {
        ::setenv ("VESK_PLAYTEST", value, 1);
        // Only the exact strings "1" and "2" select a mode; any other value, including " 1", gives
        // an empty mode.
        EXPECT_EQ (playTestModeFromEnvironment(), mode) << value;
    }
    ::unsetenv ("VESK_PLAYTEST");
    EXPECT_EQ (playTestModeFromEnvironment(), "");
}
} // namespace
} // namespace vesk
