#include "document/ProjectFile.h"

#include "document/DocumentJson.h"
#include "document/NestingLimit.h"
#include "document/SafeReplace.h"
#include "document/ZipFormat.h"
#include "document/ZipReader.h"
#include "document/ZipWriter.h"
#include "platform/Folders.h"
#include "platform/Trace.h"
#include "platform/TraceText.h"
#include "platform/text/JsonReader.h"

#include <new>
#include <optional>
#include <stdexcept>
#include <unordered_set>

namespace vesk
{
namespace
{
const juce::String projectEntry = "project.json";
constexpr int maxTracedNameChars = 200;

juce::String stateEntryName (const PluginSlot& slot)
{
    return "plugin-state/" + slot.id + ".bin";
}
juce::String engineEntryName (const PluginSlot& slot)
{
    return "plugin-state/" + slot.id + ".engine.xml";
}

// What loading may still read within the limits. Saving spends the same budget entry by entry in
// the order loading reads, so that everything it writes is read back.
class ReadBudget
{
public:
    explicit ReadBudget (const ProjectLimits& limits)
        : entryBytes (limits.entryBytes), remaining (limits.totalBytes), pluginRemaining (limits.pluginStateBytes)
    {
    }

    // Empty when an entry of this size may be read, else why not.
    juce::String refusal (juce::int64 size, bool pluginState) const
    {
        if (size > entryBytes)
            return "entry too large";
        if (size > remaining)
            return "beyond the total read limit";
        if (pluginState && size > pluginRemaining)
            return "beyond the plug-in state limit";
        return {};
    }

