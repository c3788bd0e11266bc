// What the page server does with hostile or careless peers: broken frames, texts that are not
// UTF-8, pages that call without reading, idle connections and odd report texts.
#include "pagebridge/BridgeFixture.h"
#include "support/TestSupport.h"

#include <arpa/inet.h>
#include <atomic>
#include <deque>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace vesk::test;

namespace
{
class PageInput : public BridgeFixture
{
protected:
    void connect (SocketClient& client, int receiveBufferBytes = 0)
    {
        const auto cookie = enter();
        ASSERT_EQ (client.connect (port, host, origin, cookie, receiveBufferBytes), 101);
        ASSERT_TRUE (pumpUntil ([this] { return bridge->isPageConnected(); }, 2000));
    }

    // Frames up to and including the result of the given call.
    static std::vector<std::string> readUntilResult (SocketClient& client, int call)
    {
        std::vector<std::string> frames;
        const auto head = "{\"result\":" + std::to_string (call) + ",";
        while (auto frame = client.read())
        {
            frames.push_back (*frame);
            if (frame->rfind (head, 0) == 0)
                break;
        }
        return frames;
    }

    void echoFirstArgument()
    {
        bridge->setFunction ("veskCommand", [] (const juce::Array<juce::var>& args) { return args[0]; });
    }
};

// A plain TCP connection that sends nothing.
class IdleConnection
{
public:
    explicit IdleConnection (int port) : fd (::socket (AF_INET, SOCK_STREAM, 0))
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons ((uint16_t) port);
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        connected = ::connect (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) == 0;
        timeval wait{5, 0};
        ::setsockopt (fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof (wait));
    }
    ~IdleConnection() { ::close (fd); }

    void sendAll (const std::string& bytes) { ::send (fd, bytes.data(), bytes.size(), MSG_NOSIGNAL); }

    // True when the server ended the connection (rather than the wait running out).
    bool closedByServer()
    {
        char byte = 0;
        return connected && ::recv (fd, &byte, 1, 0) == 0;
    }

    bool connected = false;

private:
    int fd;
};
} // namespace

TEST_F (PageInput, RefusedFramesAreAnsweredAndTheBridgeGoesOn)
{
    echoFirstArgument();
    SocketClient client;
    connect (client);
    const TraceCapture trace;
    const std::string deep (100000, '[');
    const std::vector<std::string> frames{
        R"({"call":1,"fn":"veskCommand","args":["track.add",{"name":"x","extra":)" + deep + "]}",
        R"({"call":2,"fn":"veskCommand","args":["a"]} trailing)",
        R"({"call":3,"fn":7,"args":[]})",
        R"({"fn":"veskCommand","args":[]})",
        R"({"call":4,"fn":"veskCommand","args":["still here"]})",
    };
    const auto replies = whilePumping (
        [&]
        {
            for (const auto& frame : frames)
                client.send (frame);
            return readUntilResult (client, 4);
        });
    ASSERT_EQ (replies.size(), 4u);
    const char* expectedEnds[] = {"nested too deeply\"}", "text after the value\"}", "\\\"fn\\\" is not a text\"}"};
    for (int i = 0; i < 3; ++i)
    {
        const auto head = "{\"result\":" + std::to_string (i + 1) + ",\"error\":\"bad frame: ";
        EXPECT_EQ (replies[(size_t) i].rfind (head, 0), 0u) << replies[(size_t) i];
        EXPECT_TRUE (juce::String (replies[(size_t) i]).endsWith (expectedEnds[i])) << replies[(size_t) i];
    }
    EXPECT_EQ (replies[3], "{\"result\":4,\"value\":\"still here\"}");
    int traced = 0;
    for (const auto& line : trace.lines())
        traced += line.startsWith ("bridge: bad frame from the page: bad frame: ") ? 1 : 0;
    EXPECT_EQ (traced, 4);
}

