#pragma once

#include "audio/Plugin.h"
#include "audio/RateConverter.h"

#include <atomic>
#include <juce_audio_formats/juce_audio_formats.h>
#include <memory>
#include <vector>

namespace vesk
{
class Edit;
class PlaybackGraph;
class RenderPrefetch;

// What to render and how.
struct RenderParameters
{
    Edit* edit = nullptr;
    juce::File destFile;
    int bitDepth = 16;                 // 16 or 24 (integer) or 32 (float)
    int blockSizeForAudio = 512;       // 16..65536
    double sampleRateForAudio = 44100; // 8000..384000: the rate the edit is rendered at
    double fileRate = 0;               // 8000..384000: the file's rate, converted to; 0: the same
    juce::Range<double> time;          // seconds; an empty range renders nothing
    juce::BigInteger tracksToDo;       // bit i = the edit's audio track i
    bool usePlugins = true;            // false skips the tracks' plug-in lists
    bool mustRenderInMono = false;     // one channel holding (left + right) / 2
    juce::StringPairArray metadata;    // RIFF INFO texts written into integer files
};

// Renders an edit offline into a WAV file, a chunk per runJob call, with the same graph code as
// playback; a file at another rate gets the mix converted once, band-limited, and holds exactly the
// frames of the time range at its rate. Writes to a temporary file beside the destination and moves it into place only
// when the whole range was rendered; a failed or abandoned render leaves the destination as it was. Integer files hold
// exactly the quantised mix (see floatsToLeftJustifiedInts) and the metadata, written in the same pass. Live playback
// of the edit is suspended from prepare() until the task is destroyed (its plug-ins are prepared at the render rate and
// reset). prepare() and the destructor run on the message thread; runJob may then run on another thread while the edit
// is not changed.
class RenderTask : public juce::ThreadPoolJob
{
public:
    RenderTask (const juce::String& name, const RenderParameters& parameters);
    ~RenderTask() override;

    // Builds the graph and opens the file (also done by the first runJob). False with the error text.
    bool prepare();
    // Renders the next chunk; jobHasFinished once the file is in place or the render failed.
    JobStatus runJob() override;

    bool hasFinished() const { return finished; }
    bool hasSucceeded() const { return succeeded; }
    const juce::String& getErrorText() const { return error; }
    float getProgress() const { return progress.load(); }
    // Tracks of the graph that run plug-ins other than volume and pan (known once prepared).
    bool hasPlugins() const;

private:
    bool renderChunk();
    bool writeBlock (juce::AudioBuffer<float>& samples, int numSamples);
    bool writeConverted (int numSamples);
    double getFileRate() const;
    bool finish();
    JobStatus fail (const juce::String& text);
    void resumeLivePlayback();

    RenderParameters params;
    std::unique_ptr<PlaybackGraph> graph;
    std::unique_ptr<RenderPrefetch> prefetch; // the source audio the graph plays, read ahead
    std::vector<Plugin::Ptr> offlinePlugins;  // switched to non-realtime for the render
    std::unique_ptr<juce::TemporaryFile> tempFile;
    std::unique_ptr<juce::AudioFormatWriter> writer;
    juce::AudioBuffer<float> block, converted;
    std::unique_ptr<RateConverter> converter; // when the file has another rate
    juce::int64 fileFramesLeft = 0;
    std::vector<int> integers; // one block of a channel as integers, for integer files
    juce::int64 nextSample = 0, endSample = 0, firstSample = 0;
    bool started = false, finished = false, succeeded = false, suspendedLive = false;
    std::atomic<float> progress{0.0f};
    juce::String error;
};

struct Renderer
{
    // Runs a render task to its end on the calling thread. False with the task's error text.
    static bool renderToFile (const RenderParameters& parameters, juce::String& error);
};
} // namespace vesk
