#include "EngineTestSupport.h"
#include "audio/ExternalPlugin.h"
#include "engine/PluginFiles.h"

#include <X11/Xlib.h>

// Needs a display: run under a virtual one.
namespace vesk
{
namespace
{
// The application installs JUCE's X error handlers; a test executable is no application, and a
// display without a window manager lacks atoms that JUCE asks about.
int ignoreXError (Display*, XErrorEvent*)
{
    return 0;
}
const auto handlerInstalled = XSetErrorHandler (ignoreXError);

class EditorWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (! test::haveDisplay())
            GTEST_SKIP() << "needs a display";
        juce::VST3PluginFormat format;
        juce::OwnedArray<juce::PluginDescription> found;
        format.findAllTypesForFile (found, "/usr/lib/vst3/ZamComp.vst3");
        ASSERT_EQ (found.size(), 1);
        juce::KnownPluginList list;
        list.addType (*found[0]);
        list.createXml()->writeTo (knownPluginsFile());

        host = std::make_unique<EngineHost> (Engine::Devices::none);
        document = test::oneRegionDocument (juce::File ("/nowhere/ramp.wav"), 0.0, 4.0);
        ASSERT_TRUE (host->addVst3Plugin (document, "trk_a", "ZamComp"));
        host->applyDocument (document);
        pluginId = document.tracks[0].plugins[0].id;
    }

    std::unique_ptr<EngineHost> host;
    Document document;
    juce::String pluginId;
};

TEST_F (EditorWindowTest, EachOpeningMakesAWindowAndClosingOnlyHides)
{
    // The editor as the plug-in makes it, before any window sizes it.
    auto* live = dynamic_cast<ExternalPlugin*> (host->findLivePlugin (pluginId));
    ASSERT_NE (live, nullptr);
    auto* made = live->getAudioPluginInstance()->createEditorIfNeeded();
    ASSERT_NE (made, nullptr);
    const auto width = made->getWidth(), height = made->getHeight();

    ASSERT_TRUE (host->openPluginEditor (pluginId));
    ASSERT_TRUE (host->openPluginEditor (pluginId));
    const auto& windows = host->getEditorWindows();
    ASSERT_EQ (windows.size(), 2);
    auto* window = windows[1];
    EXPECT_EQ (window->getName(), "ZamComp");
    EXPECT_TRUE (window->isVisible());
    EXPECT_FALSE (windows[0]->isVisible()) << "its editor moved to the new window";
    EXPECT_EQ (windows[0]->getContentComponent(), nullptr);
    EXPECT_EQ (window->getContentComponent(), made);
    EXPECT_EQ (window->getWidth(), juce::jmax (240, width));
    EXPECT_EQ (window->getHeight(), juce::jmax (140, height));

    window->closeButtonPressed();
    EXPECT_FALSE (window->isVisible());
    EXPECT_EQ (host->getEditorWindows().size(), 2);
    EXPECT_TRUE (host->openPluginEditor (pluginId)) << "a hidden editor opens again";
    EXPECT_EQ (host->getEditorWindows().size(), 3);
}

TEST_F (EditorWindowTest, AnUnknownPlugInOpensNothing)
{
    const test::TraceCapture capture;
    EXPECT_FALSE (host->openPluginEditor ("plg_none"));
    EXPECT_TRUE (capture.lines().isEmpty());
    EXPECT_TRUE (host->getEditorWindows().isEmpty());
}

// Windows go with their plug-in: when its slot is removed, or when a document read from a file
// replaces it; the windows of plug-ins that stay are kept.
TEST_F (EditorWindowTest, AWindowClosesWhenItsPlugInLeaves)
{
    ASSERT_TRUE (host->addVst3Plugin (document, "trk_a", "ZamComp"));
    host->applyDocument (document);
    const auto otherId = document.tracks[0].plugins[1].id;
    ASSERT_TRUE (host->openPluginEditor (pluginId));
    ASSERT_TRUE (host->openPluginEditor (pluginId));
    ASSERT_TRUE (host->openPluginEditor (otherId));

    document.tracks[0].plugins.erase (document.tracks[0].plugins.begin());
    host->applyDocument (document);
    EXPECT_EQ (host->findLivePlugin (pluginId), nullptr);
    ASSERT_EQ (host->getEditorWindows().size(), 1);
    EXPECT_EQ (host->getEditorWindows()[0]->getPlugin(), host->findLivePlugin (otherId));
    host->applyDocument (document);
    EXPECT_EQ (host->getEditorWindows().size(), 1) << "a rebuild keeps the plug-in and its window";

    host->applyOpenedDocument (document);
    EXPECT_NE (host->findLivePlugin (otherId), nullptr);
    EXPECT_TRUE (host->getEditorWindows().isEmpty()) << "the plug-in it showed was replaced";
}
} // namespace
} // namespace vesk
