/*
 * Owns the engine and its edit, and keeps the edit's transport listened to. Timed one-shot
 * callbacks run through DelayedCall objects that the host owns, so destroying the host cancels any
 * that are pending. The destructor tears things down in steps: callbacks and the listener, then
 * editor windows, the transport, background jobs, files, plug-ins, the edit and finally the
 * engine, timing and tracing each step.
 */
#include "engine/EngineHost.h"

#include "platform/Product.h"
#include "platform/Trace.h"
#include "platform/audiofile/AudioFileOpener.h"

namespace vesk
{
namespace
{
constexpr int warmUpMs = 2500;
constexpr int firstJobWaitMs = 30000;
constexpr int secondJobWaitMs = 5000;
} // namespace

class EngineHost::DelayedCall : private juce::Timer
{
public:
    DelayedCall (EngineHost& owner, int milliseconds, std::function<void()> callback)
        : host (owner), function (std::move (callback))
    {
        startTimer (milliseconds);
    }
    // Stopping the timer on destruction means that clearing delayedCalls cancels a call that has
    // not fired.
    ~DelayedCall() override { stopTimer(); }

private:
    void timerCallback() override
    {
        stopTimer();
        // The function is moved out first, because finishDelayedCall destroys this object and its
        // members. The call then runs without touching the DelayedCall.
        auto call = std::move (function);
        host.finishDelayedCall (this); // deletes this
        call();
    }

    EngineHost& host;
    std::function<void()> function;
};

void EngineHost::callAfterDelay (int milliseconds, std::function<void()> callback)
{
    // The host owns each pending call, and a fired call removes itself through finishDelayedCall.
    delayedCalls.push_back (std::make_unique<DelayedCall> (*this, milliseconds, std::move (callback)));
}

void EngineHost::finishDelayedCall (DelayedCall* call)
{
    const auto found =
        std::find_if (delayedCalls.begin(), delayedCalls.end(), [call] (auto& c) { return c.get() == call; });
    // A call already gone, for example cleared by the destructor, is simply not found.
    if (found != delayedCalls.end())
        delayedCalls.erase (found);
}

EngineHost::EngineHost (Engine::Devices devices)
{
    // Formats are registered before the engine exists, so the format manager is ready for any file
    // the host reads.
    registerAudioFormats (formatManager);
    engine = std::make_unique<Engine> (productName, devices);
    // The edit is built on the engine, so it comes second and is destroyed first.
    edit = std::make_unique<Edit> (*engine);
    edit->getTransport().addChangeListener (this);
    restorePluginCache();
    warmAudioDevice();
}

// Attaches the playback graph at start-up, so the device stream runs before the first real play.
// The transport stays at rest: the session is not heard, and a play, seek or recording made
// meanwhile is the user's and stays as it is.
void EngineHost::warmAudioDevice()
{
    auto& transport = edit->getTransport();
    transport.ensureContextAllocated (false);
    // If something is already playing, there is nothing to warm up and no hold is started.
    if (transport.isPlaying())
        return;

    warmUpActive = true;
    callAfterDelay (warmUpMs,
                    [this, token = alive]
                    {
                        // The alive token guards against the host being gone. warmUpActive is
                        // false if a play has already ended the hold.
                        if (! *token || edit == nullptr || ! warmUpActive)
                            return;
                        warmUpActive = false;
                        trace ("device warm-up complete (2.5s stream held)");
                    });
}

EngineHost::~EngineHost()
{
    *alive = false;
    // Cleared first, so no delayed callback can fire during the steps below.
    delayedCalls.clear();
    if (edit != nullptr)
        edit->getTransport().removeChangeListener (this);

    const auto started = juce::Time::getMillisecondCounter();
    auto mark = started;

    // Editor windows hold their plug-ins alive, so they go before the plug-in maps and the edit.
    editorWindows.clear();
    logShutdownStep ("editors", mark);

    if (edit != nullptr)
        edit->getTransport().stop (false, false, true);
    logShutdownStep ("transport", mark);

    if (engine != nullptr)
    {
        auto& jobs = engine->getBackgroundJobManager();
        for (int i = 0; i < jobs.getNumJobs(); ++i)
            trace ("  shutdown/pending job: " + jobs.getJobName (i));
        // Every job is asked to stop before any wait begins. The waits then allow up to 30 s and
        // then up to 5 s more for the jobs to finish.
        for (int i = 0; i < jobs.getNumJobs(); ++i)
            jobs.stopJobById (jobs.getJobId (i));
        jobs.removeAllJobs (true, firstJobWaitMs);
        jobs.removeAllJobs (true, secondJobWaitMs);
        logShutdownStep ("jobs", mark);

        engine->getAudioFileManager().releaseAllFiles();
        logShutdownStep ("files", mark);
    }

    // The host's plug-in references are dropped before the edit that uses them.
    pluginById.clear();
    livePlugins.clear();
    edit.reset();
    logShutdownStep ("edit", mark);
    engine.reset();
    logShutdownStep ("engine", mark);
    trace ("engine shutdown took " + juce::String ((juce::int64) (juce::Time::getMillisecondCounter() - started))
           + "ms");
}

void EngineHost::logShutdownStep (const juce::String& step, juce::uint32& mark)
{
    const auto now = juce::Time::getMillisecondCounter();
    // Unsigned subtraction gives the right elapsed time even if the counter wrapped in between.
    trace ("  shutdown/" + step + " " + juce::String ((juce::int64) (now - mark)) + "ms");
    mark = now;
}

double EngineHost::getSampleRate() const
{
    // Without a device, fixed defaults are returned so callers always get a usable rate.
    if (engine == nullptr || engine->getDeviceManager().getCurrentDevice() == nullptr)
        return 44100.0;
    return engine->getDeviceManager().getSampleRate();
}

int EngineHost::getBlockSize() const
{
    if (engine == nullptr || engine->getDeviceManager().getCurrentDevice() == nullptr)
        return 256;
    return engine->getDeviceManager().getBlockSize();
}

juce::String EngineHost::getOutputDeviceName() const
{
    if (engine == nullptr || engine->getDeviceManager().getCurrentDevice() == nullptr)
        return "<none>";
    return engine->getDeviceManager().getOutputDeviceName();
}

double EngineHost::getCpuUsage() const
{
    // The device's reading is clamped to 0..1, and 0 is returned when there is no engine.
    return engine != nullptr ? juce::jlimit (0.0, 1.0, engine->getDeviceManager().getCpuUsage()) : 0.0;
}

juce::String EngineHost::describePendingJobs() const
{
    if (engine == nullptr)
        return "jobs=?";
    auto& jobs = engine->getBackgroundJobManager();
    const auto count = jobs.getNumJobs();
    if (count <= 0)
        return "jobs=0";
    juce::StringArray names;
    for (int i = 0; i < count; ++i)
        names.add (jobs.getJobName (i));
    return "jobs=" + juce::String (count) + " [" + names.joinIntoString (", ") + "]";
}

juce::AudioDeviceManager& EngineHost::getAudioDeviceManager()
{
    // Unlike the getters above, this requires the engine to exist.
    return engine->getDeviceManager().getAudioDeviceManager();
}

void EngineHost::refreshDeviceList()
{
    // Every device type rescans its devices, and then the engine rescans its wave inputs.
    for (auto* type : getAudioDeviceManager().getAvailableDeviceTypes())
        type->scanForDevices();
    engine->getDeviceManager().scanWaveInputs();
}
} // namespace vesk
