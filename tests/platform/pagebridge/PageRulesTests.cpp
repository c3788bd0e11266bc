// The page server's rules as pure functions: what a request head is routed to, and how the server
// keeps connections, accepts and trace lines in bounds.
#include "platform/page/PageConnectionRules.h"
#include "platform/page/PageRequestRules.h"
#include "platform/page/PageSecrets.h"

#include <gtest/gtest.h>

using namespace vesk::page;
using namespace std::chrono_literals;

namespace
{
// Used both as the request's Host value and as the host routeRequest expects, so get() heads pass
// the host check.
const std::string host = "127.0.0.1:4321";
// The session pair sits between other pairs, so routing must split on semicolons to pull out
// "s3cret".
const std::string cookie = "a=b; vesk_session=s3cret; c=d";

// Field order as the cases use it: is-GET flag, number of Host headers, Host value, target, Cookie
// header.
RequestHead get (std::string_view target, std::string_view cookieHeader = cookie)
{
    return {true, 1, host, target, cookieHeader};
}
} // namespace

TEST (PageRequestRules, RoutesAndRefusals)
{
    // "/" and targetLimit letters (built in place: GCC 12 misreads the concatenation in Release builds).
    std::string longTarget (targetLimit + 1, 'a');
    // Only the first letter changes, so the target is a well-formed path of targetLimit + 1 bytes
    // and its length is the only reason to refuse it.
    longTarget[0] = '/';
    const struct
    {
        const char* label;
        RequestHead head;
        Route route;
        std::string refusal;
    } cases[] = {
        {"page file", get ("/index.html?x=1"), Route::resource, ""},
        {"root", get ("/"), Route::resource, ""},
        {"shim", get ("/__vesk/bridge.js"), Route::shim, ""},
        {"socket", get ("/__vesk/socket"), Route::socket, ""},
        {"other own path", get ("/__vesk/other"), Route::notFound, ""},
        {"report with dots", get ("/__report/../%zz"), Route::resource, ""},
        {"enter needs no cookie", get ("/__vesk/enter?ticket=abc", ""), Route::enter, ""},
        {"no cookie", get ("/index.html", ""), Route::refused, "no session"},
        {"other cookie only", get ("/index.html", "vesk_sessionx=1"), Route::refused, "no session"},
        {"two hosts", {true, 2, host, "/", cookie}, Route::refused, "wrong host"},
        {"no host", {true, 0, "", "/", cookie}, Route::refused, "wrong host"},
        {"other host", {true, 1, "localhost:4321", "/", cookie}, Route::refused, "wrong host"},
        {"host before method", {false, 1, "x", "/", cookie}, Route::refused, "wrong host"},
        {"post", {false, 1, host, "/", cookie}, Route::refused, "method"},
        {"long target", get (longTarget), Route::refused, "oversize request line"},
        {"absolute form", get ("http://127.0.0.1:4321/"), Route::refused, "bad target"},
        {"fragment", get ("/index.html#x"), Route::refused, "bad target"},
        {"empty target", get (""), Route::refused, "bad target"},
        {"dot segment", get ("/a/../b"), Route::refused, "bad path"},
        {"encoded dot segment", get ("/a/%2E%2e/b"), Route::refused, "bad path"},
        {"path before cookie", get ("/./x", ""), Route::refused, "bad path"},
    };
    // The cases fix the order of checks. Host comes before method, so a non-GET head with a wrong
    // host says "wrong host". Path comes before cookie, so "/./x" with no cookie says "bad path".
    // The enter route skips the cookie check.
    for (const auto& c : cases)
    {
        const auto routed = routeRequest (c.head, host);
        EXPECT_EQ (routed.route, c.route) << c.label;
        EXPECT_EQ (routed.refusal, c.refusal) << c.label;
        // Enter and refused heads carry no session value, so only the other routes are checked for
        // the extracted cookie.
        if (c.route != Route::refused && c.route != Route::enter)
        {
            EXPECT_EQ (routed.cookie, "s3cret") << c.label;
        }
    }
    // The ticket is the raw value after "ticket=", still percent-encoded, even when it is not the
    // first parameter; with no ticket it is empty.
    EXPECT_EQ (routeRequest (get ("/__vesk/enter?x=1&ticket=ab%20", ""), host).ticket, "ab%20");
    EXPECT_EQ (routeRequest (get ("/__vesk/enter", ""), host).ticket, "");
}

