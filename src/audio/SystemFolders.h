#pragma once

#include <juce_core/juce_core.h>

namespace vesk
{
// True for folders whose contents belong to the user or the system, which the engine must never
// use as its temporary folder nor clean: the root and the top-level system folders (/home, /etc,
// /usr, /var, /tmp, ...), the home folder, Desktop, Documents, Music, Videos, Pictures, Downloads,
// the application-data folder, the programs folder and the system's binaries, and every folder
// above engineDefault when one is given. Paths are compared in their canonical form (symbolic links
// and "." and ".." resolved), whole and ignoring letter case; a folder inside one of them is not
// one. A path whose canonical form cannot be found counts as one.
bool isSystemFolder (const juce::File& folder, const juce::File& engineDefault = {});

// The path with symbolic links and "." and ".." resolved, as far as it exists, and without a
// trailing separator; an empty file when it cannot be resolved (a loop of links, for one).
juce::File canonicalFolder (const juce::File& folder);
} // namespace vesk
