#include "pagebridge/BridgeFixture.h"
#include "support/TestSupport.h"

#include <thread>

using namespace vesk::test;
using vesk::PageBridge;

namespace
{
using Admission = BridgeFixture;

// Lines of the trace that report a refusal.
juce::StringArray refusals (const TraceCapture& capture)
{
    juce::StringArray found;
    for (const auto& line : capture.lines())
        if (line.startsWith ("bridge: refused"))
            found.add (line);
    return found;
}

// Fails unless exactly one refusal line was traced with the given reason. When secret is not
// empty, it must not appear anywhere in the captured text.
void expectOneRefusal (const TraceCapture& capture, const std::string& reason, const std::string& secret,
                       const std::string& label)
{
    const auto lines = refusals (capture);
    ASSERT_EQ (lines.size(), 1) << label << "\n" << capture.text();
    EXPECT_EQ (lines[0].toStdString(), "bridge: refused " + reason) << label;
    if (! secret.empty())
    {
        EXPECT_FALSE (capture.text().contains (juce::String (secret))) << label;
    }
}
} // namespace

TEST_F (Admission, TicketCookieAndUpgradeSucceed)
{
    const auto ticket = freshTicket();
    // A ticket is 64 characters long, and the cookie value after vesk_session= is the same length.
    ASSERT_EQ (ticket.size(), 64u);
    const auto reply = rawRequest (port, getRequest ("/__vesk/enter?ticket=" + ticket, host));
    EXPECT_EQ (reply.status, 303);
    EXPECT_EQ (reply.header ("Location"), "/");
    const auto setCookie = reply.header ("Set-Cookie");
    EXPECT_NE (setCookie.find ("; HttpOnly; SameSite=Strict; Path=/"), std::string::npos) << setCookie;
    const auto cookie = setCookie.substr (0, setCookie.find (';'));
    EXPECT_EQ (cookie.size(), std::string ("vesk_session=").size() + 64);

    const auto page = whilePumping ([&] { return rawRequest (port, getRequest ("/index.html", host, cookie)); });
    EXPECT_EQ (page.status, 200);
    EXPECT_EQ (page.body, "hello");
    EXPECT_EQ (page.header ("Content-Type"), "text/html; charset=utf-8");
    // Both the page and the bridge script must carry the no-store, nosniff and content security
    // policy headers.
    for (const auto& reply2 : {page, rawRequest (port, getRequest ("/__vesk/bridge.js", host, cookie))})
    {
        EXPECT_EQ (reply2.header ("Cache-Control"), "no-store");
        EXPECT_EQ (reply2.header ("X-Content-Type-Options"), "nosniff");
        EXPECT_EQ (reply2.header ("Content-Security-Policy"), "default-src 'self'; frame-ancestors 'none'");
    }
    const auto shim = rawRequest (port, getRequest ("/__vesk/bridge.js", host, cookie));
    EXPECT_EQ (shim.header ("Content-Type"), "text/javascript; charset=utf-8");
    EXPECT_NE (shim.body.find ("window.veskGetCommands"), std::string::npos);

    const auto missing = whilePumping ([&] { return rawRequest (port, getRequest ("/nothing.html", host, cookie)); });
    EXPECT_EQ (missing.status, 404);

    SocketClient client;
    // 101 is the status of an accepted websocket upgrade.
    EXPECT_EQ (client.connect (port, host, origin, cookie), 101);
}

