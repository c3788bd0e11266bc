/*
 * Program entry: hands the arguments to tieWebViewChildToParent first, then runs the framework's
 * application main with a new VeskApplication.
 */
#include "platform/page/WebViewChild.h"
#include "shell/VeskApplication.h"

juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication()
{
    return new VeskApplication();
}

int main (int argc, char* argv[])
{
    vesk::tieWebViewChildToParent (argc, argv);
    juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;
    return juce::JUCEApplicationBase::main (argc, (const char**) argv);
}
