// Loads arbitrary bytes as a .vesk project. A load must fail with an error or give a document whose
// JSON form reads back to itself; anything else aborts.

#include "document/DocumentJson.h"
#include "document/HealthCheck.h"
#include "document/ProjectFile.h"

#include <cstdint>
#include <cstdlib>
#include <unistd.h>

namespace
{
juce::File inputFile()
{
    static const juce::File file = []
    {
        const juce::File shm ("/dev/shm");
        const auto folder = shm.isDirectory() ? shm : juce::File::getSpecialLocation (juce::File::tempDirectory);
        return folder.getChildFile ("vesk-fuzz-" + juce::String ((int) ::getpid()) + ".vesk");
    }();
    return file;
}

// The JSON text of a document without the write time, which differs between writes.
juce::String stableJson (const vesk::Document& document)
{
    auto json = vesk::documentToJson (document);
    json["meta"].getDynamicObject()->removeProperty ("modified");
    return vesk::jsonFileText (json);
}

vesk::Document reread (const vesk::Document& document)
{
    vesk::Document copy;
    juce::String error;
    if (! vesk::documentFromJson (vesk::documentToJson (document), copy, error))
    {
        fprintf (stderr, "written JSON does not read back: %s\n", error.toRawUTF8());
        abort();
    }
    return copy;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    const auto file = inputFile();
    if (! file.replaceWithData (data, size))
        abort();

    vesk::Document document;
    juce::String error;
    if (! vesk::loadProject (file, document, error))
    {
        if (error.isEmpty())
            abort(); // a failure must say why
        return 0;
    }

    // Once written and read, the document is a fixed point of writing and reading.
    const auto once = reread (document);
    const auto twice = reread (once);
    if (stableJson (once) != stableJson (twice))
        abort();

    vesk::checkProjectHealth (document);
    return 0;
}
