#pragma once

#include <juce_core/juce_core.h>
#include <vector>

namespace vesk
{
// A file as a decoder is shown it: cut short, and with some bytes replaced.
struct ByteView
{
    struct Patch
    {
        juce::int64 at = 0;
        std::vector<juce::uint8> bytes;
    };

    juce::int64 length = -1; // -1: the whole file
    std::vector<Patch> patches;

    bool changesTheFile() const { return length >= 0 || ! patches.empty(); }
};
} // namespace vesk
