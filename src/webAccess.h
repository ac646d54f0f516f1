#pragma once
// Who may see the browser view: plain rules over a request's path, token, Host and Origin,
// so that tests drive them without a server. The server (webView) applies the answer.
#include <string>

struct WebAccessRule {
    std::string token; // empty: none needed (the loopback address alone is bound)
    int maxViewers = 8;
};

struct WebRequest {
    std::string path;     // without the query
    std::string token;    // the query's token= value, "" without one
    std::string host;     // the Host header
    std::string origin;   // the Origin header ("" without one)
    bool upgrade = false; // a WebSocket upgrade of /ws
    int viewers = 0;      // the viewers connected already
};

enum class WebAnswer {
    Page,      // the page
    Socket,    // the WebSocket
    Forbidden, // 403: no token, a wrong one, a foreign Origin or Host
    NotFound,  // 404: any other path
    TooMany,   // 503: the viewers' limit is reached
};

WebAnswer decide(const WebAccessRule& rule, const WebRequest& request);

// Equal strings, compared in a time that does not depend on where they first differ.
bool sameSecret(const std::string& a, const std::string& b);

// The host part of a Host header or of an Origin's authority, without the port: "[::1]:80"
// gives "[::1]", "localhost:8080" "localhost".
std::string hostWithoutPort(const std::string& authority);
