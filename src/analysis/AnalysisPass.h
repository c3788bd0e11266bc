#pragma once

#include "analysis/AudioFileReading.h"
#include "analysis/KeyDetection.h"
#include "analysis/RealSpectrum.h"

#include <vector>

namespace vesk
{
// What one pass over a file measures: any of the onset flux (tempo), the chroma (key) and the
// half-second levels (sections). The file is read once, in order, for all of them.
struct AnalysisPass
{
    bool flux = false, chroma = false, levels = false;
};

// What the pass measured.
struct AnalysisMeasures
{
    std::vector<float> flux;       // raw spectral flux of every onset frame
    Chroma chroma{};               // energy per pitch class
    std::vector<double> rawLevels; // RMS of every whole half-second window
};

// Frames per onset frame and per hop.
constexpr int onsetFrameSize = 1024;
constexpr int onsetHopSize = 256;

// Reads the open file once and measures what the pass asks for. May throw std::bad_alloc.
AnalysisMeasures measureFile (CheckedAudioFile& file, const AnalysisPass& pass);
} // namespace vesk
