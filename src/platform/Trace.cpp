#include "platform/Trace.h"

#include "platform/Folders.h"

#include <mutex>

namespace vesk
{
juce::String traceLineEndings (const juce::String& text)
{
    juce::String out;
    out.preallocateBytes (text.getNumBytesAsUTF8() + 8);
    juce::juce_wchar previous = 0;
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        if (c == '\n' && previous != '\r')
            out << '\r';
        out << juce::String::charToString (c);
        previous = c;
    }
    return out;
}

juce::File traceFile()
{
    return executableFolder().getChildFile ("VESK-TRACE.txt");
}

void trace (const juce::String& line)
{
    // A function-local static is created safely even when two threads arrive at once.
    static std::mutex lock;
    const std::lock_guard<std::mutex> guard (lock);

    const auto text = traceLineEndings (line + "\r\n");
    juce::FileOutputStream out (traceFile(), 16384);
    if (out.failedToOpen())
        return;

    const auto utf8 = text.toRawUTF8();
    out.write (utf8, std::strlen (utf8));
}
} // namespace vesk