TEST (PageRequestRules, UpgradeNeedsOneExactOrigin)
{
    const std::string origin = "http://" + host;
    // Arguments are upgrade flag, Origin header count, Origin value and expected origin. Only
    // exactly one Origin equal to the expected one is admitted; zero or two headers are both
    // "wrong origin".
    EXPECT_EQ (upgradeRefusal (true, 1, origin, origin), "");
    EXPECT_EQ (upgradeRefusal (false, 1, origin, origin), "not an upgrade");
    EXPECT_EQ (upgradeRefusal (true, 0, "", origin), "wrong origin");
    EXPECT_EQ (upgradeRefusal (true, 2, origin, origin), "wrong origin");
    EXPECT_EQ (upgradeRefusal (true, 1, "http://localhost:4321", origin), "wrong origin");
}

TEST (PageRequestRules, SafePathsAndCookies)
{
    const struct
    {
        const char* path;
        bool safe;
    } paths[] = {
        {"/", true},       {"/index.html", true}, {"/a/b.c/d", true},    {"/a..b", true},
        {"/%41.js", true}, {"", false},           {"index.html", false}, {"/..", false},
        {"/a/./b", false}, {"/a/%2e", false},     {"/a%2f..", false},    {"/a%5cb", false},
        {"/a\\b", false},  {"/a%00b", false},     {"/%zz", false},       {"/a%2", false},
    };
    // Dot segments are refused literally and percent-encoded, as are encoded slashes, backslashes,
    // NUL and malformed escapes such as "%zz" or a cut-off "%2"; "/a..b" passes because ".." is
    // not a whole segment there.
    for (const auto& p : paths)
        EXPECT_EQ (isSafePath (p.path), p.safe) << p.path;

    // The name must match a whole cookie name ("xvesk_session" does not). Spaces after a semicolon
    // are skipped, an empty value stays empty, and with duplicates the first wins.
    EXPECT_EQ (cookieValue ("vesk_session=x", "vesk_session"), "x");
    EXPECT_EQ (cookieValue ("a=1;  vesk_session=x; b=2", "vesk_session"), "x");
    EXPECT_EQ (cookieValue ("a=1;vesk_session=", "vesk_session"), "");
    EXPECT_EQ (cookieValue ("xvesk_session=1", "vesk_session"), "");
    EXPECT_EQ (cookieValue ("vesk_session=first; vesk_session=second", "vesk_session"), "first");

    // Empty values, CR/LF and DEL are all rejected, so a value cannot begin a new header line.
    EXPECT_TRUE (isCleanHeaderValue ("text/html; charset=utf-8"));
    EXPECT_FALSE (isCleanHeaderValue (""));
    EXPECT_FALSE (isCleanHeaderValue ("text/html\r\nX-Evil: 1"));
    EXPECT_FALSE (isCleanHeaderValue ("a\x7f"));
}

TEST (PageSecrets, TicketsAreSpentOnceAndSessionsAreKeptFew)
{
    vesk::PageSecrets secrets;
    const auto ticket = secrets.issueTicket();
    ASSERT_EQ (ticket.size(), 64u);
    std::string session;
    // redeem returns an empty string on success and fills the session out-parameter; reusing the
    // same ticket afterwards gives "used ticket".
    EXPECT_EQ (secrets.redeem (ticket, session), "");
    EXPECT_TRUE (secrets.isSession (session));
    // A session missing its first character is refused, so matching is on the whole value.
    EXPECT_FALSE (secrets.isSession (session.substr (1)));
    EXPECT_EQ (secrets.redeem (ticket, session), "used ticket");
    EXPECT_EQ (secrets.redeem ("", session), "missing ticket");
    // A never-issued ticket of the right length is "unknown ticket", reported apart from an empty
    // one.
    EXPECT_EQ (secrets.redeem (std::string (64, '0'), session), "unknown ticket");

    std::string first;
    secrets.redeem (secrets.issueTicket(), first);
    // After first, sessionsKept more redemptions push it out, so at most sessionsKept sessions are
    // held and the oldest goes first.
    for (std::size_t i = 0; i < vesk::PageSecrets::sessionsKept; ++i)
    {
        std::string later;
        EXPECT_EQ (secrets.redeem (secrets.issueTicket(), later), "");
    }
    EXPECT_FALSE (secrets.isSession (first)) << "the oldest session gives way";

    EXPECT_TRUE (vesk::constantTimeEqual ("abc", "abc"));
    EXPECT_FALSE (vesk::constantTimeEqual ("abc", "abd"));
    // Strings of different lengths compare unequal rather than matching on the shared prefix.
    EXPECT_FALSE (vesk::constantTimeEqual ("abc", "ab"));
}

