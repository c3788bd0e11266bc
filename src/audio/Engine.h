#pragma once

#include "audio/AudioFileManager.h"
#include "audio/BackgroundJobManager.h"
#include "audio/DeviceManager.h"
#include "audio/PluginManager.h"
#include "audio/PropertyStorage.h"
#include "audio/TemporaryFileManager.h"

namespace vesk
{
class DiskReader;
// The audio engine: settings, temporary files, audio files and their streams, background jobs,
// plug-ins and devices.
// Built and destroyed on the message thread; every Edit of it must be destroyed first.
class Edit;

class Engine
{
public:
    enum class Devices
    {
        systemDefault, // the default output, else the Null device
        nullDevice,    // the Null device only
        none           // open nothing (offline use)
    };

    // The preferences folder is the user's application-data folder joined with the name.
    explicit Engine (const juce::String& applicationName, Devices devices = Devices::systemDefault);
    // Stops jobs, releases files, cleans temporary files, then closes devices.
    ~Engine();

    const juce::String& getApplicationName() const { return name; }
    PropertyStorage& getPropertyStorage() { return properties; }
    TemporaryFileManager& getTemporaryFileManager() { return temporaryFiles; }
    AudioFileManager& getAudioFileManager() { return audioFiles; }
    // The source streams that playback and renders read, and the thread that fills them.
    DiskReader& getDiskReader() { return *diskReader; }
    BackgroundJobManager& getBackgroundJobManager() { return jobs; }
    PluginManager& getPluginManager() { return plugins; }
    DeviceManager& getDeviceManager() { return devices; }

    // Edits register themselves while they exist.
    void addOpenEdit (Edit& edit);
    void removeOpenEdit (Edit& edit);
    // Whether an open edit has a track, region or plug-in with this item id (decimal text).
    bool isItemInUse (const juce::String& itemId) const;

    // Text of the last device error at construction (empty when a device opened or none was asked for).
    const juce::String& getDeviceError() const { return deviceError; }

private:
    juce::String name;
    PropertyStorage properties;
    TemporaryFileManager temporaryFiles;
    AudioFileManager audioFiles;
    std::unique_ptr<DiskReader> diskReader;
    BackgroundJobManager jobs;
    PluginManager plugins;
    DeviceManager devices;
    juce::String deviceError;
    juce::Array<Edit*> openEdits;
};
} // namespace vesk
