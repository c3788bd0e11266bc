#include "audio/BackgroundJobManager.h"

namespace vesk
{
BackgroundJobManager::BackgroundJobManager() : pool (2) {}

BackgroundJobManager::~BackgroundJobManager()
{
    removeAllJobs (true, 5000);
}

int BackgroundJobManager::addJob (juce::ThreadPoolJob* job)
{
    const juce::ScopedLock sl (lock);
    const int id = nextId++;
    entries.push_back ({id, std::unique_ptr<juce::ThreadPoolJob> (job), job->getJobName()});
    pool.addJob (job, false);
    return id;
}

// Deletes the jobs the pool has let go of: it no longer touches a job once it is out of its list.
// Called with the lock held.
void BackgroundJobManager::prune() const
{
    std::erase_if (entries, [this] (const Entry& e) { return ! pool.contains (e.job.get()); });
}

int BackgroundJobManager::getNumJobs() const
{
    const juce::ScopedLock sl (lock);
    prune();
    return (int) entries.size();
}

juce::String BackgroundJobManager::getJobName (int index) const
{
    const juce::ScopedLock sl (lock);
    prune();
    return juce::isPositiveAndBelow (index, (int) entries.size()) ? entries[(size_t) index].name : juce::String();
}

int BackgroundJobManager::getJobId (int index) const
{
    const juce::ScopedLock sl (lock);
    prune();
    return juce::isPositiveAndBelow (index, (int) entries.size()) ? entries[(size_t) index].id : 0;
}

void BackgroundJobManager::stopJobById (int id)
{
    const juce::ScopedLock sl (lock);
    prune();
    for (auto& e : entries)
        if (e.id == id)
            e.job->signalJobShouldExit(); // the entry owns the job, so it is alive here
}

bool BackgroundJobManager::removeAllJobs (bool interruptRunning, int timeoutMs)
{
    const bool done = pool.removeAllJobs (interruptRunning, timeoutMs);
    const juce::ScopedLock sl (lock);
    prune();
    return done;
}
} // namespace vesk
