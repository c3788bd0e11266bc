#include "audio/Renderer.h"
#include "engine/EngineHost.h"
#include "engine/WavStamp.h"
#include "platform/AudioFileOpener.h"
#include "platform/Trace.h"

namespace vesk
{
namespace
{
constexpr double watchdogTotalMs = 600000.0;
constexpr double watchdogStillMs = 20000.0;
constexpr int watchdogStillPolls = 200000;
constexpr double minExportRate = 8000.0, maxExportRate = 384000.0;

// Empty when the export parameters can be rendered, else why not.
juce::String checkExportParameters (double sampleRate, int bitDepth)
{
    if (bitDepth != 16 && bitDepth != 24 && bitDepth != 32)
        return "unsupported bit depth " + juce::String (bitDepth) + " (use 16, 24 or 32)";
    if (sampleRate > 0.0 && ! (sampleRate >= minExportRate && sampleRate <= maxExportRate))
        return "unsupported sample rate " + juce::String (sampleRate) + " (use 8000 to 384000 Hz)";
    return {};
}

// Runs the task here, chunk by chunk; false when the watchdog gave up on it. Progress is the task's
// own count of rendered frames: the file being written is a temporary one whose size says nothing
// until the end.
bool runUnderWatchdog (RenderTask& task)
{
    const auto startMs = juce::Time::getMillisecondCounterHiRes();
    float lastProgress = -1.0f;
    int stillPolls = 0;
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
        if (elapsed > watchdogTotalMs)
            return false;
    }
    return true;
}

juce::int64 fileSize (const juce::File& file)
{
    return file == juce::File() || ! file.existsAsFile() ? 0 : file.getSize();
}
} // namespace

bool EngineHost::renderToFile (const juce::File& file, double sampleRate, int bitDepth, bool mono)
{
    if (const auto refusal = checkExportParameters (sampleRate, bitDepth); refusal.isNotEmpty())
    {
        trace ("render -> REFUSED: " + refusal);
        return false;
    }
    if (file == juce::File() || file.isDirectory())
    {
        trace ("render -> REFUSED: the target is not a file name: " + file.getFullPathName());
        return false;
    }

    const bool hasDevice = engine->getDeviceManager().getCurrentDevice() != nullptr;
    auto rate = sampleRate;
    if (rate <= 0.0)
        rate = ! hasDevice ? 44100.0 : (getSampleRate() > 0.0 ? getSampleRate() : 48000.0);
    const auto deviceBlock = getBlockSize();
    const auto blockForAudio = deviceBlock > 0 ? deviceBlock : 512;

    // The render goes to a temporary file beside the target, which it replaces only when complete.
    juce::TemporaryFile temporary (file);
    const auto numTracks = edit->getNumAudioTracks();
    RenderParameters parameters;
    parameters.edit = edit.get();
    parameters.destFile = temporary.getFile();
    parameters.bitDepth = bitDepth;
    parameters.blockSizeForAudio = blockForAudio;
    parameters.sampleRateForAudio = rate;
    parameters.time = {0.0, edit->getLength()};
    parameters.tracksToDo.setRange (0, numTracks, true);
    parameters.usePlugins = true;
    parameters.mustRenderInMono = mono;

    const auto tracksToDo = parameters.tracksToDo.countNumberOfSetBits();
    trace ("render: rate=" + juce::String (rate, 0) + " depth=" + juce::String (bitDepth)
           + " mono=" + juce::String (mono ? 1 : 0) + " fmt=wav tracks=" + juce::String (numTracks)
           + " deviceBlock=" + juce::String (deviceBlock) + " blockForAudio=" + juce::String (blockForAudio)
           + " tracksToDo=" + juce::String (tracksToDo) + " range=" + juce::String (parameters.time.getStart(), 2)
           + ".." + juce::String (parameters.time.getEnd(), 2) + " editLen=" + juce::String (edit->getLength(), 2));

    auto task = std::make_unique<RenderTask> ("Export", parameters);
    if (! runUnderWatchdog (*task))
    {
        trace ("render -> WATCHDOG: the render task made no progress. deviceBlock=" + juce::String (deviceBlock)
               + " blockForAudio=" + juce::String (blockForAudio) + " rate=" + juce::String (rate, 0)
               + " tracksToDo=" + juce::String (tracksToDo));
        return false; // the task and the temporary file go; the target is untouched
    }

    // Success: the task finished cleanly and the file holds every frame of the range.
    auto error = task->getErrorText();
    bool ok = task->hasSucceeded() && fileSize (temporary.getFile()) > 0;
    task.reset();
    if (ok)
    {
        const auto expectedFrames = (juce::int64) std::llround (parameters.time.getEnd() * rate)
                                    - (juce::int64) std::llround (parameters.time.getStart() * rate);
        juce::String unreadable;
        const auto reader = openAudioReader (temporary.getFile(), formatManager, unreadable);
        ok = reader != nullptr && reader->lengthInSamples == expectedFrames
             && (int) reader->numChannels == (mono ? 1 : 2);
        if (! ok && error.isEmpty())
            error = "the rendered file does not hold the expected " + juce::String (expectedFrames) + " frames";
    }
    if (ok)
    {
        stampWavMetadata (temporary.getFile());
        ok = temporary.overwriteTargetFileWithTemporary();
        if (! ok)
            error = "could not replace " + file.getFullPathName();
    }

    if (ok)
        trace ("render -> " + file.getFileName() + " " + juce::String (fileSize (file)) + " bytes"
               + (error.isNotEmpty() ? "  err=" + error : juce::String()));
    else
        trace ("render -> NO FILE" + (error.isNotEmpty() ? "  err=" + error : juce::String()));
    return ok;
}

bool EngineHost::readAudioFile (const juce::File& file, juce::AudioBuffer<float>& buffer)
{
    juce::String error;
    const auto reader = openAudioReader (file, formatManager, error);
    if (reader == nullptr)
        return false;
    const auto length = (int) std::min<juce::int64> (reader->lengthInSamples, std::numeric_limits<int>::max());
    buffer.setSize ((int) reader->numChannels, length);
    buffer.clear();
    return reader->read (&buffer, 0, length, 0, true, reader->numChannels > 1);
}

DeterminismReport EngineHost::checkRenderDeterminism (const juce::File& file, double sampleRate, int bitDepth,
                                                      bool mono)
{
    DeterminismReport report;
    if (const auto refusal = checkExportParameters (sampleRate, bitDepth); refusal.isNotEmpty())
    {
        trace ("render -> REFUSED: " + refusal);
        report.note = refusal;
        return report;
    }

    auto started = juce::Time::getMillisecondCounterHiRes();
    if (! renderToFile (file, sampleRate, bitDepth, mono))
    {
        report.note = "first render failed";
        return report;
    }
    report.firstRenderMs = juce::Time::getMillisecondCounterHiRes() - started;

    juce::AudioBuffer<float> first;
    if (! readAudioFile (file, first))
    {
        report.note = "could not read the rendered file";
        return report;
    }

    report.rendered = true;
    juce::TemporaryFile comparison (".wav");
    started = juce::Time::getMillisecondCounterHiRes();
    if (! renderToFile (comparison.getFile(), sampleRate, bitDepth, mono))
    {
        report.note = "second render failed, so determinism is unknown";
        return report;
    }
    report.secondRenderMs = juce::Time::getMillisecondCounterHiRes() - started;

    juce::AudioBuffer<float> second;
    if (! readAudioFile (comparison.getFile(), second))
    {
        report.note = "could not read the comparison render";
        return report;
    }
    compareRenders (first, second, report);
    return report;
}
} // namespace vesk
