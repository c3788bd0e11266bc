#pragma once

#include <atomic>
#include <functional>
#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_events/juce_events.h>
#include <vector>

namespace vesk
{
// Points in time (seconds) with values in the parameter's own units, kept sorted by time.
// Playback interpolates linearly, holds the first value before the first point and the last after
// the last. Message thread; the playback graph takes a copy when it is built.
class AutomationCurve
{
public:
    struct Point
    {
        double time;
        float value;
    };

    bool isEmpty() const { return points.empty(); }
    int getNumPoints() const { return (int) points.size(); }
    const std::vector<Point>& getPoints() const { return points; }

    void clear();
    // Adds a point (after any point at the same time). The curve shape is linear.
    void addPoint (double time, float value);

    // The value at a time; fallback when the curve is empty.
    float getValueAt (double time, float fallback) const;
    static float valueAt (const std::vector<Point>& points, double time, float fallback);

    std::function<void()> onChange; // set by the owner

private:
    std::vector<Point> points;
};

// A parameter in its own units within a range. The value is atomic: setParameter from the message
// thread reaches playback without a rebuild. Changing its curve rebuilds the playback graph.
class AutomatableParameter
{
public:
    using TextFunction = std::function<juce::String (float value)>;

    AutomatableParameter (const juce::String& id, const juce::String& name, juce::NormalisableRange<float> range,
                          float defaultValue, TextFunction toText = {});

    const juce::String& getParameterID() const { return id; }
    const juce::String& getParameterName() const { return name; }
    const juce::NormalisableRange<float>& getValueRange() const { return range; }
    float getDefaultValue() const { return defaultValue; }

    float getCurrentValue() const { return value.load(); }
    juce::String getCurrentValueAsText() const;
    // Clamped to the range; notifies listeners when asked and the value changed.
    void setParameter (float newValue, juce::NotificationType notification);

    float valueToNormalised (float v) const { return range.convertTo0to1 (v); }
    float normalisedToValue (float n) const { return range.convertFrom0to1 (n); }

    AutomationCurve& getCurve() { return curve; }
    const AutomationCurve& getCurve() const { return curve; }
    bool hasAutomation() const { return ! curve.isEmpty(); }

    // Called on the message thread after a notified change.
    std::function<void (float)> onValueChange;

private:
    juce::String id, name;
    juce::NormalisableRange<float> range;
    float defaultValue;
    TextFunction toText;
    std::atomic<float> value;
    AutomationCurve curve;
};
} // namespace vesk
