#include "webAccess.h"

#include <algorithm>
#include <cctype>

namespace {

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Bound to the loopback address alone, the view needs no token; a page elsewhere could still
// reach it through a name of its own that resolves to 127.0.0.1 (DNS rebinding), so the Host
// a browser sends must be a loopback one.
bool loopbackHost(const std::string& host) {
    const std::string name = lower(hostWithoutPort(host));
    return name == "localhost" || name == "127.0.0.1" || name == "[::1]";
}

} // namespace

std::string hostWithoutPort(const std::string& authority) {
    if (!authority.empty() && authority.front() == '[') {
        const std::size_t close = authority.find(']');
        return close == std::string::npos ? authority : authority.substr(0, close + 1);
    }
    return authority.substr(0, authority.find(':'));
}

bool sameSecret(const std::string& a, const std::string& b) {
    unsigned char differ = a.size() == b.size() ? 0 : 1;
    for (std::size_t i = 0; i < a.size(); ++i)
        differ |= static_cast<unsigned char>(a[i] ^ (i < b.size() ? b[i] : 0));
    return differ == 0;
}

WebAnswer decide(const WebAccessRule& rule, const WebRequest& request) {
    if (rule.token.empty() ? !loopbackHost(request.host) : !sameSecret(request.token, rule.token))
        return WebAnswer::Forbidden;
    if (request.upgrade) {
        if (request.path != "/ws") return WebAnswer::NotFound;
        // A page from anywhere else may open a WebSocket here; browsers say where it came from.
        if (request.host.empty() || lower(request.origin) != "http://" + lower(request.host))
            return WebAnswer::Forbidden;
        if (request.viewers >= rule.maxViewers) return WebAnswer::TooMany;
        return WebAnswer::Socket;
    }
    return request.path == "/" ? WebAnswer::Page : WebAnswer::NotFound;
}
