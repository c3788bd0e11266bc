/*
 * Checks how the bridge serves its web folder, answers report lines sent from the page, reads
 * query parameters, and returns waveform peak data from a cache. ResourceProviderTest builds a
 * real folder with symbolic links pointing inside and outside it, then calls serveResourceFrom the
 * way page requests would. PeakRequestTest writes a one-second WAV, builds its PeakCache, and
 * compares /__peaks replies with computePeaks on the same cache.
 */
#include "bridge/ResourceProvider.h"
#include "support/TestSupport.h"

#include <cstring>
#include <gtest/gtest.h>
#include <unistd.h>

namespace vesk
{
namespace
{
// A web folder with one file of each kind, a sub-folder, and links in and out of it.
class ResourceProviderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // secret.txt sits beside the web folder, not in it, so paths and links that climb out have
        // a real file to reach.
        const auto root = test::makeTempFolder ("provider");
        web = root.getChildFile ("web");
        web.getChildFile ("sub").createDirectory();
        for (auto* name :
             {"index.html", "app.js", "style.CSS", "data.json", "icon.svg", "page.htm", "README", "sub/inner.js"})
            web.getChildFile (name).replaceWithText (juce::String ("content of ") + name);
        root.getChildFile ("secret.txt").replaceWithText ("outside");
        // out.txt links outside the web folder, while alias.js links to a file inside it.
        ASSERT_EQ (::symlink ("../secret.txt", web.getChildFile ("out.txt").getFullPathName().toRawUTF8()), 0);
        ASSERT_EQ (::symlink ("app.js", web.getChildFile ("alias.js").getFullPathName().toRawUTF8()), 0);
    }

    std::optional<PageBridge::Resource> serve (const juce::String& path)
    {
        // caches stays empty here, since these tests ask for no peaks.
        return serveResourceFrom (web, caches, path);
    }

    juce::File web;
    PeakCacheMap caches;
};

TEST_F (ResourceProviderTest, ServesOnlyRegularFilesInsideTheWebFolder)
{
    struct Case
    {
        const char* path;
        const char* mime; // nullptr: no resource
        const char* body;
    };
    // Only regular files inside the folder are served. A request for / gives index.html, and the
    // query and fragment are dropped. Extensions match regardless of case, while .htm and files
    // with no extension come back as application/octet-stream. A link is followed only when it
    // stays inside the folder. Directories, missing files and paths that climb out give nothing.
    const std::vector<Case> cases{
        {"/", "text/html; charset=utf-8", "content of index.html"},
        {"/index.html", "text/html; charset=utf-8", "content of index.html"},
        {"/app.js?v=2#top", "text/javascript; charset=utf-8", "content of app.js"},
        {"/style.CSS", "text/css; charset=utf-8", "content of style.CSS"},
        {"/data.json", "application/json; charset=utf-8", "content of data.json"},
        {"/icon.svg", "image/svg+xml; charset=utf-8", "content of icon.svg"},
        {"/page.htm", "application/octet-stream", "content of page.htm"},
        {"/README", "application/octet-stream", "content of README"},
        {"/sub/inner.js", "text/javascript; charset=utf-8", "content of sub/inner.js"},
        {"/sub/../app.js", "text/javascript; charset=utf-8", "content of app.js"},
        {"/alias.js", "text/javascript; charset=utf-8", "content of app.js"},
        {"/../secret.txt", nullptr, nullptr},
        {"/sub/../../secret.txt", nullptr, nullptr},
        {"//etc/passwd", nullptr, nullptr},
        {"/out.txt", nullptr, nullptr},
        {"/sub", nullptr, nullptr},
        {"/sub/", nullptr, nullptr},
        {"/missing.js", nullptr, nullptr},
    };
    for (const auto& c : cases)
    {
        const auto resource = serve (c.path);
        if (c.mime == nullptr)
        {
            EXPECT_FALSE (resource.has_value()) << c.path;
            continue;
        }
        ASSERT_TRUE (resource.has_value()) << c.path;
        EXPECT_EQ (resource->mimeType, c.mime) << c.path;
        EXPECT_EQ (resource->data.toString(), c.body) << c.path;
    }
}

TEST_F (ResourceProviderTest, TracesServedPathsWithoutQueryAndReportsAsUiLines)
{
    test::TraceCapture capture;
    serve ("/app.js?v=2#top");
    // %20 and + both decode to spaces and the query is dropped; the reply is an empty text/plain
    // body.
    const auto report = serve ("/__report/a%20b+c?ignored");
    // The decoded line feed is written as \x0A, so the report stays on one trace line and cannot
    // start a line of its own.
    serve ("/__report/line%0Aserve /forged");
    ASSERT_TRUE (report.has_value());
    EXPECT_EQ (report->mimeType, "text/plain");
    EXPECT_EQ (report->data.getSize(), 0u);
    // The served file is traced by its path, without the query.
    EXPECT_EQ (capture.lines(), juce::StringArray ({"serve /app.js", "UI: a b c", "UI: line\\x0Aserve /forged"}));
}

