#include "document/Document.h"
#include "platform/Folders.h"

namespace vesk
{
namespace
{
constexpr juce::uint64 fnvPrime = 0x100000001b3ULL;
constexpr juce::uint64 hashStart = 0x14650fb0739d0383ULL; // agrees with hashes in saved projects
constexpr int windowSize = 65536;

void step (juce::uint64& h, juce::uint8 byte)
{
    h = (h ^ byte) * fnvPrime;
}

void stepBytes (juce::uint64& h, const juce::HeapBlock<juce::uint8>& buffer, int count)
{
    for (int i = 0; i < count; ++i)
        step (h, buffer[i]);
}

// Hashes up to one window read from the stream's current position.
void stepWindow (juce::uint64& h, juce::FileInputStream& in, juce::HeapBlock<juce::uint8>& buffer, int wanted)
{
    const auto got = in.read (buffer.get(), wanted);
    if (got > 0)
        stepBytes (h, buffer, got);
}
} // namespace

juce::String hashFile (const juce::File& file)
{
    // Regular files only: a folder or a pipe is never opened.
    if (file.getFullPathName().isEmpty() || ! isExistingRegularFile (file.getFullPathName()))
        return {};

    juce::FileInputStream in (file);
    if (in.failedToOpen())
        return {};

    const juce::int64 size = in.getTotalLength();
    juce::uint64 h = hashStart;
    for (int i = 0; i < 8; ++i)
        step (h, (juce::uint8) (((juce::uint64) size >> (8 * i)) & 0xff));

    juce::HeapBlock<juce::uint8> buffer (windowSize);
    stepWindow (h, in, buffer, (int) juce::jmin (size, (juce::int64) windowSize));
    if (size > windowSize && in.setPosition (size - windowSize))
        stepWindow (h, in, buffer, windowSize);

    return juce::String::toHexString ((juce::int64) h);
}
} // namespace vesk
