/*
 * Hashes and checks the password through libsodium's Argon2 string form, keeps session ids with
 * their last-use times, tracks failed logins per address with a doubling wait and a log line
 * written at most once a minute, and reads two request headers. Sessions and LoginThrottle each
 * guard their own map with their own mutex. Sessions drops idle entries only when Create or Use
 * runs, not on a timer. Failed updates its record under the lock and calls FlushLog only after
 * leaving it, so Log never runs with the mutex held.
 */
#include "web/auth.h"

#include <sodium.h>

#include <algorithm>

#include "core/log.h"

namespace tavo::web {
namespace {

bool SodiumReady() {
    // Safe to call from any thread and more than once.
    return sodium_init() >= 0;
}

}  // namespace

std::string HashPassword(std::string_view password) {
    if (!SodiumReady())
        return {};
    // crypto_pwhash_STRBYTES has room for the terminating NUL, so `return out` can build the
    // string straight from the buffer.
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        return {};
    return out;
}

bool VerifyPassword(const std::string& hash, std::string_view password) {
    // An empty hash means no password is set and never verifies. A string of STRBYTES or more
    // characters is longer than crypto_pwhash_str writes, so it is refused before libsodium sees
    // it.
    if (hash.empty() || hash.size() >= crypto_pwhash_STRBYTES || !SodiumReady())
        return false;
    return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

std::string Sessions::Create(int64_t nowMs) {
    unsigned char bytes[32];
    SodiumReady();
    randombytes_buf(bytes, sizeof bytes);
    // 32 bytes become 64 hex digits, plus the NUL that sodium_bin2hex writes.
    char hex[sizeof bytes * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
    std::lock_guard lock(mutex_);
    // Expiring here as well as in Use keeps abandoned sessions from piling up when nobody calls
    // Use.
    Expire(nowMs);
    lastUse_[hex] = nowMs;
    return hex;
}

bool Sessions::Use(std::string_view id, int64_t nowMs) {
    std::lock_guard lock(mutex_);
    Expire(nowMs);
    auto it = lastUse_.find(id);
    if (it == lastUse_.end())
        return false;
    it->second = nowMs;
    return true;
}

void Sessions::End(std::string_view id) {
    std::lock_guard lock(mutex_);
    if (auto it = lastUse_.find(id); it != lastUse_.end())
        lastUse_.erase(it);
}

void Sessions::EndAll() {
    std::lock_guard lock(mutex_);
    lastUse_.clear();
}

size_t Sessions::Count() {
    std::lock_guard lock(mutex_);
    return lastUse_.size();
}

void Sessions::Expire(int64_t nowMs) {
    // The test is >=, so a session last used exactly kSessionIdleMs ago is already gone.
    std::erase_if(lastUse_, [nowMs](const auto& e) { return nowMs - e.second >= kSessionIdleMs; });
}

int64_t LoginThrottle::BackOffMs(int failures) {
    // Two slips are free; from the third failure on the wait doubles from one second.
    if (failures <= kFreeFailures)
        return 0;
    constexpr int64_t kMaxMs = 5 * 60 * 1000;
    // For example, 3 failures give n 0 and 1000 ms, 4 give 2000 ms, and 11 give n 8 and 256000 ms.
    // From 12 failures on, n is at least 9 and the 300000 ms cap holds; testing n >= 9 first also
    // keeps the shift small.
    const int n = failures - kFreeFailures - 1;
    return n >= 9 ? kMaxMs : std::min<int64_t>(kMaxMs, 1000LL << n);
}

int64_t LoginThrottle::WaitMs(const std::string& address, int64_t nowMs) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(address);
    if (it == entries_.end())
        return 0;
    return std::max<int64_t>(0, it->second.until - nowMs);
}

void LoginThrottle::Failed(const std::string& address, int64_t nowMs) {
    {
        std::lock_guard lock(mutex_);
        // Bounded: a flood of addresses forgets the oldest records first (any one of them).
        if (entries_.size() >= 4096 && !entries_.count(address))
            entries_.erase(entries_.begin());
        Entry& e = entries_[address];
        // The cap keeps the counter from growing without bound; BackOffMs reaches its maximum long
        // before 1000.
        e.failures = std::min(e.failures + 1, 1000);
        e.until = nowMs + BackOffMs(e.failures);
        ++unlogged_;
        lastAddress_ = address;
    }
    FlushLog(nowMs);
}

void LoginThrottle::Succeeded(const std::string& address) {
    std::lock_guard lock(mutex_);
    entries_.erase(address);
}

void LoginThrottle::FlushLog(int64_t nowMs) {
    int count = 0;
    std::string address;
    {
        std::lock_guard lock(mutex_);
        // Because loggedAt_ starts at INT64_MIN / 2, the first failure is logged at once and nowMs
        // - loggedAt_ does not overflow.
        if (unlogged_ == 0 || nowMs - loggedAt_ < 60 * 1000)
            return;
        count = unlogged_;
        address = lastAddress_;
        unlogged_ = 0;
        loggedAt_ = nowMs;
    }
    Log("web: %d failed login%s, the last from %s", count, count == 1 ? "" : "s", address.c_str());
}

bool OriginMatches(std::string_view origin, std::string_view host, bool tls) {
    if (origin.empty() || host.empty())
        return false;
    const std::string_view scheme = tls ? "https://" : "http://";
    return origin.size() == scheme.size() + host.size() &&
           origin.substr(0, scheme.size()) == scheme && origin.substr(scheme.size()) == host;
}

std::string CookieValue(std::string_view header, std::string_view name) {
    size_t pos = 0;
    while (pos < header.size()) {
        size_t end = header.find(';', pos);
        if (end == std::string_view::npos)
            end = header.size();
        std::string_view item = header.substr(pos, end - pos);
        while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
        const size_t eq = item.find('=');
        if (eq != std::string_view::npos && item.substr(0, eq) == name)
            return std::string(item.substr(eq + 1));
        pos = end + 1;
    }
    return {};
}

}  // namespace tavo::web
