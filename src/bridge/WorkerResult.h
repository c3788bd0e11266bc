#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <juce_events/juce_events.h>
#include <memory>
#include <mutex>
#include <optional>

namespace vesk
{
// One piece of work run on a worker whose result is taken on the message thread: by the message
// the worker posts when it ends, or earlier by finishNow() (a quit that must not leave it behind).
// The finish runs once, on the message thread; never after the alive flag is cleared.
template <typename Result> class WorkerResult
{
public:
    using Finish = std::function<void (Result)>;

    // Message thread. A result still pending is finished first, so that two never overlap.
    void start (juce::ThreadPool& pool, std::function<Result()> work, Finish finish,
                std::shared_ptr<std::atomic<bool>> alive)
    {
        finishNow();
        auto state = std::make_shared<State>();
        state->finish = std::move (finish);
        current = state;
        pool.addJob (
            [state, work = std::move (work), alive = std::move (alive)]
            {
                auto result = work();
                {
                    const std::scoped_lock lock (state->mutex);
                    state->result.emplace (std::move (result));
                }
                state->ready.notify_all();
                juce::MessageManager::callAsync (
                    [state, alive]
                    {
                        if (alive == nullptr || *alive)
                            deliver (*state);
                    });
            });
    }

    // True from start until the finish has run.
    bool isPending() const { return current != nullptr && ! current->delivered; }

    // Waits for the work, then runs its finish now; the posted message then does nothing.
    void finishNow()
    {
        if (! isPending())
            return;
        waitForWork();
        deliver (*current);
    }

    // Waits for the work without finishing it (a host being taken apart).
    void waitForWork()
    {
        if (current == nullptr)
            return;
        std::unique_lock lock (current->mutex);
        current->ready.wait (lock, [this] { return current->result.has_value(); });
    }

private:
    struct State
    {
        std::mutex mutex;
        std::condition_variable ready;
        std::optional<Result> result;
        Finish finish;
        bool delivered = false; // message thread only
    };

    static void deliver (State& state)
    {
        if (state.delivered)
            return;
        state.delivered = true;
        auto finish = std::move (state.finish);
        std::optional<Result> result;
        {
            const std::scoped_lock lock (state.mutex);
            result = std::move (state.result);
        }
        if (finish && result)
            finish (std::move (*result));
    }

    std::shared_ptr<State> current;
};
} // namespace vesk
