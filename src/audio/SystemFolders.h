#pragma once

#include <juce_core/juce_core.h>

namespace vesk
{
// True for folders whose contents belong to the user or the system, which the engine must never
// use as its temporary folder nor clean: a drive root, the home folder, Desktop, Documents, Music,
// Videos, Pictures, Downloads, the application-data folder, the programs folder and the system's
// binaries. Paths compare whole and ignoring letter case; a folder inside one of them is not one.
bool isSystemFolder (const juce::File& folder);
} // namespace vesk
