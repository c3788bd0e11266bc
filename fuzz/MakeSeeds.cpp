// Writes seed projects for the fuzzer into the folder given: saved ones (deflated) and the same
// content stored uncompressed, so that mutations reach the JSON directly.

#include "document/DocumentJson.h"
#include "document/ProjectFile.h"
#include "document/ZipWriter.h"

#include <cstdio>

namespace
{
// Covers most of what the project JSON carries: tempo and metre, both track kinds, a pad and a
// clip that name a source, automation, MIDI notes with provenance, and a plugin with both kinds of
// state. The second source has a relative path and an empty last field.
vesk::Document fullDocument()
{
    vesk::Document document;
    document.name = "Seed";
    document.bpm = 97.5;
    document.num = 7;
    document.den = 8;
    document.addInstrumentTrack ("Kit");
    document.addTrack ("Vox", "audio");
    auto& kit = document.tracks[0];
    auto& audio = document.tracks[1];
    kit.pads[3].sourceId = "src_1_0";
    audio.mute = true;
    audio.volumeDb = -70.0f;
    audio.automation.push_back ({"pan", {{0.0, 0.25}, {4.0, 0.75}}});

    vesk::Clip midi;
    midi.id = "clp_1_1";
    midi.isMidi = true;
    midi.notes = {{60, 0.0, 1.0, 100}, {64, 1.0, 0.5, 90}};
    midi.provenance.push_back ({"create", "empty MIDI region", 1765000000000});
    kit.clips.push_back (midi);

    vesk::Clip region;
    region.id = "clp_1_2";
    region.sourceId = "src_1_0";
    region.length = 8.0;
    audio.clips.push_back (region);

    vesk::PluginSlot slot;
    slot.id = "plg_1_3";
    slot.identifier = "ZamComp";
    slot.state = juce::MemoryBlock ("state", 5);
    slot.engineState = juce::ValueTree ("PLUGIN");
    slot.engineState.setProperty ("gain", 0.5, nullptr);
    slot.engineState.appendChild (juce::ValueTree ("PARAM"), nullptr);
    audio.plugins.push_back (slot);

    document.sources.push_back ({"src_1_0", "/tmp/vox.wav", 44100.0, 5000000000, 2, "8df02f9b612b3e60"});
    document.sources.push_back ({"src_1_4", "relative.wav", 48000.0, 10, 1, ""});
    return document;
}

// Writes the same entries as a save, with every one stored rather than deflated. The JSON then
// lies raw in the zip, and the fuzzer's CRC repair can make its mutations pass.
bool writeStored (const vesk::Document& document, const juce::File& target)
{
    // Deleted first because a JUCE FileOutputStream appends to an existing file, which would leave
    // an older archive in front.
    target.deleteFile();
    juce::FileOutputStream out (target);
    if (! out.openedOk())
        return false;
    vesk::ZipWriter zip (out);
    const auto add = [&zip] (const juce::String& name, const void* data, size_t size)
    { return zip.add (name, data, size, vesk::ZipWriter::Method::stored, juce::Time::getCurrentTime()); };

    const auto json = vesk::jsonFileText (vesk::documentToJson (document));
    bool ok = add ("project.json", json.toRawUTF8(), json.getNumBytesAsUTF8());
    for (const auto& track : document.tracks)
        for (const auto& slot : track.plugins)
        {
            const auto xml = slot.engineState.createXml()->toString();
            // The && chain stops adding entries after the first failure.
            ok = ok && add ("plugin-state/" + slot.id + ".bin", slot.state.getData(), slot.state.getSize())
                 && add ("plugin-state/" + slot.id + ".engine.xml", xml.toRawUTF8(), xml.getNumBytesAsUTF8());
        }
    // finish writes the central directory, without which the archive cannot be read.
    return ok && zip.finish();
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    const juce::File folder (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    folder.createDirectory();

    juce::String error;
    const auto full = fullDocument();
    // An empty default document is the smallest seed. Each step runs only if the ones before it
    // succeeded.
    bool ok = vesk::saveProject (vesk::Document(), folder.getChildFile ("empty.vesk"), error);
    ok = ok && vesk::saveProject (full, folder.getChildFile ("full.vesk"), error);
    ok = ok && writeStored (full, folder.getChildFile ("full-stored.vesk"));
    if (! ok)
    {
        // error is filled only by saveProject, so a writeStored failure prints an empty reason.
        std::fprintf (stderr, "seeds not written: %s\n", error.toRawUTF8());
        return 1;
    }
    return 0;
}
