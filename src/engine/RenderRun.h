#pragma once

#include "audio/Renderer.h"

#include <memory>
#include <vector>

namespace vesk
{
// The rate and block sizes an export renders with.
struct RenderSettings
{
    double rate = 44100.0; // of the file
    int deviceBlock = 256;
    int blockForAudio = 256;
};

// One render of the whole edit into a target file: a temporary file beside the target that
// replaces it only when the render is complete, integer files stamped in the same pass. Made,
// finished and destroyed on the message thread; its task may run on another thread in between.
class RenderRun
{
public:
    RenderRun (Edit& edit, const juce::File& target, const RenderSettings& settings, int bitDepth, bool mono);

    // The "render: ..." line that opens the render's trace.
    const juce::String& getStartLine() const { return startLine; }
    RenderTask& getTask() { return *task; }
    // Builds the task's graph; false when the task cannot start (its error is traced by finish).
    bool prepare() { return task->prepare(); }
    bool hasPlugins() const { return task->hasPlugins(); }

    // After the task ran (or the watchdog gave up on it): checks the file, moves it onto the
    // target and traces the outcome. True when the target holds the complete render.
    bool finish (juce::AudioFormatManager& formats, bool watchdogFired);

private:
    juce::File target;
    juce::TemporaryFile temporary;
    RenderSettings settings;
    RenderParameters parameters;
    std::unique_ptr<RenderTask> task;
    juce::String startLine;
    int tracksToDo = 0;
};

// Runs the task to its end on this thread; false when the watchdog gave up on it.
bool runUnderWatchdog (RenderTask& task);

// Runs the tasks at once, each on a thread of its own, while this thread waits. Fills each task's
// wall time in milliseconds (from the common start to its end) and whether the watchdog gave up on
// it, in which case the task was told to stop.
void runTogetherUnderWatchdog (const std::vector<RenderTask*>& tasks, std::vector<double>& milliseconds,
                               std::vector<bool>& watchdogFired);

// Empty when a folder with this many free bytes has room for a render of this many bytes, else why not.
juce::String freeSpaceRefusal (const juce::File& folder, juce::int64 bytesNeeded, juce::int64 bytesFree,
                               const juce::String& what = "the render");
// The same for an export, which writes one render beside the target and a comparison render in the
// temporary folder, each as large as the other: both count against a volume that holds both.
juce::String exportSpaceRefusal (const juce::File& targetFolder, const juce::File& temporaryFolder,
                                 juce::int64 renderBytes);
// Bytes of the WAV file of a render: the samples and room for the header.
juce::int64 estimatedRenderBytes (double seconds, double rate, int bitDepth, bool mono);
} // namespace vesk
