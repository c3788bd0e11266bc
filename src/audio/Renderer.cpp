/*
 * Renders an edit into a WAV file in steps that a thread pool can spread over several calls.
 * prepare checks the parameters, suspends the edit's live player, builds a rendering graph with a
 * prefetcher for its source audio, switches the graph's plug-ins to non-realtime and opens a
 * writer on a temporary file beside the destination. Each runJob renders one chunk of up to 65536
 * samples in blocks, written directly or through a rate converter. Once the range is done, finish
 * drains the converter and moves the file into place; fail drops the temporary file, and the
 * destructor restores plug-ins and live playback.
 */
#include "audio/Renderer.h"

#include "audio/Edit.h"
#include "audio/Engine.h"
#include "audio/GraphPlayer.h"
#include "audio/IntegerSamples.h"
#include "audio/PlaybackGraph.h"
#include "audio/RenderPrefetch.h"
#include "audio/SamplePosition.h"

namespace vesk
{
namespace
{
// The samples one runJob call renders before returning, and so the step at which progress moves.
constexpr int samplesPerChunk = 1 << 16;
// Source audio is asked for this far ahead of the feed, so that worker threads read it while the
// render mixes what is already there.
constexpr juce::int64 prefetchSamples = 3 * samplesPerChunk;
// The output stream buffers 256 KiB before it writes to disk.
constexpr size_t fileBufferBytes = 1 << 18;
} // namespace

RenderTask::RenderTask (const juce::String& name, const RenderParameters& p) : juce::ThreadPoolJob (name), params (p) {}

RenderTask::~RenderTask()
{
    // The writer goes first because it owns the output stream on the temporary file.
    writer.reset();   // closes the temporary file before it is deleted
    tempFile.reset(); // an unfinished render leaves nothing behind
    // The prefetcher, built from the graph's stream spans, goes before the graph, and live
    // playback resumes only once both are gone.
    prefetch.reset();
    graph.reset();
    resumeLivePlayback();
}

// Marks the task finished, so any later runJob returns at once. Deleting the temporary file leaves
// the destination untouched. Live playback stays suspended until the task is destroyed.
juce::ThreadPoolJob::JobStatus RenderTask::fail (const juce::String& text)
{
    error = text;
    writer.reset();
    tempFile.reset();
    finished = true;
    succeeded = false;
    return jobHasFinished;
}

// Plug-ins go back to realtime even when no player was suspended. Clearing the list and the flag
// makes a second call do nothing.
void RenderTask::resumeLivePlayback()
{
    for (auto& plugin : offlinePlugins)
        plugin->setNonRealtime (false);
    offlinePlugins.clear();
    if (! suspendedLive)
        return;
    suspendedLive = false;
    if (auto* player = params.edit->getPlayer())
    {
        params.edit->restartPlayback(); // prepares the plug-ins at the device rate again
        player->setSuspended (false);
    }
}

bool RenderTask::hasPlugins() const
{
    return graph != nullptr && ! graph->getPlugins().empty();
}

bool RenderTask::prepare()
{
    // Runs once only; a later call reports whether the first one left no error.
    if (started)
        return error.isEmpty();
    started = true;
    if (params.edit == nullptr)
        return (void) (error = "no edit to render"), false;
    if (params.bitDepth != 16 && params.bitDepth != 24 && params.bitDepth != 32)
        return (void) (error = "unsupported bit depth " + juce::String (params.bitDepth)), false;
    if (! (params.sampleRateForAudio >= 8000 && params.sampleRateForAudio <= 384000))
        return (void) (error = "unsupported sample rate " + juce::String (params.sampleRateForAudio)), false;
    if (params.fileRate != 0 && ! (params.fileRate >= 8000 && params.fileRate <= 384000))
        return (void) (error = "unsupported sample rate " + juce::String (params.fileRate)), false;
    if (params.blockSizeForAudio < 16 || params.blockSizeForAudio > 65536)
        return (void) (error = "unsupported block size " + juce::String (params.blockSizeForAudio)), false;
    if (params.destFile == juce::File() || ! params.destFile.getParentDirectory().isDirectory()
        || params.destFile.isDirectory())
        return (void) (error = "no folder to write " + params.destFile.getFullPathName() + " into"), false;

    const double rate = params.sampleRateForAudio;
    // Checked before converting, because the conversion clamps silently rather than failing.
    if (! isReachableSamplePosition (params.time.getEnd(), rate))
        return (void) (error = "the time range is too long to render"), false;
    firstSample = secondsToSamplePosition (params.time.getStart(), rate);
    endSample = secondsToSamplePosition (params.time.getEnd(), rate);
    nextSample = firstSample;
    // The negated test also rejects a NaN start. A range of 1.0 to 1.0 s at 44100 Hz gives 44100
    // for both ends and is refused.
    if (! (params.time.getStart() >= 0) || endSample <= firstSample)
        return (void) (error = "the time range is empty, so nothing was rendered"), false;
    if (params.tracksToDo.isZero())
        return (void) (error = "no tracks to render"), false;

    // Suspended before the graph is built. From here on, any failure leaves playback suspended
    // until the destructor.
    if (auto* player = params.edit->getPlayer())
    {
        player->setSuspended (true);
        suspendedLive = true;
    }
    PlaybackGraph::Options options;
    options.sampleRate = rate;
    options.maxBlockSize = params.blockSizeForAudio;
    options.rendering = true;
    options.tracks = &params.tracksToDo;
    options.usePlugins = params.usePlugins;
    graph = PlaybackGraph::build (*params.edit, options);
    prefetch = std::make_unique<RenderPrefetch> (params.edit->getEngine().getDiskReader(), graph->getStreamSpans(),
                                                 firstSample);
    // Each plug-in is reset and remembered, so that resumeLivePlayback can switch it back.
    for (auto* plugin : graph->getPlugins())
    {
        plugin->reset();
        plugin->setNonRealtime (true);
        offlinePlugins.push_back (plugin);
    }

    tempFile = std::make_unique<juce::TemporaryFile> (params.destFile);
    auto stream = tempFile->getFile().createOutputStream (fileBufferBytes);
    if (stream == nullptr)
        return (void) (error = "could not create " + tempFile->getFile().getFullPathName()), false;
    const int channels = params.mustRenderInMono ? 1 : 2;
    // Float files get no metadata; integer files get the RIFF texts.
    const auto metadata = params.bitDepth == 32 ? juce::StringPairArray() : params.metadata;
    const auto fileRate = getFileRate();
    writer.reset (juce::WavAudioFormat().createWriterFor (stream.get(), fileRate, (unsigned int) channels,
                                                          params.bitDepth, metadata, 0));
    if (writer == nullptr)
        return (void) (error = "could not start a WAV file at " + tempFile->getFile().getFullPathName()), false;
    // Released only once a writer exists; on failure the unique_ptr still owns the stream.
    stream.release(); // the writer owns it now
    // Always two channels: the graph writes left and right, even for a mono file.
    block.setSize (2, params.blockSizeForAudio);
    int largestWrite = params.blockSizeForAudio;
    if (fileRate != rate)
    {
        converter = std::make_unique<RateConverter> (rate, fileRate, 2);
        if (! converter->isValid())
            return (void) (error = "cannot convert " + juce::String (rate) + " Hz to " + juce::String (fileRate)),
                   false;
        // The converter's output buffer, for example 512 frames from 44100 to 48000 Hz:
        // ceil(557.3) = 558, plus 4096, gives 4654 frames.
        largestWrite = (int) std::ceil (params.blockSizeForAudio * fileRate / rate) + 4096;
        converted.setSize (2, largestWrite);
        // The exact file length, taken from the range ends at the file rate. For 1.0 to 2.0 s at
        // 48000 Hz this is 96000 − 48000 = 48000 frames.
        fileFramesLeft = secondsToSamplePosition (params.time.getEnd(), fileRate)
                         - secondsToSamplePosition (params.time.getStart(), fileRate);
    }
    if (params.bitDepth != 32)
        integers.resize ((size_t) (channels * largestWrite));
    return true;
}

double RenderTask::getFileRate() const
{
    // Any fileRate that is not positive means the file keeps the render rate.
    return params.fileRate > 0 ? params.fileRate : params.sampleRateForAudio;
}

bool RenderTask::writeBlock (juce::AudioBuffer<float>& samples, int n)
{
    if (params.mustRenderInMono)
    {
        // Mono mixes into channel 0 in place, so the caller's buffer is changed.
        auto* mono = samples.getWritePointer (0);
        juce::FloatVectorOperations::add (mono, samples.getReadPointer (1), n);
        juce::FloatVectorOperations::multiply (mono, 0.5f, n);
    }
    if (params.bitDepth == 32)
        return writer->writeFromAudioSampleBuffer (samples, 0, n);

    // Integers are made here rather than by the writer, whose scale is not symmetric.
    const int channels = params.mustRenderInMono ? 1 : 2;
    const auto stride = integers.size() / (size_t) channels;
    // The writer takes a null-terminated array of channel pointers, so there is one slot more than
    // the largest channel count.
    const int* pointers[3] = {};
    for (int c = 0; c < channels; ++c)
    {
        auto* dest = integers.data() + (size_t) c * stride;
        floatsToLeftJustifiedInts (samples.getReadPointer (c), dest, n, params.bitDepth);
        pointers[c] = dest;
    }
    return writer->write (pointers, n);
}

// The rendered block through the converter; the file takes exactly the frames of the range.
bool RenderTask::writeConverted (int n)
{
    // The converter takes n frames of block and produces up to the buffer's capacity.
    // fileFramesLeft caps what is written, so output stops at the range length. When nothing is to
    // be written, the call counts as success.
    const auto capacity = (size_t) converted.getNumSamples();
    const auto produced =
        converter->process (block.getArrayOfReadPointers(), (size_t) n, converted.getArrayOfWritePointers(), capacity);
    const auto take = (int) juce::jmin<juce::int64> ((juce::int64) produced, fileFramesLeft);
    fileFramesLeft -= take;
    return take <= 0 || writeBlock (converted, take);
}

bool RenderTask::renderChunk()
{
    // The last chunk is shorter. With samples 0 to 100000, the chunks are 0 to 65536, then 65536
    // to 100000.
    const auto chunkEnd = juce::jmin (endSample, nextSample + samplesPerChunk);
    // The feed of this chunk runs the latency ahead of it; the render loads what workers have not
    // taken of it while they read further ahead.
    const auto feedEnd = chunkEnd + graph->getLatencySamples();
    // Asks for three chunks beyond this chunk's feed, then loads here whatever of this feed no
    // worker has taken.
    prefetch->askUntil (feedEnd + prefetchSamples);
    prefetch->loadUntil (feedEnd);
    // Plug-in latency: the tracks are fed ahead, so that the file starts exactly aligned.
    if (nextSample == firstSample)
        graph->prerollFrom (firstSample);
    while (nextSample < chunkEnd)
    {
        // Checked before each block, so a stopped render quits within one block.
        if (shouldExit())
            return (void) (error = "the render was stopped"), false;
        const int n = (int) juce::jmin<juce::int64> (params.blockSizeForAudio, chunkEnd - nextSample);
        block.clear();
        graph->processSegment (block.getWritePointer (0), block.getWritePointer (1), nextSample, n, true);
        if (! (converter != nullptr ? writeConverted (n) : writeBlock (block, n)))
            return (void) (error = "could not write to " + tempFile->getFile().getFullPathName()), false;
        nextSample += n;
    }
    // The fraction of the range done after this chunk.
    progress = (float) ((double) (nextSample - firstSample) / (double) (endSample - firstSample));
    return true;
}

bool RenderTask::finish()
{
    // What the converter still holds, then silence should it fall short.
    while (converter != nullptr && fileFramesLeft > 0)
    {
        // When the converter gives nothing more, a full buffer of silence pads the file until
        // fileFramesLeft reaches 0.
        auto produced =
            (juce::int64) converter->flush (converted.getArrayOfWritePointers(), (size_t) converted.getNumSamples());
        if (produced == 0)
        {
            converted.clear();
            produced = converted.getNumSamples();
        }
        const auto take = (int) juce::jmin (produced, fileFramesLeft);
        fileFramesLeft -= take;
        if (! writeBlock (converted, take))
            return (void) (error = "could not write to " + tempFile->getFile().getFullPathName()), false;
    }
    if (! writer->flush())
        return (void) (error = "could not write to " + tempFile->getFile().getFullPathName()), false;
    // Closed before the move, so the file is complete on disk when it replaces the destination.
    writer.reset();
    if (! tempFile->overwriteTargetFileWithTemporary())
        return (void) (error = "could not move the render into place at " + params.destFile.getFullPathName()), false;
    // Only after a successful move; otherwise fail deletes the temporary file.
    tempFile.reset();
    return true;
}

juce::ThreadPoolJob::JobStatus RenderTask::runJob()
{
    const juce::ScopedNoDenormals noDenormals;
    if (finished)
        return jobHasFinished;
    // The first call prepares, unless the message thread already did.
    if (! started && ! prepare())
        return fail (error);
    // A prepare called earlier that failed ends the job here.
    if (error.isNotEmpty())
        return fail (error);
    if (! renderChunk())
        return fail (error);
    if (nextSample < endSample)
        return jobNeedsRunningAgain;
    if (! finish())
        return fail (error);
    finished = succeeded = true;
    progress = 1.0f;
    return jobHasFinished;
}

bool Renderer::renderToFile (const RenderParameters& parameters, juce::String& error)
{
    RenderTask task ("Render", parameters);
    // Runs every chunk on this thread. When the task goes out of scope, its destructor restores
    // playback.
    while (task.runJob() == juce::ThreadPoolJob::jobNeedsRunningAgain)
    {
    }
    error = task.getErrorText();
    return task.hasSucceeded();
}
} // namespace vesk
