#pragma once

#include "audio/InputDevices.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <memory>
#include <vector>

namespace vesk
{
class Edit;

// One recording: for every enabled wave input with record-enabled destinations, a take file per
// destination track. The audio thread copies the input (times the record gain) into a lock-free
// FIFO per input; a writer thread of the session empties the FIFOs into the files.
class RecordingSession : private juce::Thread
{
public:
    // What a finished take is: its file and where it belongs on the timeline.
    struct Take
    {
        juce::File file;
        juce::int64 trackItemId = 0;
        double start = 0;  // seconds
        double length = 0; // seconds
    };

    static constexpr const char* nothingArmedError = "no input is armed for recording";

    // Message thread: opens the take files in the folder (created when missing). Null with an
    // error when nothing is armed or no file could be opened.
    static std::unique_ptr<RecordingSession> start (Edit& edit, const juce::File& folder, double sampleRate,
                                                    juce::String& error);
    ~RecordingSession() override;

    // Audio thread: one callback's inputs, played at this timeline position (seconds).
    void pushBlock (const float* const* inputs, int numInputs, int numSamples, double timelineSeconds);

    // Message thread, once the audio thread no longer pushes: writes what is left, closes the files
    // and answers the takes (empty ones included).
    std::vector<Take> finish();
    // Frames that did not fit into a FIFO (the writer fell behind).
    juce::int64 getDroppedFrames() const { return dropped.load(); }

private:
    struct Input;

    RecordingSession (double sampleRate);
    void run() override;
    void drain();

    double sampleRate;
    std::vector<std::unique_ptr<Input>> inputs;
    std::atomic<double> startSeconds{-1.0};
    std::atomic<juce::int64> dropped{0};
    juce::CriticalSection drainLock; // writer thread and finish, never the audio thread
    bool finished = false;
};
} // namespace vesk
