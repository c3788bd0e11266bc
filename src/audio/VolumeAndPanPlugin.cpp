/*
 * Holds volume and pan as two automatable parameters, together with the static laws that convert
 * between fader positions, gain and dB. process reads both values for each block and scales
 * channel 0 by the left gain and channel 1 by the right gain.
 */
#include "audio/VolumeAndPanPlugin.h"

namespace vesk
{
VolumeAndPanPlugin::VolumeAndPanPlugin()
{
    // The default position is the one for 0 dB, about 0.7937.
    volume = &addParameter (std::make_unique<AutomatableParameter> (
        "volume", "Volume", juce::NormalisableRange<float> (0.0f, 1.0f), dbToFaderPosition (0.0f),
        [] (float p)
        {
            const auto db = faderPositionToDb (p);
            return db <= minDb ? juce::String ("-inf dB") : juce::String (db, 2) + " dB";
        }));
    pan = &addParameter (std::make_unique<AutomatableParameter> (
        "pan", "Pan", juce::NormalisableRange<float> (-1.0f, 1.0f), 0.0f,
        [] (float p) { return p == 0.0f ? juce::String ("C") : juce::String (p, 2); }));
}

float VolumeAndPanPlugin::faderPositionToGain (float position)
{
    const auto p = juce::jlimit (0.0f, 1.0f, position);
    // For example, p = 0.5 gives a gain of 0.25. Any gain at or below -100 dB (1e-5), which is p
    // below about 0.0171, becomes exactly 0.
    const auto gain = 2.0f * p * p * p;
    return gain <= juce::Decibels::decibelsToGain (minDb) ? 0.0f : gain;
}

float VolumeAndPanPlugin::faderPositionToDb (float position)
{
    return juce::Decibels::gainToDecibels (faderPositionToGain (position), minDb);
}

float VolumeAndPanPlugin::dbToFaderPosition (float db)
{
    if (db <= minDb)
        return 0.0f;
    const auto gain = juce::Decibels::decibelsToGain (db);
    // The cube root inverts gain = 2 p^3, and the clamp caps the level at +6.02 dB: +12 dB is a
    // gain of 3.98, whose p of 1.26 becomes 1.
    return juce::jlimit (0.0f, 1.0f, std::cbrt (gain / 2.0f));
}

void VolumeAndPanPlugin::panToGains (float panValue, float& left, float& right)
{
    const auto p = juce::jlimit (-1.0f, 1.0f, panValue);
    // For example, a pan of 0.25 gives left 0.75 and right 1.
    left = p > 0.0f ? 1.0f - p : 1.0f;
    right = p < 0.0f ? 1.0f + p : 1.0f;
}

void VolumeAndPanPlugin::setVolumeDb (float db)
{
    volume->setParameter (dbToFaderPosition (db), juce::sendNotification);
}

float VolumeAndPanPlugin::getVolumeDb() const
{
    return faderPositionToDb (volume->getCurrentValue());
}

void VolumeAndPanPlugin::setPan (float newPan)
{
    pan->setParameter (newPan, juce::sendNotification);
}

void VolumeAndPanPlugin::process (const PluginRenderContext& context)
{
    float left = 0, right = 0;
    panToGains (pan->getCurrentValue(), left, right);
    const auto gain = faderPositionToGain (volume->getCurrentValue());
    // A mono buffer gets only the left gain, so panning right lowers it.
    juce::FloatVectorOperations::multiply (context.channels[0], gain * left, context.numSamples);
    if (context.numChannels > 1)
        juce::FloatVectorOperations::multiply (context.channels[1], gain * right, context.numSamples);
}
} // namespace vesk
