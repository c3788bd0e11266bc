/*
 * Builds the main window's menu bar and turns each chosen item into an action on the bridge host.
 * getMenuForIndex builds a fresh PopupMenu each time a menu opens, so ticks and the recent list
 * are read at that moment. menuItemSelected then maps the item id to one of three routes: a
 * command through run, a host dialog, or a pushMenu message with an optional argument. The two
 * display states, loopTicked and darkSkin, change only through selections, and each change calls
 * menuItemsChanged so the bar rebuilds with the new ticks. Recent projects use ids counted up from
 * firstRecent and are looked up again by index when chosen.
 */
#include "shell/VeskMenu.h"

#include "bridge/BridgeHost.h"
#include "bridge/UserFiles.h"
#include "platform/MessageBoxes.h"
#include "platform/Product.h"

namespace
{
// The defaults give an enabled, unticked item. Callers pass {false, false} for a greyed
// placeholder.
struct ItemState
{
    bool enabled = true;
    bool ticked = false;
};

// The text before a tab is the item's text and the rest its shortcut, which the bar draws
// right-aligned.
void addEntry (juce::PopupMenu& menu, int id, const juce::String& text, ItemState state = {})
{
    // For "Save\tCtrl+S" the item reads "Save" and the shortcut reads "Ctrl+S". With no tab,
    // fromFirstOccurrenceOf returns an empty string, so no shortcut is shown.
    juce::PopupMenu::Item item (text.upToFirstOccurrenceOf ("\t", false, false));
    item.itemID = id;
    item.shortcutKeyDescription = text.fromFirstOccurrenceOf ("\t", false, false);
    item.isEnabled = state.enabled;
    item.isTicked = state.ticked;
    menu.addItem (std::move (item));
}

// "Song   (Projects)" for /home/me/Projects/Song.vesk.
juce::String recentEntryText (const juce::File& file)
{
    return file.getFileNameWithoutExtension() + "   (" + file.getParentDirectory().getFileName() + ")";
}

// Falls back to the product constant when no application instance exists.
juce::String runningVersion()
{
    if (auto* app = juce::JUCEApplicationBase::getInstance())
        return app->getApplicationVersion();
    return vesk::productVersion;
}
} // namespace

VeskMenu::VeskMenu (vesk::BridgeHost* bridgeHost) : bridge (bridgeHost)
{
    jassert (bridge != nullptr);
}

VeskMenu::~VeskMenu() = default;

juce::StringArray VeskMenu::getMenuBarNames()
{
    // The order must match the index switch in getMenuForIndex. For example, index 3 is
    // "Transport".
    return {"File", "Edit", "Track", "Transport", "View", "Plug-ins", "Help"};
}

juce::PopupMenu VeskMenu::getMenuForIndex (int topLevelMenuIndex, const juce::String&)
{
    // An index outside 0 to 6 gets an empty menu.
    switch (topLevelMenuIndex)
    {
    case 0:
        return fileMenu();
    case 1:
        return editMenu();
    case 2:
        return trackMenu();
    case 3:
        return transportMenu();
    case 4:
        return viewMenu();
    case 5:
        return pluginsMenu();
    case 6:
        return helpMenu();
    default:
        return {};
    }
}

juce::PopupMenu VeskMenu::fileMenu() const
{
    juce::PopupMenu menu;
    addEntry (menu, newProject, "New Project\tCtrl+N");
    addEntry (menu, openProject, "Open Project...\tCtrl+O");
    // The submenu is rebuilt from the stored list on every call, so a project saved since the last
    // opening shows up.
    menu.addSubMenu ("Open Recent", recentMenu());
    menu.addSeparator();
    addEntry (menu, save, "Save\tCtrl+S");
    addEntry (menu, saveAs, "Save As...");
    menu.addSeparator();
    addEntry (menu, importAudio, "Import Audio...");
    addEntry (menu, exportAudio, "Export Audio...\tCtrl+E");
    menu.addSeparator();
    addEntry (menu, audioSettings, "Audio Settings...");
    menu.addSeparator();
    addEntry (menu, exitApp, "Exit");
    return menu;
}

// Read afresh each time the File menu opens; every entry of the list is shown.
juce::PopupMenu VeskMenu::recentMenu() const
{
    juce::PopupMenu menu;
    const auto recents = vesk::loadRecents();
    for (int i = 0; i < recents.size(); ++i)
        addEntry (menu, firstRecent + i, recentEntryText (juce::File (recents[i])));
    if (recents.isEmpty())
        addEntry (menu, noRecentProjects, "No recent projects", {false, false});
    return menu;
}