TEST_F (PageInput, TextsReachThePageAsValidUtf8)
{
    // Echoes the page's text, and adds one made on the host that holds a lone surrogate.
    bridge->setFunction ("veskCommand",
                         [] (const juce::Array<juce::var>& args)
                         {
                             return juce::var (juce::Array<juce::var>{
                                 args[0], "host" + juce::String::charToString ((juce::juce_wchar) 0xDC00)});
                         });
    SocketClient client;
    connect (client);
    const struct
    {
        const char* sent;
        const char* reply;
    } cases[] = {
        {R"("B\ud800")", "[\"B\xef\xbf\xbd\",\"host\xef\xbf\xbd\"]"},
        {R"("\ud83d\ude00")", "[\"\xf0\x9f\x98\x80\",\"host\xef\xbf\xbd\"]"},
        {R"("\udc00\ud800x")", "[\"\xef\xbf\xbd\xef\xbf\xbdx\",\"host\xef\xbf\xbd\"]"},
        {"\"caf\xc3\xa9\"", "[\"caf\xc3\xa9\",\"host\xef\xbf\xbd\"]"},
    };
    int call = 0;
    for (const auto& c : cases)
    {
        ++call;
        const auto replies = whilePumping (
            [&]
            {
                client.send ("{\"call\":" + std::to_string (call) + R"(,"fn":"veskCommand","args":[)" + c.sent + "]}");
                return readUntilResult (client, call);
            });
        ASSERT_FALSE (replies.empty()) << c.sent;
        EXPECT_EQ (replies.back(), "{\"result\":" + std::to_string (call) + ",\"value\":" + c.reply + "}") << c.sent;
    }
}

TEST_F (PageInput, CallsSentFasterThanTheHostRunsThemAreAllAnsweredInOrder)
{
    echoFirstArgument();
    SocketClient client;
    connect (client);
    constexpr int calls = 1500; // well past what the server lets wait for the host
    for (int i = 1; i <= calls; ++i)
        ASSERT_TRUE (client.send ("{\"call\":" + std::to_string (i) + R"(,"fn":"veskCommand","args":[)"
                                  + std::to_string (i) + "]}"));
    const auto replies = whilePumping ([&] { return readUntilResult (client, calls); });
    ASSERT_EQ (replies.size(), (size_t) calls);
    for (int i = 1; i <= calls; ++i)
        ASSERT_EQ (replies[(size_t) i - 1],
                   "{\"result\":" + std::to_string (i) + ",\"value\":" + std::to_string (i) + "}");
}

TEST_F (PageInput, APageThatFallsBehindIsClosedAndMayConnectAgain)
{
    SocketClient stalled;
    connect (stalled, 4096);
    const TraceCapture trace;
    const auto chunk = juce::String::repeatedString ("x", 256 * 1024);
    for (int i = 0; i < 64 && bridge->isPageConnected(); ++i) // 16 MB, never read
        bridge->push ("veskEvent", {"chunk", chunk});
    ASSERT_TRUE (pumpUntil ([this] { return ! bridge->isPageConnected(); }, 5000));
    EXPECT_TRUE (trace.text().contains ("bridge: the page fell behind by more than 8 MB; its socket is closed"));
    EXPECT_FALSE (bridge->push ("veskMenu", {"panel", "history"}));

    // What was on its way still arrives, then the socket ends; nothing past the bound was kept.
    int frames = 0;
    while (stalled.read (5000))
        ++frames;
    EXPECT_LT (frames, 64);

    SocketClient again;
    connect (again);
    ASSERT_TRUE (bridge->push ("veskMenu", {"panel", "history"}));
    EXPECT_EQ (again.read(), "{\"push\":\"veskMenu\",\"args\":[\"panel\",\"history\"]}");
}

TEST_F (PageInput, AReplacedSocketIsToldSo)
{
    SocketClient first;
    connect (first);
    SocketClient second;
    connect (second);
    EXPECT_FALSE (first.read (2000).has_value());
    EXPECT_EQ (first.closeCode(), 4001);
}

