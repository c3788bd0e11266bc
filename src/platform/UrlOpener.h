#pragma once

#include <juce_core/juce_core.h>

namespace vesk
{
// Opens a web page in the default browser: the URL goes to xdg-open as one argument, with no
// shell in between. Returns false when the opener could not be started.
bool openUrlInBrowser (const juce::String& url);

// The program that receives the URL; tests point it elsewhere.
void setUrlOpenerProgram (const juce::String& program);
} // namespace vesk