juce::PopupMenu VeskMenu::editMenu() const
{
    juce::PopupMenu menu;
    addEntry (menu, undo, "Undo\tCtrl+Z");
    addEntry (menu, redo, "Redo\tCtrl+Shift+Z");
    menu.addSeparator();
    addEntry (menu, sessionHistory, "Session History...");
    menu.addSeparator();
    addEntry (menu, splitAtPlayhead, "Split at Playhead\tS");
    addEntry (menu, duplicateRegion, "Duplicate Region");
    addEntry (menu, deleteRegion, "Delete Region");
    return menu;
}

juce::PopupMenu VeskMenu::trackMenu() const
{
    juce::PopupMenu menu;
    addEntry (menu, addAudioTrack, "Add Audio Track");
    addEntry (menu, addInstrumentTrack, "Add Instrument Track (Pads)");
    // Always disabled, and menuItemSelected has no case for it.
    addEntry (menu, deleteTrack, "Delete Track", {false, false});
    return menu;
}

juce::PopupMenu VeskMenu::transportMenu() const
{
    juce::PopupMenu menu;
    addEntry (menu, playStop, "Play / Stop\tSpace");
    addEntry (menu, returnToStart, "Return to Start");
    menu.addSeparator();
    // The tick follows loopTicked, which starts true and flips on each selection.
    addEntry (menu, loop, "Loop", {true, loopTicked});
    addEntry (menu, record, "Record");
    return menu;
}

juce::PopupMenu VeskMenu::viewMenu() const
{
    juce::PopupMenu menu;
    addEntry (menu, zoomIn, "Zoom In");
    addEntry (menu, zoomOut, "Zoom Out");
    addEntry (menu, zoomToFit, "Zoom to Fit");
    menu.addSeparator();
    // Inspector and Console are always shown ticked. No state is kept for them.
    addEntry (menu, inspector, "Inspector", {true, true});
    addEntry (menu, browserPanel, "Browser");
    addEntry (menu, console, "Console", {true, true});
    menu.addSeparator();
    menu.addSubMenu ("Skin", skinMenu());
    return menu;
}

juce::PopupMenu VeskMenu::skinMenu() const
{
    juce::PopupMenu menu;
    // The two live skins tick opposite values of darkSkin, so exactly one is ticked.
    addEntry (menu, skinBloom, "Bloom", {true, ! darkSkin});
    addEntry (menu, skinMidnightBloom, "Midnight Bloom", {true, darkSkin});
    menu.addSeparator();
    // The ids for the coming skins, 900 to 903, are below firstRecent and have no case, so they
    // would fall through to nothing.
    addEntry (menu, skinDarkTech, "Dark Tech (soon)", {false, false});
    addEntry (menu, skinSorbet, "Sorbet (soon)", {false, false});
    addEntry (menu, skinRetroConsole, "Retro Console (soon)", {false, false});
    addEntry (menu, skinHighContrast, "High Contrast (soon)", {false, false});
    return menu;
}

juce::PopupMenu VeskMenu::pluginsMenu() const
{
    juce::PopupMenu menu;
    addEntry (menu, scanPlugins, "Scan for Plug-ins");
    return menu;
}

juce::PopupMenu VeskMenu::helpMenu() const
{
    juce::PopupMenu menu;
    addEntry (menu, commandPalette, "Command Palette...\tCtrl+K");
    addEntry (menu, healthCheck, "Project Health Check...");
    menu.addSeparator();
    addEntry (menu, about, "About VESK");
    addEntry (menu, engineeringNotes, "Engineering Notes");
    return menu;
}

