#include "support/TestSupport.h"

namespace vesk::test
{
juce::File testHome()
{
    return juce::File (juce::SystemStats::getEnvironmentVariable ("HOME", {}));
}

juce::File makeTempFolder (const juce::String& name)
{
    auto folder = testHome().getChildFile ("tmp").getNonexistentChildFile (name, {}, false);
    folder.createDirectory();
    return folder;
}

namespace
{
juce::File traceLog()
{
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile)
        .getParentDirectory()
        .getChildFile ("VESK-TRACE.txt");
}
} // namespace

TraceCapture::TraceCapture() : start (traceLog().getSize()) {}

juce::String TraceCapture::text() const
{
    juce::FileInputStream in (traceLog());
    if (in.failedToOpen() || ! in.setPosition (start))
        return {};
    return in.readString();
}

juce::StringArray TraceCapture::lines() const
{
    juce::StringArray result;
    result.addTokens (text(), "\n", {});
    for (auto& line : result)
        line = line.trimCharactersAtEnd ("\r");
    if (! result.isEmpty() && result[result.size() - 1].isEmpty())
        result.remove (result.size() - 1);
    return result;
}
} // namespace vesk::test
