#pragma once

#include "BridgeTestSupport.h"
#include "platform/MessageBoxes.h"
#include "shell/VeskMenu.h"

namespace vesk::test
{
// One line per item: "id text|shortcut", with " [off]" when disabled and " [x]" when ticked;
// "---" for a separator and "> text" for a submenu.
inline juce::StringArray describe (const juce::PopupMenu& menu)
{
    juce::StringArray lines;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        if (item.isSeparator)
        {
            lines.add ("---");
            continue;
        }
        if (item.subMenu != nullptr)
        {
            lines.add ("> " + item.text);
            continue;
        }
        auto line = juce::String (item.itemID) + " " + item.text;
        if (item.shortcutKeyDescription.isNotEmpty())
            line << "|" << item.shortcutKeyDescription;
        if (! item.isEnabled)
            line << " [off]";
        if (item.isTicked)
            line << " [x]";
        lines.add (line);
    }
    return lines;
}

// The submenu with the given text.
inline const juce::PopupMenu* findSubMenu (const juce::PopupMenu& menu, const juce::String& text)
{
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        if (it.getItem().subMenu != nullptr && it.getItem().text == text)
            return it.getItem().subMenu.get();
    return nullptr;
}

// A bridge host on the Null device with the menu bar model over it.
class MenuTest : public BridgeHostTest
{
protected:
    void SetUp() override
    {
        BridgeHostTest::SetUp();
        menu = std::make_unique<VeskMenu> (host.get());
    }

    void TearDown() override
    {
        setMessageBoxResponder ({});
        menu.reset();
        BridgeHostTest::TearDown();
    }

    juce::StringArray menuLines (int index) { return describe (menu->getMenuForIndex (index, {})); }

    void select (int id) { menu->menuItemSelected (id, 0); }

    std::unique_ptr<VeskMenu> menu;
};
} // namespace vesk::test
