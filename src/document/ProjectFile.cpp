#include "document/ProjectFile.h"

#include "document/DocumentJson.h"
#include "document/NestingLimit.h"
#include "platform/Folders.h"
#include "platform/JsonReader.h"

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace vesk
{
namespace
{
const juce::String projectEntry = "project.json";

juce::String stateEntryName (const PluginSlot& slot)
{
    return "plugin-state/" + slot.id + ".bin";
}
juce::String engineEntryName (const PluginSlot& slot)
{
    return "plugin-state/" + slot.id + ".engine.xml";
}

// Reads whole entries while keeping each one, and all of them together, within the caps. An entry
// that gives other than its stated size is damaged and counts as missing.
class EntryReader
{
public:
    explicit EntryReader (juce::ZipFile& archive) : zip (archive) {}

    enum class Result
    {
        read,
        missing,
        refused
    };

    Result read (const juce::String& name, juce::MemoryBlock& bytes, juce::String& error)
    {
        const auto index = zip.getIndexOfFileName (name, false);
        if (index < 0)
            return Result::missing;
        if (zip.getEntry (index)->uncompressedSize > maxProjectEntryBytes)
            return refuse (name, error);

        const auto statedSize = zip.getEntry (index)->uncompressedSize;
        std::unique_ptr<juce::InputStream> in (zip.createStreamForEntry (index));
        if (in == nullptr)
            return Result::missing;

        juce::MemoryOutputStream out (bytes, false);
        juce::HeapBlock<char> buffer (65536);
        for (;;)
        {
            const auto got = in->read (buffer.get(), 65536);
            if (got <= 0)
                break;
            if (out.getDataSize() + (size_t) got > (size_t) maxProjectEntryBytes || got > remaining)
                return refuse (name, error);
            out.write (buffer.get(), (size_t) got);
            remaining -= got;
        }
        out.flush();
        return (juce::int64) bytes.getSize() == statedSize ? Result::read : Result::missing;
    }

private:
    Result refuse (const juce::String& name, juce::String& error)
    {
        error = "container entry too large: " + name;
        return Result::refused;
    }

    juce::ZipFile& zip;
    juce::int64 remaining = maxProjectReadBytes;
};

juce::String textOf (const juce::MemoryBlock& bytes)
{
    return juce::String::createStringFromData (bytes.getData(), (int) bytes.getSize());
}

// Parses project.json; text too deeply nested to parse safely is refused.
bool parseProjectJson (const juce::MemoryBlock& bytes, juce::var& root, juce::String& error)
{
    auto read = readJson (textOf (bytes), maxProjectNesting);
    if (read.tooDeep)
    {
        error = "project.json is nested too deeply";
        return false;
    }
    root = read.value; // void when it is not JSON, which is refused as not an object
    return true;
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

bool readPluginStates (EntryReader& reader, Document& document, juce::String& error)
{
    for (auto& track : document.tracks)
        for (auto& slot : track.plugins)
        {
            juce::MemoryBlock bytes;
            auto result = reader.read (stateEntryName (slot), bytes, error);
            if (result == EntryReader::Result::refused)
                return false;
            if (result == EntryReader::Result::read)
                slot.state = std::move (bytes);

            juce::MemoryBlock xml;
            result = reader.read (engineEntryName (slot), xml, error);
            if (result == EntryReader::Result::refused)
                return false;
            slot.engineState = result == EntryReader::Result::read ? engineStateFrom (xml) : juce::ValueTree();
        }
    return true;
}

// ---- saving

void addEntry (juce::ZipFile::Builder& builder, const juce::String& name, const void* data, size_t size)
{
    builder.addEntry (new juce::MemoryInputStream (data, size, true), 9, name, juce::Time::getCurrentTime());
}

void addEntries (juce::ZipFile::Builder& builder, const Document& document)
{
    const auto json = jsonFileText (documentToJson (document));
    addEntry (builder, projectEntry, json.toRawUTF8(), json.getNumBytesAsUTF8());

    for (const auto& track : document.tracks)
        for (const auto& slot : track.plugins)
        {
            if (slot.state.getSize() > 0)
                addEntry (builder, stateEntryName (slot), slot.state.getData(), slot.state.getSize());
            if (slot.engineState.isValid())
                if (const auto xml = slot.engineState.createXml())
                {
                    const auto text = xml->toString();
                    addEntry (builder, engineEntryName (slot), text.toRawUTF8(), text.getNumBytesAsUTF8());
                }
        }
}

juce::File temporaryFileFor (const juce::File& target)
{
    const auto folder = target.getParentDirectory();
    auto millis = juce::Time::currentTimeMillis();
    for (;;)
    {
        auto file =
            folder.getChildFile (target.getFileNameWithoutExtension() + ".saving-" + juce::String (millis) + ".tmp");
        if (! file.exists())
            return file;
        ++millis;
    }
}

// Writes the archive, then flushes and syncs it; the file must hold every byte the stream took.
bool writeArchive (const juce::ZipFile::Builder& builder, const juce::File& temporary, juce::String& error)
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
        if (! builder.writeToStream (out, nullptr))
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

bool readsBackAsProject (const juce::File& temporary)
{
    juce::ZipFile zip (temporary);
    return zip.getIndexOfFileName (projectEntry, false) >= 0;
}

void syncFolder (const juce::File& folder)
{
    const auto fd = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        return;
    ::fsync (fd);
    ::close (fd);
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
    if (! isExistingRegularFile (file.getFullPathName()))
    {
        error = "empty or unreadable .vesk container";
        return false;
    }
    juce::ZipFile zip (file);
    if (zip.getNumEntries() == 0)
    {
        error = "empty or unreadable .vesk container";
        return false;
    }
    if (zip.getIndexOfFileName (projectEntry, false) < 0)
    {
        error = "no project.json in container";
        return false;
    }

    EntryReader reader (zip);
    juce::MemoryBlock bytes;
    const auto result = reader.read (projectEntry, bytes, error);
    if (result == EntryReader::Result::refused)
        return false;
    if (result == EntryReader::Result::missing)
    {
        error = "cannot read project.json";
        return false;
    }

    juce::var root;
    if (! parseProjectJson (bytes, root, error) || ! documentFromJson (root, document, error))
        return false;
    return readPluginStates (reader, document, error);
}

bool saveProject (const Document& document, const juce::File& target, juce::String& error)
{
    juce::ZipFile::Builder builder;
    addEntries (builder, document);

    const auto temporary = temporaryFileFor (target);
    if (! writeArchive (builder, temporary, error))
        return fail (temporary, error, {});
    if (temporary.getSize() == 0)
        return fail (temporary, error, "refusing to replace the session with an empty file");
    if (! readsBackAsProject (temporary))
        return fail (temporary, error, "zip write failed: the written file has no project.json");

    if (std::rename (temporary.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
        return fail (temporary, error, "could not move the completed file into place");
    syncFolder (target.getParentDirectory());
    return true;
}
} // namespace vesk