TEST_F (Admission, RequestsWithoutProperHostCookieOrPathAreRefused)
{
    const auto ticket = freshTicket();
    const auto cookie = enter (ticket);
    ASSERT_FALSE (cookie.empty());
    // The session value is kept so each refusal's trace can be checked for it.
    const auto secret = cookie.substr (cookie.find ('=') + 1);
    const std::string port_ = std::to_string (port);

    const struct
    {
        std::string label;
        std::string request;
        std::string reason;
    } cases[] = {
        {"no cookie", getRequest ("/index.html", host), "no session"},
        {"wrong cookie", getRequest ("/index.html", host, "vesk_session=" + std::string (64, 'a')), "wrong session"},
        {"localhost host", getRequest ("/index.html", "localhost:" + port_, cookie), "wrong host"},
        {"foreign host", getRequest ("/index.html", "example.com", cookie), "wrong host"},
        {"host without port", getRequest ("/index.html", "127.0.0.1", cookie), "wrong host"},
        {"no host", "GET /index.html HTTP/1.1\r\nCookie: " + cookie + "\r\nConnection: close\r\n\r\n", "wrong host"},
        {"second host",
         "GET /index.html HTTP/1.1\r\nHost: " + host + "\r\nHost: example.com\r\nCookie: " + cookie
             + "\r\nConnection: close\r\n\r\n",
         "wrong host"},
        {"dot dot", getRequest ("/web/../index.html", host, cookie), "bad path"},
        {"leading dot dot", getRequest ("/../index.html", host, cookie), "bad path"},
        {"encoded dots", getRequest ("/%2e%2e/index.html", host, cookie), "bad path"},
        {"upper-case encoded dots", getRequest ("/%2E%2E/etc/passwd", host, cookie), "bad path"},
        {"mixed dots", getRequest ("/.%2e/index.html", host, cookie), "bad path"},
        {"encoded slash", getRequest ("/a%2f..%2findex.html", host, cookie), "bad path"},
        {"single dot", getRequest ("/./index.html", host, cookie), "bad path"},
        {"backslash", getRequest ("/..%5cindex.html", host, cookie), "bad path"},
        {"broken escape", getRequest ("/%zz", host, cookie), "bad path"},
        {"absolute form", getRequest ("http://127.0.0.1:" + port_ + "/index.html", host, cookie), "bad target"},
        {"post",
         "POST /index.html HTTP/1.1\r\nHost: " + host + "\r\nCookie: " + cookie
             + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
         "method"},
        {"long request line", getRequest ("/" + std::string (5000, 'a'), host, cookie), "oversize request line"},
        {"oversize header block", getRequest ("/" + std::string (20000, 'a'), host, cookie), "oversize request"},
        {"oversize header", "GET / HTTP/1.1\r\nHost: " + host + "\r\nX-Fill: " + std::string (20000, 'x') + "\r\n\r\n",
         "oversize request"},
    };
    for (const auto& c : cases)
    {
        const TraceCapture capture;
        // Each case gets a fresh capture, so expectOneRefusal sees only this request's lines.
        const auto reply = whilePumping ([&] { return rawRequest (port, c.request); });
        EXPECT_EQ (reply.status, 403) << c.label;
        EXPECT_TRUE (reply.body.empty()) << c.label;
        EXPECT_EQ (reply.header ("Cache-Control"), "no-store") << c.label;
        expectOneRefusal (capture, c.reason, secret, c.label);
        // A refusal must not show the ticket the session came from either.
        EXPECT_FALSE (capture.text().contains (juce::String (ticket))) << c.label;
    }
}

TEST_F (Admission, BadTicketsAreRefused)
{
    const auto used = freshTicket();
    ASSERT_FALSE (enter (used).empty());
    // The lifetime is cut to 30 ms only after used was made and spent; the 80 ms sleep outlasts it
    // for expired.
    bridge->setTicketLifetimeMs (30);
    const auto expired = freshTicket();
    std::this_thread::sleep_for (std::chrono::milliseconds (80));

    const struct
    {
        std::string label;
        std::string ticket;
        std::string reason;
    } cases[] = {
        {"wrong", std::string (64, '0'), "unknown ticket"},
        {"short", used.substr (0, 32), "unknown ticket"},
        {"reused", used, "used ticket"},
        {"expired", expired, "expired ticket"},
        {"missing", "", "missing ticket"},
    };
    for (const auto& c : cases)
    {
        const TraceCapture capture;
        const auto reply = rawRequest (port, getRequest ("/__vesk/enter?ticket=" + c.ticket, host));
        EXPECT_EQ (reply.status, 403) << c.label;
        EXPECT_TRUE (reply.header ("Set-Cookie").empty()) << c.label;
        // With the ticket passed as the secret, even a refused ticket must not reach the trace;
        // for the empty ticket that check is skipped.
        expectOneRefusal (capture, c.reason, c.ticket, c.label);
    }
}

