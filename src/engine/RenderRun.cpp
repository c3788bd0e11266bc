/*
 * Renders an edit to a WAV file and checks the result before it replaces the export target.
 * RenderRun builds the render parameters and task up front, writing into a temporary file for the
 * target. The task can be driven by runUnderWatchdog on one thread, or together with others by
 * runTogetherUnderWatchdog. finish then checks success, size, frame count and channel count before
 * overwriting the target. The remaining functions estimate the bytes a render needs and turn a
 * shortage of free space into a readable refusal.
 */
#include "engine/RenderRun.h"

#include "audio/Edit.h"
#include "audio/SamplePosition.h"
#include "engine/WavStamp.h"
#include "platform/Folders.h"
#include "platform/Trace.h"
#include "platform/TraceText.h"
#include "platform/audiofile/AudioFileOpener.h"

#include <thread>

namespace vesk
{
namespace
{
// Limits for both watchdogs: a total run time and a time without progress. The single-thread
// runner also needs this count of unchanged polls.
constexpr double watchdogTotalMs = 600000.0;
constexpr double watchdogStillMs = 20000.0;
constexpr int watchdogStillPolls = 200000;
// How often a waiting message thread looks at the progress of renders on other threads.
constexpr int progressLookMs = 5;
constexpr juce::int64 headerAllowance = 4096;

juce::int64 fileSize (const juce::File& file)
{
    // A default File or a missing file counts as zero bytes.
    return file == juce::File() || ! file.existsAsFile() ? 0 : file.getSize();
}

juce::String megabytes (juce::int64 bytes)
{
    return juce::String ((double) bytes / (1024.0 * 1024.0), 1) + " MB";
}

juce::StringPairArray stampMetadata()
{
    juce::StringPairArray metadata;
    metadata.set (juce::WavAudioFormat::riffInfoSoftware, stampSoftwareText());
    metadata.set (juce::WavAudioFormat::riffInfoComment, stampCommentText());
    return metadata;
}
} // namespace

// The render covers the whole edit from 0 to its length, every audio track and all plug-ins,
// written to the temporary file; the target is not touched until finish.
RenderRun::RenderRun (Edit& edit, const juce::File& t, const RenderSettings& s, int bitDepth, bool mono)
    : target (t), temporary (t), settings (s)
{
    const auto numTracks = edit.getNumAudioTracks();
    parameters.edit = &edit;
    parameters.destFile = temporary.getFile();
    parameters.bitDepth = bitDepth;
    parameters.blockSizeForAudio = settings.blockForAudio;
    parameters.sampleRateForAudio = settings.rate;
    parameters.time = {0.0, edit.getLength()};
    parameters.tracksToDo.setRange (0, numTracks, true);
    parameters.usePlugins = true;
    parameters.mustRenderInMono = mono;
    parameters.metadata = stampMetadata();
    // Counted after setRange, so it equals numTracks, which is 0 for an edit without audio tracks.
    tracksToDo = parameters.tracksToDo.countNumberOfSetBits();

    startLine = "render: rate=" + juce::String (settings.rate, 0) + " depth=" + juce::String (bitDepth) + " mono="
                + juce::String (mono ? 1 : 0) + " fmt=wav tracks=" + juce::String (numTracks) + " deviceBlock="
                + juce::String (settings.deviceBlock) + " blockForAudio=" + juce::String (settings.blockForAudio)
                + " tracksToDo=" + juce::String (tracksToDo) + " range=" + juce::String (parameters.time.getStart(), 2)
                + ".." + juce::String (parameters.time.getEnd(), 2) + " editLen=" + juce::String (edit.getLength(), 2);
    // The task is only created here; running it is the caller's step.
    task = std::make_unique<RenderTask> ("Export", parameters);
}

bool RenderRun::finish (juce::AudioFormatManager& formats, bool watchdogFired)
{
    // A fired watchdog means failure whatever the task itself reports.
    if (watchdogFired)
    {
        trace ("render -> WATCHDOG: the render task made no progress. deviceBlock="
               + juce::String (settings.deviceBlock) + " blockForAudio=" + juce::String (settings.blockForAudio)
               + " rate=" + juce::String (settings.rate, 0) + " tracksToDo=" + juce::String (tracksToDo));
        task.reset(); // the task and the temporary file go; the target is untouched
        return false;
    }

    // Success: the task finished cleanly and the file holds every frame of the range.
    auto error = task->getErrorText();
    // The error text is read before the reset because the task is gone afterwards. An empty
    // temporary file counts as failure.
    bool ok = task->hasSucceeded() && fileSize (temporary.getFile()) > 0;
    task.reset();
    if (ok)
    {
        // Both ends go through sample positions at the render rate, and the reader's length must
        // match that difference exactly.
        const auto expectedFrames = secondsToSamplePosition (parameters.time.getEnd(), settings.rate)
                                    - secondsToSamplePosition (parameters.time.getStart(), settings.rate);
        juce::String unreadable;
        const auto reader = openAudioReader (temporary.getFile(), formats, unreadable);
        // A mono render must read back as one channel, any other as two.
        ok = reader != nullptr && reader->lengthInSamples == expectedFrames
             && (int) reader->numChannels == (parameters.mustRenderInMono ? 1 : 2);
        // An error text from the task is kept rather than replaced.
        if (! ok && error.isEmpty())
            error = "the rendered file does not hold the expected " + juce::String (expectedFrames) + " frames";
    }
    if (ok)
    {
        // The stamp went into the file as it was written.
        if (parameters.bitDepth == 32)
            trace ("mark -> skipped (bits=32 float=1)");
        else
            trace ("mark -> stamped");
        // The target is replaced only after every check has passed.
        ok = temporary.overwriteTargetFileWithTemporary();
        if (! ok)
            error = "could not replace " + target.getFullPathName();
    }

    if (ok)
        trace ("render -> " + traceSafe (target.getFileName()) + " " + juce::String (fileSize (target)) + " bytes"
               + (error.isNotEmpty() ? "  err=" + traceSafe (error) : juce::String()));
    else
        trace ("render -> NO FILE" + (error.isNotEmpty() ? "  err=" + traceSafe (error) : juce::String()));
    return ok;
}

// Progress is the task's own count of rendered frames: the file being written is a temporary one
// whose size says nothing until the end.
bool runUnderWatchdog (RenderTask& task)
{
    const auto startMs = juce::Time::getMillisecondCounterHiRes();
    float lastProgress = -1.0f;
    int stillPolls = 0;
    // The job runs on the calling thread, one slice per call, until it reports finished.
    while (task.runJob() == juce::ThreadPoolJob::jobNeedsRunningAgain)
    {
        const auto elapsed = juce::Time::getMillisecondCounterHiRes() - startMs;
        if (task.getProgress() != lastProgress)
        {
            lastProgress = task.getProgress();
            stillPolls = 0;
        }
        else if (++stillPolls > watchdogStillPolls && elapsed > watchdogStillMs)
        {
            return false;
        }
        // Independently of progress, any run longer than 600 seconds ends with false.
        if (elapsed > watchdogTotalMs)
            return false;
    }
    return true;
}

void runTogetherUnderWatchdog (const std::vector<RenderTask*>& tasks, std::vector<double>& milliseconds,
                               std::vector<bool>& watchdogFired)
{
    const auto count = tasks.size();
    milliseconds.assign (count, 0.0);
    watchdogFired.assign (count, false);
    // Workers write these flags and the watching thread reads them, hence atomic.
    std::vector<std::atomic<bool>> done (count);
    juce::WaitableEvent anyDone;
    const auto startMs = juce::Time::getMillisecondCounterHiRes();

    // One std::thread per task, all running at once; each loop ends only when its job reports
    // finished.
    std::vector<std::thread> threads;
    for (size_t i = 0; i < count; ++i)
        threads.emplace_back (
            [&, i]
            {
                while (tasks[i]->runJob() == juce::ThreadPoolJob::jobNeedsRunningAgain)
                {
                }
                // Measured from the shared start time.
                milliseconds[i] = juce::Time::getMillisecondCounterHiRes() - startMs;
                done[i] = true;
                // Wakes the watcher early instead of letting it wait out its 5 ms.
                anyDone.signal();
            });

    // The watchdog: a render whose progress stands still for too long, or that runs too long, is
    // told to stop.
    std::vector<float> lastProgress (count, -1.0f);
    // lastProgress starts at -1, so the first look always counts as a change and sets
    // lastChangeMs.
    std::vector<double> lastChangeMs (count, 0.0);
    for (;;)
    {
        anyDone.wait (progressLookMs);
        const auto elapsed = juce::Time::getMillisecondCounterHiRes() - startMs;
        bool allDone = true;
        for (size_t i = 0; i < count; ++i)
        {
            // Fired tasks are no longer watched, but their threads run on until runJob reports
            // finished; the joins below wait for them.
            if (done[i] || watchdogFired[i])
                continue;
            allDone = false;
            if (tasks[i]->getProgress() != lastProgress[i])
            {
                lastProgress[i] = tasks[i]->getProgress();
                lastChangeMs[i] = elapsed;
            }
            // Unlike runUnderWatchdog, stillness is measured from the last change: progress that
            // last changed at 3 s fires just after 23 s.
            if (elapsed - lastChangeMs[i] > watchdogStillMs || elapsed > watchdogTotalMs)
            {
                watchdogFired[i] = true;
                tasks[i]->signalJobShouldExit();
            }
        }
        // Ends once every task is done or fired; with no tasks it ends on the first look.
        if (allDone)
            break;
    }
    for (auto& thread : threads)
        thread.join();
}

juce::String freeSpaceRefusal (const juce::File& folder, juce::int64 bytesNeeded, juce::int64 bytesFree,
                               const juce::String& what)
{
    // An empty string means there is room.
    if (bytesNeeded <= bytesFree)
        return {};
    // A negative free figure is shown as 0 MB.
    return "not enough free space in " + folder.getFullPathName() + ": " + what + " needs about "
           + megabytes (bytesNeeded) + " and " + megabytes (std::max<juce::int64> (0, bytesFree)) + " are free";
}

juce::String exportSpaceRefusal (const juce::File& targetFolder, const juce::File& temporaryFolder,
                                 juce::int64 renderBytes)
{
    // On one volume both renders land there, so twice the bytes are needed. Above 4.5e18, doubling
    // could pass the int64 range, so the single figure is used instead.
    if (isOnSameVolume (targetFolder, temporaryFolder))
        return freeSpaceRefusal (targetFolder, renderBytes > (juce::int64) 4.5e18 ? renderBytes : 2 * renderBytes,
                                 targetFolder.getBytesFreeOnVolume(), "the export (two renders)");
    // Otherwise each folder must hold one render, the target folder checked first.
    if (auto refusal = freeSpaceRefusal (targetFolder, renderBytes, targetFolder.getBytesFreeOnVolume());
        refusal.isNotEmpty())
        return refusal;
    return freeSpaceRefusal (temporaryFolder, renderBytes, temporaryFolder.getBytesFreeOnVolume(),
                             "the comparison render");
}

juce::int64 estimatedRenderBytes (double seconds, double rate, int bitDepth, bool mono)
{
    // ceil rounds a partial frame up, and a negative length becomes 0 frames.
    const auto frames = std::max (0.0, std::ceil (seconds * rate));
    // bitDepth / 8 is integer division. For 10 s at 48000 Hz, 24 bits, stereo: 480000 × 2 × 3 +
    // 4096 = 2884096 bytes.
    const auto bytes = frames * (mono ? 1.0 : 2.0) * (double) (bitDepth / 8) + (double) headerAllowance;
    // Far beyond any disk, and still a number.
    return bytes >= 9.0e18 ? (juce::int64) 9.0e18 : (juce::int64) bytes;
}
} // namespace vesk