    void spend (juce::int64 size, bool pluginState)
    {
        remaining -= size;
        if (pluginState)
            pluginRemaining -= size;
    }

private:
    juce::int64 entryBytes;
    juce::int64 remaining;
    juce::int64 pluginRemaining;
};

void traceLeftOut (const juce::String& action, const juce::String& entryName, const juce::String& reason)
{
    trace (action + ": plug-in state " + traceSafe (entryName, maxTracedNameChars) + " left out (" + reason + ")");
}

juce::String describe (ZipReader::Result result)
{
    switch (result)
    {
    case ZipReader::Result::damaged:
        return "damaged entry";
    case ZipReader::Result::unsupported:
        return "unsupported compression";
    default:
        return "cannot read entry";
    }
}

juce::String textOf (const juce::MemoryBlock& bytes)
{
    return juce::String::createStringFromData (bytes.getData(), (int) bytes.getSize());
}

// The entry's bytes as UTF-8 text, without a byte order mark.
std::string_view utf8Of (const juce::MemoryBlock& bytes)
{
    std::string_view text (static_cast<const char*> (bytes.getData()), bytes.getSize());
    if (text.substr (0, 3) == "\xEF\xBB\xBF")
        text.remove_prefix (3);
    return text;
}

// Parses project.json straight from its bytes; text too deeply nested to parse safely, or of more
// values than a project holds, is refused.
bool parseProjectJson (const juce::MemoryBlock& bytes, size_t valueLimit, juce::var& root, juce::String& error)
{
    auto read = readJson (utf8Of (bytes), maxProjectNesting, valueLimit);
    if (read.tooDeep)
    {
        error = "project.json is nested too deeply";
        return false;
    }
    if (read.tooMany)
    {
        error = "project.json holds too many values (more than " + juce::String ((juce::int64) valueLimit) + ")";
        return false;
    }
    root = read.value; // void when it is not JSON, which is refused as not an object
    return true;
}

bool readProjectJson (ZipReader& zip, ReadBudget& budget, juce::MemoryBlock& bytes, juce::String& error,
                      const FileProgress& progress)
{
    const auto* entry = zip.find (projectEntry);
    if (entry == nullptr)
    {
        error = "no project.json in container";
        return false;
    }
    if (budget.refusal (entry->size, false).isNotEmpty())
    {
        error = "container entry too large: " + projectEntry;
        return false;
    }
    budget.spend (entry->size, false);

    const auto result = zip.read (*entry, bytes, progress);
    if (result == ZipReader::Result::read)
        return true;
    error = result == ZipReader::Result::damaged ? "damaged entry " + projectEntry : "cannot read " + projectEntry;
    return false;
}

// A plug-in entry's bytes, or nothing when it is missing or cannot be used; one that is there but
// cannot be used is traced. Every entry tried spends its stated size, so a file of damaged
// entries cannot make loading inflate more than the total limit.
std::optional<juce::MemoryBlock> readPluginEntry (ZipReader& zip, ReadBudget& budget, const juce::String& name,
                                                  juce::String& leftOutBecause)
{
    const auto* entry = zip.find (name);
    if (entry == nullptr)
        return {};
    if (const auto refusal = budget.refusal (entry->size, true); refusal.isNotEmpty())
    {
        traceLeftOut ("open", name, refusal);
        leftOutBecause = refusal;
        return {};
    }
    budget.spend (entry->size, true);

    juce::MemoryBlock bytes;
    if (const auto result = zip.read (*entry, bytes); result != ZipReader::Result::read)
    {
        traceLeftOut ("open", name, describe (result));
        leftOutBecause = describe (result);
        return {};
    }
    return bytes;
}

// How a reply names a slot whose state was left out.
juce::String leftOutNote (const Track& track, const PluginSlot& slot, const juce::String& reason)
{
    return slot.identifier + " on " + track.name + " (" + reason + ")";
}

// A plug-in's engine XML, or an invalid tree when it does not parse. A document type declaration
// is never read: our writer makes none, and its entities could expand without bound.
juce::ValueTree engineStateFrom (const juce::MemoryBlock& bytes)
{
    const auto text = textOf (bytes);
    if (text.containsIgnoreCase ("<!DOCTYPE") || ! detail::xmlNestingWithin (text, maxProjectNesting))
        return {};
    if (const auto xml = juce::XmlDocument::parse (text))
        return juce::ValueTree::fromXml (*xml);
    return {};
}

juce::String sizeText (juce::int64 bytes)
{
    constexpr double megabyte = 1024.0 * 1024.0;
    return bytes < (juce::int64) megabyte ? juce::String (bytes) + " bytes"
                                          : juce::String ((double) bytes / megabyte, 1) + " MB";
}

// The plug-in state that loading would hold, from the sizes the archive states (reading never
// gives an entry more bytes than it states), checked before any of it is inflated.
bool pluginStatesFit (const ZipReader& zip, const Document& document, const ProjectLimits& limits, juce::String& error)
{
    juce::int64 total = 0;
    for (const auto& track : document.tracks)
        for (const auto& slot : track.plugins)
            for (const auto& name : {stateEntryName (slot), engineEntryName (slot)})
                if (const auto* entry = zip.find (name); entry != nullptr && entry->size <= limits.entryBytes)
                    total += entry->size;
    if (total <= limits.pluginStateBytes)
        return true;
    error = "plug-in states too large to open (" + sizeText (total) + "; a project holds at most "
            + sizeText (limits.pluginStateBytes) + ")";
    return false;
}

// A repeated identifier gets a new one; the first record that holds it keeps it.
template <typename Record>
void renameRepeated (Record& record, std::unordered_set<juce::String>& seen, const char* prefix)
{
    while (! seen.insert (record.id).second)
        record.id = newId (prefix);
}

// Tracks, regions, plug-in slots and sources with identifiers of their own, so that a command
// reaches the record it names and no two slots share a state entry.
void makeIdentifiersUnique (Document& document)
{
    std::unordered_set<juce::String> tracks, regions, slots, sources;
    for (auto& track : document.tracks)
    {
        renameRepeated (track, tracks, "trk");
        for (auto& clip : track.clips)
            renameRepeated (clip, regions, "clp");
        for (auto& slot : track.plugins)
            renameRepeated (slot, slots, "plg");
    }
    for (auto& source : document.sources)
        renameRepeated (source, sources, "src");
}

void readPluginStates (ZipReader& zip, ReadBudget& budget, Document& document, juce::StringArray& leftOut)
{
    for (auto& track : document.tracks)
        for (auto& slot : track.plugins)
        {
            juce::String because;
            if (auto bytes = readPluginEntry (zip, budget, stateEntryName (slot), because))
                slot.state = std::move (*bytes);
            const auto xml = readPluginEntry (zip, budget, engineEntryName (slot), because);
            slot.engineState = xml ? engineStateFrom (*xml) : juce::ValueTree();
            if (because.isNotEmpty())
                leftOut.add (leftOutNote (track, slot, because));
        }
}

// ---- saving

class ArchiveBuilder
{
public:
    ArchiveBuilder (juce::OutputStream& out, const ProjectLimits& limits) : writer (out), budget (limits) {}

