#pragma once

#include <juce_data_structures/juce_data_structures.h>

namespace vesk
{
// Text settings of the engine, kept in "Settings.xml" inside the engine's preferences folder.
// Message thread only. Every change is saved at once.
class PropertyStorage
{
public:
    explicit PropertyStorage (const juce::File& preferencesFolder);

    // The per-user folder of the engine (created when missing).
    juce::File getPreferencesFolder() const { return folder; }

    juce::String getProperty (const juce::String& name, const juce::String& fallback = {}) const;
    void setProperty (const juce::String& name, const juce::String& value);
    void removeProperty (const juce::String& name);
    bool hasProperty (const juce::String& name) const;

private:
    juce::File folder;
    std::unique_ptr<juce::PropertiesFile> file;
};
} // namespace vesk