TEST_F (PageInput, ConnectionsWithoutASessionGiveWayOldestFirst)
{
    const TraceCapture trace;
    std::vector<std::unique_ptr<IdleConnection>> idle;
    for (int i = 0; i < 32; ++i)
    {
        idle.push_back (std::make_unique<IdleConnection> (port));
        ASSERT_TRUE (idle.back()->connected);
    }
    // Idle only briefly, yet each new connection pushes out the oldest of them, and the page's
    // request needs no waiting for a grace to pass.
    const auto started = std::chrono::steady_clock::now();
    const auto cookie = enter();
    ASSERT_FALSE (cookie.empty());
    EXPECT_EQ (whilePumping ([&] { return rawRequest (port, getRequest ("/index.html", host, cookie)); }).status, 200);
    EXPECT_LT (std::chrono::steady_clock::now() - started, std::chrono::seconds (2));
    EXPECT_TRUE (idle[0]->closedByServer()) << "the oldest gave way";
    EXPECT_FALSE (trace.text().contains ("bridge: refused too many pending connections")) << trace.text();
}

// A local process without a cookie churns connections (idle ones, and refused requests it never
// reads the answer of) beside a page that must still get every request and upgrade through.
TEST_F (PageInput, AChurningClientNeverKeepsThePageOut)
{
    std::atomic<bool> churning{true};
    std::atomic<int> opened{0};
    std::thread churn (
        [&]
        {
            std::deque<std::unique_ptr<IdleConnection>> held;
            const auto refused = getRequest ("/index.html", host);
            while (churning)
            {
                held.push_back (std::make_unique<IdleConnection> (port));
                if (opened++ % 2 == 0)
                    held.back()->sendAll (refused);
                if (held.size() > 48)
                    held.pop_front();
                std::this_thread::sleep_for (std::chrono::milliseconds (2));
            }
        });
    while (opened < 64) // the cap is full of the churn's connections before the page comes
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    int requests = 0;
    int upgrades = 0;
    for (int i = 0; i < 20; ++i)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
        const auto cookie = enter();
        if (cookie.empty())
            continue;
        const auto page = whilePumping ([&] { return rawRequest (port, getRequest ("/index.html", host, cookie)); });
        requests += page.status == 200 ? 1 : 0;
        if (i % 2 == 0)
        {
            SocketClient client;
            upgrades += client.connect (port, host, origin, cookie) == 101 ? 1 : 0;
        }
    }
    churning = false;
    churn.join();
    EXPECT_GT (opened.load(), 150) << "the churn ran beside the page";
    EXPECT_EQ (requests, 20);
    EXPECT_EQ (upgrades, 10);
}

// Calls already with the host may answer with large documents that the page never reads: what
// waits for it is bounded in bytes, and the page connects again afterwards.
TEST_F (PageInput, RepliesNobodyReadsAreBoundedInBytes)
{
    const auto document = juce::String::repeatedString ("d", 8 * 1024 * 1024);
    bridge->setFunction ("veskGetDocument", [&] (const juce::Array<juce::var>&) { return juce::var (document); });
    SocketClient stalled;
    connect (stalled, 4096);
    const TraceCapture trace;
    for (int i = 1; i <= 40; ++i) // 320 MB of answers, never read
        ASSERT_TRUE (stalled.send ("{\"call\":" + std::to_string (i) + R"(,"fn":"veskGetDocument","args":[]})"));
    ASSERT_TRUE (pumpUntil ([this] { return ! bridge->isPageConnected(); }, 10000));
    EXPECT_TRUE (
        trace.text().contains ("bridge: the page fell behind by more than 64 MB of replies; its socket is closed"))
        << trace.text();

    SocketClient again;
    connect (again);
    ASSERT_TRUE (bridge->push ("veskMenu", {"panel", "history"}));
    EXPECT_EQ (again.read(), "{\"push\":\"veskMenu\",\"args\":[\"panel\",\"history\"]}");
}

