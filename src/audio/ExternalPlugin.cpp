/*
 * Wraps a loaded juce::AudioPluginInstance as a Plugin. create rejects blacklisted plug-ins and
 * loads the instance. createFromState finds the identifier saved in a PLUGIN tree and restores the
 * instance's base64 state. Each automatable instance parameter gets an AutomatableParameter
 * wrapper, and values flow both ways between them. process mixes the track's stereo through a
 * scratch buffer. Before state is read back, the code waits for a few processed blocks after the
 * last parameter change, so the saved state includes that change.
 */
#include "audio/ExternalPlugin.h"

namespace vesk
{
namespace
{
const juce::Identifier stateType ("PLUGIN");
const juce::Identifier typeKey ("type");
const juce::Identifier identifierKey ("identifier");
const juce::Identifier nameKey ("name");
const juce::Identifier vendorKey ("manufacturer");
const juce::Identifier stateKey ("state");

bool isBlacklisted (const PluginManager& plugins, const juce::PluginDescription& description)
{
    // Matches the description's file or identifier against the known-plugin list's blacklisted
    // files.
    return plugins.knownPlugins.getBlacklistedFiles().contains (description.fileOrIdentifier);
}
} // namespace

ExternalPlugin::ExternalPlugin (const juce::PluginDescription& d, std::unique_ptr<juce::AudioPluginInstance> i)
    : description (d), instance (std::move (i)), state (stateType)
{
    // The identity is kept in the tree so createFromState and nameInTree can find and name the
    // plug-in later.
    state.setProperty (typeKey, pluginType, nullptr);
    state.setProperty (identifierKey, description.createIdentifierString(), nullptr);
    state.setProperty (nameKey, description.name, nullptr);
    state.setProperty (vendorKey, description.manufacturerName, nullptr);
    wrapParameters();
    instance->addListener (this);
}

ExternalPlugin::~ExternalPlugin()
{
    instance->removeListener (this);
    for (auto* parameter : hostedOfWrapper)
        parameter->removeListener (this);
    instance->releaseResources();
}

Plugin::Ptr ExternalPlugin::create (PluginManager& plugins, const juce::PluginDescription& description,
                                    double sampleRate, int blockSize, juce::String& error)
{
    if (isBlacklisted (plugins, description))
    {
        error = "plug-in is blacklisted: " + description.name;
        return nullptr;
    }
    juce::String loadError;
    auto loaded = plugins.formatManager.createPluginInstance (description, sampleRate, blockSize, loadError);
    if (loaded == nullptr)
    {
        // Gives "could not load X: reason", or just "could not load X" when the format gives no
        // text.
        error = "could not load " + description.name + (loadError.isNotEmpty() ? ": " + loadError : juce::String());
        return nullptr;
    }
    return new ExternalPlugin (description, std::move (loaded));
}

Plugin::Ptr ExternalPlugin::createFromState (PluginManager& plugins, const juce::ValueTree& tree, double sampleRate,
                                             int blockSize, juce::String& error)
{
    if (! tree.hasType (stateType) || tree[typeKey].toString() != pluginType)
    {
        error = "not an external plug-in state";
        return nullptr;
    }
    const auto known = plugins.knownPlugins.getTypeForIdentifierString (tree[identifierKey].toString());
    if (known == nullptr)
    {
        error = "plug-in not known: " + tree[nameKey].toString();
        return nullptr;
    }
    // Blacklisting and load failures reach the caller through the same error text.
    auto plugin = create (plugins, *known, sampleRate, blockSize, error);
    // State is applied only when the saved text decodes to at least one byte; otherwise the
    // instance keeps its defaults.
    if (auto* external = dynamic_cast<ExternalPlugin*> (plugin.get()))
        if (const auto bytes = instanceStateFromTree (tree); bytes.getSize() > 0)
            external->setInstanceState (bytes);
    return plugin;
}

// Only the instance's automatable parameters are wrapped (read-only meters and host values are not).
void ExternalPlugin::wrapParameters()
{
    const auto& all = instance->getParameters();
    // Sized by the full parameter list so indices from the instance's callbacks look up directly;
    // -1 means no wrapper.
    wrapperIndexOfHosted.assign ((size_t) all.size(), -1);
    for (auto* parameter : all)
    {
        if (! parameter->isAutomatable())
            continue;
        auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameter);
        // A parameter with no string id is keyed by its index as text, e.g. index 7 becomes "7".
        const auto id = withId != nullptr ? withId->paramID : juce::String (parameter->getParameterIndex());
        auto& wrapper = addParameter (std::make_unique<AutomatableParameter> (
            id, parameter->getName (128), juce::NormalisableRange<float> (0.0f, 1.0f), parameter->getDefaultValue(),
            [parameter] (float value) { return parameter->getText (value, 128); }));
        wrapper.setParameter (parameter->getValue(), juce::dontSendNotification);
        // Changes made on the wrapper are pushed to the instance and announced to its listeners,
        // this plug-in among them.
        wrapper.onValueChange = [parameter] (float value) { parameter->setValueNotifyingHost (value); };
        // Maps the instance's index to a position in hostedOfWrapper, which syncParameterValues
        // also uses as the wrapper index; if only parameters 0 and 3 are automatable, index 3 maps
        // to 1.
        if (juce::isPositiveAndBelow (parameter->getParameterIndex(), all.size()))
            wrapperIndexOfHosted[(size_t) parameter->getParameterIndex()] = (int) hostedOfWrapper.size();
        hostedOfWrapper.push_back (parameter);
        parameter->addListener (this);
    }
}

