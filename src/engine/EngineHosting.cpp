#include "audio/ExternalPlugin.h"
#include "engine/EngineHost.h"
#include "platform/Trace.h"
#include "platform/TraceText.h"

namespace vesk
{
namespace
{
constexpr int minEditorWidth = 240;
constexpr int minEditorHeight = 140;

// What the document holds of a slot's own state: its bytes, else those in its engine state.
SharedBytes documentStateOf (const PluginSlot& slot)
{
    return slot.state.getSize() > 0 ? slot.state
                                    : SharedBytes (ExternalPlugin::instanceStateFromTree (slot.engineState));
}
} // namespace

EngineHost::EditorWindow::EditorWindow (const juce::String& title, Plugin::Ptr shownPlugin)
    : juce::DocumentWindow (title, juce::Colour (0xff000000), juce::DocumentWindow::closeButton, true),
      plugin (std::move (shownPlugin))
{
}

EngineHost::EditorWindow::~EditorWindow()
{
    clearContentComponent(); // the editor goes before its plug-in
}

void EngineHost::EditorWindow::closeButtonPressed()
{
    setVisible (false);
}

void EngineHost::EditorWindow::releaseEditor()
{
    if (auto* content = getContentComponent())
        setContentNonOwned (content, false);
    clearContentComponent();
}

bool EngineHost::addVst3Plugin (Document& document, const juce::String& trackId, const juce::String& identifier)
{
    auto* track = document.findTrack (trackId);
    if (track == nullptr)
        return false;
    juce::String error;
    const auto plugin = createPluginByIdentifier (identifier, error);
    if (plugin == nullptr)
        return false;

    PluginSlot slot;
    slot.id = newId ("plg");
    slot.format = "vst3";
    slot.identifier = identifier;
    if (auto* external = dynamic_cast<ExternalPlugin*> (plugin.get()))
    {
        external->flushPluginStateToValueTree();
        slot.engineState = external->getState().createCopy();
        slot.state = external->getInstanceState();
    }
    track->plugins.push_back (std::move (slot));
    ++document.revision;
    return true;
}

Plugin* EngineHost::findLivePlugin (const juce::String& pluginId) const
{
    const auto found = pluginById.find (pluginId);
    return found != pluginById.end() ? found->second.get() : nullptr;
}

juce::var EngineHost::pluginParamsJson (const juce::String& pluginId)
{
    auto* plugin = findLivePlugin (pluginId);
    auto* reply = new juce::DynamicObject();
    if (plugin == nullptr)
    {
        const auto missing = missingPlugins.find (pluginId);
        reply->setProperty ("ok", false);
        reply->setProperty ("error", missing == missingPlugins.end()
                                         ? juce::String ("no such plug-in")
                                         : missing->second + " is missing: it cannot be loaded, so it plays bypassed");
        return juce::var (reply);
    }
    auto* external = dynamic_cast<ExternalPlugin*> (plugin);
    if (external != nullptr)
        external->syncParameterValues();

    juce::Array<juce::var> params;
    for (int i = 0; i < plugin->getNumAutomatableParameters(); ++i)
    {
        auto* parameter = plugin->getAutomatableParameter (i);
        if (parameter == nullptr)
            continue;
        auto* entry = new juce::DynamicObject();
        entry->setProperty ("index", i);
        entry->setProperty ("name", parameter->getParameterName());
        entry->setProperty ("value", parameter->valueToNormalised (parameter->getCurrentValue()));
        entry->setProperty ("text", parameter->getCurrentValueAsText());
        params.add (juce::var (entry));
    }
    reply->setProperty ("ok", true);
    reply->setProperty ("name", plugin->getName());
    reply->setProperty ("params", params);
    if (external != nullptr)
    {
        auto* instance = external->getAudioPluginInstance();
        reply->setProperty ("vendor", external->getDescription().manufacturerName);
        reply->setProperty ("hasEditor", instance != nullptr && instance->hasEditor());
    }
    return juce::var (reply);
}

bool EngineHost::setPluginParam (const juce::String& pluginId, int index, float value)
{
    auto* plugin = findLivePlugin (pluginId);
    if (plugin == nullptr)
        return false;
    auto* parameter = plugin->getAutomatableParameter (index);
    if (parameter == nullptr)
        return false;
    const auto normalised = std::isnan (value) ? 0.0f : juce::jlimit (0.0f, 1.0f, value);
    parameter->setParameter (parameter->normalisedToValue (normalised), juce::sendNotification);
    return true;
}

bool EngineHost::takePluginUserChanges()
{
    bool changed = false;
    for (auto& [id, live] : livePlugins)
        if (auto* external = dynamic_cast<ExternalPlugin*> (live.plugin.get()))
            changed = external->takeUserChange() || changed;
    return changed;
}

void EngineHost::capturePluginStates (Document& document)
{
    for (size_t t = 0; t < document.tracks.size(); ++t)
    {
        // Tracks without plug-ins are left unread, so that shared ones stay shared.
        if (std::as_const (document.tracks)[t].plugins.empty())
            continue;
        for (auto& slot : document.tracks[t].plugins)
        {
            auto* external = dynamic_cast<ExternalPlugin*> (findLivePlugin (slot.id));
            if (external == nullptr)
                continue;
            external->flushPluginStateToValueTree();
            // What has not changed keeps its bytes and tree, which history points share.
            if (const auto& tree = external->getState(); ! tree.isEquivalentTo (slot.engineState))
                slot.engineState = tree.createCopy();
            if (external->getAudioPluginInstance() != nullptr)
                if (auto bytes = external->getInstanceState(); slot.state != bytes)
                    slot.state = std::move (bytes);
            slot.bypassed = ! external->isEnabled();
            if (auto live = livePlugins.find (slot.id); live != livePlugins.end())
                live->second.documentState = documentStateOf (slot);
        }
    }
}

bool EngineHost::openPluginEditor (const juce::String& pluginId)
{
    auto* plugin = findLivePlugin (pluginId);
    if (plugin == nullptr)
        return false;
    auto* external = dynamic_cast<ExternalPlugin*> (plugin);
    auto* instance = external != nullptr ? external->getAudioPluginInstance() : nullptr;
    if (instance == nullptr)
    {
        trace ("plugin.editor: no audio instance for that plug-in");
        return false;
    }
    const auto name = external->getDescription().name;
    if (! instance->hasEditor())
    {
        trace ("plugin.editor: '" + traceSafe (name) + "' has no native editor");
        return false;
    }
    auto* editor = instance->createEditorIfNeeded();
    if (editor == nullptr)
        return false;

    // An editor already shown elsewhere moves to the new window; the old one stays, hidden.
    for (auto* window : editorWindows)
    {
        if (window->getContentComponent() == editor)
        {
            window->releaseEditor();
            window->setVisible (false);
        }
    }

    auto* window = editorWindows.add (new EditorWindow (name, plugin));
    window->setUsingNativeTitleBar (true);
    // The window follows its editor's size, except an editor smaller than the smallest window: that
    // one would shrink the window back, so it sits in a window of the smallest size instead.
    const auto width = editor->getWidth(), height = editor->getHeight();
    window->setContentOwned (editor, width >= minEditorWidth && height >= minEditorHeight);
    window->centreWithSize (juce::jmax (minEditorWidth, width), juce::jmax (minEditorHeight, height));
    window->setVisible (true);
    return true;
}

// Slots keep their live plug-in across rebuilds while their identifier stays the same, so that
// parameters set on it and its open editor live on; the document's state is applied to it when it
// differs from the state the two were last in step with (a project opened, a history step).
void EngineHost::rebuildPlugins (AudioTrack& engineTrack, const Track& track)
{
    auto& list = engineTrack.getPluginList();
    const auto current = list.getPlugins();
    for (auto& plugin : current)
        if (dynamic_cast<ExternalPlugin*> (plugin.get()) != nullptr)
            list.removePlugin (plugin.get());

    for (auto& slot : track.plugins)
    {
        const bool repeatedId = pluginById.count (slot.id) > 0;
        auto plugin = repeatedId ? nullptr : reuseLivePlugin (slot);
        if (plugin == nullptr)
            plugin = createSlotPlugin (slot);
        if (plugin == nullptr)
        {
            missingPlugins[slot.id] = slot.identifier;
            continue;
        }
        list.insertPlugin (plugin, -1);
        plugin->setEnabled (! slot.bypassed);
        pluginById[slot.id] = plugin;
        if (! repeatedId)
            livePlugins[slot.id] = {plugin, slot.identifier, documentStateOf (slot)};
    }
}

Plugin::Ptr EngineHost::reuseLivePlugin (const PluginSlot& slot)
{
    const auto found = livePlugins.find (slot.id);
    if (found == livePlugins.end() || found->second.identifier != slot.identifier)
        return nullptr;
    const auto wanted = documentStateOf (slot);
    if (wanted.getSize() > 0 && wanted != found->second.documentState)
        if (auto* external = dynamic_cast<ExternalPlugin*> (found->second.plugin.get()))
            external->setInstanceState (wanted.getBlock());
    return found->second.plugin;
}

// A slot gets the plug-in it was saved with or none: its saved engine state names that plug-in,
// found by that name alone when the list knows it under another identifier (installed elsewhere).
// A slot without one gets the plug-in of exactly its name. A slot that failed at the last rebuild
// is not tried again until a scan or an open.
Plugin::Ptr EngineHost::createSlotPlugin (const PluginSlot& slot)
{
    if (const auto failed = missingBefore.find (slot.id);
        failed != missingBefore.end() && failed->second == slot.identifier)
        return nullptr;
    if (engine->getPluginManager().knownPlugins.getNumTypes() == 0)
        scanPlugins();

    juce::String error;
    auto name = slot.identifier;
    if (slot.engineState.isValid())
    {
        if (auto plugin = ExternalPlugin::createFromState (engine->getPluginManager(), slot.engineState.createCopy(),
                                                           getSampleRate(), getBlockSize(), error))
            return plugin;
        if (const auto savedName = ExternalPlugin::nameInTree (slot.engineState); savedName.isNotEmpty())
            name = savedName;
    }

    auto plugin = createPluginByName (name, false, error);
    if (auto* external = dynamic_cast<ExternalPlugin*> (plugin.get()))
        if (const auto bytes = documentStateOf (slot); bytes.getSize() > 0)
            external->setInstanceState (bytes.getBlock());
    return plugin;
}

// Plug-ins that no slot holds any more leave, and so do their editor windows: an editor must not
// outlive its plug-in in the edit, where its controls would drive nothing.
void EngineHost::releaseUnusedPlugins()
{
    for (auto it = livePlugins.begin(); it != livePlugins.end();)
        it = pluginById.count (it->first) > 0 ? std::next (it) : livePlugins.erase (it);

    for (int i = editorWindows.size(); --i >= 0;)
    {
        const auto* shown = editorWindows[i]->getPlugin();
        const bool live = std::any_of (pluginById.begin(), pluginById.end(),
                                       [shown] (const auto& entry) { return entry.second.get() == shown; });
        if (! live)
            editorWindows.remove (i);
    }
}
} // namespace vesk
