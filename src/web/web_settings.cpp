/*
 * Turns the [Web] section of studio.ini into WebSettings, with ParseListen checking the Listen=
 * text as a numeric address and a port. ReadWebSettings reads each key once and parses the listen
 * text only when it is not empty, so an empty Listen= leaves listen unset and enabled false.
 */
#include "web/web_settings.h"

#include <arpa/inet.h>

#include <charconv>

namespace tavo::web {

std::optional<ListenAddress> ParseListen(std::string_view text) {
    ListenAddress a;
    std::string_view port;
    // A leading bracket marks an IPv6 host; the closing bracket must be followed by ':', so
    // "[::1]" with no port is refused.
    if (!text.empty() && text.front() == '[') {
        const size_t close = text.find(']');
        if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':')
            return std::nullopt;
        a.host = std::string(text.substr(1, close - 1));
        a.v6 = true;
        port = text.substr(close + 2);
    } else {
        // The last colon splits host from port; an unbracketed IPv6 host then fails the IPv4 check
        // below.
        const size_t colon = text.rfind(':');
        if (colon == std::string_view::npos)
            return std::nullopt;
        a.host = std::string(text.substr(0, colon));
        port = text.substr(colon + 1);
        if (a.host == "localhost")
            a.host = "127.0.0.1";
    }
    unsigned char buf[16];
    // inet_pton accepts only numeric text, so any host name except the rewritten localhost is
    // refused here.
    if (inet_pton(a.v6 ? AF_INET6 : AF_INET, a.host.c_str(), buf) != 1)
        return std::nullopt;
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    // from_chars takes no sign or space, and end must reach the end of the port text: "8080x", "0"
    // and "65536" are all refused.
    if (port.empty() || ec != std::errc() || end != port.data() + port.size() || value == 0 ||
        value > 65535)
        return std::nullopt;
    a.port = static_cast<uint16_t>(value);
    return a;
}

WebSettings ReadWebSettings(const StudioIni& ini) {
    WebSettings s;
    s.listenText = ini.GetString(kWebSection, kListenKey, kDefaultListen);
    s.enabled = !s.listenText.empty();
    if (s.enabled)
        s.listen = ParseListen(s.listenText);
    s.certificate = ini.GetString(kWebSection, kCertificateKey, "");
    s.key = ini.GetString(kWebSection, kKeyKey, "");
    s.passwordHash = ini.GetString(kWebSection, kPasswordHashKey, "");
    return s;
}

}  // namespace tavo::web
