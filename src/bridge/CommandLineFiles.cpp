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

void BridgeHost::openFromCommandLine (const juce::StringArray& arguments, const juce::File& workingFolder)
{
    const bool pristine = isPristine();
    int imported = 0;
    for (const auto& argument : arguments)
    {
        const auto file = commandLineFile (argument, workingFolder);
        const auto path = file.getFullPathName();
        if (! isExistingRegularFile (path))
            continue;
        if (file.hasFileExtension ("vesk"))
        {
            openProjectFromCommandLine (file, imported);
            return;
        }
        if (! hasImportableAudioExtension (path))
            continue;
        if (importOntoNewTrack (file, pristine && imported == 0))
            ++imported;
    }
    finishCommandLineImport (imported);
}

void BridgeHost::finishCommandLineImport (int count)
{
    if (count == 0)
        return;
    takeInImports (count);
    trace ("command line: imported " + juce::String (count) + " file(s)");
}

// A successful open replaces the session, files imported before it included; after a failed open
// those files stay and are finished like an import without a project.
void BridgeHost::openProjectFromCommandLine (const juce::File& file, int importedBefore)
{
    const auto path = file.getFullPathName();
    auto* args = new juce::DynamicObject();
    args->setProperty ("path", path);
    const auto reply = runCommandAndNotify ("file.open", juce::var (args));
    const auto tracedPath = traceSafe (path, maxTracedPathChars);
    if ((bool) reply.getProperty ("ok", false))
    {
        trace ("opened " + tracedPath);
        return;
    }

    const auto error = reply.getProperty ("error", {}).toString();
    trace ("file.open FAILED for " + tracedPath + ": " + traceSafe (error));
    showOkWarning ("Could not open " + file.getFileName(), error);
    finishCommandLineImport (importedBefore);
}
} // namespace vesk
