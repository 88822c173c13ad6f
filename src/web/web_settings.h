#pragma once
// The web server's settings, from the [Web] section of studio.ini: where it listens, the TLS
// key pair, and the password's Argon2id hash.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/studio_ini.h"

namespace tavo::web {

constexpr char kWebSection[] = "Web";
constexpr char kListenKey[] = "Listen";
constexpr char kCertificateKey[] = "Certificate";
constexpr char kKeyKey[] = "Key";
constexpr char kPasswordHashKey[] = "PasswordHash";
constexpr char kDefaultListen[] = "127.0.0.1:8080";

struct ListenAddress {
    std::string host;  // a numeric IPv4 or IPv6 address, without brackets
    uint16_t port = 0;
    bool v6 = false;
};

// "127.0.0.1:8080", "0.0.0.0:80", "[::]:8443", "[::1]:8080", "localhost:8080"; nullopt for
// anything else (a name other than localhost, a port outside 1..65535, trailing text).
std::optional<ListenAddress> ParseListen(std::string_view text);

struct WebSettings {
    bool enabled = true;                  // false when Listen= is empty
    std::string listenText;               // as written, for log lines
    std::optional<ListenAddress> listen;  // nullopt: the text is not an address
    std::string certificate;              // PEM file paths; both set: HTTPS only
    std::string key;
    std::string passwordHash;  // empty: no password set
};

WebSettings ReadWebSettings(const StudioIni& ini);

}  // namespace tavo::web
