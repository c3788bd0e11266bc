/*
 * Drives migrateProject through a table of JSON roots, each with an optional target override and
 * an optional step registered for format 1. It checks the result, the migrated flag, the error
 * text and the root afterwards. The registry and the target override are process-wide, so
 * registerStep clears the registry before each case and both are reset after the loop. With
 * override 0 the target is format 1, as the error texts show.
 */
#include "document/Migration.h"

#include <gtest/gtest.h>

namespace vesk
{
namespace
{
enum class Step
{
    none,
    marks,
    fails
};

struct Case
{
    const char* root; // JSON text
    // 0 leaves the build's own format, 1, as the target.
    int targetOverride;
    Step stepForVersion1;
    bool ok;
    bool migrated;
    const char* error;
    const char* rootAfter; // JSON text on one line; empty when the root must be untouched
};

const char* const noVersion = "no formatVersion in project.json (not a VESK project?)";

// Strings and fractions that read as 1, such as "1", 1.9 and " 1e3", pass unchanged. Zero,
// negative, absent and non-numeric versions get noVersion, and 1e300 is reported as 2147483647.
// With a target of 4 and no registered step, each step still runs and marks the root
// _testMigratedFromN. A registered step 1 replaces that mark, and a failing one leaves the root
// untouched with its error wrapped.
const Case cases[] = {
    {R"({"formatVersion": 1, "a": 2})", 0, Step::none, true, false, "", ""},
    {R"({"formatVersion": "1"})", 0, Step::none, true, false, "", ""},
    {R"({"formatVersion": 1.9})", 0, Step::none, true, false, "", ""},
    {R"({"formatVersion": " 1e3"})", 0, Step::none, true, false, "", ""},
    {R"({"formatVersion": 2})", 0, Step::none, false, false,
     "this project was saved by a newer version of VESK (project format 2, this build writes 1). Update VESK to open "
     "it. The file has not been modified.",
     ""},
    {R"({"formatVersion": 0})", 0, Step::none, false, false, noVersion, ""},
    {R"({"formatVersion": -3})", 0, Step::none, false, false, noVersion, ""},
    {R"({"meta": {}})", 0, Step::none, false, false, noVersion, ""},
    {R"({"formatVersion": "one"})", 0, Step::none, false, false, noVersion, ""},
    {R"({"formatVersion": 1e300})", 0, Step::none, false, false,
     "this project was saved by a newer version of VESK (project format 2147483647, this build writes 1). Update VESK "
     "to open it. The file has not been modified.",
     ""},
    {"[1, 2]", 0, Step::none, false, false, "document root is not an object", ""},
    {"7", 0, Step::none, false, false, "document root is not an object", ""},
    {R"({"formatVersion": 1})", 4, Step::none, true, true, "",
     R"({"formatVersion": 4, "_testMigratedFrom1": true, "_testMigratedFrom2": true, "_testMigratedFrom3": true})"},
    {R"({"formatVersion": 4})", 4, Step::none, true, false, "", ""},
    {R"({"formatVersion": 10})", 4, Step::none, false, false,
     "this project was saved by a newer version of VESK (project format 10, this build writes 4). Update VESK to open "
     "it. The file has not been modified.",
     ""},
    {R"({"formatVersion": 1})", 3, Step::marks, true, true, "",
     R"({"formatVersion": 3, "step1": true, "_testMigratedFrom2": true})"},
    {R"({"formatVersion": 1})", 3, Step::fails, false, false, "migrating project format 1 to 2 failed: bad", ""},
};

void registerStep (Step step)
{
    migrationRegistry().clear();
    if (step == Step::marks)
        migrationRegistry()[1] = [] (juce::var& root, juce::String&)
        {
            root.getDynamicObject()->setProperty ("step1", true);
            return true;
        };
    if (step == Step::fails)
        migrationRegistry()[1] = [] (juce::var&, juce::String& error)
        {
            error = "bad";
            return false;
        };
}

TEST (Migration, Table)
{
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.root) + " override " + juce::String (c.targetOverride));
        registerStep (c.stepForVersion1);
        setMigrationTargetOverride (c.targetOverride);

        auto root = juce::JSON::fromString (c.root);
        const auto before = juce::JSON::toString (root, true);
        juce::String error;
        // The flag starts true, so the test sees migrateProject clear it whenever nothing is
        // migrated.
        bool migrated = true;
        EXPECT_EQ (migrateProject (root, error, migrated), c.ok);
        EXPECT_EQ (migrated, c.migrated);
        EXPECT_EQ (error, c.ok ? juce::String() : juce::String (c.error));
        EXPECT_EQ (juce::JSON::toString (root, true), *c.rootAfter != 0 ? juce::String (c.rootAfter) : before);
    }
    // Later tests get the build's own target and an empty registry.
    setMigrationTargetOverride (0);
    migrationRegistry().clear();
}
} // namespace
} // namespace vesk
