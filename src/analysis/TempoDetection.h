#pragma once

#include "analysis/ArrangementSections.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <vector>

namespace vesk
{
// Tempo and key of one source file.
struct AnalysisResult
{
    bool ok = false;
    double bpm = 0.0;
    double bpmConfidence = 0.0;
    double bpmAlternate = 0.0;
    juce::String key;
    double keyConfidence = 0.0;
    double lengthSeconds = 0.0;
    juce::String note;
};

// Tempi are reported folded into this range.
constexpr double slowestReportedBpm = 65.0;
constexpr double fastestReportedBpm = 190.0;
// Below this confidence the result carries the weak-beat note.
constexpr double weakBeatConfidence = 0.15;
// Frames per envelope value.
constexpr int onsetHop = 256;

inline const char* const fileNotFoundNote = "file not found";
inline const char* const unreadableNote = "could not read audio";
inline const char* const weakBeatNote = "weak beat: this may be ambient or unmetered material";

// Tempo, key and length of the audio file at a full path, read afresh through the format manager.
AnalysisResult analyseSource (const juce::String& path, juce::AudioFormatManager& formats);
// The same, and the file's arrangement sections into the list when one is given, all from one
// read of the file.
AnalysisResult analyseSource (const juce::String& path, juce::AudioFormatManager& formats,
                              std::vector<Section>* sections);

// The result as a JSON object: ok, bpm, bpmConfidence, bpmAlternate, key, keyConfidence,
// lengthSeconds, note (in this order).
juce::var analysisToJson (const AnalysisResult& result);

// Spectral-flux onset envelope of the file, one value per 256 frames, 0..1, with its local mean
// removed. Writes the envelope rate (values per second) and the length in seconds once the file
// has opened with at least one frame; leaves them untouched otherwise.
std::vector<float> onsetEnvelope (const juce::String& path, juce::AudioFormatManager& formats, double& envelopeRate,
                                  double& lengthSeconds);

// Tempo (folded into 65..190, 0 when the envelope shows no beat), its confidence 0..1 and an
// alternate half- or double-speed tempo (0 when there is none) from an onset envelope.
void estimateTempo (const std::vector<float>& envelope, double envelopeRate, double& tempo, double& confidence,
                    double& alternate);

// Weight of a lag: a bell over the logarithm of its tempo, centred on 120 BPM, 0.9 octave wide.
double tempoPriorWeight (double envelopeRate, int lag);

// Tempo in BPM of a lag in envelope values.
double lagToBpm (double envelopeRate, int lag);
} // namespace vesk
