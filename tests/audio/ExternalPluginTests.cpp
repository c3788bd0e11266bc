/*
 * Tests of ExternalPlugin, the wrapper that hosts a VST3 instance. Its automatable parameters
 * mirror the instance's normalised values in both directions, it processes a track signal, and its
 * state tree recreates an instance with the same settings. createFromState refuses plug-ins the
 * PluginManager does not know or has blacklisted. Before each test, the fixture scans one bundle
 * at a fixed system path and registers its description, so the tests need that bundle installed.
 */
#include "AudioTestSupport.h"
#include "audio/ExternalPlugin.h"

#include <gtest/gtest.h>

namespace vesk
{
namespace
{
juce::PluginDescription describe (const juce::String& bundle)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, bundle);
    // Returns the first type found, or an empty description whose name fails the SetUp check.
    return found.isEmpty() ? juce::PluginDescription() : *found[0];
}

class ExternalPluginTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        description = describe ("/usr/lib/vst3/ZamComp.vst3");
        ASSERT_EQ (description.name, "ZamComp");
        // Registering the description makes the plug-in known, which createFromState requires.
        manager.knownPlugins.addType (description);
    }

    // One block through the plug-in: its processor takes parameter changes as it processes.
    static void processSilence (ExternalPlugin& zam)
    {
        zam.ensurePrepared (44100.0, 512);
        juce::AudioBuffer<float> buffer (2, 512);
        buffer.clear();
        juce::MidiBuffer midi;
        // Passes one silent stereo block of 512 frames with no MIDI events.
        zam.process ({buffer.getArrayOfWritePointers(), 2, 512, midi, 0, true, false});
    }

    ExternalPlugin* load (juce::String& error)
    {
        plugin = ExternalPlugin::create (manager, description, 44100.0, 512, error);
        // The cast gives null when create fails, and the tests assert on that.
        return dynamic_cast<ExternalPlugin*> (plugin.get());
    }

    PluginManager manager;
    juce::PluginDescription description;
    Plugin::Ptr plugin;
    juce::ValueTree zamState;
};

TEST_F (ExternalPluginTest, WrapsTheInstanceParametersAsNormalisedValues)
{
    juce::String error;
    auto* zam = load (error);
    ASSERT_NE (zam, nullptr) << error;
    EXPECT_EQ (zam->getName(), "ZamComp");
    juce::Array<juce::AudioProcessorParameter*> hosted;
    // The list is built in the instance's order, keeping only automatable parameters. The
    // wrapper's index i should then match hosted[i].
    for (auto* parameter : zam->getAudioPluginInstance()->getParameters())
        if (parameter->isAutomatable())
            hosted.add (parameter);
    ASSERT_EQ (zam->getNumAutomatableParameters(), hosted.size());
    ASSERT_GT (hosted.size(), 1);

    // Read-only values the instance reports (meters, host details) are not among them.
    auto* first = zam->getAutomatableParameter (1);
    EXPECT_EQ (first->getParameterName(), hosted[1]->getName (128));
    first->setParameter (0.25f, juce::sendNotification);
    EXPECT_NEAR (hosted[1]->getValue(), 0.25f, 1.0e-3);
    hosted[1]->setValueNotifyingHost (0.75f);
    EXPECT_NEAR (first->getCurrentValue(), 0.75f, 1.0e-3);
    EXPECT_EQ (first->getCurrentValueAsText(), hosted[1]->getText (hosted[1]->getValue(), 128));
}

TEST_F (ExternalPluginTest, ProcessesTheTrackSignal)
{
    juce::String error;
    auto* zam = load (error);
    ASSERT_NE (zam, nullptr) << error;
    zam->ensurePrepared (44100.0, 512);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    float energy = 0;
    for (int block = 0; block < 20; ++block)
    {
        for (int i = 0; i < 512; ++i)
            for (int c = 0; c < 2; ++c)
                buffer.setSample (c, i, 0.5f * std::sin ((float) (block * 512 + i) * 0.05f));
        const PluginRenderContext context{buffer.getArrayOfWritePointers(), 2, 512, midi, 0, true, false};
        zam->process (context);
        energy += buffer.getRMSLevel (0, 0, 512) + buffer.getRMSLevel (1, 0, 512);
    }
    // The sum of 40 RMS readings above 0.1 shows the output was not silenced.
    EXPECT_GT (energy, 0.1f);
}

TEST_F (ExternalPluginTest, StateTreeRecreatesThePlugInWithItsState)
{
    juce::String error;
    auto* zam = load (error);
    ASSERT_NE (zam, nullptr) << error;
    zam->getAutomatableParameter (2)->setParameter (0.9f, juce::sendNotification);
    // The parameter change reaches the instance only when a block is processed, so this comes
    // before the state is saved.
    processSilence (*zam);
    // Writes the instance's own state into the tree before it is copied.
    zam->flushPluginStateToValueTree();
    const auto tree = zam->getState().createCopy();
    EXPECT_GT (ExternalPlugin::instanceStateFromTree (tree).getSize(), 0u);

    auto copy = ExternalPlugin::createFromState (manager, tree, 44100.0, 512, error);
    auto* restored = dynamic_cast<ExternalPlugin*> (copy.get());
    ASSERT_NE (restored, nullptr) << error;
    EXPECT_NEAR (restored->getAutomatableParameter (2)->getCurrentValue(), 0.9f, 1.0e-2);
}

TEST_F (ExternalPluginTest, LoadsOnlyKnownPlugInsThatAreNotBlacklisted)
{
    juce::String error;
    ASSERT_NE (load (error), nullptr);
    zamState = dynamic_cast<ExternalPlugin*> (plugin.get())->getState().createCopy();

    auto unknown = zamState.createCopy();
    // Changes the identifier to one the known list lacks. The error still names the plug-in from
    // the tree.
    unknown.setProperty ("identifier", "VST3-Evil-/tmp/evil.vst3-0-0", nullptr);
    EXPECT_EQ (ExternalPlugin::createFromState (manager, unknown, 44100.0, 512, error), nullptr);
    EXPECT_EQ (error, "plug-in not known: ZamComp");

    // Blacklisting the bundle makes even the genuine state tree be refused.
    manager.knownPlugins.addToBlacklist (description.fileOrIdentifier);
    EXPECT_EQ (ExternalPlugin::createFromState (manager, zamState, 44100.0, 512, error), nullptr);
    EXPECT_EQ (error, "plug-in is blacklisted: ZamComp");
    // A bare PLUGIN tree with no properties is refused too.
    EXPECT_EQ (ExternalPlugin::createFromState (manager, juce::ValueTree ("PLUGIN"), 44100.0, 512, error), nullptr);
}
} // namespace
} // namespace vesk
