/*
 * Keeps the bytes behind a shared pointer to a block that is never changed in place. Assignment
 * and append build a new block and swap in the pointer, so other copies still holding the old
 * block keep their bytes.
 */
#include "document/SharedBytes.h"

namespace vesk
{
SharedBytes::SharedBytes (juce::MemoryBlock bytes)
{
    *this = std::move (bytes);
}

SharedBytes::SharedBytes (const void* data, size_t size) : SharedBytes (juce::MemoryBlock (data, size)) {}

SharedBytes& SharedBytes::operator= (juce::MemoryBlock bytes)
{
    // Empty input leaves no block at all, so getSize gives 0, getData gives nullptr, and
    // sharesBlockWith is false for two empty values.
    if (bytes.isEmpty())
        block.reset();
    else
        block = std::make_shared<const juce::MemoryBlock> (std::move (bytes));
    return *this;
}

const juce::MemoryBlock& SharedBytes::getBlock() const
{
    static const juce::MemoryBlock none;
    return block != nullptr ? *block : none;
}

void SharedBytes::append (const void* data, size_t size)
{
    if (size == 0)
        return;
    juce::MemoryBlock grown (getData(), getSize());
    grown.append (data, size);
    *this = std::move (grown);
}

bool SharedBytes::operator== (const SharedBytes& other) const
{
    return block == other.block || getBlock() == other.getBlock();
}
} // namespace vesk
