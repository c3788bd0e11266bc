/*
 * Brings a parsed project root forward from its formatVersion to the target format, one registered
 * step per version. Both migrateProject overloads first check the root with readVersions, then
 * runSteps walks the versions in order through runStep and finally stamps the target on the root.
 * The value set by setMigrationTargetOverride replaces the target and lets missing steps pass as
 * markers on the root.
 */
#include "document/Migration.h"

#include "document/VarConversions.h"

namespace vesk
{
namespace
{
// 0 means no override; readVersions and runSteps both read any value of 1 or more as the target
// and as test mode.
int migrationTargetOverride = 0;

juce::String newerVersionError (int version, int target)
{
    return "this project was saved by a newer version of VESK (project format " + juce::String (version)
           + ", this build writes " + juce::String (target)
           + "). Update VESK to open it. The file has not been modified.";
}

// Runs the step registered for one version; in test mode a missing step only marks the root.
bool runStep (int version, juce::var& root, juce::String& error, bool testMode)
{
    const auto& registry = migrationRegistry();
    const auto found = registry.find (version);
    const auto next = juce::String (version + 1);
    if (found == registry.end() || ! found->second)
    {
        if (! testMode)
        {
            error = "no migration registered from project format " + juce::String (version) + " to " + next
                    + " (this is a VESK bug)";
            return false;
        }
        // With the root at format 1 and an override of 3, the two calls set _testMigratedFrom1 and
        // then _testMigratedFrom2.
        root.getDynamicObject()->setProperty ("_testMigratedFrom" + juce::String (version), true);
        return true;
    }

    juce::String stepError;
    if (! found->second (root, stepError))
    {
        error = "migrating project format " + juce::String (version) + " to " + next + " failed: " + stepError;
        return false;
    }
    // A step may replace the root var, while later steps and the final formatVersion write need an
    // object, so a root that is not an object is refused here.
    if (root.getDynamicObject() == nullptr)
    {
        error =
            "migrating project format " + juce::String (version) + " to " + next + " failed: the step left no object";
        return false;
    }
    return true;
}

// The root's format and the one to bring it to; false, with the error, when the root cannot be
// brought there.
bool readVersions (const juce::var& root, juce::String& error, int& version, int& target)
{
    if (root.getDynamicObject() == nullptr)
    {
        error = "document root is not an object";
        return false;
    }
    const bool testMode = migrationTargetOverride >= 1;
    target = testMode ? migrationTargetOverride : currentFormatVersion;
    version = detail::toInt (root.getProperty ("formatVersion", {}));
    // A version of 0 or less is refused, so runSteps always starts from 1 or more.
    if (version <= 0)
    {
        error = "no formatVersion in project.json (not a VESK project?)";
        return false;
    }
    // A file newer than this build stops here, before any step has touched the root.
    if (version > target)
    {
        error = newerVersionError (version, target);
        return false;
    }
    return true;
}

bool runSteps (juce::var& root, int version, int target, juce::String& error, bool& migrated)
{
    const bool testMode = migrationTargetOverride >= 1;
    // For version 1 and target 3 this runs steps 1 and 2; the first failure stops the walk and
    // leaves the steps that already ran applied to the root.
    for (int i = version; i < target; ++i)
    {
        if (! runStep (i, root, error, testMode))
            return false;
        migrated = true;
    }
    // Written only after every step succeeded; in test mode this stamps the override even though
    // no real step ran.
    root.getDynamicObject()->setProperty ("formatVersion", target);
    return true;
}
} // namespace

std::map<int, MigrationStep>& migrationRegistry()
{
    static std::map<int, MigrationStep> registry;
    return registry;
}

void setMigrationTargetOverride (int target)
{
    migrationTargetOverride = target;
}

bool migrateProject (juce::var& root, juce::String& error, bool& migrated)
{
    migrated = false;
    int version = 0, target = 0;
    if (! readVersions (root, error, version, target))
        return false;
    // When the root already holds the target format, no step runs and migrated stays false.
    return version == target || runSteps (root, version, target, error, migrated);
}

bool migrateProject (const juce::var& root, juce::var& result, juce::String& error, bool& migrated)
{
    migrated = false;
    int version = 0, target = 0;
    if (! readVersions (root, error, version, target))
        return false;
    if (version == target)
    {
        result = root;
        return true;
    }
    // A deep copy, because the steps change the tree in place and the caller's root must stay as
    // it was.
    result = root.clone();
    return runSteps (result, version, target, error, migrated);
}
} // namespace vesk
