/*
 * Converts a Document to a tree of juce::var objects for project.json, and reads one back. Writing
 * maps each record through its own function, from the document down to notes and provenance
 * entries; the variants without lists or notes write empty arrays in their place. Reading rejects
 * a root that is not an object and lets migrateProject bring the tree forward. RecordCheck then
 * walks every list and counts it against RecordLimits before anything is built. Only after that do
 * the from-JSON functions fill the document, clamping or defaulting values as they go.
 */
#include "document/DocumentJson.h"

#include "document/Migration.h"
#include "document/VarConversions.h"
#include "platform/Trace.h"
#include "platform/text/JsonWriter.h"

#include <algorithm>
#include <limits>

namespace vesk
{
namespace
{
using Object = juce::DynamicObject;
using detail::toDouble;
using detail::toFloat;
using detail::toInt;
using detail::toInt64;

// The var holds the new object by reference count, so returning it by value keeps the object
// alive.
juce::var newObject()
{
    return juce::var (new Object());
}
// Requires that the value holds an object; here it is only given vars made by newObject.
Object& objectOf (juce::var& value)
{
    return *value.getDynamicObject();
}

// Writes the elements in list order. Only a range-for is needed, so vectors, SharedList and
// ChunkedList all work.
template <typename List, typename Writer> juce::var arrayOf (const List& list, Writer write)
{
    juce::Array<juce::var> items;
    for (const auto& item : list)
        items.add (write (item));
    return juce::var (items);
}

// Key names of the reader, made identifiers once rather than at every look-up.
namespace keys
{
const juce::Identifier action ("action");
const juce::Identifier automation ("automation");
const juce::Identifier beat ("beat");
const juce::Identifier bpm ("bpm");
const juce::Identifier bypassed ("bypassed");
const juce::Identifier channels ("channels");
const juce::Identifier clips ("clips");
const juce::Identifier colour ("colour");
const juce::Identifier den ("den");
const juce::Identifier detail ("detail");
const juce::Identifier fadeIn ("fadeIn");
const juce::Identifier fadeInBefore ("fadeInBefore");
const juce::Identifier fadeOut ("fadeOut");
const juce::Identifier fadeOutAfter ("fadeOutAfter");
const juce::Identifier format ("format");
const juce::Identifier frames ("frames");
const juce::Identifier gain ("gain");
const juce::Identifier gainDb ("gainDb");
const juce::Identifier hash ("hash");
const juce::Identifier hue ("hue");
const juce::Identifier id ("id");
const juce::Identifier identifier ("identifier");
const juce::Identifier index ("index");
const juce::Identifier instrument ("instrument");
const juce::Identifier isMidi ("isMidi");
const juce::Identifier key ("key");
const juce::Identifier kind ("kind");
const juce::Identifier length ("length");
const juce::Identifier meta ("meta");
const juce::Identifier mute ("mute");
const juce::Identifier name ("name");
const juce::Identifier normalized ("normalized");
const juce::Identifier normalizeGainDb ("normalizeGainDb");
const juce::Identifier notes ("notes");
const juce::Identifier num ("num");
const juce::Identifier offset ("offset");
const juce::Identifier pads ("pads");
const juce::Identifier pan ("pan");
const juce::Identifier path ("path");
const juce::Identifier pitch ("pitch");
const juce::Identifier plugins ("plugins");
const juce::Identifier points ("points");
const juce::Identifier preset ("preset");
const juce::Identifier provenance ("provenance");
const juce::Identifier recordArm ("recordArm");
const juce::Identifier reversed ("reversed");
const juce::Identifier sampleRate ("sampleRate");
const juce::Identifier solo ("solo");
const juce::Identifier sourceId ("sourceId");
const juce::Identifier sources ("sources");
const juce::Identifier start ("start");
const juce::Identifier target ("target");
const juce::Identifier tempoMap ("tempoMap");
const juce::Identifier timebase ("timebase");
const juce::Identifier timeSignature ("timeSignature");
const juce::Identifier tracks ("tracks");
const juce::Identifier value ("value");
const juce::Identifier velocity ("velocity");
const juce::Identifier volumeDb ("volumeDb");
const juce::Identifier when ("when");
} // namespace keys

// The value under a key of an object; void when either is missing.
const juce::var& property (const juce::var& object, const juce::Identifier& key)
{
    // A non-object yields this static void value, so the returned reference never dangles.
    static const juce::var none;
    if (const auto* dynamic = object.getDynamicObject())
        return dynamic->getProperty (key);
    return none;
}

juce::String text (const juce::var& object, const juce::Identifier& key)
{
    // A missing key reads as empty text, not as the field's default; numbers read as their text
    // form.
    return property (object, key).toString();
}

// Calls read for each object element when the key holds an array. Anything else contributes
// nothing: a record is never made from an element that is not an object.
template <typename Reader> void forEachIn (const juce::var& object, const juce::Identifier& key, Reader read)
{
    if (const auto* items = property (object, key).getArray())
        for (const auto& item : *items)
            if (item.getDynamicObject() != nullptr)
                read (item);
}

// Appends a record made from each object element of the array under the key, room for all of them
// taken first.
template <typename List, typename Make>
void appendEach (List& list, const juce::var& object, const juce::Identifier& key, Make make)
{
    // The first pass only counts, so room is reserved once. Example: three objects and one number
    // under the key reserve three more places and push three records.
    size_t count = 0;
    forEachIn (object, key, [&count] (const juce::var&) { ++count; });
    list.reserve (list.size() + count);
    forEachIn (object, key, [&] (const juce::var& item) { list.push_back (make (item)); });
}

// ---- writing

juce::var metaToJson (const Document& document)
{
    auto meta = newObject();
    objectOf (meta).setProperty ("name", document.name);
    // The time of writing, so two writes of one document differ here; reading takes only the name
    // back from meta.
    objectOf (meta).setProperty ("modified", juce::Time::getCurrentTime().toISO8601 (true));
    objectOf (meta).setProperty ("createdBy", "VESK 0.0.1");
    return meta;
}

juce::var timebaseToJson (const Document& document)
{
    // A single tempo and a single signature, both at beat 0; the reader takes only the first entry
    // of each list.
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
    // Written for readers of the file: it is the pad's MIDI note, index + 36. readPads does not
    // read it back.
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

juce::var clipToJson (const Clip& clip, bool withNotes)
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
    // Only the parts of a split region have these, so other regions read as before.
    if (clip.fadeInBefore > 0.0)
        o.setProperty ("fadeInBefore", clip.fadeInBefore);
    if (clip.fadeOutAfter > 0.0)
        o.setProperty ("fadeOutAfter", clip.fadeOutAfter);
    o.setProperty ("gainDb", (double) clip.gainDb);
    o.setProperty ("reversed", clip.reversed);
    o.setProperty ("normalized", clip.normalized);
    o.setProperty ("normalizeGainDb", (double) clip.normalizeGainDb);
    o.setProperty ("isMidi", clip.isMidi);
    // A MIDI region without notes still gets an empty notes list, so the key is always present for
    // MIDI regions; audio regions have none.
    if (clip.isMidi)
        o.setProperty ("notes", withNotes ? arrayOf (clip.notes, noteToJson) : juce::var (juce::Array<juce::var>()));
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
    // The state lives outside the JSON, under a name made from the slot's id: id "p1" gives
    // "plugin-state/p1.bin". Two slots with one id name the same files.
    o.setProperty ("stateRef", "plugin-state/" + slot.id + ".bin");
    o.setProperty ("engineStateRef", "plugin-state/" + slot.id + ".engine.xml");
    return object;
}

juce::var trackToJson (const Track& track, bool withNotes)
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
    o.setProperty ("clips",
                   arrayOf (track.clips, [withNotes] (const Clip& clip) { return clipToJson (clip, withNotes); }));
    o.setProperty ("plugins", arrayOf (track.plugins, pluginToJson));
    return object;
}

juce::var trackToJson (const Track& track)
{
    return trackToJson (track, true);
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

// ---- checking the record lists, before anything is built

// Walks the lists of records as reading will, counting their elements against the limits. A list
// key that holds something other than an array (or null, which reads as missing) is an error: read
// as empty, it would open a broken file as an empty session.
class RecordCheck
{
public:
    // limits is held by reference, so the RecordLimits must outlive the check.
    explicit RecordCheck (const RecordLimits& limitsIn) : limits (limitsIn) {}

    // Timebase lists come first, then each track with everything under it, then sources. The first
    // failure stops the walk and leaves its message in error.
    bool run (const juce::var& root)
    {
        const auto& timebase = property (root, keys::timebase);
        return isListOrNothing (timebase, keys::tempoMap) && isListOrNothing (timebase, keys::timeSignature)
               && eachRecord (root, keys::tracks, {tracks, limits.tracks, "tracks"},
                              [this] (const juce::var& track) { return checkTrack (track); })
               && counted (root, keys::sources, {sources, limits.sources, "sources"});
    }

    juce::String error;

private:
    // counted refers to one of the member totals, so within's addition persists across calls.
    struct Count
    {
        size_t& counted;
        size_t limit;
        const char* what;
    };

    // The array under the key in items, null when the key is missing or null; false, with the
    // error, when it holds anything else or an element that is no record (an object).
    bool listOf (const juce::var& object, const juce::Identifier& key, const juce::Array<juce::var>*& items)
    {
        // A missing key yields void, which is accepted as no list; any other non-array value is
        // refused.
        const auto& value = property (object, key);
        items = value.getArray();
        if (items == nullptr && ! value.isVoid())
        {
            error = "project.json: \"" + key.toString() + "\" is not a list";
            return false;
        }
        if (items != nullptr)
            for (const auto& item : *items)
                if (item.getDynamicObject() == nullptr)
                {
                    error = "project.json: \"" + key.toString() + "\" holds an element that is not a record";
                    return false;
                }
        return true;
    }

    // A region's fields hold values of their kind: numbers and flags may be given as text or as
    // one another, but no field holds a list or an object.
    bool regionFieldsOfTheirKind (const juce::var& clip)
    {
        // Only lists and objects are refused; text in a number field passes here and is converted
        // on reading. Example: "start": [1] fails with a region's "start" is not a number.
        static const std::pair<const juce::Identifier*, const char*> fields[] = {
            {&keys::id, "text"},
            {&keys::name, "text"},
            {&keys::sourceId, "text"},
            {&keys::start, "number"},
            {&keys::length, "number"},
            {&keys::offset, "number"},
            {&keys::gain, "number"},
            {&keys::fadeIn, "number"},
            {&keys::fadeOut, "number"},
            {&keys::fadeInBefore, "number"},
            {&keys::fadeOutAfter, "number"},
            {&keys::gainDb, "number"},
            {&keys::reversed, "flag"},
            {&keys::normalized, "flag"},
            {&keys::normalizeGainDb, "number"},
            {&keys::isMidi, "flag"},
        };
        for (const auto& [key, kind] : fields)
            if (const auto& value = property (clip, *key); value.isArray() || value.isObject())
            {
                error = "project.json: a region's \"" + key->toString() + "\" is not a " + kind;
                return false;
            }
        return true;
    }

    bool isListOrNothing (const juce::var& object, const juce::Identifier& key)
    {
        const juce::Array<juce::var>* items = nullptr;
        return listOf (object, key, items);
    }

    // Adds the elements of the list under the key to the count; false, with the error, when the
    // key holds no list or the count passes its limit.
    bool counted (const juce::var& object, const juce::Identifier& key, Count count)
    {
        const juce::Array<juce::var>* items = nullptr;
        return listOf (object, key, items) && within (count, items);
    }

    bool within (Count count, const juce::Array<juce::var>* items)
    {
        // A missing list adds zero. With a limit of 1000 and 998 counted so far, a list of three
        // makes 1001 and fails.
        count.counted += items != nullptr ? (size_t) items->size() : 0;
        if (count.counted <= count.limit)
            return true;
        error = "project.json has too many " + juce::String (count.what) + " (more than "
                + juce::String ((juce::int64) count.limit) + ")";
        return false;
    }

    template <typename Check>
    bool eachRecord (const juce::var& object, const juce::Identifier& key, Count count, Check check)
    {
        const juce::Array<juce::var>* items = nullptr;
        // The count is checked before the elements are walked, so an oversized list is refused
        // without visiting its contents.
        if (! listOf (object, key, items) || ! within (count, items))
            return false;
        if (items != nullptr)
            for (const auto& item : *items)
                if (item.getDynamicObject() != nullptr && ! check (item))
                    return false;
        return true;
    }

    bool checkTrack (const juce::var& track)
    {
        // The totals are members, so the region, note and provenance limits cover the whole
        // document, not one track or region.
        return eachRecord (track, keys::clips, {regions, limits.regions, "regions"},
                           [this] (const juce::var& clip)
                           {
                               return regionFieldsOfTheirKind (clip)
                                      && counted (clip, keys::notes, {notes, limits.notes, "notes"})
                                      && counted (clip, keys::provenance,
                                                  {provenance, limits.provenanceEntries, "provenance entries"});
                           })
               && eachRecord (
                   track, keys::automation, {lanes, unlimited, "automation lanes"},
                   [this] (const juce::var& lane) {
                       return counted (lane, keys::points, {points, limits.automationPoints, "automation points"});
                   })
               && counted (track, keys::pads, {pads, limits.pads, "pads"})
               && counted (track, keys::plugins, {slots, limits.pluginSlots, "plug-in slots"});
    }

    static constexpr size_t unlimited = std::numeric_limits<size_t>::max();
    const RecordLimits& limits;
    // Running totals over the whole document; each check object starts them at zero.
    size_t tracks = 0, regions = 0, notes = 0, provenance = 0, lanes = 0, points = 0, pads = 0, slots = 0, sources = 0;
};

// ---- reading; values are made safe here so that a crafted file cannot upset later users. Each
// number that is not finite reads as its field's default: field = toDouble (value, field).

double safeTempo (const juce::var& value)
{
    // A tempo of zero or less falls back to a default Document's tempo, 120.
    const auto bpm = toDouble (value);
    return bpm > 0.0 ? bpm : Document{}.bpm;
}

int safeSignatureNumber (const juce::var& value)
{
    // A numerator or denominator below 1 reads as 4; den 0 becomes 4, while den 3 is kept.
    const auto number = toInt (value);
    return number >= 1 ? number : 4;
}

void readTimebase (const juce::var& root, Document& document)
{
    const auto& timebase = property (root, keys::timebase);
    // A missing timebase or an empty tempo map leaves the document's tempo unchanged.
    if (const auto* tempoMap = property (timebase, keys::tempoMap).getArray(); tempoMap && ! tempoMap->isEmpty())
        document.bpm = safeTempo (property (tempoMap->getReference (0), keys::bpm));
    if (const auto* signatures = property (timebase, keys::timeSignature).getArray();
        signatures && ! signatures->isEmpty())
    {
        const auto& first = signatures->getReference (0);
        document.num = safeSignatureNumber (property (first, keys::num));
        document.den = safeSignatureNumber (property (first, keys::den));
    }
}

Note noteFromJson (const juce::var& element)
{
    Note note;
    // Pitch is clamped to 0..127, so 200 reads as 127. Velocity below 1 reads as 1, and length
    // below 0 reads as 0. Start is not clamped.
    note.pitch = juce::jlimit (0, 127, toInt (property (element, keys::pitch)));
    note.start = toDouble (property (element, keys::start), note.start);
    note.length = std::max (toDouble (property (element, keys::length), note.length), 0.0);
    note.velocity = juce::jlimit (1, 127, toInt (property (element, keys::velocity)));
    return note;
}

ProvenanceEntry provenanceFromJson (const juce::var& element)
{
    return {text (element, keys::action), text (element, keys::detail), toInt64 (property (element, keys::when))};
}

Clip clipFromJson (const juce::var& element)
{
    Clip clip;
    clip.id = text (element, keys::id);
    clip.name = text (element, keys::name);
    clip.sourceId = text (element, keys::sourceId);
    clip.start = toDouble (property (element, keys::start), clip.start);
    clip.length = toDouble (property (element, keys::length), clip.length);
    clip.offset = toDouble (property (element, keys::offset), clip.offset);
    clip.gain = toFloat (property (element, keys::gain), clip.gain);
    clip.fadeIn = toDouble (property (element, keys::fadeIn), clip.fadeIn);
    clip.fadeOut = toDouble (property (element, keys::fadeOut), clip.fadeOut);
    // Negative spans read as 0, so only positive values mark a split region's part.
    clip.fadeInBefore = std::max (toDouble (property (element, keys::fadeInBefore)), 0.0);
    clip.fadeOutAfter = std::max (toDouble (property (element, keys::fadeOutAfter)), 0.0);
    clip.gainDb = toFloat (property (element, keys::gainDb), clip.gainDb);
    // Flags go through var's bool conversion, so numbers and text also serve as flags.
    clip.reversed = (bool) property (element, keys::reversed);
    clip.normalized = (bool) property (element, keys::normalized);
    clip.normalizeGainDb = toFloat (property (element, keys::normalizeGainDb), clip.normalizeGainDb);
    clip.isMidi = (bool) property (element, keys::isMidi);
    appendEach (clip.notes, element, keys::notes, noteFromJson);
    appendEach (clip.provenance, element, keys::provenance, provenanceFromJson);
    return clip;
}

AutomationPoint pointFromJson (const juce::var& element)
{
    AutomationPoint point;
    point.beat = toDouble (property (element, keys::beat), point.beat);
    point.value = toDouble (property (element, keys::value), point.value);
    return point;
}

ParamAutomation automationFromJson (const juce::var& element)
{
    ParamAutomation automation;
    // A lane without a target reads as empty text rather than "volume".
    automation.target = text (element, keys::target);
    appendEach (automation.points, element, keys::points, pointFromJson);
    return automation;
}

// Pads outside 0..15, and any pad whose index was already read, are dropped.
void readPads (const juce::var& element, Track& track)
{
    // Marks which indices were taken, so the first pad with an index wins. Example: two pads with
    // index 3 keep the first. Pads stay in file order, and a track may end up with fewer than 16.
    bool seen[16] = {};
    forEachIn (element, keys::pads,
               [&] (const juce::var& p)
               {
                   const auto index = toInt (property (p, keys::index));
                   if (index < 0 || index > 15 || seen[index])
                       return;
                   seen[index] = true;
                   Pad pad;
                   pad.index = index;
                   pad.name = text (p, keys::name);
                   pad.sourceId = text (p, keys::sourceId);
                   pad.key = text (p, keys::key);
                   pad.gainDb = toFloat (property (p, keys::gainDb), pad.gainDb);
                   track.pads.push_back (std::move (pad));
               });
}

PluginSlot pluginFromJson (const juce::var& element)
{
    PluginSlot slot;
    slot.id = text (element, keys::id);
    // A missing format reads as empty text, replacing the "vst3" default; state and engineState
    // stay empty.
    slot.format = text (element, keys::format);
    slot.identifier = text (element, keys::identifier);
    slot.bypassed = (bool) property (element, keys::bypassed);
    return slot;
}

Track trackFromJson (const juce::var& element)
{
    Track track;
    track.id = text (element, keys::id);
    track.name = text (element, keys::name);
    // A missing kind likewise reads as empty; instrument alone keeps its "sampler" default unless
    // the key is present.
    track.kind = text (element, keys::kind);
    if (element.hasProperty (keys::instrument))
        track.instrument = text (element, keys::instrument);
    track.preset = text (element, keys::preset);
    // Missing colour text gives 0, not the struct's default.
    track.colour = (juce::uint32) text (element, keys::colour).getHexValue32();
    track.hue = toInt (property (element, keys::hue));
    track.mute = (bool) property (element, keys::mute);
    track.solo = (bool) property (element, keys::solo);
    track.recordArm = (bool) property (element, keys::recordArm);
    track.volumeDb = toFloat (property (element, keys::volumeDb), track.volumeDb);
    track.pan = toFloat (property (element, keys::pan), track.pan);
    appendEach (track.clips, element, keys::clips, clipFromJson);
    appendEach (track.automation, element, keys::automation, automationFromJson);
    readPads (element, track);
    appendEach (track.plugins, element, keys::plugins, pluginFromJson);
    return track;
}

Source sourceFromJson (const juce::var& element)
{
    Source source;
    source.id = text (element, keys::id);
    source.path = text (element, keys::path);
    source.sampleRate = toDouble (property (element, keys::sampleRate), source.sampleRate);
    source.frames = toInt64 (property (element, keys::frames));
    source.channels = toInt (property (element, keys::channels));
    source.hash = text (element, keys::hash);
    return source;
}
} // namespace

juce::String jsonFileText (const juce::var& value)
{
    return toFileJson (value);
}

namespace
{
juce::var documentToJson (const Document& document, bool withLists)
{
    auto root = newObject();
    auto& o = objectOf (root);
    // Records the version so that migrateProject can tell which steps a later read needs.
    o.setProperty ("formatVersion", currentFormatVersion);
    o.setProperty ("meta", metaToJson (document));
    o.setProperty ("timebase", timebaseToJson (document));
    // An empty array for tracks, so the keys are still present when lists are left out.
    const juce::var empty{juce::Array<juce::var>()};
    o.setProperty ("tracks", withLists
                                 ? arrayOf (document.tracks, [] (const Track& track) { return trackToJson (track); })
                                 : empty);
    // The clone gives sources its own empty array rather than one shared with tracks.
    o.setProperty ("sources", withLists ? arrayOf (document.sources, sourceToJson) : empty.clone());
    return root;
}
} // namespace

juce::var documentToJson (const Document& document)
{
    return documentToJson (document, true);
}

juce::var documentToJsonWithoutLists (const Document& document)
{
    return documentToJson (document, false);
}

juce::var documentTrackToJson (const Track& track)
{
    return trackToJson (track);
}

juce::var documentTrackToJsonWithoutNotes (const Track& track)
{
    return trackToJson (track, false);
}

juce::var documentNoteToJson (const Note& note)
{
    return noteToJson (note);
}

juce::var documentSourceToJson (const Source& source)
{
    return sourceToJson (source);
}

bool documentFromJson (const juce::var& root, Document& document, juce::String& error)
{
    return documentFromJson (root, document, error, RecordLimits{});
}

bool documentFromJson (const juce::var& root, Document& document, juce::String& error, const RecordLimits& limits)
{
    // Checked before migration, so every later step can rely on an object root.
    if (root.getDynamicObject() == nullptr)
    {
        error = "project.json is not an object";
        return false;
    }

    // Reading never changes the root, so it is read in place unless a migration step has to run.
    juce::var current;
    bool migrated = false;
    if (! migrateProject (root, current, error, migrated))
        return false;
    if (migrated)
        trace ("document: migrated forward to formatVersion " + juce::String (currentFormatVersion));
    RecordCheck check (limits);
    // The limits apply to the migrated tree, which is the form that is read.
    if (! check.run (current))
    {
        error = check.error;
        return false;
    }

    // Only the name comes from meta; the modified time and creator are ignored.
    document.name = text (property (current, keys::meta), "name");
    readTimebase (current, document);
    // Records are appended to whatever the document already holds, and revision is left as it was.
    appendEach (document.tracks, current, keys::tracks, trackFromJson);
    appendEach (document.sources, current, keys::sources, sourceFromJson);
    return true;
}

// The same walk as reading does, without migration or building, on the tree as given.
bool recordsWithinLimits (const juce::var& root, const RecordLimits& limits, juce::String& error)
{
    RecordCheck check (limits);
    if (check.run (root))
        return true;
    error = check.error;
    return false;
}
} // namespace vesk
