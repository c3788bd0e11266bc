// Reads arbitrary bytes as a page frame and as JSON. Nothing may crash; JSON that reads must write
// as valid UTF-8 in both layouts, read back, and write the same page text again.

#include "platform/page/PageFrame.h"
#include "platform/text/JsonReader.h"
#include "platform/text/JsonWriter.h"
#include "platform/text/Utf8.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace
{
void require (bool condition, const char* what)
{
    if (! condition)
    {
        std::fprintf (stderr, "%s\n", what);
        std::abort();
    }
}

bool isValidUtf8 (std::string_view bytes)
{
    return vesk::utf8::valid (bytes) == bytes;
}

void checkWrites (const juce::var& value)
{
    const auto page = vesk::toPageJsonBytes (value);
    require (isValidUtf8 (page), "page JSON is not UTF-8");
    const auto again = vesk::readJson (page);
    require (again.ok(), "page JSON does not read back");
    require (vesk::toPageJsonBytes (again.value) == page, "page JSON changes when read back");

    const auto file = vesk::toFileJson (value);
    require (isValidUtf8 (vesk::utf8::bytesOf (file)), "file JSON is not UTF-8");
    require (vesk::readJson (file).ok(), "file JSON does not read back");
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    const std::string_view text (reinterpret_cast<const char*> (data), size);

    const auto call = vesk::readPageCall (text);
    require (call.ok() || call.error.startsWith ("bad frame: "), "a refused frame without its error");
    require (! call.ok() || call.canAnswer(), "an accepted frame without a call number");
    if (call.ok())
        checkWrites (call.args);

    const auto read = vesk::readJson (text);
    require (read.ok() != read.error.isNotEmpty(), "a read both failed and succeeded");
    if (read.ok())
        checkWrites (read.value);
    return 0;
}