TEST_F (Admission, UpgradeNeedsOriginHostAndCookie)
{
    const auto cookie = enter();
    ASSERT_FALSE (cookie.empty());
    const auto secret = cookie.substr (cookie.find ('=') + 1);
    const auto port_ = std::to_string (port);

    const struct
    {
        std::string label;
        std::string host;
        std::string origin;
        std::string cookie;
        std::string reason;
    } cases[] = {
        {"foreign origin", host, "http://example.com", cookie, "wrong origin"},
        {"localhost origin", host, "http://localhost:" + port_, cookie, "wrong origin"},
        {"origin with other port", host, "http://127.0.0.1:1", cookie, "wrong origin"},
        {"no origin", host, "", cookie, "wrong origin"},
        {"no cookie", host, origin, "", "no session"},
        {"localhost host", "localhost:" + port_, origin, cookie, "wrong host"},
    };
    // An upgrade with the right host, origin and cookie is accepted first, so each refusal below
    // comes from the one thing its case changes.
    SocketClient admitted;
    EXPECT_EQ (admitted.connect (port, host, origin, cookie), 101);
    for (const auto& c : cases)
    {
        const TraceCapture capture;
        // The key and version are fixed; only Host, Origin and Cookie vary, and a header is left
        // out when its case value is empty.
        std::string request = "GET /__vesk/socket HTTP/1.1\r\nHost: " + c.host
                              + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n";
        if (! c.origin.empty())
            request += "Origin: " + c.origin + "\r\n";
        if (! c.cookie.empty())
            request += "Cookie: " + c.cookie + "\r\n";
        const auto reply = rawRequest (port, request + "\r\n");
        EXPECT_EQ (reply.status, 403) << c.label;
        EXPECT_TRUE (reply.body.empty()) << c.label;
        expectOneRefusal (capture, c.reason, secret, c.label);
    }
}

TEST_F (Admission, UrlFileTicketIsPrivateAndWorks)
{
    const auto folder = makeTempFolder ("urlfile");
    const auto file = folder.getChildFile ("page-url.txt");
    ::setenv (PageBridge::urlFileVariable, file.getFullPathName().toRawUTF8(), 1);
    PageBridge second;
    juce::String error;
    ASSERT_TRUE (second.start (error)) << error;
    ::unsetenv (PageBridge::urlFileVariable);

    const auto url = file.loadFileAsString();
    const auto prefix = second.getOrigin() + "/__vesk/enter?ticket=";
    ASSERT_TRUE (url.startsWith (prefix)) << url;
    // The file holds only the origin, the enter path and a 64-digit lowercase hex ticket.
    EXPECT_EQ (url.length(), prefix.length() + 64);
    EXPECT_TRUE (url.substring (prefix.length()).containsOnly ("0123456789abcdef"));
    struct stat info
    {
    };
    ASSERT_EQ (::stat (file.getFullPathName().toRawUTF8(), &info), 0);
    // Only the owner may read or write the file.
    EXPECT_EQ (info.st_mode & 0777, 0600u);

    const auto secondHost = "127.0.0.1:" + std::to_string (second.getPort());
    const auto target = url.fromFirstOccurrenceOf (second.getOrigin(), false, false).toStdString();
    // The ticket from the file works once: 303 the first time, 403 when it is used again.
    EXPECT_EQ (rawRequest (second.getPort(), getRequest (target, secondHost)).status, 303);
    EXPECT_EQ (rawRequest (second.getPort(), getRequest (target, secondHost)).status, 403);
}

// A relative path in the variable is refused with a trace line, and no file appears in the working
// directory, yet the bridge still starts.
TEST (PageUrlFile, RelativePathIsNotWritten)
{
    const TraceCapture capture;
    ::setenv (vesk::PageBridge::urlFileVariable, "page-url.txt", 1);
    vesk::PageBridge bridge;
    juce::String error;
    ASSERT_TRUE (bridge.start (error));
    ::unsetenv (vesk::PageBridge::urlFileVariable);
    EXPECT_FALSE (juce::File::getCurrentWorkingDirectory().getChildFile ("page-url.txt").exists());
    EXPECT_TRUE (capture.text().contains ("VESK_PAGE_URL_FILE is not an absolute path"));
}
