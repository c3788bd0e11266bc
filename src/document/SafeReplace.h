#pragma once

#include <juce_core/juce_core.h>

// Replacing a file so that at every moment either its old or its new complete content is there.
namespace vesk
{
// The file that a save to the path replaces: the path itself, or, when it is a symbolic link, the
// end of its chain of links, which need not exist yet (a dangling link gets its file). The links
// themselves stay. False, with the error, for a chain that does not end.
bool resolveSaveTarget (const juce::File& path, juce::File& target, juce::String& error);

// A name not yet taken beside the target for the file a save writes first: for Song.vesk,
// "Song.saving-" + milliseconds since 1970 + ".tmp".
juce::File temporaryFileFor (const juce::File& target);

// Gives the completed temporary file the target's permissions (and owner, where the process may),
// renames it over the target in one step, then syncs the folder so the new name is on disk too.
// False when the rename fails.
bool moveIntoPlace (const juce::File& temporary, const juce::File& target);
} // namespace vesk
