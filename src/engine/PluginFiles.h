#pragma once

#include <juce_core/juce_core.h>

namespace vesk
{
// Per-user files of the plug-in scan: "plugin-paths.txt" (extra folders, kept by the user),
// "known-plugins.xml" (the cached known list) and "plugin-scan-in-progress.txt" (the files being
// scanned at this moment; what a crashed scan leaves behind).
juce::File pluginPathsFile();
juce::File knownPluginsFile();
juce::File pluginScanInProgressFile();

// The entries of VESK_VST3_PATH: split at ";" outside double quotes, trimmed, the quotes around an
// entry removed, empty entries dropped.
juce::StringArray splitPluginPathList (const juce::String& text);
} // namespace vesk
