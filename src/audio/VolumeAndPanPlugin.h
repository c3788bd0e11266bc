#pragma once

#include "audio/Plugin.h"

namespace vesk
{
// Volume and pan, last on every track.
//
// Fader law: the volume parameter is a fader position p in 0..1 (what automation writes);
// gain = 2 p^3, so p = 1 is +6.02 dB, p = 0.7937 is 0 dB, p = 0.5 is -12.04 dB and p = 0 is
// silence. Levels at or below -100 dB are silence (p = 0).
//
// Pan law (balance, unity at centre): pan -1..+1; the channel the sound moves towards keeps gain 1,
// the other gets 1 - |pan|. Centre leaves both channels untouched, hard right silences the left.
class VolumeAndPanPlugin : public Plugin
{
public:
    static constexpr const char* pluginType = "volume";
    static constexpr float minDb = -100.0f;

    VolumeAndPanPlugin();

    juce::String getPluginType() const override { return pluginType; }
    juce::String getName() const override { return "Volume & Pan"; }
    void process (const PluginRenderContext& context) override;

    AutomatableParameter& getVolumeParameter() { return *volume; }
    AutomatableParameter& getPanParameter() { return *pan; }

    void setVolumeDb (float db); // clamped to -100..+6.02
    float getVolumeDb() const;
    void setPan (float newPan); // clamped to -1..+1
    float getPan() const { return pan->getCurrentValue(); }

    static float faderPositionToGain (float position);
    static float faderPositionToDb (float position);
    static float dbToFaderPosition (float db);
    static void panToGains (float pan, float& left, float& right);

private:
    AutomatableParameter* volume;
    AutomatableParameter* pan;
};
} // namespace vesk