    bool addProject (const juce::String& json, const FileProgress& progress)
    {
        budget.spend ((juce::int64) json.getNumBytesAsUTF8(), false);
        return writer.add (projectEntry, json.toRawUTF8(), json.getNumBytesAsUTF8(), ZipWriter::Method::deflated,
                           juce::Time::getCurrentTime(), progress);
    }

    // A plug-in entry that loading would not read, or that no zip entry can name, is left out,
    // traced and noted in leftOutBecause, so one plug-in never makes the session unsaveable.
    bool addPluginEntry (const juce::String& name, const void* data, size_t size, juce::String& leftOutBecause)
    {
        auto refusal = budget.refusal ((juce::int64) size, true);
        if (name.getNumBytesAsUTF8() > zip::maxNameBytes)
            refusal = "entry name too long";
        if (refusal.isNotEmpty())
        {
            traceLeftOut ("save", name, refusal);
            leftOutBecause = refusal;
            return true;
        }
        budget.spend ((juce::int64) size, true);
        return add (name, data, size);
    }

    bool finish() { return writer.finish(); }

private:
    bool add (const juce::String& name, const void* data, size_t size)
    {
        return writer.add (name, data, size, ZipWriter::Method::deflated, juce::Time::getCurrentTime());
    }

    ZipWriter writer;
    ReadBudget budget;
};

bool addEntries (ArchiveBuilder& archive, const Document& document, const juce::String& json,
                 juce::StringArray& leftOut, const FileProgress& progress)
{
    if (! archive.addProject (json, progress))
        return false;
    for (const auto& track : document.tracks)
        for (const auto& slot : track.plugins)
        {
            juce::String because;
            if (slot.state.getSize() > 0
                && ! archive.addPluginEntry (stateEntryName (slot), slot.state.getData(), slot.state.getSize(),
                                             because))
                return false;
            if (slot.engineState.isValid())
                if (const auto xml = slot.engineState.createXml())
                {
                    const auto text = xml->toString();
                    if (! archive.addPluginEntry (engineEntryName (slot), text.toRawUTF8(), text.getNumBytesAsUTF8(),
                                                  because))
                        return false;
                }
            if (because.isNotEmpty())
                leftOut.add (leftOutNote (track, slot, because));
        }
    return archive.finish();
}

// Writes the archive, then flushes and syncs it; the file must hold every byte the stream took.
bool writeArchive (const Document& document, const juce::String& json, const ProjectLimits& limits,
                   const juce::File& temporary, juce::String& error, juce::StringArray& leftOut,
                   const FileProgress& progress)
{
    juce::int64 written = 0;
    {
        juce::FileOutputStream out (temporary, 16384);
        if (out.failedToOpen())
        {
            const auto reason = out.getStatus().getErrorMessage();
            error = "cannot open temporary file " + (reason.isNotEmpty() ? reason : temporary.getFullPathName());
            return false;
        }
        ArchiveBuilder archive (out, limits);
        if (! addEntries (archive, document, json, leftOut, progress))
        {
            error = "zip write failed";
            return false;
        }
        out.flush(); // also syncs to disk
        if (out.getStatus().failed())
        {
            error = "zip write failed: " + out.getStatus().getErrorMessage();
            return false;
        }
        written = out.getPosition();
    }
    if (temporary.getSize() != written)
    {
        error = "zip write failed: the temporary file is incomplete";
        return false;
    }
    return true;
}

bool readsBackAsProject (const juce::File& temporary, const FileProgress& progress)
{
    ZipReader zip (temporary);
    const auto* entry = zip.find (projectEntry);
    juce::MemoryBlock bytes;
    return entry != nullptr && zip.read (*entry, bytes, progress) == ZipReader::Result::read;
}

// A save handles its main entry twice, writing it and reading it back: each is half of its progress.
FileProgress halfOf (const FileProgress& progress, double from)
{
    if (! progress)
        return {};
    return [progress, from] (double fraction) { progress (from + 0.5 * fraction); };
}

// The values of a JSON tree as the parser counts them, stopping once past the limit.
size_t countJsonValues (const juce::var& value, size_t limit, size_t counted = 0)
{
    ++counted;
    if (const auto* items = value.getArray())
        for (const auto& item : *items)
            if ((counted = countJsonValues (item, limit, counted)) > limit)
                return counted;
    if (auto* object = value.getDynamicObject())
        for (const auto& property : object->getProperties())
            if ((counted = countJsonValues (property.value, limit, counted)) > limit)
                return counted;
    return counted;
}

// A file open would refuse is never written: the same limits, the same texts.
bool opensWithinLimits (const juce::var& root, const ProjectLimits& limits, juce::String& error)
{
    if (! recordsWithinLimits (root, limits.records, error))
        return false;
    if (countJsonValues (root, limits.jsonValues) <= limits.jsonValues)
        return true;
    error = "project.json holds too many values (more than " + juce::String ((juce::int64) limits.jsonValues) + ")";
    return false;
}

bool fail (const juce::File& temporary, juce::String& error, const juce::String& text)
{
    if (text.isNotEmpty())
        error = text;
    temporary.deleteFile();
    return false;
}
} // namespace

bool loadProject (const juce::File& file, Document& document, juce::String& error)
{
    return detail::loadProject (file, document, error, {});
}

bool saveProject (const Document& document, const juce::File& target, juce::String& error)
{
    return detail::saveProject (document, target, error, {});
}

bool loadProject (const juce::File& file, Document& document, juce::String& error, juce::StringArray& leftOut,
                  const FileProgress& progress)
{
    return detail::loadProject (file, document, error, {}, &leftOut, progress);
}

bool saveProject (const Document& document, const juce::File& target, juce::String& error, juce::StringArray& leftOut,
                  const FileProgress& progress)
{
    return detail::saveProject (document, target, error, {}, &leftOut, progress);
}

namespace
{
bool readProject (const juce::File& file, Document& document, juce::String& error, const ProjectLimits& limits,
                  juce::StringArray& leftOut, const FileProgress& progress)
{
    if (! isExistingRegularFile (file.getFullPathName()))
    {
        error = "empty or unreadable .vesk container";
        return false;
    }
    ZipReader zip (file);
    if (zip.getNumEntries() == 0)
    {
        error = "empty or unreadable .vesk container";
        return false;
    }

    ReadBudget budget (limits);
    juce::var root;
    {
        juce::MemoryBlock bytes;
        if (! readProjectJson (zip, budget, bytes, error, progress)
            || ! parseProjectJson (bytes, limits.jsonValues, root, error))
            return false;
    }
    if (! documentFromJson (root, document, error, limits.records))
        return false;
    root = juce::var();
    makeIdentifiersUnique (document);
    if (! pluginStatesFit (zip, document, limits, error))
        return false;
    readPluginStates (zip, budget, document, leftOut);
    return true;
}
} // namespace

namespace detail
{
bool loadProject (const juce::File& file, Document& document, juce::String& error, const ProjectLimits& limits,
                  juce::StringArray* leftOut, const FileProgress& progress)
{
    juce::StringArray notes;
    try
    {
        const auto read = readProject (file, document, error, limits, notes, progress);
        if (read && leftOut != nullptr)
            leftOut->addArray (notes);
        return read;
    }
    catch (const std::bad_alloc&)
    {
    }
    catch (const std::length_error&)
    {
    }
    error = "not enough memory to open the project";
    return false;
}

bool saveProject (const Document& document, const juce::File& path, juce::String& error, const ProjectLimits& limits,
                  juce::StringArray* leftOut, const FileProgress& progress)
{
    juce::StringArray notes;
    juce::File target;
    if (! resolveSaveTarget (path, target, error))
        return false;

    const auto root = documentToJson (document);
    if (! opensWithinLimits (root, limits, error))
        return false;
    const auto json = jsonFileText (root);
    if ((juce::int64) json.getNumBytesAsUTF8() > limits.entryBytes)
    {
        error = "project.json too large to save (" + juce::String (json.getNumBytesAsUTF8())
                + " bytes; a project holds at most " + juce::String (limits.entryBytes) + ")";
        return false;
    }

    const auto temporary = temporaryFileFor (target);
    if (! writeArchive (document, json, limits, temporary, error, notes, halfOf (progress, 0.0)))
        return fail (temporary, error, {});
    if (temporary.getSize() == 0)
        return fail (temporary, error, "refusing to replace the session with an empty file");
    if (! readsBackAsProject (temporary, halfOf (progress, 0.5)))
        return fail (temporary, error, "zip write failed: the written file does not read back");
    if (! moveIntoPlace (temporary, target))
        return fail (temporary, error, "could not move the completed file into place");
    if (leftOut != nullptr)
        leftOut->addArray (notes);
    return true;
}
} // namespace detail
} // namespace vesk