TEST_F (ResourceProviderTest, ReportsTraceAnyDecodedTextSafely)
{
    // Each case pairs one report path with the single trace line it must produce. Backslashes and
    // nul bytes are escaped, and dot segments stay as text. %25 becomes %, while a lone % or a
    // non-hex escape stays as typed. Byte escapes are decoded as UTF-8 and compared with the
    // expected text, and a long line is cut after the escape and marked with "...".
    const struct
    {
        juce::String path;
        juce::String traced;
    } cases[] = {
        {"/__report/a%5Cb", "UI: a\\b"},
        {"/__report/x%00y", "UI: x\\x00y"},
        {"/__report/.", "UI: ."},
        {"/__report/..", "UI: .."},
        {"/__report/a/../b", "UI: a/../b"},
        {"/__report/100%25 and 100%", "UI: 100% and 100%"},
        {"/__report/%zz", "UI: %zz"},
        {"/__report/%FFok", juce::String::fromUTF8 ("UI: \xef\xbf\xbdok")},
        {"/__report/%ED%A0%80", juce::String::fromUTF8 ("UI: \xef\xbf\xbd")},
        {"/__report/caf%C3%A9", juce::String::fromUTF8 ("UI: caf\xc3\xa9")},
        {"/__report/" + juce::String::repeatedString ("a", 999) + "%00b",
         "UI: " + juce::String::repeatedString ("a", 999) + "\\x00..."},
    };
    for (const auto& c : cases)
    {
        // A new capture per case checks each case's lines alone.
        const test::TraceCapture capture;
        ASSERT_TRUE (serve (c.path).has_value()) << c.path;
        EXPECT_EQ (capture.lines(), juce::StringArray (c.traced)) << c.path;
    }
}

TEST (QueryParam, FindsTheFirstExactKey)
{
    // queryParam returns the raw, undecoded value of the first key that matches exactly, case
    // included. A key with no = gives empty, and everything after the first = is the value.
    EXPECT_EQ (queryParam ("src=a%20b&c=10", "src"), "a%20b");
    EXPECT_EQ (queryParam ("src=a&src=b", "src"), "a");
    EXPECT_EQ (queryParam ("c&c=5", "c"), "");
    EXPECT_EQ (queryParam ("C=5", "c"), "");
    EXPECT_EQ (queryParam ("x=1=2", "x"), "1=2");
    EXPECT_EQ (queryParam ("", "c"), "");
}

// One second of a stereo ramp at 44100 Hz, as a cache built from a real file.
class PeakRequestTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const auto file = test::makeTempFolder ("peaks").getChildFile ("ramp.wav");
        {
            juce::WavAudioFormat wav;
            // The writer owns the FileOutputStream. The inner scope destroys both, so the file is
            // complete before rebuildPeaks reads it.
            std::unique_ptr<juce::AudioFormatWriter> writer (
                wav.createWriterFor (new juce::FileOutputStream (file), 44100.0, 2, 16, {}, 0));
            ASSERT_NE (writer, nullptr);
            juce::AudioBuffer<float> buffer (2, 44100);
            for (int i = 0; i < buffer.getNumSamples(); ++i)
            {
                // Channel 0 is a sine at 0.8 and channel 1 a ramp from -0.5 up to just under 0.5.
                buffer.setSample (0, i, std::sin ((float) i * 0.01f) * 0.8f);
                buffer.setSample (1, i, (float) i / 44100.0f - 0.5f);
            }
            writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
        }
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        auto cache = std::make_unique<PeakCache>();
        juce::String error;
        ASSERT_TRUE (rebuildPeaks (*cache, file.getFullPathName(), formats, error)) << error;
        // The cache is keyed src_1, the id the requests name.
        caches["src_1"] = std::move (cache);
    }

    static std::vector<float> floats (const juce::MemoryBlock& bytes)
    {
        // Reads the reply bytes as floats, dropping any trailing partial float.
        std::vector<float> values (bytes.getSize() / sizeof (float));
        std::memcpy (values.data(), bytes.getData(), values.size() * sizeof (float));
        return values;
    }

    std::vector<float> request (const juce::String& query)
    {
        // The web folder is left empty because /__peaks does not read from it.
        const auto resource = serveResourceFrom ({}, caches, "/__peaks?" + query);
        EXPECT_TRUE (resource.has_value());
        EXPECT_EQ (resource->mimeType, "application/octet-stream");
        return floats (resource->data);
    }

    const PeakCache& cache() const { return *caches.at ("src_1"); }

    PeakCacheMap caches;
};

