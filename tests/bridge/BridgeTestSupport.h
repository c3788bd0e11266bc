#pragma once

#include "PageClient.h"
#include "bridge/BridgeHost.h"
#include "support/TestSupport.h"

#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <juce_events/juce_events.h>
#include <thread>

namespace vesk::test
{

// Dispatches messages until the page bridge has taken a client's socket as the page's; a client
// finishes its handshake before the server's side does.
inline bool pumpUntilPageConnected (const PageBridge& bridge)
{
    return pumpUntil ([&] { return bridge.isPageConnected(); }, 10000);
}

// The host's whole edit rendered into the file as 32-bit float and read back; empty on failure.
inline juce::AudioBuffer<float> renderEdit (BridgeHost& host, const juce::File& file, double rate)
{
    juce::AudioBuffer<float> sound;
    EXPECT_TRUE (host.getEngine().renderToFile (file, rate, 32, false));
    EXPECT_TRUE (host.getEngine().readAudioFile (file, sound));
    return sound;
}

// A bridge host on the Null device without the embedded view, its transport at rest.
class BridgeHostTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        host = std::make_unique<BridgeHost> (BridgeHost::Options{Engine::Devices::nullDevice, false});
        // A play ends the device warm-up at once, so no later warm-up stop disturbs a test.
        host->getEngine().play();
        host->getEngine().stop();
    }

    void TearDown() override { host.reset(); }

    // Registers "test.addTrack": adds a track (raising the revision); fails when "fail" is true.
    void addUndoableTestCommand (const juce::String& message = "Added a track")
    {
        auto* bridge = host.get();
        host->addCommand ({"test.addTrack", "Add test track", "", true,
                           [bridge, message] (const juce::var& args)
                           {
                               if ((bool) args.getProperty ("fail", false))
                                   return BridgeHost::errorReply ("refused");
                               bridge->getDocument().addTrack ("T", "audio");
                               return BridgeHost::okReply (message);
                           }});
    }

    juce::var run (const juce::String& name, const juce::var& args = {}) { return host->runCommand (name, args); }

    static juce::var object (std::initializer_list<std::pair<const char*, juce::var>> properties)
    {
        auto* o = new juce::DynamicObject();
        for (const auto& [key, value] : properties)
            o->setProperty (key, value);
        return juce::var (o);
    }

    std::unique_ptr<BridgeHost> host;
};

// A bridge host with a page client connected to its page bridge.
class PageConnectedTest : public BridgeHostTest
{
protected:
    void SetUp() override
    {
        BridgeHostTest::SetUp();
        const auto url = host->getPageBridge().makeTicketUrl().toStdString();
        ASSERT_TRUE (whilePumping ([&] { return client.connect (url); }));
        ASSERT_TRUE (pumpUntilPageConnected (host->getPageBridge()));
    }

    PageClient client;
};
} // namespace vesk::test
