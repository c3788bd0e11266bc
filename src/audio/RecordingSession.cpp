/*
 * Records armed inputs to WAV take files. start opens one 32-bit writer per record-enabled route
 * of each enabled wave input, then starts the writer thread. On the audio thread, pushBlock copies
 * gained samples into each input's ring through an AbstractFifo; run drains the rings into the
 * writers every few milliseconds. finish stops the thread, drains the rest and reports each take
 * with its start and length. The FIFO is the only link between the audio thread and the writer,
 * and drainLock keeps the writer thread and finish from draining at the same time.
 */
#include "audio/RecordingSession.h"

#include "audio/Edit.h"
#include "audio/Engine.h"

namespace vesk
{
namespace
{
// Each ring holds ten seconds of frames at the session rate, for example 480000 at 48 kHz; if the
// writer lags further behind than that, blocks are dropped and counted.
constexpr double fifoSeconds = 10.0;
// The writer thread sleeps up to this long between drains.
constexpr int writerWaitMs = 10;

juce::File takeFileFor (const juce::File& folder, const juce::String& trackName)
{
    // A second-resolution stamp plus getNonexistentChildFile means two takes on the same track
    // started in the same second still get separate files.
    const auto stamp = juce::Time::getCurrentTime().formatted ("%Y%m%d-%H%M%S");
    const auto base =
        juce::File::createLegalFileName ((trackName.isNotEmpty() ? trackName : "Track") + " take " + stamp);
    return folder.getNonexistentChildFile (base, ".wav", false);
}
} // namespace

// The state of one device: its FIFO, written by the audio thread and read by the writer; the ring
// the FIFO indexes; and one writer per destination track. framesWritten changes only inside drain,
// under drainLock.
struct RecordingSession::Input
{
    WaveInputDevice::Ptr device;
    int firstChannel = 0, numChannels = 1;
    juce::AbstractFifo fifo;
    juce::AudioBuffer<float> ring;
    // The ring's channels, taken once: the buffer's own accessors keep a flag that the audio thread
    // and the writer would both touch.
    std::vector<float*> ringChannels;
    juce::AudioBuffer<float> chunk; // the writer's copy out of the ring
    struct Target
    {
        Take take;
        std::unique_ptr<juce::AudioFormatWriter> writer;
    };
    std::vector<Target> targets;
    juce::int64 framesWritten = 0;

