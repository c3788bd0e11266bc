#pragma once

#include "pagebridge/PageTestClient.h"
#include "platform/page/PageBridge.h"
#include "support/TestSupport.h"

#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <juce_events/juce_events.h>
#include <thread>

namespace vesk::test
{

// A started bridge with one page file, and helpers to enter it as a browser would.
class BridgeFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        bridge = std::make_unique<PageBridge>();
        bridge->setResourceHandler (
            [] (const juce::String& path) -> std::optional<PageBridge::Resource>
            {
                if (path != "/index.html")
                    return std::nullopt;
                return PageBridge::Resource{juce::MemoryBlock ("hello", 5), "text/html; charset=utf-8"};
            });
        juce::String error;
        // A fatal failure in SetUp stops the test before its body, so no test runs against a
        // bridge that did not start.
        ASSERT_TRUE (bridge->start (error)) << error;
        port = bridge->getPort();
        host = "127.0.0.1:" + std::to_string (port);
        origin = "http://" + host;
    }

    void TearDown() override { bridge.reset(); }

    // The ticket part of a fresh ticket URL.
    std::string freshTicket()
    {
        const auto url = bridge->makeTicketUrl();
        // Everything after "ticket=" in the URL is taken as the ticket.
        return url.fromFirstOccurrenceOf ("ticket=", false, false).toStdString();
    }

    // Exchanges a ticket; returns "vesk_session=<secret>" or empty.
    std::string enter (const std::string& ticket)
    {
        const auto reply = rawRequest (port, getRequest ("/__vesk/enter?ticket=" + ticket, host));
        const auto setCookie = reply.header ("Set-Cookie");
        // Only a 303 counts as entry; the cookie is cut at its first ';' to drop attributes such
        // as HttpOnly.
        return reply.status == 303 ? setCookie.substr (0, setCookie.find (';')) : std::string();
    }

    std::string enter() { return enter (freshTicket()); }

    std::unique_ptr<PageBridge> bridge;
    int port = 0;
    std::string host;
    std::string origin;
};
} // namespace vesk::test
