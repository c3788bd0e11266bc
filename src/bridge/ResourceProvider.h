#pragma once

#include "analysis/PeakCache.h"
#include "platform/page/PageBridge.h"

#include <map>
#include <memory>
#include <optional>

namespace vesk
{
using PeakCacheMap = std::map<juce::String, std::unique_ptr<PeakCache>>;

// Answers one page request (path with query and fragment): "/__report/<text>" writes "UI: <text>"
// to the trace; "/__peaks?src=&c=&s=&e=" gives peak data; anything else is a file inside webFolder.
// No resource when the file is missing, unreadable or outside the folder.
std::optional<PageBridge::Resource> serveResourceFrom (const juce::File& webFolder, const PeakCacheMap& caches,
                                                       const juce::String& path);

// The raw (still encoded) value of key in "k=v&k=v", or empty text.
juce::String queryParam (const juce::String& query, const juce::String& key);

// MIME type of a web file by its extension (case-insensitive).
juce::String mimeTypeFor (const juce::String& fileName);

// count buckets of little-endian float32 minimum, maximum, RMS for a request's query.
juce::MemoryBlock peakBytes (const PeakCacheMap& caches, const juce::String& query);
} // namespace vesk
