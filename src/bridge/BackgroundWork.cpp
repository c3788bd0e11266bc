/*
 * Runs pool work with a message-thread ending: runInBackground puts the work on the pool and then
 * posts the finish back to the message thread, where the optional ProgressTicker is released first
 * and finish is skipped when alive has gone false. A ticker sends its label and the share's
 * fraction every ProgressEvents::intervalMs until it is destroyed.
 */
#include "bridge/BackgroundWork.h"

namespace vesk
{
ProgressTicker::ProgressTicker (const juce::String& taskId, juce::String labelIn, ProgressEvents::Send send,
                                std::shared_ptr<const ProgressShare> shareIn)
    : label (std::move (labelIn)), events (taskId, std::move (send)), share (std::move (shareIn))
{
    startTimer ((int) ProgressEvents::intervalMs);
}

ProgressTicker::~ProgressTicker()
{
    stopTimer();
}

void ProgressTicker::timerCallback()
{
    // Without a share, every tick reports the fraction as unknown.
    events.update (label, share != nullptr ? share->get() : std::nullopt);
}

void runInBackground (juce::ThreadPool& pool, std::shared_ptr<std::atomic<bool>> alive, std::function<void()> work,
                      std::function<void()> finish, std::unique_ptr<ProgressTicker> progress)
{
    // The ticker is a timer: it must go on the message thread, so only the posted call holds it.
    std::shared_ptr<ProgressTicker> ticker (std::move (progress));
    pool.addJob (
        [alive, work = std::move (work), finish = std::move (finish), ticker]() mutable
        {
            // Any std::exception is swallowed so that the post below still happens; the ticker is
            // then released and finish still runs.
            try
            {
                work();
            }
            catch (const std::exception&)
            {
            }
            juce::MessageManager::callAsync (
                [alive, finish = std::move (finish), ticker = std::move (ticker)]() mutable
                {
                    // The ticker goes first, so its end event reaches the page before anything
                    // finish pushes.
                    ticker.reset();
                    if (alive->load())
                        finish();
                });
        });
}
} // namespace vesk
