#include "audio/ChildProcessScanner.h"

// vesk-plugin-scan FORMAT FILE OUTPUT: loads one plug-in file and writes what it holds to OUTPUT.
int main (int argc, char** argv)
{
    if (argc != 4)
        return 1;
    const juce::ScopedJuceInitialiser_GUI juce;
    return vesk::ChildProcessScanner::runHelper (juce::CharPointer_UTF8 (argv[1]), juce::CharPointer_UTF8 (argv[2]),
                                                 juce::File (juce::CharPointer_UTF8 (argv[3])));
}
