/*
 * Exports the session's audio, either from the "file.export" bridge command or from the window's
 * save dialog and format box. The dialog path runs exportAudioDialog, then exportFileChosen, then
 * the modal format box, then exportFormatChosen. That last step turns the chosen combo indices
 * into arguments and runs "file.export", so both entry points end in fileExport. Both paths check
 * the target with exportTargetRefusal first, so a render never writes over a source or the project
 * file. fileExport returns the engine's determinism report as JSON, adds error, message, file and
 * credits fields, and traces the outcome.
 */
#include "bridge/BridgeHost.h"
#include "bridge/CommandArgs.h"
#include "bridge/ExportFormat.h"
#include "document/HealthCheck.h"
#include "platform/Folders.h"
#include "platform/MessageBoxes.h"
#include "platform/Trace.h"
#include "platform/TraceText.h"

#include <cstdio>

namespace vesk
{
namespace
{
// Caps how much of a file name goes into the trace line; traceSafe applies the cap.
constexpr int maxTracedNameChars = 1000;

// Six significant digits, no trailing zeros, exponent form from one million on.
juce::String generalNumber (double value)
{
    char text[32];
    std::snprintf (text, sizeof (text), "%g", value);
    return text;
}

// A render that is not bit-identical still counts as a finished export; only the wording of the
// reply changes.
juce::String exportMessage (const juce::String& fileName, bool identical)
{
    return "Exported " + fileName
           + (identical ? ", verified bit-identical across two renders"
                        : " (not bit-identical between renders, which is normal with a synth)");
}

// One line per call, refused or not, giving differing over total and both render times in %g form,
// e.g. "(1500ms then 1480ms)".
void traceExport (const juce::String& fileName, const DeterminismReport& report)
{
    trace ("export: " + traceSafe (fileName, maxTracedNameChars)
           + " deterministic=" + (report.deterministic ? "yes" : "no") + " differing=" + juce::String (report.differing)
           + "/" + juce::String (report.total) + " (" + generalNumber (report.firstRenderMs) + "ms then "
           + generalNumber (report.secondRenderMs) + "ms)");
}

// Index of the selected item, or -1 when the box has no such combo box.
int selectedIndex (juce::AlertWindow& box, const juce::String& name)
{
    auto* combo = box.getComboBoxComponent (name);
    return combo != nullptr ? combo->getSelectedItemIndex() : -1;
}
} // namespace

// Empty when the file may be written, else why not: a render over a file the session reads would
// destroy what it renders. Links and other spellings of the same file count as that file.
juce::String BridgeHost::exportTargetRefusal (const juce::File& file) const
{
    // An empty path never matches, so sources without a path, and a session never saved, pass the
    // check.
    const auto isTarget = [&file] (const juce::String& path)
    { return path.isNotEmpty() && isSameFileOnDisk (file, juce::File (path)); };
    const auto choose = "; choose another file";
    // Sources are checked before the project file, so a file that is both is reported as a source.
    for (const auto& source : document.sources)
        if (isTarget (source.path))
            return file.getFileName() + " is a source of this session" + choose;
    if (isTarget (currentFile))
        return file.getFileName() + " is this session's project file" + choose;
    return {};
}

juce::var BridgeHost::fileExport (const juce::var& args)
{
    const auto path = args::text (args, "path");
    if (path.isEmpty())
        return errorReply ("no path given");
    // A relative path would land wherever the process happens to run.
    const auto file = absolutePathFromOutside (path);
    if (! file)
        return errorReply ("path is not absolute");

    // A missing sampleRate stays 0, which ExportFormat reads as the audio device's rate; bitDepth
    // defaults to 24 and mono to off.
    const auto sampleRate = args::has (args, "sampleRate") ? args::number (args, "sampleRate") : 0.0;
    const auto bitDepth = args::has (args, "bitDepth") ? args::integer (args, "bitDepth") : 24;
    const auto mono = args::has (args, "mono") && args::truth (args, "mono");

    DeterminismReport report;
    // On refusal the engine is never called; the report only carries the refusal in its note.
    const auto refusal = exportTargetRefusal (*file);
    if (refusal.isNotEmpty())
        report.note = refusal;
    else
        report = engine.checkRenderDeterminism (*file, sampleRate, bitDepth, mono);
    // What was rendered may lack what the session holds: the note says so.
    if (const auto problems = refusal.isEmpty() && report.rendered ? sourceProblems (document) : juce::StringArray();
        ! problems.isEmpty())
        report.note =
            (report.note.isNotEmpty() ? report.note + "; " : juce::String())
            + "sources missing or changed, so parts of the export may be silent: " + problems.joinIntoString (", ");
    auto reply = report.toJson();
    auto* object = reply.getDynamicObject();
    // A refusal also goes out as "error", next to the note in the report.
    if (refusal.isNotEmpty())
        object->setProperty ("error", refusal);
    if (report.rendered)
        object->setProperty ("message", exportMessage (file->getFileName(), report.deterministic));
    // The path and the credits go into every reply, including a refused one.
    object->setProperty ("file", file->getFullPathName());
    object->setProperty ("credits", exportCreditsText());

    traceExport (file->getFileName(), report);
    return reply;
}

// The music folder plus the session name, e.g. a session called "A/B" gives "A_B [tormel].wav".
juce::File BridgeHost::exportDialogInitialFile() const
{
    // The name is a suggestion for one file, never a way into another folder.
    return musicFolder().getChildFile (document.name.replaceCharacter ('/', '_') + " [tormel].wav");
}

void BridgeHost::exportAudioDialog()
{
    // The chooser is held in a member because launchAsync returns at once and the chooser must
    // stay alive until its callback runs.
    chooser = makeExportAudioChooser (exportDialogInitialFile());
    const auto modes = juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                       | juce::FileBrowserComponent::warnAboutOverwriting;
    chooser->launchAsync (modes, [this] (const juce::FileChooser& dialog) { exportFileChosen (dialog.getResult()); });
}

bool BridgeHost::exportFileChosen (const juce::File& file)
{
    // A default File is what the chooser gives on cancel, so nothing happens then.
    if (file == juce::File())
        return false;
    // The same refusal fileExport would give, shown as a warning before the format box opens.
    if (const auto refusal = exportTargetRefusal (file); refusal.isNotEmpty())
    {
        showOkWarning ("Export audio", refusal);
        return false;
    }

    // The box leaves its unique_ptr because enterModalState, with its last argument true, takes it
    // over and deletes it once dismissed.
    auto* box = makeExportFormatBox (engine.getSampleRate()).release();
    // The SafePointer lets the callback do nothing when the host has been deleted while the box
    // was open.
    juce::Component::SafePointer<BridgeHost> host (this);
    box->enterModalState (true,
                          juce::ModalCallbackFunction::create (
                              [host, box, file] (int result)
                              {
                                  // The combo indices are read when the box closes, so they
                                  // reflect the user's final choice.
                                  if (host != nullptr)
                                      host->exportFormatChosen (result, file, selectedIndex (*box, "rate"),
                                                                selectedIndex (*box, "depth"),
                                                                selectedIndex (*box, "chans"));
                              }),
                          true);
    // True only when the format box was opened; a cancelled dialog or a refused file gives false.
    return true;
}

void BridgeHost::exportFormatChosen (int result, const juce::File& file, int rateIndex, int depthIndex,
                                     int channelIndex)
{
    // 1 is the Export button; Cancel (0) and any other way of closing the box do nothing.
    if (result != 1)
        return;
    // Goes through the same "file.export" command an outside caller uses, so refusal, render and
    // note all work the same way.
    runCommand ("file.export", exportArguments (file, exportFormatFromIndices (rateIndex, depthIndex, channelIndex)));
    pushDocumentChanged();
}
} // namespace vesk
