#pragma once

#include <juce_core/juce_core.h>

namespace vesk
{
// "recents.txt" in the per-user folder: one full path per line, newest first, CR LF between lines.
juce::File recentsFile();

// "autosave.vesk" in the per-user folder; a successful save deletes it.
juce::File autosaveFile();

// The recent projects that still exist as files, in the file's order; blank lines are skipped and
// the list is not cut to its usual length.
juce::StringArray loadRecents();

// Puts the file first in the recent list (once) and rewrites the list, keeping at most eight
// entries. Write failures are ignored.
void addToRecents (const juce::File& file);
} // namespace vesk
