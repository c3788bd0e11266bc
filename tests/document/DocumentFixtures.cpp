/*
 * Shared helpers for the document tests: a document with every field set, its JSON text without
 * the write time, a zip archive built by hand, a little-endian field reader for inspecting written
 * archives, and a sorted folder listing. ZipBytes only collects entries through add and
 * addWithDeclaredSize. The bytes are laid out in writeTo, so entries appear in the archive in the
 * order they were added.
 */
#include "DocumentFixtures.h"

#include "document/DocumentJson.h"

#include <zlib.h>

namespace vesk::test
{
Document fullDocument()
{
    // Every value differs from its default, so a field that writing or reading drops shows up in a
    // round-trip comparison.
    Document document;
    document.name = "Full session";
    document.bpm = 93.25;
    document.num = 7;
    document.den = 8;

    Track kit;
    kit.id = "trk_1_1";
    kit.name = "Kit";
    kit.kind = "instrument";
    kit.instrument = "synth";
    kit.preset = "Warm Pad";
    // A zero alpha byte leaves the top byte empty, so the hex text form of this colour has fewer
    // than eight digits.
    kit.colour = 0x00123456;
    kit.hue = 210;
    kit.solo = true;
    kit.recordArm = true;
    kit.volumeDb = -6.5f;
    kit.pan = -0.25f;
    kit.automation.push_back ({"pan", {{0.0, 0.25}, {4.5, 0.75}}});
    kit.pads.push_back ({3, "Snare", "src_1_9", "4", -1.5f});
    // The second pad has an empty source identifier, so empty strings get a round trip as well as
    // filled ones.
    kit.pads.push_back ({15, "Crash", "", "V", 2.25f});

    Clip empty;
    empty.isMidi = true;
    empty.id = "clp_1_2";
    empty.name = "Empty MIDI";
    empty.start = 2.0;
    empty.length = 4.0;
    // The time is above 2^31, so it only survives if it is kept in 64 bits.
    empty.provenance.push_back ({"create", "empty MIDI region", 3000000000000LL});
    kit.clips.push_back (empty);

    // Copying the first clip carries over isMidi, start, length and its provenance entry, so this
    // clip ends with two provenance entries.
    Clip notes = empty;
    notes.id = "clp_1_3";
    notes.name = "Riff";
    // A velocity of 1 is the lowest value the reader keeps unchanged.
    notes.notes = {{60, 0.5, 1.25, 100}, {67, 2.0, 0.5, 1}};
    notes.provenance.push_back ({"split", "at beat 3", 3000000000001LL});
    kit.clips.push_back (notes);

    Track vox;
    vox.id = "trk_1_4";
    vox.name = "Vox";
    vox.colour = 0xff00ff00;
    vox.mute = true;
    vox.volumeDb = -70.0f;
    vox.pan = 0.5f;

    Clip region;
    region.id = "clp_1_5";
    region.name = "Take 1";
    region.sourceId = "src_1_9";
    region.start = 8.5;
    region.length = 16.0;
    region.offset = 1.5;
    region.gain = 0.5f;
    region.fadeIn = 0.25;
    region.fadeOut = 0.75;
    region.gainDb = -3.0f;
    region.reversed = true;
    region.normalized = true;
    region.normalizeGainDb = 4.5f;
    vox.clips.push_back (region);

    PluginSlot slot;
    slot.id = "plg_1_6";
    slot.format = "builtin";
    slot.identifier = "ZamComp";
    slot.bypassed = true;
    // The plug-in state is binary rather than text, so round trips check that arbitrary bytes
    // survive.
    const char bytes[] = {0, 1, 2, (char) 0xff, 'x'};
    slot.state.append (bytes, sizeof (bytes));
    slot.engineState = juce::ValueTree ("PLUGIN");
    slot.engineState.setProperty ("type", "vst", nullptr);
    slot.engineState.setProperty ("gain", 0.5, nullptr);
    slot.engineState.appendChild (juce::ValueTree ("PARAM").setProperty ("id", "ratio", nullptr), nullptr);
    vox.plugins.push_back (slot);

    document.tracks = {kit, vox};
    // The frame count is above 2^31, and the identifier is the one the region and the pad refer
    // to.
    document.sources.push_back ({"src_1_9", "/music/take1.wav", 96000.0, 5000000000LL, 2, "8df02f9b612b3e60"});
    document.revision = 17;
    return document;
}

juce::String comparableJson (const Document& document)
{
    auto json = documentToJson (document);
    json["meta"].getDynamicObject()->removeProperty ("modified");
    return jsonFileText (json);
}

ZipBytes& ZipBytes::add (const juce::String& name, const juce::String& content)
{
    return addWithDeclaredSize (name, content, (juce::uint32) content.getNumBytesAsUTF8());
}

ZipBytes& ZipBytes::addWithDeclaredSize (const juce::String& name, const juce::String& content,
                                         juce::uint32 declaredSize)
{
    // The content is stored as its UTF-8 bytes. declaredSize is kept apart and only reaches the
    // uncompressed-size fields, so a test can build headers whose size disagrees with the data.
    entries.push_back ({name, juce::MemoryBlock (content.toRawUTF8(), content.getNumBytesAsUTF8()), declaredSize});
    return *this;
}

juce::File ZipBytes::writeTo (const juce::File& file) const
{
    juce::MemoryOutputStream out;
    juce::MemoryOutputStream directory;
    for (const auto& entry : entries)
    {
        // The offset is taken before the header is written because the central record must point
        // back to the header's start.
        const auto offset = (int) out.getPosition();
        const auto crc = (int) crc32 (0, (const Bytef*) entry.content.getData(), (uInt) entry.content.getSize());
        const auto nameBytes = (int) entry.name.getNumBytesAsUTF8();
        const auto size = (int) entry.content.getSize();

        out.writeInt (0x04034b50);
        out.writeShort (20);
        out.writeShort (0); // flags
        out.writeShort (0); // stored
        out.writeInt (0);   // time and date
        out.writeInt (crc);
        out.writeInt (size);
        // The compressed size is the real byte count, while the uncompressed field takes the
        // declared size; the two differ only when addWithDeclaredSize was given another value.
        out.writeInt ((int) entry.declaredSize);
        out.writeShort ((short) nameBytes);
        out.writeShort (0);
        out.write (entry.name.toRawUTF8(), (size_t) nameBytes);
        out.write (entry.content.getData(), entry.content.getSize());

        directory.writeInt (0x02014b50);
        directory.writeShort (20);
        directory.writeShort (20);
        directory.writeShort (0);
        directory.writeShort (0);
        directory.writeInt (0);
        directory.writeInt (crc);
        directory.writeInt (size);
        directory.writeInt ((int) entry.declaredSize);
        directory.writeShort ((short) nameBytes);
        directory.writeShort (0); // extra
        directory.writeShort (0); // comment
        directory.writeShort (0); // disk
        directory.writeShort (0); // internal attributes
        directory.writeInt (0);   // external attributes
        directory.writeInt (offset);
        directory.write (entry.name.toRawUTF8(), (size_t) nameBytes);
    }
    // The directory begins where the last entry's data ends, and the end record needs this offset.
    const auto directoryOffset = (int) out.getPosition();
    out << directory.getMemoryBlock();
    out.writeInt (0x06054b50);
    out.writeShort (0);
    out.writeShort (0);
    // The count on this disk and the total count are the same, since the archive is written as a
    // single part.
    out.writeShort ((short) entries.size());
    out.writeShort ((short) entries.size());
    out.writeInt ((int) directory.getDataSize());
    out.writeInt (directoryOffset);
    out.writeShort (0);
    file.replaceWithData (out.getData(), out.getDataSize());
    return file;
}

juce::uint32 fieldAt (const juce::MemoryBlock& bytes, size_t at, int width)
{
    // The value is built from the highest byte down, shifting the earlier bytes left. For example,
    // bytes 0x34 0x12 at the offset with width 2 give 0x1234.
    juce::uint32 value = 0;
    for (int i = width - 1; i >= 0; --i)
        value = (value << 8) | (juce::uint8) bytes[at + (size_t) i];
    return value;
}

juce::StringArray filesIn (const juce::File& folder)
{
    // Only the folder's direct files are listed, not subfolders. They are sorted case-sensitively,
    // so comparisons don't depend on the order the file system returns.
    juce::StringArray names;
    for (const auto& file : folder.findChildFiles (juce::File::findFiles, false))
        names.add (file.getFileName());
    names.sort (false);
    return names;
}
} // namespace vesk::test
