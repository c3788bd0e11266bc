#pragma once

#include <juce_core/juce_core.h>
#include <string_view>

namespace vesk
{
// One call frame from the page: {"call":N,"fn":"name","args":[...]} ("args" may be missing).
struct PageCall
{
    double number = -1.0; // the call number; negative when the frame gives none that is usable
    juce::String function;
    juce::var args;     // an array, or void when the frame had none
    juce::String error; // why the frame was refused; empty when it is a call

    bool ok() const { return error.isEmpty(); }
    bool canAnswer() const { return number >= 0.0; }
};

// Reads a frame strictly (see readJson). A refused frame still gives its call number when its
// top level names a usable one, so that the page can be told.
PageCall readPageCall (std::string_view frame);
} // namespace vesk
