#pragma once

#include <juce_core/juce_core.h>
#include <memory>
#include <vector>

namespace vesk
{
// Runs the engine's background jobs on a small thread pool. Each job gets an id when added.
// The list calls are safe from any thread; indices are read under the list's lock. The manager,
// not the pool, deletes a job, once the pool has let go of it, so no list call meets a deleted job.
class BackgroundJobManager
{
public:
    BackgroundJobManager();
    ~BackgroundJobManager();

    // Starts the job; the manager deletes it when it is done. Returns its id.
    int addJob (juce::ThreadPoolJob* job);

    // Jobs that are queued or running.
    int getNumJobs() const;
    juce::String getJobName (int index) const; // empty when the index is out of range
    int getJobId (int index) const;            // 0 when the index is out of range

    // Asks the job with this id to stop (it ends at its next check).
    void stopJobById (int id);

    // Removes every job, interrupting running ones; false when some did not end in time.
    bool removeAllJobs (bool interruptRunning, int timeoutMs);

private:
    struct Entry
    {
        int id;
        std::unique_ptr<juce::ThreadPoolJob> job;
        juce::String name;
    };
    void prune() const;

    mutable juce::CriticalSection lock;
    mutable std::vector<Entry> entries;
    int nextId = 1;
    // Declared last, so that its threads are stopped before the jobs they ran are deleted.
    juce::ThreadPool pool;
};
} // namespace vesk
