#pragma once

#include "BridgeTestSupport.h"
#include "platform/MessageBoxes.h"

namespace vesk::test
{
// A bridge host inside a document window (so that it has a title to keep), a folder for the test's
// files, and message boxes answered by the test.
class SessionFileTest : public BridgeHostTest
{
protected:
    void SetUp() override
    {
        BridgeHostTest::SetUp();
        folder = makeTempFolder ("session");
        window.setContentNonOwned (host.get(), false);
    }

    void TearDown() override
    {
        setMessageBoxResponder ({});
        window.clearContentComponent();
        BridgeHostTest::TearDown();
    }

    // A WAV file of the given length holding a quiet sine, so that every cell has content.
    juce::File writeWav (const juce::String& name, double seconds, double sampleRate = 44100.0, int channels = 1)
    {
        const auto file = folder.getChildFile (name);
        const auto frames = (int) std::lround (seconds * sampleRate);
        juce::AudioBuffer<float> buffer (channels, frames);
        for (int channel = 0; channel < channels; ++channel)
            for (int i = 0; i < frames; ++i)
                buffer.setSample (channel, i, 0.25f * std::sin (0.05f * (float) i));
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (new juce::FileOutputStream (file), sampleRate, (unsigned int) channels, 16, {}, 0));
        writer->writeFromAudioSampleBuffer (buffer, 0, frames);
        return file;
    }

    static juce::var pathArgs (const juce::File& file) { return object ({{"path", file.getFullPathName()}}); }
    static juce::String message (const juce::var& reply) { return reply.getProperty ("message", {}).toString(); }
    static juce::String error (const juce::var& reply) { return reply.getProperty ("error", {}).toString(); }
    static bool ok (const juce::var& reply) { return (bool) reply.getProperty ("ok", false); }

    // Makes the session modified through the dispatcher, as an edit from the page would.
    void modify() { ASSERT_TRUE (ok (run ("track.add", object ({{"name", "Extra"}})))); }

    juce::String title() const { return window.getName(); }

    juce::File folder;
    juce::DocumentWindow window{"VESK", juce::Colours::black, juce::DocumentWindow::allButtons, false};
};
} // namespace vesk::test
