/*
 * Builds HTTP requests as HttpCall values, runs each one synchronously through a fresh libcurl
 * easy handle in Http, and returns the status, raw header text and body as an HttpResult; Get and
 * Post only fill in a call. SessionCookieOf reads the session cookie back out of a result's
 * headers, so it can be passed as the cookie of the next call. FreePort and Connect work on
 * loopback sockets directly: one picks a port to start a server on, the other opens raw
 * connections to it.
 */
#pragma once
// A small HTTP client for the web tests (libcurl), and a stand-in codec that answers the
// control requests the way the real one does.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

namespace tavo::test {

struct HttpResult {
    long status = 0;  // 0: no HTTP answer at all
    std::string body;
    std::string headers;
    // A plain, case-sensitive substring search over all raw header lines, so part of a name or a
    // value matches too.
    bool Has(const std::string& header) const { return headers.find(header) != std::string::npos; }
};

struct HttpCall {
    std::string method = "GET";
    std::string url;
    std::string body;
    std::vector<std::string> headers;  // "Name: value"
    std::string user;                  // "admin:password" for Basic
    std::string cookie;                // "tavo_session=..."
    std::string caFile;                // trust this certificate (HTTPS)
    long timeoutMs = 5000;
};

inline HttpCall Get(const std::string& url, const std::string& user = {},
                    const std::string& cookie = {}, long timeoutMs = 5000) {
    HttpCall c;
    c.url = url;
    c.user = user;
    c.cookie = cookie;
    c.timeoutMs = timeoutMs;
    return c;
}

inline HttpCall Post(const std::string& url, const std::string& body,
                     const std::vector<std::string>& headers = {}, const std::string& cookie = {},
                     const std::string& user = {}) {
    HttpCall c;
    c.method = "POST";
    c.url = url;
    c.body = body;
    c.headers = headers;
    c.cookie = cookie;
    c.user = user;
    return c;
}

// libcurl write and header callback: appends the size*n bytes to the std::string given as user
// data; returning any other count would make libcurl abort the transfer.
inline size_t AppendTo(char* p, size_t size, size_t n, void* out) {
    static_cast<std::string*>(out)->append(p, size * n);
    return size * n;
}

inline HttpResult Http(const HttpCall& call) {
    HttpResult r;
    CURL* c = curl_easy_init();
    if (!c)
        return r;
    curl_slist* list = nullptr;
    for (const std::string& h : call.headers) list = curl_slist_append(list, h.c_str());
    curl_easy_setopt(c, CURLOPT_URL, call.url.c_str());
    // The method string is sent as given, so any verb works; for HEAD, NOBODY keeps libcurl from
    // waiting for a body the server never sends.
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, call.method.c_str());
    if (call.method == "HEAD")
        curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    // The body is passed with an explicit size, so it may hold NUL bytes; libcurl reads it from
    // call.body during perform, and call outlives perform.
    if (call.method == "POST" || !call.body.empty()) {
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, call.body.data());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(call.body.size()));
    }
    if (list)
        curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);
    if (!call.user.empty()) {
        curl_easy_setopt(c, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
        curl_easy_setopt(c, CURLOPT_USERPWD, call.user.c_str());
    }
    if (!call.cookie.empty())
        curl_easy_setopt(c, CURLOPT_COOKIE, call.cookie.c_str());
    if (!call.caFile.empty())
        curl_easy_setopt(c, CURLOPT_CAINFO, call.caFile.c_str());
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, call.timeoutMs);
    // NOSIGNAL lets the timeout work without signals in threaded tests; NOPROXY "*" keeps any
    // proxy set in the environment out of loopback requests.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, AppendTo);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &r.body);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, AppendTo);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &r.headers);
    // The status is also read when the transfer failed after headers arrived, such as a timeout
    // mid-body, so a partial answer keeps its code; with no headers at all it stays 0.
    if (curl_easy_perform(c) == CURLE_OK || !r.headers.empty())
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
    curl_slist_free_all(list);
    curl_easy_cleanup(c);
    return r;
}

// The session id of a login reply's Set-Cookie, as a Cookie header value.
inline std::string SessionCookieOf(const HttpResult& r) {
    // Example: headers holding "Set-Cookie: tavo_session=ab12; Path=/" give "tavo_session=ab12";
    // only the first occurrence is used, and with no ';' after it the substring runs to the end of
    // the headers.
    const std::string key = "tavo_session=";
    const size_t at = r.headers.find(key);
    if (at == std::string::npos)
        return {};
    const size_t end = r.headers.find(';', at);
    return r.headers.substr(at, end - at);
}

// A TCP port on loopback that was free a moment ago.
inline int FreePort() {
    // Binding with port zero lets the kernel pick a free ephemeral port, which getsockname reads
    // back; the socket is closed at once so the server under test can bind that port.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

// A raw connection to the port on loopback (not inherited by started programs); -1 when
// refused.
inline int Connect(int port) {
    // SOCK_CLOEXEC keeps the descriptor out of programs the test starts; the caller owns the
    // returned descriptor and must close it.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace tavo::test
