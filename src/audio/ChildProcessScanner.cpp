/*
 * Scans one plug-in file in a separate helper process and turns that process's XML result file
 * into plug-in descriptions, so a plug-in that crashes or hangs while loading cannot take down the
 * scanning process. findPluginTypesFor finds the helper, starts it with the format name, the file
 * and an output path, and polls it through waitForChild until it exits, runs out of time or is
 * stopped. The parent then reads the result file. A timed-out file is kept in the lock-guarded
 * timedOut list until takeTimedOut empties it. runHelper is the helper's side and writes its
 * result through a temporary file.
 */
#include "audio/ChildProcessScanner.h"

#include "platform/Folders.h"

#include <utility>

namespace vesk
{
namespace
{
constexpr const char* helperName = "vesk-plugin-scan";
const juce::Identifier resultTag ("SCAN_RESULT");
// Waiting happens in slices of this length so the stop flag and the whileWaiting callback are
// checked between slices. With a 15000 ms timeout, that is about 300 checks.
constexpr int waitSliceMs = 50;

enum class Waited
{
    finished,
    timedOut,
    stopped
};

Waited waitForChild (juce::ChildProcess& child, int timeoutMs, const std::function<void()>& whileWaiting,
                     const std::atomic<bool>* stopping)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    for (;;)
    {
        if (stopping != nullptr && *stopping)
            return Waited::stopped;
        const auto now = juce::Time::getMillisecondCounter();
        if (now >= end)
            return child.isRunning() ? Waited::timedOut : Waited::finished;
        // This waits for the slice or for the time left, whichever is shorter. With 30 ms left, it
        // waits 30 ms.
        if (child.waitForProcessToFinish (juce::jmin (waitSliceMs, (int) (end - now))))
            return Waited::finished;
        if (whileWaiting)
            whileWaiting();
    }
}
} // namespace

juce::File ChildProcessScanner::findHelper()
{
    const auto beside = executableFolder().getChildFile (helperName);
    if (beside.existsAsFile())
        return beside;
#ifdef VESK_PLUGIN_SCAN_HELPER
    const juce::File built (VESK_PLUGIN_SCAN_HELPER);
    if (built.existsAsFile())
        return built;
#endif
    return {};
}

bool ChildProcessScanner::findPluginTypesFor (juce::AudioPluginFormat& format,
                                              juce::OwnedArray<juce::PluginDescription>& result,
                                              const juce::String& fileOrIdentifier)
{
    const auto helper = findHelper();
    // Without a helper, the file is scanned in this process. Returning true keeps it off the
    // blacklist.
    if (helper == juce::File())
    {
        format.findAllTypesForFile (result, fileOrIdentifier);
        return true;
    }

    juce::TemporaryFile output ("scan.xml");
    juce::ChildProcess child;
    // The arguments follow the order runHelper takes them: format name, file, then output path.
    // Stream flags of 0 mean none of the child's output is read here.
    if (! child.start (juce::StringArray{helper.getFullPathName(), format.getName(), fileOrIdentifier,
                                         output.getFile().getFullPathName()},
                       0))
    {
        format.findAllTypesForFile (result, fileOrIdentifier);
        return true;
    }
    const auto waited = waitForChild (child, timeoutMs, whileWaiting, stopping);
    const auto finished = waited == Waited::finished;
    if (! finished)
    {
        child.kill();
        child.waitForProcessToFinish (1000); // reaps it
    }
    // A stopped scan adds nothing and returns true, so the file is neither listed nor blacklisted.
    if (waited == Waited::stopped)
        return true;

    // A child killed by a signal can report exit code 0, and one may hang or crash on its way out
    // after its work is done: only a complete result file counts (the helper moves it into place).
    const auto xml = juce::parseXML (output.getFile());
    if (xml == nullptr || ! xml->hasTagName (resultTag.toString()))
    {
        if (finished)
            return false; // crashed: blacklisted
        const juce::ScopedLock held (lock);
        // The file is recorded only once, even if several scans time out on it before takeTimedOut
        // is called.
        timedOut.addIfNotAlreadyThere (fileOrIdentifier);
        return true; // nothing listed, so the next scan loads it again
    }
    for (auto* entry : xml->getChildIterator())
    {
        auto description = std::make_unique<juce::PluginDescription>();
        // An entry that does not load as a description is skipped, and the other entries are still
        // added.
        if (description->loadFromXml (*entry))
            result.add (description.release());
    }
    return true;
}

juce::StringArray ChildProcessScanner::takeTimedOut()
{
    const juce::ScopedLock held (lock);
    // This returns the list and leaves it empty in one step under the lock, so no entry is lost or
    // returned twice.
    return std::exchange (timedOut, {});
}

int ChildProcessScanner::runHelper (const juce::String& formatName, const juce::String& fileOrIdentifier,
                                    const juce::File& output)
{
    juce::AudioPluginFormatManager formats;
    formats.addFormat (new juce::VST3PluginFormat());
    juce::AudioPluginFormat* format = nullptr;
    // Only the VST3 format is registered. Any other name leaves format null, and the helper exits
    // with code 2.
    for (auto* candidate : formats.getFormats())
        if (candidate->getName() == formatName)
            format = candidate;
    if (format == nullptr)
        return 2;

    juce::OwnedArray<juce::PluginDescription> found;
    format->findAllTypesForFile (found, fileOrIdentifier);

    juce::XmlElement xml (resultTag.toString());
    for (auto* description : found)
        xml.addChildElement (description->createXml().release());
    juce::TemporaryFile temporary (output);
    // The XML goes to a sibling temporary file that is then moved over the output, so the parent
    // never parses a partly written file. A scan that finds nothing still writes an empty
    // SCAN_RESULT element and exits with 0. A failed write or move exits with 3.
    return xml.writeTo (temporary.getFile()) && temporary.overwriteTargetFileWithTemporary() ? 0 : 3;
}
} // namespace vesk
