#pragma once

#include <juce_core/juce_core.h>
#include <memory>

namespace vesk
{
// A block of bytes that copies share: copying is a pointer copy, and a change through one copy
// (assignment, append) gives that copy bytes of its own, so no other copy ever sees it.
class SharedBytes
{
public:
    SharedBytes() = default;
    SharedBytes (juce::MemoryBlock bytes);
    SharedBytes (const void* data, size_t size);

    SharedBytes& operator= (juce::MemoryBlock bytes);

    size_t getSize() const { return block != nullptr ? block->getSize() : 0; }
    const void* getData() const { return block != nullptr ? block->getData() : nullptr; }
    // The bytes as a block; an empty one when there are none.
    const juce::MemoryBlock& getBlock() const;
    juce::String toString() const { return getBlock().toString(); }

    void append (const void* data, size_t size);
    void reset() { block.reset(); }

    // Same bytes; blocks shared between the two compare without reading them.
    bool operator== (const SharedBytes& other) const;
    bool operator!= (const SharedBytes& other) const { return ! operator== (other); }
    bool operator== (const juce::MemoryBlock& other) const { return getBlock() == other; }
    bool operator!= (const juce::MemoryBlock& other) const { return ! operator== (other); }

    // True when both hold the very same block (not merely equal bytes).
    bool sharesBlockWith (const SharedBytes& other) const { return block != nullptr && block == other.block; }

private:
    std::shared_ptr<const juce::MemoryBlock> block;
};
} // namespace vesk
