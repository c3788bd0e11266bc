#pragma once

#include "analysis/PeakCache.h"
#include "audio/AudioFileManager.h"
#include "document/Document.h"

#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace vesk
{
// The reading behind an import, done apart from the document so that it can run on a worker: what
// the host asks for on the message thread, then what the file gave.
struct ImportReading
{
    juce::File file;
    bool missing = false;   // no such regular file when it was asked for
    bool wantSource = true; // the document does not know the path yet
    bool wantPeaks = true;  // no peak cache for the path's source yet

    std::optional<Source> source;     // readSourceFile's values, without an identifier
    std::unique_ptr<PeakCache> peaks; // null when not asked for or not built
    // The reader the source was read with, for playback, and the look at the file before it opened.
    std::unique_ptr<juce::AudioFormatReader> reader;
    AudioFileManager::FileCheck seen;
    juce::String peakError; // why the peaks could not be built
};

// Reads what the import asks for, on any thread, touching nothing shared: the peaks first, and the
// source only when they were built or not asked for, so that an unreadable file costs one attempt.
// progress is told the share of the file's frames decoded for the peaks.
void readForImport (ImportReading& reading, const DecodeProgress& progress = {});

// The peak caches of sources whose files exist, by source identifier, built on any thread; the
// sources whose peaks cannot be built have none. progress is told the share of the files decoded,
// each file counting the same, from the threads that decode them.
std::map<juce::String, std::unique_ptr<PeakCache>> buildSourcePeaks (const std::vector<Source>& sources,
                                                                     const DecodeProgress& progress = {});
} // namespace vesk