    explicit Input (int capacity) : fifo (capacity) {}
};

RecordingSession::RecordingSession (double rate) : juce::Thread ("Recording writer"), sampleRate (rate) {}

RecordingSession::~RecordingSession()
{
    finish();
}

std::unique_ptr<RecordingSession> RecordingSession::start (Edit& edit, const juce::File& folder, double rate,
                                                           juce::String& error)
{
    // A non-positive rate falls back to 48 kHz, so the FIFO capacity and the take lengths are
    // never zero.
    std::unique_ptr<RecordingSession> session (new RecordingSession (rate > 0 ? rate : 48000.0));
    auto& devices = edit.getEngine().getDeviceManager();
    const auto capacity = (int) (session->sampleRate * fifoSeconds);
    juce::WavAudioFormat wav;
    // A failed start leaves no half-made take files behind.
    auto abandon = [&session] (const juce::String& why, juce::String& errorText)
    {
        errorText = why;
        for (auto& input : session->inputs)
            for (auto& target : input->targets)
            {
                target.writer.reset();
                target.take.file.deleteFile();
            }
        // Marking the session finished makes the destructor's call to finish return at once,
        // without stopping a thread that never started.
        session->finished = true;
        return nullptr;
    };

    for (int i = 0; i < devices.getNumWaveInDevices(); ++i)
    {
        WaveInputDevice::Ptr device = devices.getWaveInDevice (i);
        if (device == nullptr || ! device->isEnabled())
            continue;
        auto input = std::make_unique<Input> (capacity);
        input->device = device;
        input->firstChannel = device->getFirstChannel();
        // Only mono or stereo is recorded; a wider device records just two channels, starting at
        // its first channel.
        input->numChannels = juce::jlimit (1, 2, device->getNumChannels());
        for (auto& destination : edit.getInputs().routesFor (device->getName()))
        {
            auto* track = edit.findTrackByItemId (destination.targetTrack);
            // A route that is not armed, or that points at a missing track, gets no file.
            if (! destination.recordEnabled || track == nullptr)
                continue;
            // The folder is made only once an armed route exists, so nothing is created on disk
            // when nothing is armed.
            if (! folder.isDirectory() && ! folder.createDirectory().wasOk())
                return abandon ("could not create the recording folder " + folder.getFullPathName(), error);
            Input::Target target;
            target.take.file = takeFileFor (folder, track->getName());
            target.take.trackItemId = destination.targetTrack;
            auto stream = target.take.file.createOutputStream();
            if (stream != nullptr)
                target.writer.reset (wav.createWriterFor (stream.get(), session->sampleRate,
                                                          (unsigned int) input->numChannels, 32, {}, 0));
            if (target.writer == nullptr)
            {
                // The failed target and its input are handed to the session before abandon runs,
                // so its cleanup also deletes this take file and any already opened for the same
                // input.
                const auto path = target.take.file.getFullPathName();
                input->targets.push_back (std::move (target));
                session->inputs.push_back (std::move (input));
                return abandon ("could not write the take file " + path, error);
            }
            // The writer now owns the stream, so the unique_ptr lets go of it without deleting it.
            stream.release();
            input->targets.push_back (std::move (target));
        }
        // An input with no armed route gets no ring and is not kept.
        if (input->targets.empty())
            continue;
        // The ring and the chunk are both capacity frames, so one drain of everything ready always
        // fits into the chunk.
        input->ring.setSize (input->numChannels, capacity);
        input->ring.clear();
        for (int c = 0; c < input->numChannels; ++c)
            input->ringChannels.push_back (input->ring.getWritePointer (c));
        input->chunk.setSize (input->numChannels, capacity);
        session->inputs.push_back (std::move (input));
    }
    if (session->inputs.empty())
        return abandon (nothingArmedError, error);
    // The thread starts only after all inputs are built; the inputs vector never changes
    // afterwards, so the audio and writer threads walk it without a lock.
    session->startThread();
    return session;
}

void RecordingSession::pushBlock (const float* const* channels, int numChannels, int numSamples, double timelineSeconds)
{
    // The first pushed block's position becomes the start of every take; later blocks never change
    // it.
    if (startSeconds.load() < 0)
        startSeconds = timelineSeconds;
    for (auto& input : inputs)
    {
        // An input whose channels lie beyond this callback's channel count is skipped for the
        // block, for example first channel 2 with two channels when only 2 inputs arrive (2 + 2 >
        // 2).
        if (input->firstChannel + input->numChannels > numChannels)
            continue;
        // A block that does not fit whole is dropped whole, so no part of it reaches the file; its
        // frames are added to dropped once for each input that misses it.
        if (input->fifo.getFreeSpace() < numSamples)
        {
            dropped += numSamples;
            continue;
        }
        const auto gain = input->device->getRecordGain();
        // The write scope commits to the FIFO when it is destroyed at the end of this loop pass,
        // after the samples are already in the ring.
        const auto scope = input->fifo.write (numSamples);
        for (int c = 0; c < input->numChannels; ++c)
        {
            const auto* in = channels[input->firstChannel + c];
            auto* ring = input->ringChannels[(size_t) c];
            if (in == nullptr)
            {
                // A channel the device does not give is silence, not what the ring held before.
                juce::FloatVectorOperations::clear (ring + scope.startIndex1, scope.blockSize1);
                juce::FloatVectorOperations::clear (ring + scope.startIndex2, scope.blockSize2);
                continue;
            }
            if (scope.blockSize1 > 0)
                juce::FloatVectorOperations::copyWithMultiply (ring + scope.startIndex1, in, gain, scope.blockSize1);
            // The second block is the ring's wrap-around, so its input starts blockSize1 samples
            // in.
            if (scope.blockSize2 > 0)
                juce::FloatVectorOperations::copyWithMultiply (ring + scope.startIndex2, in + scope.blockSize1, gain,
                                                               scope.blockSize2);
        }
    }
}

void RecordingSession::run()
{
    while (! threadShouldExit())
    {
        drain();
        wait (writerWaitMs);
    }
}

void RecordingSession::drain()
{
    const juce::ScopedLock lock (drainLock);
    for (auto& input : inputs)
    {
        const auto ready = input->fifo.getNumReady();
        if (ready <= 0)
            continue;
        // Everything ready is read at once; ready never exceeds the FIFO's capacity, which is also
        // the chunk's size.
        const auto scope = input->fifo.read (ready);
        for (int c = 0; c < input->numChannels; ++c)
        {
            const auto* ring = input->ringChannels[(size_t) c];
            if (scope.blockSize1 > 0)
                input->chunk.copyFrom (c, 0, ring + scope.startIndex1, scope.blockSize1);
            if (scope.blockSize2 > 0)
                input->chunk.copyFrom (c, scope.blockSize1, ring + scope.startIndex2, scope.blockSize2);
        }
        for (auto& target : input->targets)
            target.writer->writeFromAudioSampleBuffer (input->chunk, 0, ready);
        // Counted once per input, because all of its targets get the same frames; finish turns
        // this count into the take length.
        input->framesWritten += ready;
    }
}

std::vector<RecordingSession::Take> RecordingSession::finish()
{
    std::vector<Take> takes;
    // A second call, including the destructor's after an explicit finish, returns no takes.
    if (finished)
        return takes;
    finished = true;
    // The thread is stopped before the last drain and before the writers are reset, so it cannot
    // write through a writer that has just been destroyed.
    stopThread (5000);
    drain();
    // A session that never got a block still holds -1 here, which is clamped to 0.
    const auto start = juce::jmax (0.0, startSeconds.load());
    for (auto& input : inputs)
    {
        for (auto& target : input->targets)
        {
            // Destroying the writer finishes the WAV file and closes it.
            target.writer.reset();
            target.take.start = start;
            // For example, 96000 frames at 48000 Hz gives a take 2 seconds long.
            target.take.length = (double) input->framesWritten / sampleRate;
            takes.push_back (target.take);
        }
    }
    return takes;
}
} // namespace vesk
