/*
 * Runs the menu against real windows: dialog and box items must open modal components with the
 * expected names and buttons, and the main window must host the menu bar, keep its native size
 * limits and ask before closing a modified session. Every test skips without a display. Modal
 * components are found through the framework's current modal component, dismissed by clicking
 * their buttons, and waited on through safe pointers that turn null when the component is deleted.
 */
#include "MenuTestSupport.h"
#include "bridge/BridgeHost.h"
#include "platform/Folders.h"
#include "shell/NativeSizeLimits.h"
#include "shell/VeskWindow.h"

// The dialogs, the boxes and the window are real: these run where there is a display (under
// xvfb-run in the suite).
namespace vesk
{
namespace
{
// Finds a button by its text anywhere under parent, checking each child before searching inside
// it, and clicks it, so dialogs can be dismissed without knowing their layout.
void pressButton (juce::Component& parent, const juce::String& text)
{
    for (auto* child : parent.getChildren())
    {
        if (auto* button = dynamic_cast<juce::Button*> (child); button != nullptr && button->getButtonText() == text)
        {
            button->triggerClick();
            return;
        }
        pressButton (*child, text);
    }
}

class MenuWindowTest : public test::MenuTest
{
protected:
    void SetUp() override
    {
        // Skips before the base setup, so no host is built where no window can open.
        if (! test::haveDisplay())
            GTEST_SKIP() << "needs a display";
        test::MenuTest::SetUp();
    }

    static juce::Component* modal() { return juce::Component::getCurrentlyModalComponent(); }
};

TEST_F (MenuWindowTest, DialogItemsOpenTheHostsDialogs)
{
    ASSERT_TRUE (musicFolder().createDirectory());
    const struct
    {
        int id;
        const char* title;
    } cases[] = {
        {VeskMenu::openProject, "Open VESK project"}, {VeskMenu::save, "Save VESK project"},
        {VeskMenu::saveAs, "Save VESK project"},      {VeskMenu::importAudio, "Import audio"},
        {VeskMenu::exportAudio, "Export audio"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.title);
        select (c.id);
        // The SafePointer turns null once the dialog deletes itself after Cancel, which the wait
        // below relies on.
        juce::Component::SafePointer<juce::Component> dialog (modal());
        ASSERT_NE (dialog, nullptr);
        EXPECT_EQ (dialog->getName(), c.title);
        pressButton (*dialog, "Cancel");
        // Each dialog must be gone before the next item opens one, or modal() could return the old
        // one.
        ASSERT_TRUE (test::pumpUntil ([&] { return dialog == nullptr; }, 20000));
    }
    // Cancelling every dialog, both saves included, leaves the session without a file.
    EXPECT_EQ (host->getCurrentFile(), "") << "nothing was saved";

    select (VeskMenu::audioSettings);
    auto* settings = dynamic_cast<juce::DialogWindow*> (modal());
    ASSERT_NE (settings, nullptr);
    EXPECT_EQ (settings->getName(), "Audio Settings");
    // No button dismisses this dialog here; the test deletes it itself.
    delete settings;
}

TEST_F (MenuWindowTest, TheBoxesHaveNoIconAndOneOkButton)
{
    for (const int id : {(int) VeskMenu::about, (int) VeskMenu::engineeringNotes})
    {
        select (id);
        // Null if the modal component is not an AlertWindow, which fails the assertion.
        juce::Component::SafePointer<juce::AlertWindow> box (dynamic_cast<juce::AlertWindow*> (modal()));
        ASSERT_NE (box, nullptr) << id;
        EXPECT_EQ (box->getName(), id == VeskMenu::about ? "VESK" : "Engineering");
        EXPECT_EQ (box->getAlertType(), juce::MessageBoxIconType::NoIcon);
        EXPECT_EQ (box->getNumButtons(), 1);
        pressButton (*box, "OK");
        ASSERT_TRUE (test::pumpUntil ([&] { return box == nullptr; }, 20000));
    }
}

// The main window installs the model as its menu bar and takes it down before its content.
TEST (MainWindowMenu, TheWindowShowsTheMenuBar)
{
    if (! test::haveDisplay())
        GTEST_SKIP() << "needs a display";
    auto window = std::make_unique<VeskWindow>();
    auto* bar = dynamic_cast<juce::MenuBarComponent*> (window->getMenuBarComponent());
    ASSERT_NE (bar, nullptr);
    ASSERT_NE (window->getMenu(), nullptr);
    EXPECT_EQ (bar->getModel(), window->getMenu());
    EXPECT_EQ (window->getMenu()->getMenuBarNames().size(), 7);
    EXPECT_GT (bar->getHeight(), 0);
    EXPECT_TRUE (window->isVisible());
    window.reset();
}

// The window manager is told the window's limits, also after the window was resized or moved
// through the framework (which writes the hints anew without them).
TEST (MainWindowMenu, TheNativeHintsKeepTheSizeLimits)
{
    if (! test::haveDisplay())
        GTEST_SKIP() << "needs a display";
    VeskWindow window;
    auto* peer = window.getPeer();
    ASSERT_NE (peer, nullptr);
    const auto expectLimits = [&] (const char* after)
    {
        SCOPED_TRACE (after);
        const auto limits = readNativeSizeLimits (*peer);
        ASSERT_TRUE (limits.has_value());
        // Limits are read back from the native window hints: at least 960 by 600, at most 10000 on
        // each side.
        EXPECT_EQ (limits->minWidth, 960);
        EXPECT_EQ (limits->minHeight, 600);
        EXPECT_EQ (limits->maxWidth, 10000);
        EXPECT_EQ (limits->maxHeight, 10000);
    };
    expectLimits ("construction");
    window.setSize (1200, 800);
    expectLimits ("a resize");
    // Asking for 500 by 300 is clamped to the minimum, and the hints must survive that resize too.
    window.setBoundsConstrained ({0, 0, 500, 300});
    EXPECT_EQ (window.getWidth(), 960);
    EXPECT_EQ (window.getHeight(), 600);
    expectLimits ("a resize below the minimum");
    window.setTopLeftPosition (40, 30);
    expectLimits ("a move");
}

// The close button of a modified session asks first: Cancel keeps the window, OK quits.
TEST (MainWindowMenu, ClosingAModifiedSessionAsksFirst)
{
    if (! test::haveDisplay())
        GTEST_SKIP() << "needs a display";
    VeskWindow window;
    auto* bridge = window.getBridge();
    ASSERT_NE (bridge, nullptr);
    int quits = 0;
    bridge->setQuitAction ([&] { ++quits; });
    ASSERT_TRUE ((bool) bridge->runCommand ("track.add", {})["ok"]);
    for (const bool answer : {false, true})
    {
        SCOPED_TRACE (answer ? "OK" : "Cancel");
        juce::StringArray asked;
        setMessageBoxResponder (
            [&] (const juce::String& title, const juce::String&)
            {
                asked.add (title);
                return answer;
            });
        // The close button goes through the same confirmation; both answers leave the session
        // dirty because quitting only counts.
        window.closeButtonPressed();
        test::runMessageLoop (200);
        EXPECT_EQ (asked, juce::StringArray ("Unsaved changes"));
        EXPECT_EQ (quits, answer ? 1 : 0);
        EXPECT_TRUE (bridge->isDirty());
    }
    // Clears the responder so it does not answer boxes in later tests.
    setMessageBoxResponder ({});
}
} // namespace
} // namespace vesk
