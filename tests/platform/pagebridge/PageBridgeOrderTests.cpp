/*
 * Tests of the order and wholeness of what the page bridge sends. Each test connects one socket
 * through the Ordering fixture, which upgrades with a cookie from enter() and waits until the
 * bridge counts the socket as the page. It then sends call frames built by callFrame, or has the
 * host push, and reads the frames back with readFrames. The tests check that calls are answered in
 * the order sent, that pushes made inside a handler come before its result, that transport pushes
 * coalesce under a slow reader while other pushes survive, that a new socket replaces the old, and
 * that stopping or destroying the bridge with work queued ends quietly.
 */
#include "pagebridge/BridgeFixture.h"
#include "support/TestSupport.h"

#include <cmath>
#include <limits>

using namespace vesk::test;

namespace
{
// Adds to the shared fixture a connect helper that waits on the bridge without pumping, a reader
// for a fixed number of frames, and a JSON parser for the frames read.
class Ordering : public BridgeFixture
{
protected:
    // An admitted socket; waits until the bridge counts it as the page.
    void connect (SocketClient& client, int receiveBufferBytes = 0)
    {
        const auto cookie = enter();
        ASSERT_EQ (client.connect (port, host, origin, cookie, receiveBufferBytes), 101);
        // Polls at most 200 times, 5 ms apart, so about one second. It sleeps rather than pumping,
        // so this wait relies on the bridge marking the page connected without the message loop
        // running.
        for (int i = 0; i < 200 && ! bridge->isPageConnected(); ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        ASSERT_TRUE (bridge->isPageConnected());
    }

    // Stops early when a read yields nothing, so a short result means frames were missing; callers
    // compare the size against what they sent.
    static std::vector<std::string> readFrames (SocketClient& client, int count)
    {
        std::vector<std::string> frames;
        while (static_cast<int> (frames.size()) < count)
        {
            auto frame = client.read();
            if (! frame)
                break;
            frames.push_back (*frame);
        }
        return frames;
    }

    static juce::var parse (const std::string& text) { return juce::JSON::parse (juce::String (text)); }
};

// Builds a call frame as plain text, with the function name inserted unescaped. An empty argsJson
// leaves out the args field, so callFrame (42, "veskCommand", {}) gives
// {"call":42,"fn":"veskCommand"}.
juce::String callFrame (int id, const juce::String& fn, const juce::String& argsJson)
{
    auto text = "{\"call\":" + juce::String (id) + ",\"fn\":\"" + fn + "\"";
    if (argsJson.isNotEmpty())
        text << ",\"args\":" << argsJson;
    return text + "}";
}
} // namespace

TEST_F (Ordering, CallsResolveInOrderWithTheirArgumentCount)
{
    bridge->setFunction ("veskCommand",
                         [] (const juce::Array<juce::var>& args)
                         {
                             // The reply reports how many arguments arrived and the first of them,
                             // with null standing in for the first when there are none.
                             auto* reply = new juce::DynamicObject();
                             reply->setProperty ("count", args.size());
                             reply->setProperty ("first", args.isEmpty() ? juce::var() : args[0]);
                             return juce::var (reply);
                         });
    SocketClient client;
    connect (client);

    // Calls 1 to 40 carry two arguments each. Call 41 has an empty array, call 42 has no args
    // field at all, and call 43 names a function that was never set.
    std::vector<juce::String> sent;
    for (int i = 1; i <= 40; ++i)
        sent.push_back (callFrame (i, "veskCommand", "[" + juce::String (i) + ",{\"x\":1}]"));
    sent.push_back (callFrame (41, "veskCommand", "[]"));
    sent.push_back (callFrame (42, "veskCommand", {}));
    sent.push_back (callFrame (43, "veskNoSuchFunction", "[]"));

    const auto frames = whilePumping (
        [&]
        {
            for (const auto& frame : sent)
                client.send (frame.toStdString());
            return readFrames (client, static_cast<int> (sent.size()));
        });
    ASSERT_EQ (frames.size(), sent.size());
    for (int i = 1; i <= 40; ++i)
        EXPECT_EQ (frames[(size_t) i - 1], "{\"result\":" + std::to_string (i)
                                               + ",\"value\":{\"count\":2,\"first\":" + std::to_string (i) + "}}");
    EXPECT_EQ (frames[40], "{\"result\":41,\"value\":{\"count\":0,\"first\":null}}");
    // A frame with no args field is answered just like one with an empty array: a count of 0 and a
    // null first argument.
    EXPECT_EQ (frames[41], "{\"result\":42,\"value\":{\"count\":0,\"first\":null}}");
    // An unknown function still gets a result frame, carrying an error in place of a value, and it
    // keeps its place in the order.
    EXPECT_EQ (frames[42], "{\"result\":43,\"error\":\"unknown function: veskNoSuchFunction\"}");
}

TEST_F (Ordering, PushesMadeBeforeAResultArriveBeforeIt)
{
    bridge->setFunction ("veskGetDocument",
                         [this] (const juce::Array<juce::var>&)
                         {
                             // The three pushes are made inside the handler, before it returns, so
                             // they must reach the page ahead of the result of call 7.
                             bridge->push ("veskEvent", {"toast", "first"});
                             bridge->push ("veskDocumentChanged", {juce::var()});
                             bridge->push ("veskDropHint", {true});
                             auto* reply = new juce::DynamicObject();
                             reply->setProperty ("text", juce::String ("a\x01") + "\"\n");
                             reply->setProperty ("nan", std::numeric_limits<double>::quiet_NaN());
                             reply->setProperty ("inf", std::numeric_limits<double>::infinity());
                             return juce::var (reply);
                         });
    SocketClient client;
    connect (client);

    const auto frames = whilePumping (
        [&]
        {
            client.send (callFrame (7, "veskGetDocument", "[]").toStdString());
            return readFrames (client, 4);
        });
    const std::vector<std::string> expected{
        "{\"push\":\"veskEvent\",\"args\":[\"toast\",\"first\"]}",
        "{\"push\":\"veskDocumentChanged\",\"args\":[null]}",
        "{\"push\":\"veskDropHint\",\"args\":[true]}",
        "{\"result\":7,\"value\":{\"text\":\"a\\u0001\\\"\\n\",\"nan\":null,\"inf\":null}}",
    };
    EXPECT_EQ (frames, expected);
}

TEST_F (Ordering, TransportCoalescesUnderAStalledReaderAndNothingElseIsDropped)
{
    SocketClient client;
    // A 4096-byte receive buffer, with nothing read until every push is made, keeps the writer
    // backed up so that coalescing can happen.
    connect (client, 4096);

    const juce::String padding = juce::String::repeatedString ("x", 8192);
    constexpr int transports = 3000;
    // One sequence counter is shared by the transport, event and menu pushes, so their order can
    // be checked across kinds by a single rising number.
    int sequence = 0;
    int lastTransport = -1;
    std::vector<int> events;
    for (int i = 0; i < transports; ++i)
    {
        lastTransport = sequence++;
        ASSERT_TRUE (bridge->push ("veskTransport", {lastTransport, padding}));
        // With i from 0 to 2999, this fires at i = 50, 150, ..., 2950, which makes 30 events
        // between about 24 MB of transport padding.
        if (i % 100 == 50)
        {
            events.push_back (sequence);
            ASSERT_TRUE (bridge->push ("veskEvent", {"tick", sequence++}));
        }
    }
    const int end = sequence++;
    ASSERT_TRUE (bridge->push ("veskMenu", {"end", end}));

    int transportsSeen = 0;
    int lastTransportSeen = -1;
    std::vector<int> eventsSeen;
    int previous = -1;
    bool ended = false;
    while (! ended)
    {
        const auto frame = client.read();
        ASSERT_TRUE (frame.has_value());
        const auto message = parse (*frame);
        const auto hook = message["push"].toString();
        const auto args = message["args"];
        // A transport push carries its sequence number first; an event or menu push carries it
        // second.
        const int seq = hook == "veskTransport" ? (int) args[0] : (int) args[1];
        EXPECT_GT (seq, previous) << "frames out of order " << hook << " " << frame->substr (0, 60);
        previous = seq;
        if (hook == "veskTransport")
        {
            ++transportsSeen;
            lastTransportSeen = seq;
        }
        else if (hook == "veskEvent")
            eventsSeen.push_back (seq);
        else
            ended = hook == "veskMenu" && seq == end;
    }
    // Every event must arrive and the newest transport must arrive, yet fewer than 1500 of the
    // 3000 transports may be seen, so older transports were merged away while nothing else was
    // dropped.
    EXPECT_EQ (eventsSeen, events);
    EXPECT_EQ (lastTransportSeen, lastTransport);
    EXPECT_LT (transportsSeen, transports / 2);
}

// Large pushes are written into the room of frames written before: each still arrives exactly as
// pushed, whatever the size and text of the one before it.
TEST_F (Ordering, LargePushesArriveWholeWhateverCameBefore)
{
    SocketClient client;
    connect (client);
    // The sizes rise and fall so that each push follows a larger or a smaller one. Each text
    // repeats a single letter of its own, so bytes left over from an earlier frame would break the
    // exact comparison.
    const size_t sizes[] = {300000, 100000, 400000, 70000, 70000, 1000, 250000};
    for (size_t i = 0; i < std::size (sizes); ++i)
    {
        const std::string text (sizes[i], (char) ('a' + i));
        ASSERT_TRUE (bridge->push ("veskEvent", {"big", juce::String (text)}));
        const auto frame = client.read();
        ASSERT_TRUE (frame.has_value()) << i;
        EXPECT_TRUE (*frame == "{\"push\":\"veskEvent\",\"args\":[\"big\",\"" + text + "\"]}") << i;
        std::this_thread::sleep_for (std::chrono::milliseconds (5)); // the write's end hands its room back
    }
}

TEST_F (Ordering, ANewSocketReplacesTheOld)
{
    SocketClient first;
    connect (first);
    SocketClient second;
    connect (second);
    // The replaced socket gets no frame within 2 seconds, and the push that follows reaches only
    // the new one.
    EXPECT_FALSE (first.read (2000).has_value());
    ASSERT_TRUE (bridge->push ("veskMenu", {"panel", "history"}));
    EXPECT_EQ (second.read(), "{\"push\":\"veskMenu\",\"args\":[\"panel\",\"history\"]}");
    // A push to a hook name the bridge does not accept returns false even while a page is
    // connected.
    EXPECT_FALSE (bridge->push ("veskNotAHook", {}));
}

TEST_F (Ordering, StoppingWithWorkInFlightIsSafe)
{
    bridge->setFunction ("veskCommand", [] (const juce::Array<juce::var>& args) { return args[0]; });
    SocketClient client;
    connect (client);
    for (int i = 1; i <= 50; ++i)
        client.send (callFrame (i, "veskCommand", "[" + juce::String (i) + "]").toStdString());
    // A page request runs on another thread while 50 calls are queued, so the stop below happens
    // with both a request and calls in flight.
    auto page = std::async (std::launch::async,
                            [this] { return rawRequest (port, getRequest ("/index.html", host, enter())); });
    std::this_thread::sleep_for (std::chrono::milliseconds (50));
    bridge->stop();
    EXPECT_FALSE (bridge->isRunning());
    EXPECT_FALSE (bridge->push ("veskTransport", {1}));
    // Stopping a second time and then destroying the bridge, with the message loop pumped between
    // the steps, must also go through.
    pumpFor (100);
    bridge->stop();
    bridge.reset();
    pumpFor (100);
    // Neither the pending page request nor the queued calls are answered after the stop.
    EXPECT_NE (page.get().status, 200);
    EXPECT_FALSE (client.read (1000).has_value());
}

TEST_F (Ordering, DestroyingTheBridgeDropsQueuedHandlerCalls)
{
    int calls = 0;
    bridge->setFunction ("veskCommand", [&calls] (const juce::Array<juce::var>&) { return ++calls; });
    SocketClient client;
    connect (client);
    for (int i = 1; i <= 20; ++i)
        client.send (callFrame (i, "veskCommand", "[]").toStdString());
    std::this_thread::sleep_for (std::chrono::milliseconds (100)); // frames now wait on the message queue
    // The bridge is destroyed before any pumping, so none of the 20 queued calls may reach the
    // handler afterwards.
    bridge.reset();
    pumpFor (100);
    EXPECT_EQ (calls, 0);
}

// A result that comes later still settles its call before the calls sent after it.
TEST_F (Ordering, ALaterResultHoldsTheCallsAfterIt)
{
    vesk::PageBridge::Reply waiting;
    // Stores the reply for a "slow" call and answers every other call at once, so calls 2 and 3
    // are ready well before call 1.
    bridge->setAsyncFunction ("veskCommand",
                              [&waiting] (const juce::Array<juce::var>& args, vesk::PageBridge::Reply reply)
                              {
                                  if (args[0].toString() == "slow")
                                      waiting = std::move (reply);
                                  else
                                      reply (args[0]);
                              });
    bridge->setFunction ("veskGetDocument", [] (const juce::Array<juce::var>&) { return juce::var ("document"); });
    // The timer ticks only while the message loop runs. Its fifth tick, at about 100 ms, settles
    // the stored slow call, but only if one has been stored by then.
    struct Ticker : juce::Timer
    {
        std::function<void()> tick;
        void timerCallback() override { tick(); }
    } ticker;
    int ticks = 0;
    ticker.tick = [&]
    {
        if (++ticks == 5 && waiting)
            waiting ("slow done");
    };
    ticker.startTimer (20);
    SocketClient client;
    connect (client);

    const auto frames = whilePumping (
        [&]
        {
            client.send (callFrame (1, "veskCommand", "[\"slow\"]").toStdString());
            client.send (callFrame (2, "veskGetDocument", "[]").toStdString());
            client.send (callFrame (3, "veskCommand", "[\"quick\"]").toStdString());
            return readFrames (client, 3);
        });
    const std::vector<std::string> expected{"{\"result\":1,\"value\":\"slow done\"}",
                                            "{\"result\":2,\"value\":\"document\"}",
                                            "{\"result\":3,\"value\":\"quick\"}"};
    // Results 2 and 3 were ready first, yet they come after result 1: a later result holds back
    // the results of the calls sent after it.
    EXPECT_EQ (frames, expected);
    EXPECT_GE (ticks, 5); // the message loop ran while the result was awaited
}
