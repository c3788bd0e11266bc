/*
 * Decides what to do with a request head from its text alone. routeRequest checks host, method,
 * target size and form, then path safety, returning the first failure as a refusal reason, and
 * then picks a route by path. The helpers decode and vet paths, find one cookie in a Cookie header
 * and vet header values; upgradeRefusal checks a WebSocket upgrade separately.
 */
#include "platform/page/PageRequestRules.h"

#include "platform/page/UrlText.h"

namespace vesk::page
{
namespace
{
RequestRoute refused (std::string reason)
{
    return {Route::refused, std::move (reason), {}, {}};
}

bool startsWith (std::string_view text, std::string_view prefix)
{
    return text.substr (0, prefix.size()) == prefix;
}
} // namespace

RequestRoute routeRequest (const RequestHead& head, std::string_view expectedHost)
{
    // Exactly one Host header, equal to the expected text byte for byte.
    if (head.hostCount != 1 || head.host != expectedHost)
        return refused ("wrong host");
    if (! head.isGet)
        return refused ("method");
    const auto target = head.target;
    if (target.size() > targetLimit)
        return refused ("oversize request line");
    // A target must be origin-form and free of any fragment.
    if (target.empty() || target.front() != '/' || target.find ('#') != std::string_view::npos)
        return refused ("bad target");
    // The query is cut off before the path checks: "/a?b" is checked as "/a".
    const auto path = target.substr (0, target.find ('?'));
    // A report carries any text; the file path filter is for files.
    if (! startsWith (path, "/__report/") && ! isSafePath (path))
        return refused ("bad path");

    if (path == "/__vesk/enter")
        return {Route::enter, {}, std::string (url::queryValue (url::queryOf (target), "ticket")), {}};

    auto cookie = cookieValue (head.cookieHeader, cookieName);
    // A present but empty value, as in "vesk_session=", counts as no session.
    if (cookie.empty())
        return refused ("no session");
    auto route = Route::resource;
    // Unknown "/__vesk/" paths get a 404 and never reach the host.
    if (path == "/__vesk/socket")
        route = Route::socket;
    else if (path == "/__vesk/bridge.js")
        route = Route::shim;
    else if (startsWith (path, "/__vesk/"))
        route = Route::notFound;
    return {route, {}, {}, std::move (cookie)};
}

std::string upgradeRefusal (bool isUpgrade, int originCount, std::string_view origin, std::string_view expectedOrigin)
{
    if (! isUpgrade)
        return "not an upgrade";
    if (originCount != 1 || origin != expectedOrigin)
        return "wrong origin";
    return {};
}

bool isSafePath (std::string_view rawPath)
{
    // Decoding first means "%2e%2e" is caught as "..", and a failed decode is refused.
    const auto decoded = url::percentDecoded (rawPath);
    if (! decoded || decoded->empty() || decoded->front() != '/')
        return false;
    if (decoded->find ('\\') != std::string::npos || decoded->find ('\0') != std::string::npos)
        return false;
    std::size_t start = 1;
    // Using <= visits the last segment, empty or not. For "/a/..": start 1 gives "a", start 3
    // gives "..", refused. For "/": start 1 gives "", accepted.
    while (start <= decoded->size())
    {
        auto end = decoded->find ('/', start);
        if (end == std::string::npos)
            end = decoded->size();
        const auto segment = std::string_view (*decoded).substr (start, end - start);
        if (segment == "." || segment == "..")
            return false;
        start = end + 1;
    }
    return true;
}

std::string cookieValue (std::string_view header, std::string_view name)
{
    while (! header.empty())
    {
        const auto semi = header.find (';');
        auto piece = header.substr (0, semi);
        // Only leading spaces are stripped. The first piece whose name matches wins, and its value
        // is returned without unquoting.
        while (! piece.empty() && piece.front() == ' ')
            piece.remove_prefix (1);
        const auto eq = piece.find ('=');
        if (eq != std::string_view::npos && piece.substr (0, eq) == name)
            return std::string (piece.substr (eq + 1));
        if (semi == std::string_view::npos)
            break;
        header.remove_prefix (semi + 1);
    }
    return {};
}

bool isCleanHeaderValue (std::string_view text)
{
    for (auto c : text)
        if (static_cast<unsigned char> (c) < 32 || c == 127)
            return false;
    return ! text.empty();
}
} // namespace vesk::page
