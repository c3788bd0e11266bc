#include "document/DocumentJson.h"

#include "document/Migration.h"
#include "document/VarConversions.h"
#include "platform/JsonReader.h"
#include "platform/JsonWriter.h"
#include "platform/Trace.h"

#include <cmath>

namespace vesk
{
namespace
{
using Object = juce::DynamicObject;
using detail::toDouble;
using detail::toFloat;
using detail::toInt;
using detail::toInt64;

juce::var newObject()
{
    return juce::var (new Object());
}
Object& objectOf (juce::var& value)
{
    return *value.getDynamicObject();
}

template <typename List, typename Writer> juce::var arrayOf (const List& list, Writer write)
{
    juce::Array<juce::var> items;
    for (const auto& item : list)
        items.add (write (item));
    return juce::var (items);
}

// The value under a key of an object; void when either is missing.
const juce::var& property (const juce::var& object, const char* key)
{
    static const juce::var none;
    if (const auto* dynamic = object.getDynamicObject())
        return dynamic->getProperty (key);
    return none;
}

juce::String text (const juce::var& object, const char* key)
{
    return property (object, key).toString();
}

// Calls read for each element when the key holds an array; anything else contributes nothing.
template <typename Reader> void forEachIn (const juce::var& object, const char* key, Reader read)
{
    if (const auto* items = property (object, key).getArray())
        for (const auto& item : *items)
            read (item);
}

// ---- writing

juce::var metaToJson (const Document& document)
{
    auto meta = newObject();
    objectOf (meta).setProperty ("name", document.name);
    objectOf (meta).setProperty ("modified", juce::Time::getCurrentTime().toISO8601 (true));
    objectOf (meta).setProperty ("createdBy", "VESK 0.0.1");
    return meta;
}

juce::var timebaseToJson (const Document& document)
{
    auto tempo = newObject();
    objectOf (tempo).setProperty ("beat", 0);
    objectOf (tempo).setProperty ("bpm", document.bpm);
    auto signature = newObject();
    objectOf (signature).setProperty ("beat", 0);
    objectOf (signature).setProperty ("num", document.num);
    objectOf (signature).setProperty ("den", document.den);

    auto timebase = newObject();
    objectOf (timebase).setProperty ("tempoMap", juce::Array<juce::var>{tempo});
    objectOf (timebase).setProperty ("timeSignature", juce::Array<juce::var>{signature});
    return timebase;
}

juce::var automationToJson (const ParamAutomation& automation)
{
    auto object = newObject();
    objectOf (object).setProperty ("target", automation.target);
    objectOf (object).setProperty ("points", arrayOf (automation.points,
                                                      [] (const AutomationPoint& point)
                                                      {
                                                          auto p = newObject();
                                                          objectOf (p).setProperty ("beat", point.beat);
                                                          objectOf (p).setProperty ("value", point.value);
                                                          return p;
                                                      }));
    return object;
}

juce::var padToJson (const Pad& pad)
{
    auto object = newObject();
    auto& o = objectOf (object);
    o.setProperty ("index", pad.index);
    o.setProperty ("name", pad.name);
    o.setProperty ("sourceId", pad.sourceId);
    o.setProperty ("key", pad.key);
    o.setProperty ("gainDb", (double) pad.gainDb);
    o.setProperty ("note", pad.index + 36);
    return object;
}

juce::var noteToJson (const Note& note)
{
    auto object = newObject();
    auto& o = objectOf (object);
    o.setProperty ("pitch", note.pitch);
    o.setProperty ("start", note.start);
    o.setProperty ("length", note.length);
    o.setProperty ("velocity", note.velocity);
    return object;
}

juce::var provenanceToJson (const ProvenanceEntry& entry)
{
    auto object = newObject();
    auto& o = objectOf (object);
    o.setProperty ("action", entry.action);
    o.setProperty ("detail", entry.detail);
    o.setProperty ("when", entry.when);
    return object;
}

juce::var clipToJson (const Clip& clip)
{
    auto object = newObject();
    auto& o = objectOf (object);
    o.setProperty ("id", clip.id);
    o.setProperty ("name", clip.name);
    o.setProperty ("sourceId", clip.sourceId);
    o.setProperty ("start", clip.start);
    o.setProperty ("length", clip.length);
    o.setProperty ("offset", clip.offset);
    o.setProperty ("gain", (double) clip.gain);
    o.setProperty ("fadeIn", clip.fadeIn);
    o.setProperty ("fadeOut", clip.fadeOut);
    o.setProperty ("gainDb", (double) clip.gainDb);
    o.setProperty ("reversed", clip.reversed);
    o.setProperty ("normalized", clip.normalized);
    o.setProperty ("normalizeGainDb", (double) clip.normalizeGainDb);
    o.setProperty ("isMidi", clip.isMidi);
    if (clip.isMidi)
        o.setProperty ("notes", arrayOf (clip.notes, noteToJson));
    o.setProperty ("provenance", arrayOf (clip.provenance, provenanceToJson));
    return object;
}

juce::var pluginToJson (const PluginSlot& slot)
{
    auto object = newObject();
    auto& o = objectOf (object);
    o.setProperty ("id", slot.id);
    o.setProperty ("format", slot.format);
    o.setProperty ("identifier", slot.identifier);
    o.setProperty ("bypassed", slot.bypassed);
    o.setProperty ("stateRef", "plugin-state/" + slot.id + ".bin");
    o.setProperty ("engineStateRef", "plugin-state/" + slot.id + ".engine.xml");
    return object;
}

juce::var trackToJson (const Track& track)
{
    auto object = newObject();
    auto& o = objectOf (object);
    o.setProperty ("id", track.id);
    o.setProperty ("name", track.name);
    o.setProperty ("kind", track.kind);
    o.setProperty ("instrument", track.instrument);
    o.setProperty ("preset", track.preset);
    o.setProperty ("colour", juce::String::toHexString ((juce::int64) track.colour));
    o.setProperty ("hue", track.hue);
    o.setProperty ("mute", track.mute);
    o.setProperty ("solo", track.solo);
    o.setProperty ("recordArm", track.recordArm);
    o.setProperty ("volumeDb", (double) track.volumeDb);
    o.setProperty ("pan", (double) track.pan);
    o.setProperty ("automation", arrayOf (track.automation, automationToJson));
    o.setProperty ("pads", arrayOf (track.pads, padToJson));
    o.setProperty ("clips", arrayOf (track.clips, clipToJson));
    o.setProperty ("plugins", arrayOf (track.plugins, pluginToJson));
    return object;
}

juce::var sourceToJson (const Source& source)
{
    auto object = newObject();
    auto& o = objectOf (object);
    o.setProperty ("id", source.id);
    o.setProperty ("path", source.path);
    o.setProperty ("sampleRate", source.sampleRate);
    o.setProperty ("frames", source.frames);
    o.setProperty ("channels", source.channels);
    o.setProperty ("hash", source.hash);
    return object;
}

// ---- reading; values are made safe here so that a crafted file cannot upset later users

double safeTempo (const juce::var& value)
{
    const auto bpm = toDouble (value);
    return std::isfinite (bpm) && bpm > 0.0 ? bpm : Document{}.bpm;
}

int safeSignatureNumber (const juce::var& value)
{
    const auto number = toInt (value);
    return number >= 1 ? number : 4;
}

void readTimebase (const juce::var& root, Document& document)
{
    const auto& timebase = property (root, "timebase");
    if (const auto* tempoMap = property (timebase, "tempoMap").getArray(); tempoMap && ! tempoMap->isEmpty())
        document.bpm = safeTempo (property (tempoMap->getReference (0), "bpm"));
    if (const auto* signatures = property (timebase, "timeSignature").getArray(); signatures && ! signatures->isEmpty())
    {
        const auto& first = signatures->getReference (0);
        document.num = safeSignatureNumber (property (first, "num"));
        document.den = safeSignatureNumber (property (first, "den"));
    }
}

Note noteFromJson (const juce::var& element)
{
    Note note;
    note.pitch = juce::jlimit (0, 127, toInt (property (element, "pitch")));
    note.start = toDouble (property (element, "start"));
    const auto length = toDouble (property (element, "length"));
    note.length = length >= 0.0 ? length : 0.0; // also drops NaN
    note.velocity = juce::jlimit (1, 127, toInt (property (element, "velocity")));
    return note;
}

Clip clipFromJson (const juce::var& element)
{
    Clip clip;
    clip.id = text (element, "id");
    clip.name = text (element, "name");
    clip.sourceId = text (element, "sourceId");
    clip.start = toDouble (property (element, "start"));
    clip.length = toDouble (property (element, "length"));
    clip.offset = toDouble (property (element, "offset"));
    clip.gain = toFloat (property (element, "gain"));
    clip.fadeIn = toDouble (property (element, "fadeIn"));
    clip.fadeOut = toDouble (property (element, "fadeOut"));
    clip.gainDb = toFloat (property (element, "gainDb"));
    clip.reversed = (bool) property (element, "reversed");
    clip.normalized = (bool) property (element, "normalized");
    clip.normalizeGainDb = toFloat (property (element, "normalizeGainDb"));
    clip.isMidi = (bool) property (element, "isMidi");
    forEachIn (element, "notes", [&] (const juce::var& n) { clip.notes.push_back (noteFromJson (n)); });
    forEachIn (element, "provenance",
               [&] (const juce::var& p) {
                   clip.provenance.push_back ({text (p, "action"), text (p, "detail"), toInt64 (property (p, "when"))});
               });
    return clip;
}

ParamAutomation automationFromJson (const juce::var& element)
{
    ParamAutomation automation;
    automation.target = text (element, "target");
    forEachIn (element, "points",
               [&] (const juce::var& p) {
                   automation.points.push_back ({toDouble (property (p, "beat")), toDouble (property (p, "value"))});
               });
    return automation;
}

// Pads outside 0..15, and any pad whose index was already read, are dropped.
void readPads (const juce::var& element, Track& track)
{
    bool seen[16] = {};
    forEachIn (element, "pads",
               [&] (const juce::var& p)
               {
                   const auto index = toInt (property (p, "index"));
                   if (index < 0 || index > 15 || seen[index])
                       return;
                   seen[index] = true;
                   track.pads.push_back ({index, text (p, "name"), text (p, "sourceId"), text (p, "key"),
                                          toFloat (property (p, "gainDb"))});
               });
}

PluginSlot pluginFromJson (const juce::var& element)
{
    PluginSlot slot;
    slot.id = text (element, "id");
    slot.format = text (element, "format");
    slot.identifier = text (element, "identifier");
    slot.bypassed = (bool) property (element, "bypassed");
    return slot;
}

Track trackFromJson (const juce::var& element)
{
    Track track;
    track.id = text (element, "id");
    track.name = text (element, "name");
    track.kind = text (element, "kind");
    if (element.hasProperty ("instrument"))
        track.instrument = text (element, "instrument");
    track.preset = text (element, "preset");
    track.colour = (juce::uint32) text (element, "colour").getHexValue32();
    track.hue = toInt (property (element, "hue"));
    track.mute = (bool) property (element, "mute");
    track.solo = (bool) property (element, "solo");
    track.recordArm = (bool) property (element, "recordArm");
    track.volumeDb = toFloat (property (element, "volumeDb"));
    track.pan = toFloat (property (element, "pan"));
    forEachIn (element, "clips", [&] (const juce::var& c) { track.clips.push_back (clipFromJson (c)); });
    forEachIn (element, "automation",
               [&] (const juce::var& a) { track.automation.push_back (automationFromJson (a)); });
    readPads (element, track);
    forEachIn (element, "plugins", [&] (const juce::var& p) { track.plugins.push_back (pluginFromJson (p)); });
    return track;
}

Source sourceFromJson (const juce::var& element)
{
    Source source;
    source.id = text (element, "id");
    source.path = text (element, "path");
    source.sampleRate = toDouble (property (element, "sampleRate"));
    source.frames = toInt64 (property (element, "frames"));
    source.channels = toInt (property (element, "channels"));
    source.hash = text (element, "hash");
    return source;
}
} // namespace

juce::String jsonFileText (const juce::var& value)
{
    return toFileJson (value);
}

juce::var documentToJson (const Document& document)
{
    auto root = newObject();
    auto& o = objectOf (root);
    o.setProperty ("formatVersion", currentFormatVersion);
    o.setProperty ("meta", metaToJson (document));
    o.setProperty ("timebase", timebaseToJson (document));
    o.setProperty ("tracks", arrayOf (document.tracks, trackToJson));
    o.setProperty ("sources", arrayOf (document.sources, sourceToJson));
    return root;
}

bool documentFromJson (const juce::var& root, Document& document, juce::String& error)
{
    if (root.getDynamicObject() == nullptr)
    {
        error = "project.json is not an object";
        return false;
    }

    auto copy = readJson (jsonFileText (root)).value;
    bool migrated = false;
    if (! migrateProject (copy, error, migrated))
        return false;
    if (migrated)
        trace ("document: migrated forward to formatVersion " + juce::String (currentFormatVersion));

    document.name = text (property (copy, "meta"), "name");
    readTimebase (copy, document);
    forEachIn (copy, "tracks", [&] (const juce::var& t) { document.tracks.push_back (trackFromJson (t)); });
    forEachIn (copy, "sources", [&] (const juce::var& s) { document.sources.push_back (sourceFromJson (s)); });
    return true;
}
} // namespace vesk
