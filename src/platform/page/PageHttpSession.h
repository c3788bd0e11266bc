#pragma once

// One HTTP connection to the page server: reads requests, applies the request rules, answers
// the server's own paths and hands the rest to the host. Networking-library code; only the
// server's own files include it.

#include "platform/page/PageServerCore.h"

namespace vesk::page
{
class HttpSession : public Connection, public std::enable_shared_from_this<HttpSession>
{
public:
    HttpSession (ServerCore& serverIn, tcp::socket&& socketIn);

    void run() { readRequest(); }
    void closeNow() override;

    // False once closed or handed over as a page socket: it no longer counts toward a cap.
    bool isOpen() const { return open; }
    ConnectionState state() const { return {awaitingRequest, lastRequest, standing}; }
    void setStanding (Standing to) { standing = to; }

    // The host's answer to a resource request made by this session.
    void answer (std::optional<PageServer::Resource> resource);

private:
    void readRequest();
    void received (beast::error_code ec);
    void refuse (const std::string& reason, unsigned versionIn);
    void handle (Request request);
    void enter (const std::string& ticket);
    void upgrade (Request request);
    void askHost (const std::string& target);
    void send (Response response, bool keep);
    void finish();
    void drain();

    ServerCore& server;
    beast::tcp_stream stream;
    beast::flat_buffer buffer;
    std::optional<http::request_parser<http::string_body>> parser;
    unsigned version = 11;
    bool keepAlive = false;
    bool open = true;
    bool awaitingRequest = false;
    Clock::time_point lastRequest = Clock::now();
    Standing standing = Standing::unproven;
};
} // namespace vesk::page
