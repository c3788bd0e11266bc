#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <memory>

namespace vesk
{
// The audio files that can be imported, for file dialogs and for dropped and command-line paths.
inline constexpr const char* importAudioPattern = "*.wav;*.aiff;*.aif;*.aifc;*.flac;*.mp3;*.ogg;*.oga";
inline constexpr const char* importAudioExtensions = "wav;aiff;aif;aifc;flac;mp3;ogg;oga";

// True when the path's file name ends in one of the import extensions, in any case.
bool hasImportableAudioExtension (const juce::String& path);

// The file dialog that picks audio files to import.
std::unique_ptr<juce::FileChooser> makeImportAudioChooser (const juce::File& initialFile);
} // namespace vesk
