#include "analysis/ArrangementSections.h"
#include "analysis/TempoDetection.h"
#include "bridge/BridgeHost.h"
#include "bridge/CommandArgs.h"
#include "document/HealthCheck.h"
#include "platform/Trace.h"
#include "platform/TraceText.h"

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
    return traceSafe (juce::File (source.path).getFileName(), maxTracedNameChars);
}
} // namespace

juce::var BridgeHost::audioAnalyse (const juce::var& args)
{
    const auto* source = document.findSource (args::text (args, "sourceId"));
    if (source == nullptr)
        return errorReply ("no such source");

    const auto result = analyseSource (source->path, formatManager);
    trace ("analysed " + tracedFileName (*source) + ": " + juce::String (result.bpm, 1) + " BPM (conf "
           + juce::String (result.bpmConfidence, 2) + "), key " + result.key);
    return analysisToJson (result);
}

juce::var BridgeHost::audioSections (const juce::var& args)
{
    const auto* source = document.findSource (args::text (args, "sourceId"));
    if (source == nullptr)
        return errorReply ("no such source");

    const auto sections = detectSections (source->path, formatManager);
    trace ("sections: " + juce::String ((int) sections.size()) + " found in " + tracedFileName (*source));
    return sectionsToJson (sections);
}

juce::var BridgeHost::audioApplyTempo (const juce::var& args)
{
    // Values that are no number read as 0, which the range refuses.
    const auto bpm = args::number (args, "bpm");
    if (! (bpm >= slowestTempo && bpm <= fastestTempo))
        return errorReply ("implausible tempo");

    document.bpm = bpm;
    documentEdited();
    return okReply ("Tempo set to " + juce::String (bpm, 1));
}

juce::var BridgeHost::projectHealth()
{
    std::set<juce::String> missing;
    for (const auto& [id, identifier] : engine.getMissingPlugins())
        missing.insert (id);
    return checkProjectHealth (document, missing);
}
} // namespace vesk
