#pragma once

#include "audio/Plugin.h"
#include "audio/PluginManager.h"

#include <atomic>
#include <juce_audio_processors/juce_audio_processors.h>
#include <memory>

namespace vesk
{
// A plug-in loaded from disk (VST3), wrapping a JUCE AudioPluginInstance. Created only from a
// description the known list holds and has not blacklisted, so a saved state never names code to
// load by path. Its parameters wrap the instance's automatable ones (0..1). Its state tree holds the description's
// identifier and the instance's state as base64. Built and destroyed on the message thread, after
// any editor of its instance is gone.
class ExternalPlugin : public Plugin,
                       private juce::AudioProcessorParameter::Listener,
                       private juce::AudioProcessorListener
{
public:
    static constexpr const char* pluginType = "vst";

    // Loads the described plug-in; null with an error text when it is unknown, blacklisted or fails
    // to load.
    static Plugin::Ptr create (PluginManager& plugins, const juce::PluginDescription& description, double sampleRate,
                               int blockSize, juce::String& error);
    // Loads the plug-in a state tree names (by the known list's description) and restores its state.
    static Plugin::Ptr createFromState (PluginManager& plugins, const juce::ValueTree& state, double sampleRate,
                                        int blockSize, juce::String& error);

    ~ExternalPlugin() override;

    juce::String getPluginType() const override { return pluginType; }
    juce::String getName() const override { return description.name; }
    bool takesMidiInput() const override;
    int getLatencySamples() const override;

    void prepareToPlay (double sampleRate, int maxBlockSize) override;
    void reset() override;
    void setNonRealtime (bool isNonRealtime) override;
    void process (const PluginRenderContext& context) override;

    const juce::PluginDescription& getDescription() const { return description; }
    juce::AudioPluginInstance* getAudioPluginInstance() const { return instance.get(); }

    // The state tree: type, identifier, name, vendor and the instance's state (after a flush).
    const juce::ValueTree& getState() const { return state; }
    void flushPluginStateToValueTree();
    // The instance's own saved state.
    juce::MemoryBlock getInstanceState() const;
    void setInstanceState (const juce::MemoryBlock& bytes);
    // The instance state held by a state tree (empty when it has none).
    static juce::MemoryBlock instanceStateFromTree (const juce::ValueTree& tree);
    // The plug-in name a state tree records (empty when it is no external plug-in's).
    static juce::String nameInTree (const juce::ValueTree& tree);

    // Reads every parameter's value from the instance (its editor may have moved them).
    void syncParameterValues();

    // Whether a parameter or the instance's own state changed since the last call, other than by
    // setInstanceState (a knob in its editor, a parameter set by the host). Message thread.
    bool takeUserChange() { return userChanged.exchange (false); }

private:
    ExternalPlugin (const juce::PluginDescription& description, std::unique_ptr<juce::AudioPluginInstance> instance);
    void wrapParameters();
    // Lets parameter changes still queued for the instance's processor reach it, so that its saved
    // state holds every change made before.
    void applyPendingParameterChanges() const;
    static constexpr juce::uint32 maxWaitForBlockMs = 250, blocksToWait = 8;

    void parameterValueChanged (int parameterIndex, float newValue) override;
    void parameterGestureChanged (int, bool) override {}
    // A latency the instance reports outside preparation asks the edit for a new graph.
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override;
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}

    juce::PluginDescription description;
    std::unique_ptr<juce::AudioPluginInstance> instance;
    juce::ValueTree state;
    std::vector<juce::AudioProcessorParameter*> hostedOfWrapper; // the instance's, by wrapper index
    std::vector<int> wrapperIndexOfHosted;                       // -1 for parameters not wrapped
    juce::AudioBuffer<float> scratch;
    juce::MidiBuffer midi;
    int inputChannels = 0, outputChannels = 0;
    bool preparing = false;
    std::atomic<bool> userChanged{false}, restoring{false};
    mutable std::atomic<bool> changePending{false};
    std::atomic<juce::uint32> blocksPlayed{0}, changedAtBlock{0};
};
} // namespace vesk
