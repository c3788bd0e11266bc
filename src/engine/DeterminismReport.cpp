/*
 * Fills a determinism report from two renders and turns it into JSON. compareRenders first resets
 * the comparison fields, then either notes a shape mismatch or counts differing samples across
 * every channel. The timing fields are not touched, so whoever ran the renders fills them.
 */
#include "engine/DeterminismReport.h"

namespace vesk
{
juce::var DeterminismReport::toJson() const
{
    // The var holds the DynamicObject through reference counting, so the raw new is not leaked.
    auto* object = new juce::DynamicObject();
    object->setProperty ("rendered", rendered);
    object->setProperty ("deterministic", deterministic);
    object->setProperty ("differing", differing);
    object->setProperty ("total", total);
    object->setProperty ("maxDiff", (double) maxDiff);
    object->setProperty ("firstRenderMs", firstRenderMs);
    object->setProperty ("secondRenderMs", secondRenderMs);
    object->setProperty ("note", note);
    // "ok" and "reproducible" repeat the values of "rendered" and "deterministic" under second
    // names.
    object->setProperty ("ok", rendered);
    object->setProperty ("reproducible", deterministic);
    return juce::var (object);
}

void compareRenders (const juce::AudioBuffer<float>& first, const juce::AudioBuffer<float>& second,
                     DeterminismReport& report)
{
    report.rendered = true;
    report.deterministic = false;
    report.differing = 0;
    report.total = 0;
    report.maxDiff = 0.0f;

    // When the shapes differ, deterministic stays false and the counts stay zero.
    if (first.getNumChannels() != second.getNumChannels() || first.getNumSamples() != second.getNumSamples())
    {
        report.note = "the two renders are different LENGTHS (" + juce::String (first.getNumSamples()) + " vs "
                      + juce::String (second.getNumSamples()) + " samples)";
        return;
    }

    constexpr float tolerance = 1.0e-6f;
    const auto length = first.getNumSamples();
    // The counts are kept in 64 bits because channels times samples can pass the int range. For
    // example, 2 channels of 48000 samples give a total of 96000.
    juce::int64 total = 0, differing = 0;
    for (int channel = 0; channel < first.getNumChannels(); ++channel)
    {
        const auto* a = first.getReadPointer (channel);
        const auto* b = second.getReadPointer (channel);
        for (int i = 0; i < length; ++i)
        {
            const auto diff = std::abs (a[i] - b[i]);
            if (diff > tolerance)
                ++differing;
            // maxDiff tracks every difference, including those within the tolerance, so it can be
            // non-zero while the renders count as deterministic.
            report.maxDiff = std::max (report.maxDiff, diff);
        }
        total += length;
    }
    // The counts are clamped to the largest int when stored in the report's int fields.
    report.total = (int) std::min<juce::int64> (total, std::numeric_limits<int>::max());
    report.differing = (int) std::min<juce::int64> (differing, std::numeric_limits<int>::max());
    report.deterministic = differing == 0;
    report.note = report.deterministic
                      ? juce::String()
                      : juce::String ("the file rendered correctly, but rendering again produces slightly different "
                                      "audio. A soft synth with free-running oscillators is the usual and harmless "
                                      "reason; a plug-in holding unreset state between renders is the one worth "
                                      "chasing.");
}
} // namespace vesk
