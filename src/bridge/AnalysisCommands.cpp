/*
 * Bridge commands that analyse a document source for tempo and key or for sections, apply a tempo
 * and report project health. The plain variants analyse on the calling thread with the host's
 * format manager. The background variants run on the workers, each with a format manager of its
 * own, and write into a shared result that the completion lambda traces and returns through done.
 * An unknown source id is answered with an error at once.
 */
#include "analysis/ArrangementSections.h"
#include "analysis/TempoDetection.h"
#include "bridge/BackgroundWork.h"
#include "bridge/BridgeHost.h"
#include "bridge/CommandArgs.h"
#include "document/HealthCheck.h"
#include "platform/Trace.h"
#include "platform/TraceText.h"
#include "platform/audiofile/AudioFileOpener.h"

#include <cmath>

namespace vesk
{
namespace
{
constexpr double slowestTempo = 20.0;
constexpr double fastestTempo = 400.0;
constexpr int maxTracedNameChars = 1000;

// The file name of a source for a trace line; paths can come from a project file.
juce::String tracedFileName (const Source& source)
{
    // Only the file name is traced, made safe and capped at 1000 characters.
    return traceSafe (juce::File (source.path).getFileName(), maxTracedNameChars);
}

void traceAnalysis (const juce::String& fileName, const AnalysisResult& result)
{
    trace ("analysed " + fileName + ": " + juce::String (result.bpm, 1) + " BPM (conf "
           + juce::String (result.bpmConfidence, 2) + "), key " + result.key);
}

void traceSections (const juce::String& fileName, const std::vector<Section>& sections)
{
    trace ("sections: " + juce::String ((int) sections.size()) + " found in " + fileName);
}

// A format manager of the job's own: a worker shares none with the message thread.
AnalysisResult analyseOnAnyThread (const juce::String& path)
{
    // A new format manager is made and registered on every call, so nothing is shared between
    // jobs.
    juce::AudioFormatManager formats;
    registerAudioFormats (formats);
    return analyseSource (path, formats);
}

std::vector<Section> sectionsOnAnyThread (const juce::String& path)
{
    juce::AudioFormatManager formats;
    registerAudioFormats (formats);
    return detectSections (path, formats);
}
} // namespace

juce::var BridgeHost::audioAnalyse (const juce::var& args)
{
    const auto* source = document.findSource (args::text (args, "sourceId"));
    if (source == nullptr)
        return errorReply ("no such source");

    const auto result = analyseSource (source->path, formatManager);
    traceAnalysis (tracedFileName (*source), result);
    return analysisToJson (result);
}

void BridgeHost::audioAnalyseInBackground (const juce::var& args, Command::Done done)
{
    const auto* source = document.findSource (args::text (args, "sourceId"));
    if (source == nullptr)
        return done (errorReply ("no such source"));

    // The shared result outlives this call, so the worker lambda can write it and the completion
    // lambda can read it.
    auto result = std::make_shared<AnalysisResult>();
    // The name is taken here and the path copied into the worker lambda, so neither lambda reads
    // the document's source afterwards.
    const auto name = tracedFileName (*source);
    runInBackground (
        getWorkers(), getAliveFlag(), [result, path = source->path] { *result = analyseOnAnyThread (path); },
        [result, name, done]
        {
            traceAnalysis (name, *result);
            done (analysisToJson (*result));
        },
        makeProgress ("Detecting tempo and key"));
}

juce::var BridgeHost::audioSections (const juce::var& args)
{
    const auto* source = document.findSource (args::text (args, "sourceId"));
    if (source == nullptr)
        return errorReply ("no such source");

    const auto sections = detectSections (source->path, formatManager);
    traceSections (tracedFileName (*source), sections);
    return sectionsToJson (sections);
}

void BridgeHost::audioSectionsInBackground (const juce::var& args, Command::Done done)
{
    const auto* source = document.findSource (args::text (args, "sourceId"));
    if (source == nullptr)
        return done (errorReply ("no such source"));

    auto sections = std::make_shared<std::vector<Section>>();
    const auto name = tracedFileName (*source);
    runInBackground (
        getWorkers(), getAliveFlag(), [sections, path = source->path] { *sections = sectionsOnAnyThread (path); },
        [sections, name, done]
        {
            traceSections (name, *sections);
            done (sectionsToJson (*sections));
        },
        makeProgress ("Detecting sections"));
}

juce::var BridgeHost::audioApplyTempo (const juce::var& args)
{
    // Values that are no number read as 0, which the range refuses.
    const auto bpm = args::number (args, "bpm");
    // The negated form also refuses NaN. The accepted range is 20 to 400 BPM, both included.
    if (! (bpm >= slowestTempo && bpm <= fastestTempo))
        return errorReply ("implausible tempo");

    document.bpm = bpm;
    documentEdited();
    return okReply ("Tempo set to " + juce::String (bpm, 1));
}

juce::var BridgeHost::projectHealth()
{
    std::set<juce::String> missing;
    // Only plugin ids go into the set, and an id reported more than once is kept once.
    for (const auto& [id, identifier] : engine.getMissingPlugins())
        missing.insert (id);
    return checkProjectHealth (document, missing);
}
} // namespace vesk
