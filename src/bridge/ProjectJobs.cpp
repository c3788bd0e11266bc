/*
 * Does the worker side of saving and opening a project: a snapshot copy for a save, the file
 * write, and a file read that also prepares the page text, the first push's frame and the source
 * peaks. The optional ProgressShare is split so that reading fills the first half and peak
 * decoding the second.
 */
#include "bridge/ProjectJobs.h"

#include "bridge/SourceReading.h"
#include "document/DocumentJson.h"
#include "document/ProjectFile.h"
#include "platform/page/PageBridge.h"

namespace vesk
{
namespace
{
// Extra bytes reserved past the frame; if more than this is appended, the string reallocates as
// usual.
constexpr size_t roomForTheHostsKeys = 8192;
}

Document saveSnapshotOf (const Document& document)
{
    Document snapshot (document);
    // Reads each track through a const view first, so only tracks that have plug-ins are reached
    // through the mutable access; each slot's engine state is then replaced by its own copy.
    for (size_t t = 0; t < snapshot.tracks.size(); ++t)
        if (! std::as_const (snapshot.tracks)[t].plugins.empty())
            for (auto& slot : snapshot.tracks[t].plugins)
                slot.engineState = slot.engineState.createCopy();
    return snapshot;
}

ProjectWrite writeProjectFile (const Document& snapshot, const juce::File& file, ProgressShare* progress)
{
    ProjectWrite write;
    write.saved = saveProject (snapshot, file, write.error, write.leftOut,
                               progress != nullptr ? progress->part() : FileProgress());
    return write;
}

ProjectRead readProjectFile (const juce::File& file, ProgressShare* progress)
{
    ProjectRead read;
    FileProgress reading;
    if (progress != nullptr)
        reading = [progress] (double fraction)
        {
            // Reading fills the first half: a fraction of 0.4 shows as 0.2.
            if (fraction < 1.0)
                progress->set (0.5 * fraction);
            else
                progress->setUnknown(); // read; the parse that follows has no measure
        };
    read.loaded = loadProject (file, read.document, read.error, read.leftOut, reading);
    if (read.loaded)
    {
        read.documentFrame = PageBridge::startFrame ("veskDocumentChanged");
        // When the page text cannot be written, the frame is cleared and left empty.
        if (! read.pageText.write (read.documentFrame, documentToJsonWithoutLists (read.document), read.document.tracks,
                                   read.document.sources))
            read.documentFrame.clear();
        else // room for the host's keys and the frame's end, so that adding them copies nothing
            read.documentFrame.reserve (read.documentFrame.size() + roomForTheHostsKeys);
        // Peaks fill the second half, 0.5 to 1.0, and are built only after a successful load.
        read.peaks = buildSourcePeaks (read.document.sources,
                                       progress != nullptr ? progress->part (0.5, 1.0) : DecodeProgress());
    }
    return read;
}
} // namespace vesk