// Out of file descriptors, the server pauses between accepts instead of spinning, and serves the
// waiting connection once descriptors are free again.
TEST_F (PageInput, FailedAcceptsPauseAndRecover)
{
    const TraceCapture trace;
    const int client = ::socket (AF_INET, SOCK_STREAM, 0);
    ASSERT_GE (client, 0);
    rlimit saved{};
    ASSERT_EQ (::getrlimit (RLIMIT_NOFILE, &saved), 0);
    rlimit tight = saved;
    tight.rlim_cur = (rlim_t) client + 8;
    ASSERT_EQ (::setrlimit (RLIMIT_NOFILE, &tight), 0);
    std::vector<int> fillers; // every free descriptor taken
    for (int fd; (fd = ::open ("/dev/null", O_RDONLY)) >= 0;)
        fillers.push_back (fd);

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons ((uint16_t) port);
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    ASSERT_EQ (::connect (client, reinterpret_cast<sockaddr*> (&address), sizeof (address)), 0);
    rusage before{};
    ::getrusage (RUSAGE_SELF, &before);
    std::this_thread::sleep_for (std::chrono::milliseconds (600));
    rusage after{};
    ::getrusage (RUSAGE_SELF, &after);
    const auto cpuMs = [] (const rusage& u)
    { return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000.0 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000.0; };
    for (const int fd : fillers)
        ::close (fd);
    ::setrlimit (RLIMIT_NOFILE, &saved);
    EXPECT_LT (cpuMs (after) - cpuMs (before), 200.0) << "the accept loop spins";

    // The connection that waited is served.
    const auto request = getRequest ("/__vesk/enter?ticket=" + freshTicket(), host);
    ASSERT_EQ (::send (client, request.data(), request.size(), 0), (ssize_t) request.size());
    timeval wait{5, 0};
    ::setsockopt (client, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof (wait));
    char reply[12] = {};
    EXPECT_EQ (::recv (client, reply, sizeof (reply), MSG_WAITALL), (ssize_t) sizeof (reply));
    EXPECT_EQ (std::string (reply, sizeof (reply)), "HTTP/1.1 303");
    ::close (client);
    const auto lines = trace.text();
    EXPECT_TRUE (lines.contains ("bridge: accept failed (")) << lines;
    EXPECT_TRUE (lines.contains ("bridge: accepting again after ")) << lines;
}

// A flood of refused requests leaves a bounded number of lines, and says how many it left out.
TEST_F (PageInput, RefusalLinesAreRateLimited)
{
    const TraceCapture trace;
    constexpr int requests = 150;
    for (int i = 0; i < requests; ++i)
        EXPECT_EQ (rawRequest (port, getRequest ("/index.html", host)).status, 403);
    bridge->stop();
    int refusals = 0;
    int untold = 0;
    for (const auto& line : trace.lines())
    {
        refusals += line == "bridge: refused no session" ? 1 : 0;
        if (line.endsWith (" more refusals were not traced"))
            untold += line.fromFirstOccurrenceOf ("bridge: ", false, false).getIntValue();
    }
    EXPECT_GE (refusals, 50);
    EXPECT_LT (refusals, 100);
    EXPECT_EQ (refusals + untold, requests);
}

TEST_F (PageInput, ReportsReachTheHostWhateverTheirText)
{
    std::vector<juce::String> asked;
    bridge->setResourceHandler (
        [&asked] (const juce::String& path) -> std::optional<vesk::PageBridge::Resource>
        {
            asked.push_back (path);
            return vesk::PageBridge::Resource{{}, "text/plain"};
        });
    const auto cookie = enter();
    const char* reports[] = {"/__report/a%5Cb",  "/__report/x%00y",  "/__report/..",
                             "/__report/a/../b", "/__report/%2E%2E", "/__report/%FF"};
    for (auto* target : reports)
    {
        const auto reply = whilePumping ([&] { return rawRequest (port, getRequest (target, host, cookie)); });
        EXPECT_EQ (reply.status, 200) << target;
    }
    ASSERT_EQ (asked.size(), std::size (reports));
    for (size_t i = 0; i < asked.size(); ++i)
        EXPECT_EQ (asked[i], reports[i]);

    // Files keep their filter.
    EXPECT_EQ (rawRequest (port, getRequest ("/a/../index.html", host, cookie)).status, 403);
}
