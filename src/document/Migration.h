#pragma once

#include <functional>
#include <juce_core/juce_core.h>
#include <map>

namespace vesk
{
// The project format this build writes.
constexpr int currentFormatVersion = 1;

// Rewrites the JSON of format N into format N + 1; on failure returns false and fills the error.
using MigrationStep = std::function<bool (juce::var& root, juce::String& error)>;

// Steps by the format they start from. Created empty on first use; none is registered in this build.
std::map<int, MigrationStep>& migrationRegistry();

// Brings the root forward to the target format in place. On success migrated says whether any step
// ran; on failure the error says why.
bool migrateProject (juce::var& root, juce::String& error, bool& migrated);

// The same, leaving the root as it is: the result is the root itself when no step has to run, and
// a deep copy brought forward otherwise.
bool migrateProject (const juce::var& root, juce::var& result, juce::String& error, bool& migrated);

// A value of 1 or more replaces the target format and switches on test mode (missing steps are
// marked on the root instead of failing). 0 restores normal use.
void setMigrationTargetOverride (int target);
} // namespace vesk