TEST_F (PeakRequestTest, BucketCountsAreReadSafelyAndClamped)
{
    const auto length = cache().lengthSeconds();
    // The count parses leading digits and is clamped to 1..20000. So 0, -7 and abc give 1; 12abc
    // gives 12; 50000 and an overflowing number give 20000.
    const std::vector<std::pair<const char*, int>> cases{
        {"0", 1}, {"100", 100}, {"50000", 20000}, {"abc", 1}, {"99999999999", 20000}, {"-7", 1}, {"12abc", 12},
    };
    for (const auto& [c, count] : cases)
    {
        const auto values = request (juce::String ("src=src_1&c=") + c);
        // Each bucket holds three floats: min, max and rms, in the order the past-the-end check
        // reads them.
        EXPECT_EQ (values.size(), (size_t) count * 3) << c;
        EXPECT_EQ (values, cache().computePeaks (0.0, length, count)) << c;
    }
}

TEST_F (PeakRequestTest, RangesKeepTheirTimeScaleWithZerosBeyondTheSource)
{
    const auto length = cache().lengthSeconds();
    // s and e are in seconds. A missing or earlier e runs to the source's end, and non-finite
    // bounds fall back to the whole source. A range wholly past the end gives 4 × 3 = 12 zeros,
    // and a start far below zero is passed through unchanged.
    EXPECT_EQ (request ("src=src_1&c=10&s=0.25&e=0.5"), cache().computePeaks (0.25, 0.5, 10));
    EXPECT_EQ (request ("src=src_1&c=10&s=0.5&e=0.25"), cache().computePeaks (0.5, length, 10)) << "s > e: to the end";
    EXPECT_EQ (request ("src=src_1&c=10&s=0.5"), cache().computePeaks (0.5, length, 10));
    EXPECT_EQ (request ("src=src_1&c=10&s=1e999&e=nan"), cache().computePeaks (0.0, length, 10)) << "non-finite";
    EXPECT_EQ (request ("src=src_1&c=4&s=1e300&e=1e301"), std::vector<float> (12, 0.0f)) << "beyond the end";
    EXPECT_EQ (request ("src=src_1&c=4&s=-1e300&e=0.5"), cache().computePeaks (-1e300, 0.5, 4));

    // Half of the range lies past the end: the first half of the buckets holds the audio as a range
    // ending at the source's end draws it, the next the source's last (partial) cell, then zeros.
    const auto pastTheEnd = request ("src=src_1&c=10&s=0.5&e=1.5");
    // Worked example: 0.5..1.5 in 10 buckets is 0.1 s each, and the source is one second long.
    // Buckets 0–4 cover 0.5..1.0 and match computePeaks(0.5, 1.0, 5). Bucket 5 (floats 15–17) is
    // the cache's last cell, and buckets 6–9 are 12 zeros.
    const auto withinTheSource = cache().computePeaks (0.5, 1.0, 5);
    const auto last = cache().maxs.size() - 1;
    ASSERT_EQ (pastTheEnd.size(), 30u);
    EXPECT_EQ (std::vector<float> (pastTheEnd.begin(), pastTheEnd.begin() + 15), withinTheSource);
    EXPECT_EQ (std::vector<float> (pastTheEnd.begin() + 15, pastTheEnd.begin() + 18),
               std::vector<float> ({cache().mins[last], cache().maxs[last], cache().rms[last]}));
    EXPECT_EQ (std::vector<float> (pastTheEnd.begin() + 18, pastTheEnd.end()), std::vector<float> (12, 0.0f));
    // Without this, the match could pass just because both sides were silent.
    EXPECT_NE (withinTheSource, std::vector<float> (15, 0.0f));
}

TEST_F (PeakRequestTest, UnknownSourcesGiveZeros)
{
    // An unknown id gives 100 × 3 zeros, and a missing src gives 3 × 3.
    EXPECT_EQ (request ("src=nope&c=100"), std::vector<float> (300, 0.0f));
    EXPECT_EQ (request ("c=3"), std::vector<float> (9, 0.0f));
    // The src value is percent-decoded before lookup, so src%5F1 finds src_1.
    EXPECT_EQ (request ("src=src%5F1&c=2"), cache().computePeaks (0.0, cache().lengthSeconds(), 2)) << "decoded";
}
} // namespace
} // namespace vesk