// Any thread (the instance may report changes from its audio thread): only an atomic store.
void ExternalPlugin::parameterValueChanged (int parameterIndex, float newValue)
{
    // Indices outside the map are ignored.
    if (! juce::isPositiveAndBelow (parameterIndex, (int) wrapperIndexOfHosted.size()))
        return;
    // Records the block count at the change so applyPendingParameterChanges knows which block to
    // wait for.
    changedAtBlock = blocksPlayed.load();
    changePending = true;
    // A value the wrapper already holds is no change: the host set it, or the instance only
    // reports its parameters again.
    if (auto* wrapper = getAutomatableParameter (wrapperIndexOfHosted[(size_t) parameterIndex]))
    {
        // Values reported while setInstanceState runs are restores, not user edits.
        if (wrapper->getCurrentValue() != newValue && ! restoring.load())
            userChanged = true;
        wrapper->setParameter (newValue, juce::dontSendNotification);
    }
}

void ExternalPlugin::syncParameterValues()
{
    // Pulls each wrapped parameter's value from the instance without notifying; called after a
    // state load.
    for (size_t i = 0; i < hostedOfWrapper.size(); ++i)
        if (auto* wrapper = getAutomatableParameter ((int) i))
            wrapper->setParameter (hostedOfWrapper[i]->getValue(), juce::dontSendNotification);
}

bool ExternalPlugin::takesMidiInput() const
{
    return instance->acceptsMidi();
}

int ExternalPlugin::getLatencySamples() const
{
    // A negative reported latency is treated as 0.
    return juce::jmax (0, instance->getLatencySamples());
}

void ExternalPlugin::audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details)
{
    // A graph being built reads the latency after preparing, so preparation needs no new one.
    if (details.latencyChanged && ! preparing && juce::MessageManager::existsAndIsCurrentThread())
        notifyOwnerOfChange();
    // Non-parameter state changes count as user edits unless a restore is under way.
    if (details.nonParameterStateChanged && ! restoring.load())
        userChanged = true;
}

void ExternalPlugin::prepareToPlay (double sampleRate, int maxBlockSize)
{
    Plugin::prepareToPlay (sampleRate, maxBlockSize);
    // Set until this method returns, covering any change callbacks the instance makes while
    // preparing.
    const juce::ScopedValueSetter<bool> inPreparation (preparing, true);
    instance->releaseResources();
    instance->setRateAndBufferSizeDetails (sampleRate, maxBlockSize);
    instance->prepareToPlay (sampleRate, maxBlockSize);
    inputChannels = instance->getTotalNumInputChannels();
    outputChannels = instance->getTotalNumOutputChannels();
    // At least two channels, and enough for the instance's widest input or output.
    scratch.setSize (juce::jmax (2, inputChannels, outputChannels), maxBlockSize);
    // Reserves 4096 bytes for MIDI ahead of time so blocks need not allocate.
    midi.ensureSize (4096);
}

void ExternalPlugin::reset()
{
    instance->reset();
}

