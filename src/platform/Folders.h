#pragma once

#include <juce_core/juce_core.h>
#include <optional>

namespace vesk
{
// Folder of the running executable (holds the trace log and the web folder).
juce::File executableFolder();

// Per-user folder "VESK" under the user's configuration folder, created when first asked for.
juce::File appDataFolder();

// Where export and save dialogs start.
juce::File musicFolder();

// A path that came from outside (page, project file, command line): used only when absolute.
std::optional<juce::File> absolutePathFromOutside (const juce::String& text);

// True when the path from outside names an existing regular file.
bool isExistingRegularFile (const juce::String& text);

// True when both name one existing file on disk (the same device and inode), whatever links or
// spellings lead there.
bool isSameFileOnDisk (const juce::File& a, const juce::File& b);

// True when both existing paths lie on the same volume; false when either cannot be looked at.
bool isOnSameVolume (const juce::File& a, const juce::File& b);
} // namespace vesk
