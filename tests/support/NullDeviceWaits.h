#pragma once

#include "audio/NullAudioDevice.h"
#include "support/TestSupport.h"

namespace vesk::test
{
// Runs the message loop until the Null device has made this many more callbacks; false when the
// time ran out first (or there is no device).
inline bool pumpUntilBlocks (const NullAudioIODevice* device, int blocks, int timeoutMs = 10000)
{
    if (device == nullptr)
        return false;
    const auto target = device->getBlocksProcessed() + blocks;
    return pumpUntil ([&] { return device->getBlocksProcessed() >= target; }, timeoutMs);
}
} // namespace vesk::test
