#pragma once

#include "audio/AutomatableParameter.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <memory>

namespace vesk
{
class Edit;

// What a plug-in gets for one stretch of samples.
struct PluginRenderContext
{
    float* const* channels; // stereo, processed in place
    int numChannels;
    int numSamples;
    const juce::MidiBuffer& midi; // events at offsets 0..numSamples-1
    juce::int64 timelineSample;   // edit position of the first sample, at the graph's rate
    bool isPlaying;
    bool isRendering;
};

// A processor in a track's chain. Shared by the model and every playback graph that uses it;
// released on the message thread (graphs are deleted there).
class Plugin : public juce::ReferenceCountedObject
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<Plugin>;

    Plugin();
    ~Plugin() override;

    virtual juce::String getPluginType() const = 0;
    virtual juce::String getName() const { return getPluginType(); }
    // Instruments receive the track's MIDI.
    virtual bool takesMidiInput() const { return false; }
    // How many samples late the plug-in's output is against its input, as last reported. Message
    // thread; read when a playback graph is built, which compensates it.
    virtual int getLatencySamples() const { return 0; }

    // Message thread, never while the plug-in is being processed.
    virtual void prepareToPlay (double sampleRate, int maxBlockSize);
    // Clears voices, phases and seeds so that a render starts from a known state.
    virtual void reset() {}
    // True while an offline render processes the plug-in.
    virtual void setNonRealtime (bool isNonRealtime) { juce::ignoreUnused (isNonRealtime); }
    // Audio or render thread: must not allocate, lock or free.
    virtual void process (const PluginRenderContext& context) = 0;

    // Prepares when the rate or block size differ from the last preparation.
    void ensurePrepared (double sampleRate, int maxBlockSize);
    double getPreparedSampleRate() const { return preparedRate; }

    void setEnabled (bool shouldBeEnabled);
    bool isEnabled() const { return enabled.load(); }

    juce::int64 getItemId() const { return itemId; }
    void setItemId (juce::int64 id) { itemId = id; }

    int getNumAutomatableParameters() const { return (int) parameters.size(); }
    AutomatableParameter* getAutomatableParameter (int index) const;
    AutomatableParameter* findParameter (const juce::String& idOrName) const;

    // Set by the track that holds the plug-in: called when a curve changes.
    void setOwnerEdit (Edit* edit);

protected:
    // Asks the owning edit for a new playback graph (message thread).
    void notifyOwnerOfChange();
    AutomatableParameter& addParameter (std::unique_ptr<AutomatableParameter> parameter);

private:
    std::vector<std::unique_ptr<AutomatableParameter>> parameters;
    std::atomic<bool> enabled{true};
    juce::int64 itemId = 0;
    double preparedRate = 0;
    int preparedBlock = 0;
    Edit* owner = nullptr;
};

// A track's ordered plug-ins (instruments and effects). Volume and pan is not in the list: it always
// comes after it.
class PluginList
{
public:
    explicit PluginList (Edit& owner) : edit (owner) {}

    int size() const { return (int) plugins.size(); }
    Plugin* operator[] (int index) const;
    const std::vector<Plugin::Ptr>& getPlugins() const { return plugins; }
    int indexOf (const Plugin* plugin) const;

    // Inserts at index (-1 or past the end: at the end). Returns false for a null plug-in or one
    // already in the list.
    bool insertPlugin (Plugin::Ptr plugin, int index = -1);
    bool removePlugin (Plugin* plugin);
    void clear();

    template <typename Type> Type* findFirstPluginOfType() const
    {
        for (auto& p : plugins)
            if (auto* t = dynamic_cast<Type*> (p.get()))
                return t;
        return nullptr;
    }

private:
    Edit& edit;
    std::vector<Plugin::Ptr> plugins;
};
} // namespace vesk