TEST (PageConnectionRules, EachStandingGivesWayOnlyToItsOwnKind)
{
    const auto now = Clock::now();
    // Each ConnectionState is {idle flag, time point, standing}; at() turns an age into a time
    // point that far before now.
    const auto at = [now] (Clock::duration ago) { return now - ago; };
    constexpr auto page = Standing::page;
    constexpr auto unproven = Standing::unproven;
    constexpr auto leaving = Standing::leaving;
    const struct
    {
        const char* label;
        std::vector<ConnectionState> connections;
        Standing standing;
        std::optional<std::size_t> closed;
    } cases[] = {
        {"none", {}, page, std::nullopt},
        {"page idle only briefly", {{true, at (1s), page}, {true, at (2s), page}}, page, std::nullopt},
        {"page busy for long", {{false, at (60s), page}}, page, std::nullopt},
        {"page past the grace", {{true, at (1s), page}, {true, at (4s), page}, {false, at (50s), page}}, page, 1},
        {"the longest idle page", {{true, at (5s), page}, {true, at (40s), page}, {true, at (9s), page}}, page, 1},
        {"exactly the grace is not past it", {{true, at (3s), page}}, page, std::nullopt},
        {"unproven: the oldest, however fresh", {{true, at (1ms), unproven}, {false, at (2ms), unproven}}, unproven, 1},
        {"unproven never pushes out the page", {{true, at (60s), page}, {true, at (1ms), unproven}}, unproven, 1},
        {"the page never pushes out unproven ones", {{true, at (60s), unproven}}, page, std::nullopt},
        {"leaving: the oldest",
         {{false, at (60s), page}, {false, at (1s), leaving}, {false, at (2s), leaving}},
         leaving,
         2},
    };
    // With a 3s grace a page closes only its longest-idle page connection that is strictly past
    // the grace, never a busy one. In "page past the grace", index 1 (idle 4s) is chosen over the
    // busy 50s one. Unproven and leaving close the oldest of their own standing, whatever its age
    // or idleness.
    for (const auto& c : cases)
        EXPECT_EQ (connectionToClose (c.connections, c.standing, now, 3s), c.closed) << c.label;
}

TEST (PageConnectionRules, FailedAcceptsPauseLongerUpToACeiling)
{
    AcceptBackoff backoff;
    std::vector<long> pauses;
    for (int i = 0; i < 12; ++i)
        pauses.push_back ((long) backoff.failed().count());
    // The pause starts at 10ms and doubles per failure until the cap. 320ms doubled would be
    // 640ms, so it is clipped to 500ms from the seventh failure on.
    EXPECT_EQ (pauses, (std::vector<long>{10, 20, 40, 80, 160, 320, 500, 500, 500, 500, 500, 500}));
    EXPECT_EQ (backoff.failuresInARow(), 12);
    backoff.succeeded();
    EXPECT_EQ (backoff.failuresInARow(), 0);
    // succeeded resets the count, so the next pause starts again at 10ms.
    EXPECT_EQ (backoff.failed().count(), 10);
}

TEST (PageConnectionRules, TraceLinesComeInABurstThenAtTheirPace)
{
    // Admits a burst of 3 lines, then one per 100ms. The lines refused meanwhile are counted and
    // reported as held by the next admitted line.
    TraceLimiter limiter (3, 100ms);
    const auto start = Clock::now();
    int held = -1;
    const struct
    {
        Clock::duration at;
        bool admitted;
        int held;
    } steps[] = {
        {0ms, true, 0},   {0ms, true, 0},    {1ms, true, 0}, // the burst
        {2ms, false, 0},  {50ms, false, 0},  {99ms, false, 0},
        {100ms, true, 3}, {150ms, false, 0}, // one earned, and it tells of the three held back
        {200ms, true, 1}, {10s, true, 0},    {10s, true, 0},
        {10s, true, 0},   {10s, false, 0},
    };
    // At 100ms one line is earned and reports the 3 refused at 2, 50 and 99ms. By 10s the
    // allowance refills only to the burst of 3, so the fourth line at 10s is refused. takeHeld
    // then returns that 1 and clears it.
    for (const auto& s : steps)
    {
        // held is overwritten on every call: 0 for a refused line, and for an admitted one the
        // number refused since the last admission.
        EXPECT_EQ (limiter.admit (start + s.at, held), s.admitted)
            << std::chrono::duration_cast<std::chrono::milliseconds> (s.at).count();
        EXPECT_EQ (held, s.held);
    }
    EXPECT_EQ (limiter.takeHeld(), 1);
    EXPECT_EQ (limiter.takeHeld(), 0);
}
