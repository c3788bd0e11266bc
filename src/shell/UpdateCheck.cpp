/*
 * Looks for a newer published version. updateFeedAddress builds the feed's address,
 * fetchUpdateFeed reads a bounded 2xx body, readUpdateFeed turns its JSON object into a notice
 * unless the version is the running one or the one held in the seen file, and showUpdatePrompt
 * records that version before asking whether to open the page. The seen file holds only the last
 * version announced, so each version is offered once.
 */
#include "shell/UpdateCheck.h"

#include "platform/Folders.h"
#include "platform/MessageBoxes.h"
#include "platform/Product.h"
#include "platform/UrlOpener.h"
#include "platform/text/JsonReader.h"

namespace vesk
{
namespace
{
constexpr const char* defaultUpdateServer = "https://updates.vesk.audio";
constexpr const char* feedPath = "/updates/vesk/latest.json";
constexpr const char* seenFileName = "update-seen.txt";

juce::String textOf (const juce::var& feed, const char* key)
{
    // A missing or void key gives an empty text; any other value gives its text form, so a numeric
    // version still reads as text.
    const auto value = feed.getProperty (key, {});
    return value.isVoid() || value.isUndefined() ? juce::String() : value.toString();
}

// The feed comes from the network: only a web page address is handed to the browser.
bool isWebAddress (const juce::String& url)
{
    return url.startsWithIgnoreCase ("https://") || url.startsWithIgnoreCase ("http://");
}
} // namespace

juce::String updateFeedAddress()
{
    auto server = juce::SystemStats::getEnvironmentVariable ("VESK_UPDATE_SERVER", defaultUpdateServer).trim();
    while (server.endsWithChar ('/'))
        server = server.dropLastCharacters (1);
    return server + feedPath;
}

juce::File updateSeenFile()
{
    return appDataFolder().getChildFile (seenFileName);
}

std::optional<juce::String> fetchUpdateFeed (const juce::String& address, int timeoutMs)
{
    int status = 0;
    const auto options = juce::URL::InputStreamOptions (juce::URL::ParameterHandling::inAddress)
                             .withConnectionTimeoutMs (timeoutMs)
                             .withNumRedirectsToFollow (5)
                             .withStatusCode (&status);
    const auto stream = juce::URL (address).createInputStream (options);
    // A null stream or any answer outside 200 to 299 gives nothing.
    if (stream == nullptr || status < 200 || status > 299)
        return std::nullopt;

    // One byte past the cap tells a body that is too long from one that just fits.
    juce::MemoryBlock body;
    stream->readIntoMemoryBlock (body, maxFeedBytes + 1);
    if (body.getSize() > (size_t) maxFeedBytes)
        return std::nullopt;
    return juce::String::createStringFromData (body.getData(), (int) body.getSize());
}

std::optional<UpdateNotice> readUpdateFeed (const juce::String& feedText, const juce::String& runningVersion,
                                            const juce::File& seenFile)
{
    if (feedText.isEmpty())
        return std::nullopt;
    // A feed that does not parse gives a void value, which is not an object.
    const auto feed = readJson (feedText).value;
    if (! feed.isObject())
        return std::nullopt;

    UpdateNotice notice{textOf (feed, "version").trim(), textOf (feed, "url").trim(), textOf (feed, "notes")};
    // Any version text that differs from the running one counts; the texts are compared, not
    // ordered.
    if (notice.version.isEmpty() || notice.version == runningVersion)
        return std::nullopt;
    // The seen file's text is trimmed, so a line end written after the version still matches.
    if (seenFile.existsAsFile() && seenFile.loadFileAsString().trim() == notice.version)
        return std::nullopt;
    return notice;
}

juce::String updatePromptMessage (const juce::String& runningVersion, const UpdateNotice& notice)
{
    juce::String message = "A newer VESK is available.\n\n";
    message << "You have " << runningVersion << ", and " << notice.version << " has been published.\n\n";
    if (notice.notes.isNotEmpty())
        message << notice.notes << "\n\n";
    message << "VESK does not update itself yet, so this opens the download page.\n";
    message << "You will only be told about this version once.";
    return message;
}

void showUpdatePrompt (const juce::String& runningVersion, const UpdateNotice& notice, const juce::File& seenFile)
{
    // Remembered before asking, so the version is announced once whatever happens next.
    seenFile.getParentDirectory().createDirectory();
    // Written to a temporary file and then moved over the seen file, so a failed write leaves the
    // old version in place.
    juce::TemporaryFile temp (seenFile);
    if (temp.getFile().replaceWithText (notice.version, false, false, "\r\n"))
        temp.overwriteTargetFileWithTemporary();

    // A url that is not a web address is replaced by the maker's page.
    const auto page = isWebAddress (notice.url) ? notice.url : juce::String (makerWebAddress);
    showOkCancelInfo ("VESK update available", updatePromptMessage (runningVersion, notice),
                      [page] (bool ok)
                      {
                          if (ok)
                              openUrlInBrowser (page);
                      });
}
} // namespace vesk
