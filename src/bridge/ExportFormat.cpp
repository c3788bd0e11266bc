/*
 * Builds the "Export format" box and turns its choices into export arguments. The item lists and
 * the value tables below are in the same order, so one combo index picks both a label and a value.
 * exportFormatFromIndices clamps each index into its table, and exportArguments packs the result
 * under the names that fileExport reads.
 */
#include "bridge/ExportFormat.h"

#include "platform/Product.h"

#include <array>

namespace vesk
{
namespace
{
// Same order as exportRateItems; 0.0 sits under the "Device rate" item, and the export reads it as
// the device's own rate.
constexpr std::array<double, 5> rateValues{0.0, 44100.0, 48000.0, 88200.0, 96000.0};
// 24 comes first, matching both the item the box selects at the start and the default in
// ExportFormat.
constexpr std::array<int, 3> depthValues{24, 16, 32};
constexpr std::array<bool, 2> monoValues{false, true};

// Clamps the index: -1 (no such combo box) picks the first value, and 5 on the three depths
// becomes 2, which picks 32.
template <typename Value, size_t count> Value pick (const std::array<Value, count>& values, int index)
{
    return values[(size_t) juce::jlimit (0, (int) count - 1, index)];
}

void addChoice (juce::AlertWindow& box, const juce::String& name, const juce::StringArray& items,
                const juce::String& label)
{
    box.addComboBox (name, items, label);
    // Every combo starts on item 0, which means device rate, 24-bit and stereo;
    // dontSendNotification keeps that first selection from reaching listeners.
    if (auto* combo = box.getComboBoxComponent (name))
        combo->setSelectedItemIndex (0, juce::dontSendNotification);
}
} // namespace

juce::StringArray exportRateItems (double deviceRate)
{
    // One decimal place, so a 48000 Hz device reads "Device rate (48.0 kHz)".
    return {"Device rate (" + juce::String (deviceRate / 1000.0, 1) + " kHz)", "44.1 kHz", "48 kHz", "88.2 kHz",
            "96 kHz"};
}

juce::StringArray exportDepthItems()
{
    return {"24-bit", "16-bit", "32-bit float"};
}

juce::StringArray exportChannelItems()
{
    return {"Stereo", "Mono"};
}

ExportFormat exportFormatFromIndices (int rateIndex, int depthIndex, int channelIndex)
{
    return {pick (rateValues, rateIndex), pick (depthValues, depthIndex), pick (monoValues, channelIndex)};
}

juce::var exportArguments (const juce::File& file, const ExportFormat& format)
{
    auto* args = new juce::DynamicObject();
    args->setProperty ("path", file.getFullPathName());
    args->setProperty ("sampleRate", format.sampleRate);
    args->setProperty ("bitDepth", format.bitDepth);
    args->setProperty ("mono", format.mono);
    return juce::var (args);
}

std::unique_ptr<juce::AlertWindow> makeExportFormatBox (double deviceRate)
{
    auto box = std::make_unique<juce::AlertWindow> ("Export format", "How should this render be written?",
                                                    juce::MessageBoxIconType::NoIcon);
    addChoice (*box, "rate", exportRateItems (deviceRate), "Sample rate");
    addChoice (*box, "depth", exportDepthItems(), "Bit depth");
    addChoice (*box, "chans", exportChannelItems(), "Channels");
    // The button values are what exportFormatChosen checks against 1; Return and Escape press them
    // from the keyboard.
    box->addButton ("Export", 1, juce::KeyPress (juce::KeyPress::returnKey));
    box->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));
    return box;
}

std::unique_ptr<juce::FileChooser> makeExportAudioChooser (const juce::File& initialFile)
{
    return std::make_unique<juce::FileChooser> ("Export audio", initialFile, "*.wav");
}

juce::String exportCreditsText()
{
    return "Prod. ____\nMixed ____\nMade with " + juce::String (productName) + juce::String::fromUTF8 (" \xc2\xb7 ")
           + makerWebAddress;
}
} // namespace vesk
