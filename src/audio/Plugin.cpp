/*
 * Keeps base plug-in bookkeeping and a track's ordered plug-in list. Each plug-in records its last
 * prepared rate and block size so that ensurePrepared calls prepareToPlay only on a change. It
 * owns its parameters, and each curve change marks the owning edit changed. PluginList gives new
 * plug-ins an item id, sets their owner edit on insert and clears it on removal, marking the edit
 * changed on each change.
 */
#include "audio/Plugin.h"

#include "audio/Edit.h"

namespace vesk
{
Plugin::Plugin() = default;
Plugin::~Plugin() = default;

void Plugin::prepareToPlay (double sampleRate, int maxBlockSize)
{
    preparedRate = sampleRate;
    preparedBlock = maxBlockSize;
}

void Plugin::ensurePrepared (double sampleRate, int maxBlockSize)
{
    // Both start at 0, so the first call always prepares. Example: after 48000/512, a second
    // 48000/512 does nothing, while 48000/1024 prepares again.
    if (sampleRate != preparedRate || maxBlockSize != preparedBlock)
        prepareToPlay (sampleRate, maxBlockSize);
}

void Plugin::setEnabled (bool shouldBeEnabled)
{
    enabled = shouldBeEnabled;
}

AutomatableParameter* Plugin::getAutomatableParameter (int index) const
{
    return juce::isPositiveAndBelow (index, (int) parameters.size()) ? parameters[(size_t) index].get() : nullptr;
}

AutomatableParameter* Plugin::findParameter (const juce::String& idOrName) const
{
    for (auto& p : parameters)
        if (p->getParameterID() == idOrName || p->getParameterName() == idOrName)
            return p.get();
    return nullptr;
}

void Plugin::setOwnerEdit (Edit* edit)
{
    owner = edit;
}

void Plugin::notifyOwnerOfChange()
{
    if (owner != nullptr)
        owner->markChanged();
}

AutomatableParameter& Plugin::addParameter (std::unique_ptr<AutomatableParameter> parameter)
{
    // The owner is read when the curve changes, so a plug-in taken out of its list no longer marks
    // the edit.
    parameter->getCurve().onChange = [this]
    {
        if (owner != nullptr)
            owner->markChanged();
    };
    parameters.push_back (std::move (parameter));
    return *parameters.back();
}

Plugin* PluginList::operator[] (int index) const
{
    return juce::isPositiveAndBelow (index, size()) ? plugins[(size_t) index].get() : nullptr;
}

int PluginList::indexOf (const Plugin* plugin) const
{
    for (size_t i = 0; i < plugins.size(); ++i)
        if (plugins[i].get() == plugin)
            return (int) i;
    return -1;
}

bool PluginList::insertPlugin (Plugin::Ptr plugin, int index)
{
    // Duplicates are found by pointer identity.
    if (plugin == nullptr || indexOf (plugin.get()) >= 0)
        return false;
    // Id 0 counts as unassigned and gets a new id from the edit.
    if (plugin->getItemId() == 0)
        plugin->setItemId (edit.createNewItemId());
    plugin->setOwnerEdit (&edit);
    // A negative or past-the-end index appends; an index equal to the size appends too.
    const auto at = juce::isPositiveAndBelow (index, size()) ? index : size();
    plugins.insert (plugins.begin() + at, std::move (plugin));
    edit.markChanged();
    return true;
}

bool PluginList::removePlugin (Plugin* plugin)
{
    const auto at = indexOf (plugin);
    if (at < 0)
        return false;
    // The owner is cleared before erasing, so a plug-in still referenced elsewhere stops marking
    // this edit.
    plugins[(size_t) at]->setOwnerEdit (nullptr);
    plugins.erase (plugins.begin() + at);
    edit.markChanged();
    return true;
}

void PluginList::clear()
{
    // An empty list returns early without marking the edit changed.
    if (plugins.empty())
        return;
    for (auto& p : plugins)
        p->setOwnerEdit (nullptr);
    plugins.clear();
    edit.markChanged();
}
} // namespace vesk
