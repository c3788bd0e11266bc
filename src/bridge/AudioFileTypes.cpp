/*
 * Checks a path against the import extensions and makes the import file dialog.
 */
#include "bridge/AudioFileTypes.h"

namespace vesk
{
bool hasImportableAudioExtension (const juce::String& path)
{
    // Only "/" separates folders, so in "a.b/file" the dot in the folder does not count and the
    // path is refused.
    const auto name = path.fromLastOccurrenceOf ("/", false, false);
    if (! name.containsChar ('.'))
        return false;
    // For example, "take.WAV" gives "WAV", which matches "wav".
    const auto extension = name.fromLastOccurrenceOf (".", false, false);
    const auto accepted = juce::StringArray::fromTokens (importAudioExtensions, ";", {});
    for (const auto& candidate : accepted)
        if (extension.equalsIgnoreCase (candidate))
            return true;
    return false;
}

std::unique_ptr<juce::FileChooser> makeImportAudioChooser (const juce::File& initialFile)
{
    return std::make_unique<juce::FileChooser> ("Import audio", initialFile, importAudioPattern);
}
} // namespace vesk
