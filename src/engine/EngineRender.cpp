/*
 * Validates and runs WAV exports of the edit, and checks that rendering is deterministic by
 * rendering twice and comparing. refuseRender checks in turn the parameters, the target, the
 * session length and free space. chooseRenderSettings fixes rate and block size for every
 * RenderRun. A determinism check runs both renders together when the edit has no plug-ins, and one
 * after the other otherwise. compareRenderFiles first compares the raw WAV data chunks and decodes
 * both files into float buffers for compareRenders only when those bytes differ.
 */
#include "audio/SamplePosition.h"
#include "engine/EngineHost.h"
#include "engine/RenderRun.h"
#include "platform/Trace.h"
#include "platform/TraceText.h"
#include "platform/audiofile/AudioFileOpener.h"

#include <cstring>

namespace vesk
{
namespace
{
constexpr double minExportRate = 8000.0, maxExportRate = 384000.0;
// One mebibyte per buffer; sameSamples allocates two.
constexpr int compareBufferBytes = 1 << 20;
// A year of 365.25 days, used only to state the sample-position limit in years.
constexpr double secondsPerYear = 365.25 * 24.0 * 3600.0;

// Empty when the export parameters can be rendered, else why not.
juce::String checkExportParameters (double sampleRate, int bitDepth)
{
    // A rate of 0 asks for the device rate. Negative and NaN rates fail the >= 0 test. Example:
    // 96000 passes, 4000 is refused.
    if (bitDepth != 16 && bitDepth != 24 && bitDepth != 32)
        return "unsupported bit depth " + juce::String (bitDepth) + " (use 16, 24 or 32)";
    if (! (sampleRate >= 0.0))
        return "sample rate " + juce::String (sampleRate) + " is not positive (0 asks for the device rate)";
    if (sampleRate > 0.0 && ! (sampleRate >= minExportRate && sampleRate <= maxExportRate))
        return "unsupported sample rate " + juce::String (sampleRate) + " (use 8000 to 384000 Hz)";
    return {};
}

// The byte range of the samples of a RIFF WAV file (its "data" chunk), or an empty range.
juce::Range<juce::int64> dataChunkOf (juce::FileInputStream& in)
{
    char id[4];
    // The RIFF size must be at least 4, room for the "WAVE" tag. After that, chunks are walked:
    // each is a 4-byte id followed by a little-endian 32-bit size.
    if (in.read (id, 4) != 4 || std::memcmp (id, "RIFF", 4) != 0 || in.readInt() < 4 || in.read (id, 4) != 4
        || std::memcmp (id, "WAVE", 4) != 0)
        return {};
    while (! in.isExhausted())
    {
        if (in.read (id, 4) != 4)
            return {};
        // The size goes through an unsigned cast so that sizes of 2^31 and above are not negative.
        const auto size = (juce::int64) (juce::uint32) in.readInt();
        const auto start = in.getPosition();
        if (std::memcmp (id, "data", 4) == 0)
            return start + size <= in.getTotalLength() ? juce::Range<juce::int64> (start, start + size)
                                                       : juce::Range<juce::int64>();
        // Chunks are padded to even length: a chunk of size 5 whose body starts at 20 is followed
        // by the next chunk at 26.
        if (! in.setPosition (start + size + (size & 1)))
            return {};
    }
    return {};
}

// True when both files are WAV files of the same format whose samples are byte for byte the same;
// then the comparison of their decoded samples can only find them equal. Reads through a small
// buffer: no decoding and no large allocation.
bool sameSamples (juce::AudioFormatManager& formats, const juce::File& first, const juce::File& second, int& channels,
                  juce::int64& frames)
{
    juce::String unreadable;
    // Both opens share one error string, which is not used.
    const auto readerA = openAudioReader (first, formats, unreadable);
    const auto readerB = openAudioReader (second, formats, unreadable);
    if (readerA == nullptr || readerB == nullptr || readerA->getFormatName() != "WAV file"
        || readerB->getFormatName() != "WAV file" || readerA->numChannels != readerB->numChannels
        || readerA->lengthInSamples != readerB->lengthInSamples || readerA->bitsPerSample != readerB->bitsPerSample
        || readerA->usesFloatingPointData != readerB->usesFloatingPointData)
        return false;
    channels = (int) readerA->numChannels;
    frames = readerA->lengthInSamples;
    // Example: 48000 frames, stereo, 24-bit gives 288000 bytes. The data chunk must be exactly
    // this long, or the caller falls back to decoding.
    const auto bytes = frames * channels * (juce::int64) (readerA->bitsPerSample / 8);

    juce::FileInputStream x (first), y (second);
    if (! x.openedOk() || ! y.openedOk())
        return false;
    const auto a = dataChunkOf (x), b = dataChunkOf (y);
    if (a.getLength() != bytes || b.getLength() != bytes || ! x.setPosition (a.getStart())
        || ! y.setPosition (b.getStart()))
        return false;
    juce::HeapBlock<char> bufferA (compareBufferBytes), bufferB (compareBufferBytes);
    for (auto left = bytes; left > 0;)
    {
        const auto n = (int) std::min<juce::int64> (left, compareBufferBytes);
        // Any short read or difference returns false, and compareRenderFiles then decodes both
        // files.
        if (x.read (bufferA, n) != n || y.read (bufferB, n) != n || std::memcmp (bufferA, bufferB, (size_t) n) != 0)
            return false;
        left -= n;
    }
    return true;
}
} // namespace

// Where the comparison render of an export is written: juce::TemporaryFile's folder.
juce::File EngineHost::comparisonFolder()
{
    return juce::File::getSpecialLocation (juce::File::tempDirectory);
}

RenderSettings EngineHost::chooseRenderSettings (double sampleRate) const
{
    RenderSettings settings;
    const bool hasDevice = engine->getDeviceManager().getCurrentDevice() != nullptr;
    // Worked cases: a requested rate of 0 with a device running at 96000 gives 96000. Without a
    // device it gives 44100. If a device exists but reports no rate, 48000 is used. The block size
    // falls back to 512 when the device gives none.
    const auto deviceRate = getSampleRate() > 0.0 ? getSampleRate() : 48000.0;
    settings.rate = sampleRate;
    if (settings.rate <= 0.0)
        settings.rate = ! hasDevice ? 44100.0 : deviceRate;
    settings.deviceBlock = getBlockSize();
    settings.blockForAudio = settings.deviceBlock > 0 ? settings.deviceBlock : 512;
    return settings;
}

juce::String EngineHost::refuseRender (const juce::File& file, double sampleRate, int bitDepth, bool mono,
                                       bool withComparison) const
{
    if (const auto refusal = checkExportParameters (sampleRate, bitDepth); refusal.isNotEmpty())
        return refusal;
    if (file == juce::File() || file.isDirectory())
        return "the target is not a file name: " + file.getFullPathName();
    // Only WAV is written; a name without an extension gets WAV too.
    if (const auto extension = file.getFileExtension(); extension.isNotEmpty() && ! file.hasFileExtension ("wav"))
        return "unsupported format " + extension.toLowerCase() + " (only .wav is written)";
    const auto folder = file.getParentDirectory();
    if (! folder.isDirectory())
        return "no such folder: " + folder.getFullPathName();
    if (! (edit->getLength() > 0.0))
        return "nothing to export: the session is empty";
    const auto rate = chooseRenderSettings (sampleRate).rate;
    // The limit in the message is rounded down to whole years.
    if (! isReachableSamplePosition (edit->getLength(), rate))
        return "the project is too long to export: it ends more than "
               + juce::String ((juce::int64) ((double) maxSamplePosition / rate / secondsPerYear)) + " years in";
    const auto needed = estimatedRenderBytes (edit->getLength(), rate, bitDepth, mono);
    // A determinism check also writes to the temporary folder, so that folder is passed along with
    // the export folder.
    if (withComparison)
        return exportSpaceRefusal (folder, comparisonFolder(), needed);
    return freeSpaceRefusal (folder, needed, folder.getBytesFreeOnVolume());
}

bool EngineHost::renderToFile (const juce::File& file, double sampleRate, int bitDepth, bool mono)
{
    if (const auto refusal = refuseRender (file, sampleRate, bitDepth, mono); refusal.isNotEmpty())
    {
        trace ("render -> REFUSED: " + traceSafe (refusal));
        return false;
    }
    // The run is always finished, even when the watchdog stopped it; the flag tells finish which
    // case it is.
    RenderRun run (*edit, file, chooseRenderSettings (sampleRate), bitDepth, mono);
    trace (run.getStartLine());
    const bool completed = runUnderWatchdog (run.getTask());
    return run.finish (formatManager, ! completed);
}

bool EngineHost::readAudioFile (const juce::File& file, juce::AudioBuffer<float>& buffer)
{
    juce::String error;
    const auto reader = openAudioReader (file, formatManager, error);
    if (reader == nullptr)
        return false;
    // Files longer than INT_MAX samples are read only up to that length. Only the left channel is
    // read from a mono file.
    const auto length = (int) std::min<juce::int64> (reader->lengthInSamples, std::numeric_limits<int>::max());
    buffer.setSize ((int) reader->numChannels, length);
    buffer.clear();
    return reader->read (&buffer, 0, length, 0, true, reader->numChannels > 1);
}

bool EngineHost::canReadAudioFile (const juce::File& file)
{
    juce::String unreadable;
    return openAudioReader (file, formatManager, unreadable) != nullptr;
}

void EngineHost::compareRenderFiles (const juce::File& first, const juce::File& second, DeterminismReport& report)
{
    int channels = 0;
    juce::int64 frames = 0;
    // Fills the report as compareRenders would for equal buffers. total is frames times channels,
    // capped at INT_MAX.
    if (sameSamples (formatManager, first, second, channels, frames))
    {
        // What compareRenders finds for two equal buffers.
        report.rendered = report.deterministic = true;
        report.differing = 0;
        report.maxDiff = 0.0f;
        const auto length = std::min<juce::int64> (frames, std::numeric_limits<int>::max());
        report.total = (int) std::min<juce::int64> (length * channels, std::numeric_limits<int>::max());
        report.note = {};
        return;
    }
    juce::AudioBuffer<float> a, b;
    if (! readAudioFile (first, a))
    {
        report.rendered = false;
        report.note = "could not read the rendered file";
        return;
    }
    if (! readAudioFile (second, b))
    {
        // report.rendered stays as the caller set it; only the first file's failure clears it.
        report.note = "could not read the comparison render";
        return;
    }
    compareRenders (a, b, report);
}

DeterminismReport EngineHost::checkRenderDeterminism (const juce::File& file, double sampleRate, int bitDepth,
                                                      bool mono)
{
    DeterminismReport report;
    if (const auto refusal = refuseRender (file, sampleRate, bitDepth, mono, true); refusal.isNotEmpty())
    {
        trace ("render -> REFUSED: " + traceSafe (refusal));
        report.note = refusal;
        return report;
    }

    const auto settings = chooseRenderSettings (sampleRate);
    juce::TemporaryFile comparison (".wav"); // in comparisonFolder()
    auto first = std::make_unique<RenderRun> (*edit, file, settings, bitDepth, mono);
    std::unique_ptr<RenderRun> second;
    bool firstOk = false, secondOk = false;
    const auto since = [] (double start) { return juce::Time::getMillisecondCounterHiRes() - start; };
    auto started = juce::Time::getMillisecondCounterHiRes();
    // When prepare fails, the sequential branch runs both renders without calling prepare.
    if (first->prepare() && ! first->hasPlugins())
    {
        // Without plug-ins the two renders share nothing that changes, so they run at once.
        const auto firstPrepareMs = since (started);
        started = juce::Time::getMillisecondCounterHiRes();
        second = std::make_unique<RenderRun> (*edit, comparison.getFile(), settings, bitDepth, mono);
        second->prepare();
        const auto secondPrepareMs = since (started);
        std::vector<double> ms;
        std::vector<bool> watchdog;
        runTogetherUnderWatchdog ({&first->getTask(), &second->getTask()}, ms, watchdog);
        started = juce::Time::getMillisecondCounterHiRes();
        trace (first->getStartLine());
        firstOk = first->finish (formatManager, watchdog[0]);
        // Each render's time is its prepare, its share of the joint run and its finish.
        report.firstRenderMs = firstPrepareMs + ms[0] + since (started);
        started = juce::Time::getMillisecondCounterHiRes();
        trace (second->getStartLine());
        // The second render counts only when the first succeeded.
        secondOk = firstOk && second->finish (formatManager, watchdog[1]);
        report.secondRenderMs = secondPrepareMs + ms[1] + since (started);
    }
    else
    {
        // Plug-ins keep state from one render to the next: one render after the other.
        trace (first->getStartLine());
        firstOk = first->finish (formatManager, ! runUnderWatchdog (first->getTask()));
        report.firstRenderMs = since (started);
        // The second render starts only when the first succeeded and its file opens as audio.
        if (firstOk && canReadAudioFile (file))
        {
            started = juce::Time::getMillisecondCounterHiRes();
            second = std::make_unique<RenderRun> (*edit, comparison.getFile(), settings, bitDepth, mono);
            trace (second->getStartLine());
            secondOk = second->finish (formatManager, ! runUnderWatchdog (second->getTask()));
            report.secondRenderMs = since (started);
        }
    }
    first.reset();
    second.reset(); // live playback resumes

    if (! firstOk)
    {
        // Resetting also drops the timings already measured.
        report = {};
        report.note = "first render failed";
        return report;
    }
    if (! canReadAudioFile (file))
    {
        report.secondRenderMs = 0.0;
        report.note = "could not read the rendered file";
        return report;
    }
    // From here, each early return keeps rendered true and reports why determinism is not known.
    report.rendered = true;
    if (! secondOk)
    {
        report.secondRenderMs = 0.0;
        report.note = "second render failed, so determinism is unknown";
        return report;
    }
    if (! canReadAudioFile (comparison.getFile()))
    {
        report.note = "could not read the comparison render";
        return report;
    }
    compareRenderFiles (file, comparison.getFile(), report);
    return report;
}
} // namespace vesk
