#include "bridge/AudioFileTypes.h"
#include "bridge/BridgeHost.h"
#include "platform/Folders.h"
#include "platform/MessageBoxes.h"
#include "platform/Trace.h"
#include "platform/TraceText.h"

namespace vesk
{
namespace
{
constexpr int maxTracedPathChars = 1024;

bool isQuote (juce::juce_wchar c)
{
    return c == '"' || c == '\'';
}

// An argument with its surrounding quotes removed: a leading quote, and then a trailing one.
juce::String withoutQuotes (juce::String argument)
{
    if (argument.isEmpty() || ! isQuote (argument[0]))
        return argument;
    argument = argument.substring (1);
    if (argument.isNotEmpty() && isQuote (argument.getLastCharacter()))
        argument = argument.dropLastCharacters (1);
    return argument;
}

// The file an argument names; a relative path is taken from the working folder, as a shell means it.
juce::File commandLineFile (const juce::String& argument, const juce::File& workingFolder)
{
    const auto path = withoutQuotes (argument);
    if (path.isEmpty())
        return {};
    return juce::File::isAbsolutePath (path) ? juce::File (path) : workingFolder.getChildFile (path);
}
} // namespace

// The work takes its turn in the command queue and holds it until it ends, so that commands sent
// meanwhile (a script's) come after it; the files are read and the project opened on workers, as a
// drop and file.open are, with the effects in the same order.
void BridgeHost::openFromCommandLine (const juce::StringArray& arguments, const juce::File& workingFolder)
{
    juce::Array<juce::File> audioFiles;
    std::optional<juce::File> project;
    for (const auto& argument : arguments)
    {
        const auto file = commandLineFile (argument, workingFolder);
        const auto path = file.getFullPathName();
        if (! isExistingRegularFile (path))
            continue;
        if (file.hasFileExtension ("vesk"))
        {
            project = file;
            break;
        }
        if (hasImportableAudioExtension (path))
            audioFiles.add (file);
    }
    if (audioFiles.isEmpty() && ! project)
        return;
    runInCommandTurn ([this, audioFiles, project] (std::function<void()> ended)
                      { importFromCommandLine (audioFiles, project, std::move (ended)); });
}

void BridgeHost::importFromCommandLine (const juce::Array<juce::File>& files, std::optional<juce::File> project,
                                        std::function<void()> ended)
{
    const bool pristine = isPristine();
    auto readings = std::make_shared<std::vector<ImportReading>>();
    for (const auto& file : files)
        readings->push_back (planImport (file));
    if (readings->empty())
    {
        openProjectFromCommandLine (*project, 0, std::move (ended));
        return;
    }
    readImportsInBackground (readings,
                             [this, readings, pristine, project, ended]
                             {
                                 const bool replaceDefaultTracks = pristine && isPristine();
                                 int imported = 0;
                                 for (auto& reading : *readings)
                                     if (importOntoNewTrack (reading, replaceDefaultTracks && imported == 0))
                                         ++imported;
                                 if (project)
                                     return openProjectFromCommandLine (*project, imported, ended);
                                 finishCommandLineImport (imported);
                                 ended();
                             });
}

void BridgeHost::finishCommandLineImport (int count)
{
    if (count == 0)
        return;
    takeInImports (count);
    trace ("command line: imported " + juce::String (count) + " file(s)");
}

// A successful open replaces the session, files imported before it included; after a failed open
// those files stay and are finished like an import without a project. The open runs within the
// command line's turn, as a dispatched command with its push.
void BridgeHost::openProjectFromCommandLine (const juce::File& file, int importedBefore, std::function<void()> ended)
{
    const auto path = file.getFullPathName();
    auto* args = new juce::DynamicObject();
    args->setProperty ("path", path);
    const auto opened = [this, file, importedBefore, ended] (const juce::var& reply)
    {
        const auto tracedPath = traceSafe (file.getFullPathName(), maxTracedPathChars);
        if ((bool) reply.getProperty ("ok", false))
            trace ("opened " + tracedPath);
        else
        {
            const auto error = reply.getProperty ("error", {}).toString();
            trace ("file.open FAILED for " + tracedPath + ": " + traceSafe (error));
            showOkWarning ("Could not open " + file.getFileName(), error);
            finishCommandLineImport (importedBefore);
        }
        ended();
    };
    if (const auto* command = findCommand ("file.open"); command != nullptr && command->start)
        startQueuedCommand ({"file.open", juce::var (args), true, opened}, *command);
    else
        opened (runCommandAndNotify ("file.open", juce::var (args)));
}
} // namespace vesk
