#pragma once

#include "platform/audiofile/ByteView.h"

#include <juce_core/juce_core.h>
#include <memory>
#include <sndfile.h>

namespace vesk
{
// A file open for reading through libsndfile. A WAV file written as a stream, whose last chunk,
// the audio, declares a size of 0, is read as if the size were unknown: its audio runs to the end
// of the file. A view given changes what libsndfile reads.
class SndfileSource
{
public:
    // Null when libsndfile cannot open the file.
    static std::unique_ptr<SndfileSource> open (const juce::File& file, std::shared_ptr<const ByteView> view = nullptr);
    ~SndfileSource();

    SNDFILE* get() const { return handle; }
    const SF_INFO& getInfo() const { return info; }

    struct PatchedFile;

private:
    SndfileSource() = default;
    // Reads the file through the view from now on; false (and nothing changed) when libsndfile cannot.
    bool openThrough (const juce::File& file, std::shared_ptr<const ByteView> view);

    std::unique_ptr<PatchedFile> patched; // outlives the handle, which reads through it
    SNDFILE* handle = nullptr;
    SF_INFO info{};

    JUCE_DECLARE_NON_COPYABLE (SndfileSource)
};
} // namespace vesk
