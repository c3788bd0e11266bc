#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <memory>

namespace vesk
{
// What the "Export format" box asks for, as the export command takes it.
struct ExportFormat
{
    double sampleRate = 0.0; // 0: the audio device's rate
    int bitDepth = 24;
    bool mono = false;
};

// The box's items, in order; deviceRate names the first sample-rate item.
juce::StringArray exportRateItems (double deviceRate);
juce::StringArray exportDepthItems();
juce::StringArray exportChannelItems();

// The values of the selected items; an index below 0 picks the first item, one past the end the last.
ExportFormat exportFormatFromIndices (int rateIndex, int depthIndex, int channelIndex);

// {"path", "sampleRate", "bitDepth", "mono"}: the arguments of "file.export".
juce::var exportArguments (const juce::File& file, const ExportFormat& format);

// The "Export format" box with its combo boxes "rate", "depth" and "chans" and the buttons
// "Export" (1) and "Cancel" (0); not shown yet.
std::unique_ptr<juce::AlertWindow> makeExportFormatBox (double deviceRate);

// The save dialog for an export.
std::unique_ptr<juce::FileChooser> makeExportAudioChooser (const juce::File& initialFile);

// The credits sent with every export reply.
juce::String exportCreditsText();
} // namespace vesk
