/*
 * Turns half-second RMS levels into labelled loudness sections. detectSections opens the file, has
 * measureFile measure only the levels, and passes them to sectionsFromLevels. That function
 * smooths the levels and scales them to the loudest smoothed value. It then walks them in time
 * order, keeping windows in one section until the label changes and the section has lasted long
 * enough. sectionsToJson packs the result, with ok false when there are no sections.
 */
#include "analysis/ArrangementSections.h"

#include "analysis/AnalysisPass.h"

#include <algorithm>
#include <cmath>

namespace vesk
{
namespace
{
// Fewer than four half-second windows, that is under two seconds, give no sections.
constexpr size_t fewestWindows = 4;
// Windows on each side averaged into a smoothed level.
constexpr int smoothingReach = 4;

// Moving mean over up to nine windows, which shrinks near the ends: for i = 0 it averages
// raw[0..4] over 5 values.
std::vector<double> smoothed (const std::vector<double>& raw)
{
    const auto n = (int) raw.size();
    std::vector<double> result (raw.size());
    for (int i = 0; i < n; ++i)
    {
        const auto first = std::max (0, i - smoothingReach), last = std::min (n - 1, i + smoothingReach);
        double sum = 0.0;
        for (int j = first; j <= last; ++j)
            sum += raw[(size_t) j];
        result[(size_t) i] = sum / (last - first + 1);
    }
    return result;
}

// A section still growing; the running sum and count of its scaled levels give its mean level when
// it closes.
struct OpenSection
{
    Section section;
    double levelSum = 0.0;
    int count = 0;
};

Section closed (OpenSection& open, double end)
{
    open.section.end = end;
    open.section.level = open.levelSum / open.count;
    return open.section;
}
} // namespace

juce::String sectionLabel (double level)
{
    if (level < 0.45)
        return "calm";
    if (level < 0.72)
        return "build";
    return "hype";
}

std::vector<Section> sectionsFromLevels (const std::vector<double>& rawLevels)
{
    if (rawLevels.size() < fewestWindows)
        return {};
    auto levels = smoothed (rawLevels);
    const auto loudest = *std::max_element (levels.begin(), levels.end());
    // The negated test also rejects NaN, and a silent file (loudest 0) gives no sections instead
    // of a division by zero.
    if (! (loudest > 0.0) || ! std::isfinite (loudest))
        return {};
    for (auto& level : levels)
        level /= loudest;

    std::vector<Section> sections;
    OpenSection current{{0.0, 0.0, 0.0, sectionLabel (levels[0])}, levels[0], 1};
    for (size_t i = 1; i < levels.size(); ++i)
    {
        const auto time = (double) i * sectionWindowSeconds;
        const auto label = sectionLabel (levels[i]);
        // A label change less than eight seconds after the section's start is absorbed: a section
        // opened at 0 s stays open through a change at 5 s and can split only from 8 s on.
        if (label != current.section.label && time - current.section.start >= shortestSectionSeconds)
        {
            sections.push_back (closed (current, time));
            current = {{time, 0.0, 0.0, label}, levels[i], 1};
            continue;
        }
        current.levelSum += levels[i];
        ++current.count;
    }
    // The last section ends after the final whole window and may be shorter than the minimum.
    sections.push_back (closed (current, (double) levels.size() * sectionWindowSeconds));
    return sections;
}

std::vector<Section> detectSections (const juce::String& path, juce::AudioFormatManager& formats)
{
    CheckedAudioFile file;
    if (! openAudioFile (path, formats, file) || file.frames <= 0)
        return {};
    // The window must be a positive number of frames for the level measurement.
    const auto windowFrames = (int) (file.sampleRate * sectionWindowSeconds);
    if (windowFrames <= 0)
        return {};
    try
    {
        return sectionsFromLevels (measureFile (file, {false, false, true}).rawLevels);
    }
    catch (const std::exception&)
    {
        return {};
    }
}

juce::var sectionsToJson (const std::vector<Section>& sections)
{
    juce::Array<juce::var> list;
    for (const auto& section : sections)
    {
        auto* item = new juce::DynamicObject();
        item->setProperty ("start", section.start);
        item->setProperty ("end", section.end);
        item->setProperty ("level", section.level);
        item->setProperty ("label", section.label);
        list.add (juce::var (item));
    }
    auto* object = new juce::DynamicObject();
    object->setProperty ("ok", ! sections.empty());
    object->setProperty ("sections", list);
    return juce::var (object);
}
} // namespace vesk