void ExternalPlugin::setNonRealtime (bool isNonRealtime)
{
    instance->setNonRealtime (isNonRealtime);
}

// The track's stereo goes into the instance's first inputs (a mono input gets the sum) and its first
// outputs come back (a mono output feeds both sides).
void ExternalPlugin::process (const PluginRenderContext& context)
{
    // Never processes more than scratch was prepared for; a longer block is cut short.
    const int n = juce::jmin (context.numSamples, scratch.getNumSamples());
    if (n <= 0)
        return;
    // Cleared so instance inputs the track does not feed read silence.
    scratch.clear (0, n);
    const int stereo = juce::jmin (2, context.numChannels);
    if (inputChannels == 1 && stereo == 2)
    {
        // Mono input gets each side at half gain: samples 1.0 and 0.6 give 0.8.
        scratch.copyFrom (0, 0, context.channels[0], n, 0.5f);
        scratch.addFrom (0, 0, context.channels[1], n, 0.5f);
    }
    else
        for (int c = 0; c < juce::jmin (stereo, inputChannels); ++c)
            scratch.copyFrom (c, 0, context.channels[c], n);

    midi.clear();
    // Only events in the first n samples are passed on.
    midi.addEvents (context.midi, 0, n, 0);
    // A view of n samples over scratch, so the instance sees the block's actual length.
    juce::AudioBuffer<float> block (scratch.getArrayOfWritePointers(), scratch.getNumChannels(), n);
    instance->processBlock (block, midi);
    // Counted for applyPendingParameterChanges.
    ++blocksPlayed;

    // An instance with no outputs leaves the track's audio as it was.
    if (outputChannels <= 0)
        return;
    // Channel c takes output min(c, outputs - 1): a mono output feeds both sides, a stereo one
    // maps straight.
    for (int c = 0; c < stereo; ++c)
        juce::FloatVectorOperations::copy (context.channels[c],
                                           scratch.getReadPointer (juce::jmin (c, outputChannels - 1)), n);
}

void ExternalPlugin::flushPluginStateToValueTree()
{
    // Stored as base64 text; getInstanceState first waits for pending parameter changes.
    state.setProperty (stateKey, getInstanceState().toBase64Encoding(), nullptr);
}

// A parameter change reaches the instance's processor, whose state the instance saves, with the
// blocks it plays next: wait for a few of them after the last change (bounded, for a plug-in
// that is not being played).
void ExternalPlugin::applyPendingParameterChanges() const
{
    // The flag is cleared at once, so only the first caller after a change waits.
    if (! changePending.exchange (false))
        return;
    const auto wanted = changedAtBlock.load() + blocksToWait;
    const auto deadline = juce::Time::getMillisecondCounter() + maxWaitForBlockMs;
    // Ends on whichever comes first, so an instance that plays no blocks holds the caller at most
    // maxWaitForBlockMs.
    while (blocksPlayed.load() < wanted && juce::Time::getMillisecondCounter() < deadline)
        juce::Thread::sleep (1);
}

juce::MemoryBlock ExternalPlugin::getInstanceState() const
{
    applyPendingParameterChanges();
    juce::MemoryBlock bytes;
    instance->getStateInformation (bytes);
    return bytes;
}

void ExternalPlugin::setInstanceState (const juce::MemoryBlock& bytes)
{
    // The earlier flag is put back afterwards, so a nested restore leaves it set.
    const auto wasRestoring = restoring.exchange (true);
    instance->setStateInformation (bytes.getData(), (int) bytes.getSize());
    syncParameterValues();
    restoring = wasRestoring;
}

juce::MemoryBlock ExternalPlugin::instanceStateFromTree (const juce::ValueTree& tree)
{
    juce::MemoryBlock bytes;
    const auto text = tree[stateKey].toString();
    // Empty text gives no bytes; text that fails to decode is discarded rather than partly used.
    if (text.isNotEmpty() && ! bytes.fromBase64Encoding (text))
        bytes.reset();
    return bytes;
}

juce::String ExternalPlugin::nameInTree (const juce::ValueTree& tree)
{
    // A tree of another type or plug-in kind gives an empty name.
    if (! tree.hasType (stateType) || tree[typeKey].toString() != pluginType)
        return {};
    return tree[nameKey].toString();
}
} // namespace vesk
