/*
 * Builds and drives the two built-in instruments on engine tracks: a sampler whose sounds are
 * rebuilt from the document's pads, and a 4OSC synth set from a named preset. Both are first
 * looked for on the track's list, else inserted at its head, and are then recorded per track in
 * samplerByTrack and synthByTrack. enableBuiltInInstruments reads those maps to switch on only the
 * instrument each track plays, so the build calls must come before it. Held pad notes are kept per
 * track in heldPadNotes and passed to the sampler again whenever its pads are rebuilt or a pad
 * goes down or up.
 */
#include "audio/FourOscPlugin.h"
#include "audio/SamplerPlugin.h"
#include "engine/EngineHost.h"
#include "engine/FourOscPresets.h"
#include "platform/Folders.h"
#include "platform/Trace.h"
#include "platform/TraceText.h"

namespace vesk
{
namespace
{
// Pad 0 plays MIDI note 36, pad 1 plays note 37, and so on up the keyboard.
constexpr int firstPadNote = 36;

// The first plug-in of that type on the track, else a new one at the head of its list.
template <typename Type> Type* findOrInsertBuiltIn (Edit& edit, AudioTrack& engineTrack)
{
    auto& list = engineTrack.getPluginList();
    if (auto* existing = list.findFirstPluginOfType<Type>())
        return existing;
    // A failed cast or a refused insert gives null, and every caller then stops; index 0 puts the
    // instrument ahead of the track's other plug-ins.
    auto plugin = edit.getPluginCache().createNewPlugin (Type::pluginType, juce::PluginDescription());
    auto* typed = dynamic_cast<Type*> (plugin.get());
    if (typed == nullptr || ! list.insertPlugin (plugin, 0))
        return nullptr;
    return typed;
}

// Three-decimal text of a parameter's current value for traces; a parameter that does not exist
// shows as -1.000.
juce::String threeDecimals (const AutomatableParameter* parameter)
{
    return juce::String (parameter != nullptr ? parameter->getCurrentValue() : -1.0f, 3);
}

// A null parameter is ignored rather than dereferenced, so a preset value with no parameter to
// take it is dropped.
void setParameter (AutomatableParameter* parameter, float value)
{
    if (parameter != nullptr)
        parameter->setParameter (value, juce::sendNotification);
}
} // namespace

void EngineHost::buildSamplerPads (const Document& document, const Track& track)
{
    auto* engineTrack = findTrack (track.id);
    if (engineTrack == nullptr)
        return;
    auto* sampler = findOrInsertBuiltIn<SamplerPlugin> (*edit, *engineTrack);
    if (sampler == nullptr)
        return;

    // All old sounds go first, so the sampler ends up with exactly the pads that load below, in
    // pad order.
    while (sampler->getNumSounds() > 0)
        sampler->removeSound (0);

    for (auto& pad : track.pads)
    {
        // Pads without a source are skipped without a trace.
        if (pad.sourceId.isEmpty())
            continue;
        const auto* source = document.findSource (pad.sourceId);
        if (source == nullptr)
        {
            trace ("pad '" + traceSafe (pad.name) + "': no source '" + traceSafe (pad.sourceId) + "'");
            continue;
        }
        if (! isExistingRegularFile (source->path))
        {
            trace ("pad '" + traceSafe (pad.name) + "': file missing: " + traceSafe (source->path));
            continue;
        }
        // Length in seconds, for example 96000 frames at 48000 Hz give 2.0; a zero sample rate
        // gives 0 rather than a division by zero.
        const auto length = source->sampleRate > 0 ? (double) source->frames / source->sampleRate : 0.0;
        const auto error = sampler->addSound (source->path, pad.name, 0.0, length, pad.gainDb);
        if (error.isNotEmpty())
        {
            trace ("pad '" + traceSafe (pad.name) + "': sampler refused it: " + traceSafe (error));
            continue;
        }
        // Sounds are appended, so the one just added sits at getNumSounds() - 1. Pad index 4 gives
        // note 40 for all three note arguments.
        const auto note = firstPadNote + pad.index;
        sampler->setSoundParams (sampler->getNumSounds() - 1, note, note, note);
    }
    // Recorded even when no pad loaded, so enableBuiltInInstruments still counts this sampler as
    // the track's.
    samplerByTrack[track.id] = sampler;
    // A reused sampler holds exactly this track's pads, never those of a track it played before.
    const auto held = heldPadNotes.find (track.id);
    sampler->playNotes (held != heldPadNotes.end() ? held->second : juce::BigInteger());
}

void EngineHost::buildFourOscSynth (const Track& track)
{
    auto* engineTrack = findTrack (track.id);
    if (engineTrack == nullptr)
        return;
    auto* synth = findOrInsertBuiltIn<FourOscPlugin> (*edit, *engineTrack);
    if (synth == nullptr)
    {
        trace ("track '" + traceSafe (track.name) + "': could not create 4OSC");
        return;
    }
    // Recorded before the preset is read, so a track with no preset or an unknown one still has
    // its synth enabled, with whatever settings it had.
    synthByTrack[track.id] = synth;
    if (track.preset.isEmpty())
        return;

    const auto* preset = findFourOscPreset (track.preset);
    if (preset == nullptr)
    {
        trace ("track '" + traceSafe (track.name) + "': no preset named '" + traceSafe (track.preset) + "'");
        return;
    }

    // Only as many oscillators as both the synth and the preset have are set; any others keep
    // their values.
    for (int i = 0; i < synth->getNumOscillators() && i < (int) preset->oscillators.size(); ++i)
    {
        const auto& values = preset->oscillators[(size_t) i];
        auto& osc = synth->getOscillator (i);
        synth->setWaveShape (i, values.waveShape);
        // Voice counts below 2, including zero or negative ones, become a single voice.
        synth->setVoices (i, values.voices < 2 ? 1 : values.voices);
        setParameter (osc.level, values.levelDb);
        setParameter (osc.tune, values.tune);
        setParameter (osc.fineTune, values.fineTune);
        setParameter (osc.detune, values.detune);
        setParameter (osc.spread, values.spread);
        setParameter (osc.pan, values.pan);
    }
    // The global values are read in the order of the Global enum, one for each of numGlobals.
    const auto globals = preset->globalValues();
    for (int i = 0; i < FourOscPlugin::numGlobals; ++i)
        setParameter (&synth->getGlobal ((FourOscPlugin::Global) i), globals[(size_t) i]);

    // The trace sets the master level reached beside the preset's and the end of its range, so a
    // value held back by that range can be seen.
    const auto* master = &synth->getGlobal (FourOscPlugin::masterLevel);
    trace ("track '" + traceSafe (track.name) + "': 4OSC preset '" + traceSafe (track.preset)
           + "' master=" + threeDecimals (master) + " (wanted " + juce::String (preset->masterLevel, 3) + ")"
           + " osc1level=" + threeDecimals (synth->getOscillator (0).level)
           + " range=" + juce::String (master->getValueRange().end, 3));
}

void EngineHost::enableBuiltInInstruments (AudioTrack& engineTrack, const juce::String& trackId)
{
    // An instrument the track does not play stays in its list for later, silent.
    const auto listed = [trackId] (const std::map<juce::String, Plugin*>& map, const Plugin* plugin)
    {
        const auto found = map.find (trackId);
        return found != map.end() && found->second == plugin;
    };
    // Only samplers and 4OSC instances are switched; every other plug-in keeps its enabled state.
    for (auto& plugin : engineTrack.getPluginList().getPlugins())
    {
        if (auto* sampler = dynamic_cast<SamplerPlugin*> (plugin.get()))
        {
            const bool used = listed (samplerByTrack, sampler);
            sampler->setEnabled (used);
            if (! used)
                sampler->playNotes ({}); // nothing stays held for when it is used again
        }
        else if (dynamic_cast<FourOscPlugin*> (plugin.get()) != nullptr)
            plugin->setEnabled (listed (synthByTrack, plugin.get()));
    }
}

bool EngineHost::setPadHeld (const juce::String& trackId, int pad, bool down)
{
    const auto found = samplerByTrack.find (trackId);
    auto* sampler = found != samplerByTrack.end() ? dynamic_cast<SamplerPlugin*> (found->second) : nullptr;
    if (sampler == nullptr)
        return false;
    // operator[] makes an empty set on a track's first press. A pad is taken when pad + 36 lies in
    // 0..127, so from -36 to 91; pad 3 going down sets bit 39.
    auto& held = heldPadNotes[trackId];
    // Numbers that are no MIDI note change nothing (and never grow the set).
    if (juce::isPositiveAndBelow (pad, 128 - firstPadNote) || (pad < 0 && pad >= -firstPadNote))
        held.setBit (pad + firstPadNote, down);
    // The whole held set is passed on every press and release, not just the note that changed.
    sampler->playNotes (held);
    return true;
}

// Pad Kit lists no presets; 4OSC lists each entry of fourOscPresets by name and blurb, in that
// order.
juce::var EngineHost::instrumentCatalogue()
{
    auto instrument = [] (const char* id, const char* name, const char* blurb, juce::Array<juce::var> presets)
    {
        // Each DynamicObject is owned, through reference counting, by the var that wraps it.
        auto* object = new juce::DynamicObject();
        object->setProperty ("id", id);
        object->setProperty ("name", name);
        object->setProperty ("blurb", blurb);
        object->setProperty ("presets", presets);
        return juce::var (object);
    };
    juce::Array<juce::var> presets;
    for (auto& preset : fourOscPresets)
    {
        auto* object = new juce::DynamicObject();
        object->setProperty ("name", preset.name);
        object->setProperty ("blurb", preset.blurb);
        presets.add (juce::var (object));
    }
    auto* catalogue = new juce::DynamicObject();
    catalogue->setProperty ("ok", true);
    catalogue->setProperty (
        "instruments",
        juce::Array<juce::var>{
            instrument ("sampler", "Pad Kit", "16 pads, one sample each. Drop and play.", {}),
            instrument ("synth", "4OSC", "Four oscillators, two LFOs, filter and amp envelopes.", presets)});
    return juce::var (catalogue);
}
} // namespace vesk
