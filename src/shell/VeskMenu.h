#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace vesk
{
class BridgeHost;
}

// The main window's menu bar. Its items run commands through the bridge host's dispatch and push
// the document, open the host's dialogs, hand actions to the page or show a small box. It keeps two
// display states of its own: the Loop tick and the chosen skin. Message thread only.
class VeskMenu : public juce::MenuBarModel
{
public:
    enum ItemId
    {
        skinDarkTech = 900,
        skinSorbet = 901,
        skinRetroConsole = 902,
        skinHighContrast = 903,
        newProject = 1000,
        openProject = 1001,
        save = 1002,
        saveAs = 1003,
        importAudio = 1004,
        exportAudio = 1005,
        exitApp = 1006,
        undo = 1007,
        redo = 1008,
        sessionHistory = 1009,
        splitAtPlayhead = 1010,
        duplicateRegion = 1011,
        deleteRegion = 1012,
        addAudioTrack = 1013,
        addInstrumentTrack = 1014,
        deleteTrack = 1015,
        playStop = 1016,
        returnToStart = 1017,
        loop = 1018,
        record = 1019,
        zoomIn = 1020,
        zoomOut = 1021,
        zoomToFit = 1022,
        inspector = 1023,
        browserPanel = 1024,
        console = 1025,
        skinBloom = 1026,
        skinMidnightBloom = 1027,
        scanPlugins = 1028,
        audioSettings = 1029,
        about = 1030,
        engineeringNotes = 1031,
        healthCheck = 1032,
        commandPalette = 1033,
        firstRecent = 2000,
        noRecentProjects = -1
    };

    explicit VeskMenu (vesk::BridgeHost* bridge);
    ~VeskMenu() override;

    juce::StringArray getMenuBarNames() override;
    juce::PopupMenu getMenuForIndex (int topLevelMenuIndex, const juce::String& menuName) override;
    void menuItemSelected (int menuItemID, int topLevelMenuIndex) override;

    bool isLoopTicked() const noexcept { return loopTicked; }
    bool isDarkSkin() const noexcept { return darkSkin; }

    static juce::String aboutMessage();
    static juce::String engineeringNotesMessage();

private:
    juce::PopupMenu fileMenu() const;
    juce::PopupMenu editMenu() const;
    juce::PopupMenu trackMenu() const;
    juce::PopupMenu transportMenu() const;
    juce::PopupMenu viewMenu() const;
    juce::PopupMenu pluginsMenu() const;
    juce::PopupMenu helpMenu() const;
    juce::PopupMenu recentMenu() const;
    juce::PopupMenu skinMenu() const;

    // Runs a command without arguments through the common dispatch, then pushes the document.
    void run (const char* command);
    void chooseSkin (bool dark);
    void openRecentAt (int index);

    vesk::BridgeHost* bridge = nullptr;
    bool loopTicked = true;
    bool darkSkin = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VeskMenu)
};
