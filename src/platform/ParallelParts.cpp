/*
 * Splits work into parts that run at the same time. parallelParts counts the processors the
 * process may use and keeps the result between 1 and 8, and partsFor sizes a split from that.
 * runInParts runs part 0 on the calling thread and posts the other parts to one process-wide pool,
 * then waits on a latch. The pool grows to the largest count it is asked for and never shrinks.
 */
#include "platform/ParallelParts.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <latch>
#include <mutex>
#include <sched.h>
#include <system_error>
#include <thread>
#include <vector>

namespace vesk
{
namespace
{
constexpr int mostParts = 8;

class Workers
{
public:
    ~Workers()
    {
        {
            const std::lock_guard<std::mutex> guard (lock);
            stopping = true;
        }
        wake.notify_all();
        for (auto& thread : threads)
            thread.join();
    }

    // Queues a task for one of at least `wanted` workers; false when there is no worker to run it.
    bool post (std::function<void()> task, size_t wanted)
    {
        {
            const std::lock_guard<std::mutex> guard (lock);
            // Growth stops at the first thread that cannot be created; the task is still queued as
            // long as at least one worker exists.
            while (threads.size() < wanted)
            {
                try
                {
                    threads.emplace_back ([this] { run(); });
                }
                catch (const std::system_error&)
                {
                    break;
                }
            }
            if (threads.empty())
                return false;
            tasks.push_back (std::move (task));
        }
        wake.notify_one();
        return true;
    }

private:
    void run()
    {
        for (;;)
        {
            std::function<void()> task;
            {
                std::unique_lock<std::mutex> guard (lock);
                wake.wait (guard, [this] { return stopping || ! tasks.empty(); });
                // A stopping pool still drains its queue: a worker returns only when no task is
                // left.
                if (tasks.empty())
                    return;
                task = std::move (tasks.front());
                tasks.pop_front();
            }
            task();
        }
    }

    std::mutex lock;
    std::condition_variable wake;
    std::deque<std::function<void()>> tasks;
    std::vector<std::thread> threads;
    bool stopping = false;
};

Workers& workers()
{
    static Workers instance;
    return instance;
}
} // namespace

int parallelParts()
{
    // The processors this process may run on, which a CPU set can make fewer than the machine's.
    cpu_set_t allowed;
    CPU_ZERO (&allowed);
    // hardware_concurrency may report 0, which the clamp below turns into 1.
    const auto count = sched_getaffinity (0, sizeof (allowed), &allowed) == 0
                           ? CPU_COUNT (&allowed)
                           : (int) std::thread::hardware_concurrency();
    return std::clamp (count, 1, mostParts);
}

int partsFor (int count, int minimumEach)
{
    // For example, 1000 items with at least 300 each give 3 parts, fewer when parallelParts is
    // smaller. A count below minimumEach gives 0, which becomes 1.
    return std::clamp (count / std::max (1, minimumEach), 1, parallelParts());
}

void runInParts (int parts, const std::function<void (int part)>& work)
{
    if (parts <= 0)
        return;
    // The latch counts only parts 1 and up, because part 0 runs here. Each of those parts counts
    // down once, whether it runs on a worker or inline.
    std::latch done (parts - 1);
    for (int part = 1; part < parts; ++part)
    {
        // Capturing by reference holds because done.wait below keeps work and done alive until
        // every task has counted down.
        const auto task = [&work, &done, part]
        {
            work (part);
            done.count_down();
        };
        if (! workers().post (task, (size_t) parts - 1))
            task();
    }
    work (0);
    done.wait();
}
} // namespace vesk
