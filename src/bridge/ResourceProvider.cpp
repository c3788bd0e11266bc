/*
 * Answers the page's resource requests: report texts written to the trace, binary peak data from
 * the source caches, and files from the web folder. serveResourceFrom strips the query and
 * fragment and picks one of the three by path prefix. File requests go through fileInside, which
 * resolves links and accepts only regular files under the folder's real path. Peak requests read
 * src, c, s and e from the query, and the reply always holds count times three floats, zero where
 * there is no data.
 */
#include "bridge/ResourceProvider.h"

#include "bridge/CommandArgs.h"
#include "platform/Trace.h"
#include "platform/TraceText.h"
#include "platform/page/UrlText.h"
#include "platform/text/Utf8.h"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

namespace vesk
{
namespace
{
// With three floats per bucket, one peak reply is at most 20000 × 3 × 4 = 240,000 bytes.
constexpr int maxBuckets = 20000;
constexpr int maxTracedChars = 1000;

// The real path of an existing file or folder, empty when it cannot be resolved.
juce::String realPath (const juce::String& path)
{
    char resolved[PATH_MAX];
    // realpath resolves only existing paths; any failure gives empty text, which callers treat as
    // a rejection.
    if (::realpath (path.toRawUTF8(), resolved) == nullptr)
        return {};
    return juce::String::fromUTF8 (resolved);
}

// The file for a relative request path, only when it resolves (links followed) to a regular file
// inside the folder.
std::optional<juce::File> fileInside (const juce::File& folder, const juce::String& relative)
{
    // Rejects empty, absolute and NUL-containing paths before touching the file system.
    if (relative.isEmpty() || relative.startsWithChar ('/') || relative.containsChar ('\0'))
        return std::nullopt;
    const auto root = realPath (folder.getFullPathName());
    if (root.isEmpty())
        return std::nullopt;
    const auto resolved = realPath (folder.getFullPathName() + "/" + relative);
    // Compares against root plus a slash, so a sibling folder such as "web2" beside "web" is not
    // accepted, and neither is the folder itself.
    if (resolved.isEmpty() || ! resolved.startsWith (root + "/"))
        return std::nullopt;
    struct stat info
    {
    };
    // Only a regular file passes; folders and other kinds are rejected.
    if (::stat (resolved.toRawUTF8(), &info) != 0 || ! S_ISREG (info.st_mode))
        return std::nullopt;
    return juce::File (resolved);
}

std::optional<PageBridge::Resource> webFile (const juce::File& webFolder, const juce::String& cut)
{
    // "/" serves index.html; any other path drops its leading slash, so "/app/main.js" becomes
    // "app/main.js".
    const auto relative = cut == "/" ? juce::String ("index.html") : cut.fromFirstOccurrenceOf ("/", false, false);
    const auto file = fileInside (webFolder, relative);
    if (! file)
        return std::nullopt;
    PageBridge::Resource resource;
    // A short read, where the loaded size differs from the file's size, gives no resource.
    if (! file->loadFileAsData (resource.data) || resource.data.getSize() != (size_t) file->getSize())
        return std::nullopt;
    resource.mimeType = mimeTypeFor (file->getFileName());
    return resource;
}

double finiteNumber (const juce::String& text)
{
    const auto value = text.getDoubleValue();
    // NaN and infinities become 0; an end of 0 with a start of 0 then falls back to the source's
    // whole length in peakBytes.
    return std::isfinite (value) ? value : 0.0;
}

juce::String fromBytes (std::string_view bytes)
{
    return juce::String::fromUTF8 (bytes.data(), (int) bytes.size());
}

// Decoded report bytes as one trace-safe text of at most maxChars characters: made valid UTF-8
// first, then escaped. A NUL, which a juce::String cannot hold, is written as \x00 as the other
// control characters are.
juce::String reportTraceText (const std::string& bytes, int maxChars)
{
    const auto text = utf8::valid (bytes);
    juce::String result;
    int left = maxChars;
    for (size_t start = 0;;)
    {
        // Splits at each NUL, since a juce::String cannot hold one, and escapes each piece within
        // the budget still left.
        const auto nul = std::min (text.find ('\0', start), text.size());
        const auto piece = juce::String::fromUTF8 (text.data() + start, (int) (nul - start));
        result += traceSafe (piece, left);
        // Stops when traceSafe had to cut the piece or when the text ends.
        if (piece.length() > left || nul == text.size())
            return result;
        left -= piece.length();
        // When the budget is used up exactly before a NUL, "..." marks the rest.
        if (left == 0)
            return result + "...";
        result += "\\x00";
        // The \x00 marker counts as one character of the budget.
        --left;
        start = nul + 1;
    }
}

void appendFloat (juce::MemoryOutputStream& out, float value)
{
    juce::uint32 bits = 0;
    // Copies the float's bits into an integer, so writeInt writes the raw IEEE float32 bytes.
    std::memcpy (&bits, &value, sizeof (bits));
    out.writeInt ((int) bits); // little-endian
}
} // namespace

juce::String mimeTypeFor (const juce::String& fileName)
{
    // Includes the dot and is lowercased, so "Main.JS" gives ".js".
    const auto extension = fileName.fromLastOccurrenceOf (".", true, false).toLowerCase();
    // A name with no dot always gets the generic binary type.
    if (! fileName.containsChar ('.'))
        return "application/octet-stream";
    if (extension == ".html")
        return "text/html; charset=utf-8";
    if (extension == ".js")
        return "text/javascript; charset=utf-8";
    if (extension == ".css")
        return "text/css; charset=utf-8";
    if (extension == ".json")
        return "application/json; charset=utf-8";
    if (extension == ".svg")
        return "image/svg+xml; charset=utf-8";
    return "application/octet-stream";
}

juce::String queryParam (const juce::String& query, const juce::String& key)
{
    return fromBytes (url::queryValue (utf8::bytesOf (query), utf8::bytesOf (key)));
}

juce::MemoryBlock peakBytes (const PeakCacheMap& caches, const juce::String& query)
{
    // src is form-decoded so it matches the cache key.
    const auto source = fromBytes (url::formDecoded (utf8::bytesOf (queryParam (query, "src"))));
    // c is clamped to 1..20000, so a count of 0 or below still gives one bucket.
    const auto count = juce::jlimit (1, maxBuckets, args::leadingInteger (queryParam (query, "c")));
    const auto start = finiteNumber (queryParam (query, "s"));
    auto end = finiteNumber (queryParam (query, "e"));

    std::vector<float> values;
    const auto found = caches.find (source);
    if (found != caches.end() && found->second != nullptr)
    {
        const auto& cache = *found->second;
        // When e is not after s, including when both are 0, the whole source length is used.
        if (! (end > start))
            end = cache.lengthSeconds();
        // The range keeps its time scale: cells beyond the source come back as zeros.
        values = cache.computePeaks (start, end, count);
    }
    // Pads or trims to exactly count × 3 floats, so an unknown source gives all zeros: c=2 gives
    // 24 bytes.
    values.resize ((size_t) count * 3, 0.0f);

    juce::MemoryOutputStream out (values.size() * sizeof (float));
    for (const auto value : values)
        appendFloat (out, value);
    return out.getMemoryBlock();
}

std::optional<PageBridge::Resource> serveResourceFrom (const juce::File& webFolder, const PeakCacheMap& caches,
                                                       const juce::String& path)
{
    const auto cut = path.upToFirstOccurrenceOf ("?", false, false).upToFirstOccurrenceOf ("#", false, false);

    if (cut.startsWith ("/__report/"))
    {
        const auto bytes = url::formDecoded (utf8::bytesOf (cut.fromFirstOccurrenceOf ("/__report/", false, false)));
        trace ("UI: " + reportTraceText (bytes, maxTracedChars));
        // A report request gets an empty plain-text body.
        return PageBridge::Resource{{}, "text/plain"};
    }

    // Every request other than a report is traced, with its path limited to 1000 characters.
    trace ("serve " + traceSafe (cut, maxTracedChars));

    if (cut.startsWith ("/__peaks"))
    {
        // The query is taken from the full path, since cut no longer has it.
        const auto query = fromBytes (url::queryOf (utf8::bytesOf (path)));
        return PageBridge::Resource{peakBytes (caches, query), "application/octet-stream"};
    }

    return webFile (webFolder, cut);
}
} // namespace vesk
