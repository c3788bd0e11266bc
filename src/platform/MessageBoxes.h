#pragma once

#include <functional>
#include <juce_gui_basics/juce_gui_basics.h>

namespace vesk
{
// Answers a box in place of the user: returns true for OK. Tests install one.
using MessageBoxResponder = std::function<bool (const juce::String& title, const juce::String& message)>;

// Installs a responder; an empty one restores the real boxes.
void setMessageBoxResponder (MessageBoxResponder responder);

// A warning box with OK and Cancel and no owner window, kept on top. Returns at once; `done`
// gets true for OK, false for Cancel or a dismissed box, on the message thread.
void showOkCancelWarning (const juce::String& title, const juce::String& message, std::function<void (bool ok)> done);
// The same with the information icon.
void showOkCancelInfo (const juce::String& title, const juce::String& message, std::function<void (bool ok)> done);
} // namespace vesk
