#pragma once

#include <functional>
#include <juce_gui_basics/juce_gui_basics.h>

// Finding and pressing things inside real windows, for the tests that run on a display.
namespace vesk::test
{
// The first component of the wanted type below the parent, depth first; null when none.
template <typename Wanted> Wanted* findInside (juce::Component& parent)
{
    for (auto* child : parent.getChildren())
    {
        if (auto* wanted = dynamic_cast<Wanted*> (child))
            return wanted;
        if (auto* deeper = findInside<Wanted> (*child))
            return deeper;
    }
    return nullptr;
}

// Clicks every text button below the window that shows the text.
inline void press (juce::Component& window, const juce::String& buttonText)
{
    std::function<void (juce::Component&)> search = [&] (juce::Component& parent)
    {
        for (auto* child : parent.getChildren())
        {
            if (auto* button = dynamic_cast<juce::TextButton*> (child); button != nullptr)
                if (button->getButtonText() == buttonText)
                    button->triggerClick();
            search (*child);
        }
    };
    search (window);
}
} // namespace vesk::test
