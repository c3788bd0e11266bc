#pragma once

#include <juce_core/juce_core.h>
#include <optional>

namespace vesk
{
// A published version the user has not been told about.
struct UpdateNotice
{
    juce::String version;
    juce::String url;
    juce::String notes;
};

// The feed's address: the update server (VESK_UPDATE_SERVER, else the maker's) + the feed path.
juce::String updateFeedAddress();
// "update-seen.txt" in the per-user folder: the last version announced.
juce::File updateSeenFile();

// Largest feed body read; a longer one is ignored.
constexpr int maxFeedBytes = 64 * 1024;

// Fetches the feed's text: only the body of a 2xx answer of at most maxFeedBytes. Nothing for
// every other answer or failure. Any thread; blocks up to the timeout.
std::optional<juce::String> fetchUpdateFeed (const juce::String& address, int timeoutMs);

// Reads a feed's text against the running version and the seen file; nothing when the feed is
// unusable, names the running version, or names the version already announced. Any thread.
std::optional<UpdateNotice> readUpdateFeed (const juce::String& feedText, const juce::String& runningVersion,
                                            const juce::File& seenFile);

juce::String updatePromptMessage (const juce::String& runningVersion, const UpdateNotice& notice);

// Message thread: remembers the version, then asks whether to open the download page.
void showUpdatePrompt (const juce::String& runningVersion, const UpdateNotice& notice, const juce::File& seenFile);
} // namespace vesk