void VeskMenu::menuItemSelected (int menuItemID, int)
{
    // The constructor only asserts a non-null bridge, so release builds rely on this check.
    if (bridge == nullptr)
        return;

    // Commands go through run, dialogs are called on the host directly, and page actions are sent
    // through pushMenu, with a second argument naming the panel or mode.
    switch (menuItemID)
    {
    case newProject:
        bridge->newSession();
        break;
    case openProject:
        bridge->openProjectDialog();
        break;
    case save:
        bridge->saveProjectDialog (false);
        break;
    case saveAs:
        bridge->saveProjectDialog (true);
        break;
    case importAudio:
        bridge->importAudioDialog();
        break;
    case exportAudio:
        bridge->exportAudioDialog();
        break;
    case exitApp:
        bridge->requestQuit();
        break;
    case undo:
        run ("history.undo");
        break;
    case redo:
        run ("history.redo");
        break;
    case sessionHistory:
        bridge->pushMenu ("panel", "history");
        break;
    case splitAtPlayhead:
        bridge->pushMenu ("split", {});
        break;
    case duplicateRegion:
        bridge->pushMenu ("duplicate", {});
        break;
    case deleteRegion:
        bridge->pushMenu ("delete", {});
        break;
    case addAudioTrack:
        run ("track.add");
        break;
    case addInstrumentTrack:
        run ("track.addInstrument");
        break;
    case playStop:
        run ("transport.play");
        break;
    case returnToStart:
        run ("transport.toStart");
        break;
    case loop:
        // A display state only: the transport's loop is not touched.
        loopTicked = ! loopTicked;
        // Makes the bar fetch its menus again, so the Loop tick shows the new value.
        menuItemsChanged();
        break;
    case record:
        bridge->pushMenu ("record", {});
        break;
    case zoomIn:
        bridge->pushMenu ("zoomIn", {});
        break;
    case zoomOut:
        bridge->pushMenu ("zoomOut", {});
        break;
    case zoomToFit:
        bridge->pushMenu ("zoomFit", {});
        break;
    case inspector:
        bridge->pushMenu ("panel", "inspector");
        break;
    case browserPanel:
        bridge->pushMenu ("panel", "browser");
        break;
    case console:
        bridge->pushMenu ("toggleConsole", {});
        break;
    case skinBloom:
        chooseSkin (false);
        break;
    case skinMidnightBloom:
        chooseSkin (true);
        break;
    case scanPlugins:
        run ("plugin.scan");
        break;
    case audioSettings:
        bridge->showAudioSettings();
        break;
    case about:
        // Both boxes are static text. The About box also carries the running version.
        vesk::showOkBox (vesk::productName, aboutMessage());
        break;
    case engineeringNotes:
        vesk::showOkBox ("Engineering", engineeringNotesMessage());
        break;
    case healthCheck:
        bridge->pushMenu ("health", {});
        break;
    case commandPalette:
        bridge->pushMenu ("palette", {});
        break;
    default:
        // Only ids at or above firstRecent reach openRecentAt, so the placeholder and the coming
        // skins are ignored.
        if (menuItemID >= firstRecent)
            openRecentAt (menuItemID - firstRecent);
        break;
    }
}

void VeskMenu::run (const char* command)
{
    // Both arguments are empty.
    bridge->runCommandAndNotifyAsync (command, {}, {});
}

void VeskMenu::chooseSkin (bool dark)
{
    // The state is set before menuItemsChanged, so the rebuilt Skin menu ticks the new choice.
    darkSkin = dark;
    bridge->pushMenu ("skin", dark ? "dark" : "light");
    menuItemsChanged();
}

// The list is read again: a file deleted since the menu opened shifts the entries or drops out.
void VeskMenu::openRecentAt (int index)
{
    const auto recents = vesk::loadRecents();
    // isPositiveAndBelow rejects both a negative index and one past a list that has shrunk since
    // the menu was built.
    if (juce::isPositiveAndBelow (index, recents.size()))
        bridge->openRecent (recents[index]);
}

juce::String VeskMenu::aboutMessage()
{
    // Joins the product name, the running version and JUCE's major version into one text. Only the
    // major number is shown.
    return juce::String (vesk::productName) + " " + runningVersion() + "\nThe Tormel DAW\n\nVESK audio engine + JUCE "
           + juce::String (JUCE_MAJOR_VERSION) + ", with a document-authoritative .vesk format.";
}

juce::String VeskMenu::engineeringNotesMessage()
{
    // Fixed text. Nothing here is measured when the box opens.
    return "Verified by measurement, not by looking at the window:\n"
           "\n"
           "S1 bridge        2.02ms round trip, hot reload\n"
           "S2 audio         peak error 0.0001, worst zoom 5.5ms\n"
           "S3 hosting       4/4 plug-ins measurably alter the render\n"
           "S4 persistence   813,952 samples, zero difference after reload\n"
           "\n"
           "Known open: the first playback of a session can stall, intermittently.";
}
