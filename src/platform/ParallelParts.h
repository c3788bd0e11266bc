#pragma once

#include <functional>

namespace vesk
{
// How many parts work is best split into on this machine: its hardware threads, at most 8.
int parallelParts();

// How many parts count items are split into when each should hold at least minimumEach: at least
// one, at most parallelParts(). Part p then takes items [count * p / parts, count * (p + 1) / parts).
int partsFor (int count, int minimumEach);

// Runs work (part) for every part from 0 to parts - 1 and returns when all are done: part 0 on the
// calling thread, the others on worker threads that stay for the life of the process, or on the
// calling thread when no thread can be had. work must not throw.
void runInParts (int parts, const std::function<void (int part)>& work);
} // namespace vesk
