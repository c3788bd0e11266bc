#pragma once

// What the page server answers to a request head, as pure functions: the checks that need no
// secret and no socket. Plain C++; the server's HTTP session applies them in this order.

#include <string>
#include <string_view>

namespace vesk::page
{
constexpr std::size_t targetLimit = 4 * 1024; // the request line's target alone
constexpr const char* cookieName = "vesk_session";

// The parts of a request the rules look at.
struct RequestHead
{
    bool isGet = true;
    int hostCount = 1;
    std::string_view host;
    std::string_view target;
    std::string_view cookieHeader;
};

enum class Route
{
    refused,  // reason in refusal
    enter,    // "/__vesk/enter": exchange ticket for a session
    socket,   // "/__vesk/socket": the page's WebSocket, once the session and upgrade are checked
    shim,     // "/__vesk/bridge.js"
    notFound, // another "/__vesk/" path
    resource, // anything else: the host answers
};

struct RequestRoute
{
    Route route = Route::refused;
    std::string refusal; // the reason traced after "bridge: refused "
    std::string ticket;  // enter: the raw ticket value
    std::string cookie;  // every route past enter: the session cookie, still to be checked
};

// Host, method, target and path checks, then the route. Every route but enter needs a cookie
// ("no session" without one); whether it names a session is for the caller to check next.
RequestRoute routeRequest (const RequestHead& head, std::string_view expectedHost);

// Why a socket request with a good session is refused; empty when it may be upgraded.
std::string upgradeRefusal (bool isUpgrade, int originCount, std::string_view origin, std::string_view expectedOrigin);

// A path is served only when, decoded, it has no dot segments, backslashes or NUL bytes.
bool isSafePath (std::string_view rawPath);

// The value of the named cookie in a Cookie header, empty when absent.
std::string cookieValue (std::string_view header, std::string_view name);

// Printable and not empty: fit to be a header value as it is.
bool isCleanHeaderValue (std::string_view text);
} // namespace vesk::page
