/*
 * Sorted automation points with linear interpolation between them, and a parameter whose clamped
 * value lives in an atomic. Curve edits call onChange, and value changes call onValueChange when
 * asked.
 */
#include "audio/AutomatableParameter.h"

namespace vesk
{
void AutomationCurve::clear()
{
    if (points.empty())
        return;
    points.clear();
    if (onChange)
        onChange();
}

void AutomationCurve::addPoint (double time, float value)
{
    // upper_bound places the point after any point with an equal time, which keeps the vector
    // sorted.
    const auto at =
        std::upper_bound (points.begin(), points.end(), time, [] (double t, const Point& p) { return t < p.time; });
    points.insert (at, {time, value});
    if (onChange)
        onChange();
}

float AutomationCurve::getValueAt (double time, float fallback) const
{
    return valueAt (points, time, fallback);
}

float AutomationCurve::valueAt (const std::vector<Point>& points, double time, float fallback)
{
    if (points.empty())
        return fallback;
    if (time <= points.front().time)
        return points.front().value;
    if (time >= points.back().time)
        return points.back().value;
    const auto next =
        std::upper_bound (points.begin(), points.end(), time, [] (double t, const Point& p) { return t < p.time; });
    const auto& b = *next;
    const auto& a = *(next - 1);
    if (b.time <= a.time)
        return b.value;
    // The points satisfy a.time <= time < b.time; for example, points (0, 0) and (2, 1) at time
    // 0.5 give f 0.25 and value 0.25. Two points at the same time make a step, since at that time
    // the curve starts from the later one.
    const auto f = (time - a.time) / (b.time - a.time);
    return (float) (a.value + (b.value - a.value) * f);
}

AutomatableParameter::AutomatableParameter (const juce::String& i, const juce::String& n,
                                            juce::NormalisableRange<float> r, float def, TextFunction text)
    : id (i), name (n), range (r), defaultValue (r.snapToLegalValue (def)), toText (std::move (text)),
      value (defaultValue)
{
}

juce::String AutomatableParameter::getCurrentValueAsText() const
{
    return toText ? toText (getCurrentValue()) : juce::String (getCurrentValue(), 3);
}

void AutomatableParameter::setParameter (float newValue, juce::NotificationType notification)
{
    const auto clamped = juce::jlimit (range.start, range.end, newValue);
    // exchange reads the old value and stores the new one in one step, so a change is detected
    // even with concurrent setters. Clamping uses the range's ends only, without snapping to its
    // interval.
    const auto old = value.exchange (clamped);
    if (notification != juce::dontSendNotification && old != clamped && onValueChange)
        onValueChange (clamped);
}
} // namespace vesk
