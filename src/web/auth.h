#pragma once
// Who may use the API: the password's hash, the page's sessions, the back-off of failed
// logins and the Origin rule of cookie sessions. Thread-safe where a class says so.
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace tavo::web {

constexpr char kSessionCookie[] = "tavo_session";
constexpr char kBasicUser[] = "admin";
constexpr int64_t kSessionIdleMs = 12LL * 3600 * 1000;

// libsodium's Argon2id string of a password (crypto_pwhash_str, interactive limits); empty
// when hashing failed (out of memory).
std::string HashPassword(std::string_view password);
// crypto_pwhash_str_verify: slow by design (tens of milliseconds and 64 MiB).
bool VerifyPassword(const std::string& hash, std::string_view password);

// The page's sessions: 32 random bytes as hex, ended after 12 h without use or by logout.
// Thread-safe.
class Sessions {
  public:
    std::string Create(int64_t nowMs);
    // True (and the idle time restarts) when the id names a live session.
    bool Use(std::string_view id, int64_t nowMs);
    void End(std::string_view id);
    void EndAll();
    size_t Count();

  private:
    void Expire(int64_t nowMs);
    std::mutex mutex_;
    std::map<std::string, int64_t, std::less<>> lastUse_;
};

// Failed logins per address: from the third failure on, the address waits 1 s, 2 s, 4 s... (at
// most 5 minutes) before its next try is checked at all; a success clears it. The log hears of
// failures at most once a minute, with their count. Thread-safe.
class LoginThrottle {
  public:
    // Milliseconds the address must still wait; 0 when a try may be checked now.
    int64_t WaitMs(const std::string& address, int64_t nowMs);
    void Failed(const std::string& address, int64_t nowMs);
    void Succeeded(const std::string& address);
    // Writes the count of failures not yet logged when a minute has passed since the last
    // line (called on each failure and now and then by the server).
    void FlushLog(int64_t nowMs);

    static int64_t BackOffMs(int failures);
    static constexpr int kFreeFailures = 2;

  private:
    struct Entry {
        int failures = 0;
        int64_t until = 0;
    };
    std::mutex mutex_;
    std::map<std::string, Entry> entries_;
    int unlogged_ = 0;
    std::string lastAddress_;
    int64_t loggedAt_ = INT64_MIN / 2;
};

// A cookie session's state-changing call must come from the page it served: the Origin header
// equals "<scheme>://<Host header>". A missing Origin is refused too.
bool OriginMatches(std::string_view origin, std::string_view host, bool tls);

// The value of `name` in a Cookie header, empty when absent.
std::string CookieValue(std::string_view header, std::string_view name);

}  // namespace tavo::web
