/*
 * Tests FetchStationFile, which fetches the station list over HTTP into a file. Each case starts a
 * canned server on loopback and sets the proxy variables for that one call, then checks the result
 * code, the file's bytes, the requests the server saw and the new log lines. LooksLikeStationList,
 * which judges from a body's first bytes whether it is a station list, is tested directly. Two
 * further tests check that ReimportStationList keeps the leading settings stations and carries
 * last-use dates to list stations by name, and that it leaves the table untouched when the file
 * cannot be read.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "stations/station_fetch.h"
#include "stations/station_list.h"
#include "support/canned_http_server.h"
#include "support/captured_log.h"
#include "support/temp_dir.h"

namespace tavo::stations {
namespace {

using test::CannedServer;

// A loopback port with nothing listening on it.
uint16_t DeadPort() {
    // Binds loopback port zero so the system picks a free port, reads that port back and closes
    // the socket, leaving a port with no listener.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

// The proxy variables libcurl reads, set for one case and restored afterwards.
class ProxyEnvironment {
  public:
    // Saves and unsets all eight proxy variables in both letter cases, so a proxy in the test's
    // own environment cannot steer the fetch. Only http_proxy is set again, and only when a proxy
    // is given.
    explicit ProxyEnvironment(const std::string& httpProxy) {
        for (const char* name : kNames) {
            const char* value = ::getenv(name);
            saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
            ::unsetenv(name);
        }
        if (!httpProxy.empty())
            ::setenv("http_proxy", httpProxy.c_str(), 1);
    }
    // Puts each variable back to its saved value and unsets those that were absent, so one case's
    // proxy never reaches the next.
    ~ProxyEnvironment() {
        for (const auto& [name, value] : saved_) {
            if (value)
                ::setenv(name, value->c_str(), 1);
            else
                ::unsetenv(name);
        }
    }

  private:
    static constexpr const char* kNames[] = {"http_proxy",  "HTTP_PROXY", "https_proxy",
                                             "HTTPS_PROXY", "all_proxy",  "ALL_PROXY",
                                             "no_proxy",    "NO_PROXY"};
    std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

// Content-Length frames the body, so the client can tell a complete body from a short one.
std::string Ok(const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// A body that only the closing connection ends.
std::string OkUnframed(const std::string& body) {
    // With no Content-Length the size limit can only be enforced while reading, which the over-cap
    // unframed case below relies on.
    return "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + body;
}

const std::string kList =
    "profile,Server,Protocol,Encoder,Bitrate,\r\n"
    "Studio A,192.0.2.10:5004,rtp,Opus Audio,128,\r\n"
    "Studio B,192.0.2.11,nacip,G722,64,\r\n";
const std::string kOldFile = "Profile,Server,Protocol,Encoder,\r\nOld,192.0.2.1,rtp,MP2,\r\n";

// Pads the valid list with 'x' to exactly `size` bytes, so the body still passes the first-bytes
// check and only its length decides the cap cases.
std::string BigList(size_t size) {
    std::string body = kList;
    body.resize(size, 'x');
    return body;
}

// The window is 256 bytes. With 241 quotes the word starts at offset 241, and "Profile" plus the 8
// bytes "Server," ends at exactly 256. One more quote pushes the last byte to 257, so the check
// fails.
TEST(StationFetchCheck, FirstBytes) {
    const struct {
        std::string bytes;
        bool list;
    } cases[] = {
        {"Profile,Server,", true},          // 8 bytes after the word
        {"Profile,Server", false},          // only 7
        {"PROFILE,server,x", true},         // any letter case
        {"\"\"\"Profile\",Server,", true},  // leading double quotes skipped
        {"\"\"\"", false},
        {"", false},
        {" Profile,Server,Protocol", false},
        {"Server,Profile,Protocol", false},
        {"<html><head><title>404", false},
        // Only the first 256 bytes count: the word must start inside them with 8 more bytes.
        {std::string(241, '"') + "Profile,Server,", true},
        {std::string(242, '"') + "Profile,Server,", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LooksLikeStationList(c.bytes), c.list) << c.bytes.substr(0, 40);
}

class StationFetchTest : public test::CapturedLogTest {};

TEST_F(StationFetchTest, ResultsAndTheStoredFile) {
    // How the URL is reached.
    enum class Way {
        kDirect,
        kRedirect,          // "/moved" answers with the response, the list is behind it
        kNothingListening,  // the URL names a dead port
        kDeadProxy,         // http_proxy names a dead port
        kViaProxy,          // the server is the proxy, the URL names a dead port
        kFolderMissing,     // the station file's folder does not exist
    };
    const uint16_t dead = DeadPort();
    const std::string deadHost = "127.0.0.1:" + std::to_string(dead);
    const std::string html404 =
        "HTTP/1.1 404 Not Found\r\nContent-Type: text/html\r\nContent-Length: 46\r\n\r\n"
        "<html><body><h1>404 Not Found</h1></body></ht>";
    const std::string quoted = "\"\"\"Profile\",Server,Protocol,Encoder,\r\nA,h,rtp,MP2,\r\n";
    // A body cut short is no list to store.
    const std::string truncated =
        "HTTP/1.1 200 OK\r\nContent-Length: 500\r\nConnection: close\r\n\r\n" + kList;
    const std::string moved =
        "HTTP/1.1 302 Found\r\nLocation: /lists/servers.txt\r\nContent-Length: 0\r\n\r\n";
    const std::string movedToFile =
        "HTTP/1.1 302 Found\r\nLocation: file:///etc/passwd\r\nContent-Length: 0\r\n\r\n";
    // A body of exactly kFetchBodyMax bytes must be stored, while one byte more fails with result
    // 3, whether or not Content-Length announces it.
    const std::string atCap = BigList(kFetchBodyMax);
    struct Case {
        const char* name;
        std::string response;
        Way way;
        int result;
        std::optional<std::string> stored;  // none: the old file stays
        size_t requests;                    // a failed transfer is tried twice
    };
    // The results the test expects: 0 means stored, 3 means the body is no list, 2 means the
    // transfer failed, and 4 means the file could not be written. In the redirect rows the two
    // requests are /moved and then its target.
    const Case cases[] = {
        {"good list", Ok(kList), Way::kDirect, 0, kList, 1},
        {"leading quotes", Ok(quoted), Way::kDirect, 0, quoted, 1},
        {"word and 8 bytes", Ok("Profile,Server,"), Way::kDirect, 0, "Profile,Server,", 1},
        {"word and 7 bytes", Ok("Profile,Server"), Way::kDirect, 3, std::nullopt, 1},
        {"empty body", Ok(""), Way::kDirect, 3, std::nullopt, 1},
        {"html 404", html404, Way::kDirect, 3, std::nullopt, 1},
        {"long page", Ok("<html>" + std::string(100000, ' ')), Way::kDirect, 3, std::nullopt, 1},
        {"at the cap", Ok(atCap), Way::kDirect, 0, atCap, 1},
        {"over the cap", Ok(BigList(kFetchBodyMax + 1)), Way::kDirect, 3, std::nullopt, 1},
        {"over, unannounced", OkUnframed(BigList(kFetchBodyMax + 1)), Way::kDirect, 3, std::nullopt,
         1},
        {"truncated body", truncated, Way::kDirect, 2, std::nullopt, 2},
        {"redirect", moved, Way::kRedirect, 0, kList, 2},
        {"redirect to a file", movedToFile, Way::kRedirect, 2, std::nullopt, 2},
        {"nothing listening", Ok(kList), Way::kNothingListening, 2, std::nullopt, 0},
        {"dead proxy, direct retry", Ok(kList), Way::kDeadProxy, 0, kList, 1},
        {"proxy first", Ok(kList), Way::kViaProxy, 0, kList, 1},
        {"folder missing", Ok(kList), Way::kFolderMissing, 4, std::nullopt, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const bool folderMissing = c.way == Way::kFolderMissing;
        // In the missing-folder case the path points into a subfolder that is never made and no
        // old file is written; the check below also shows the fetch does not create the folder.
        const std::string folder = folderMissing ? dir / "gone/" : dir.path();
        const std::string file = folder + "servers.txt";
        if (!folderMissing)
            test::WriteFileBytes(file, kOldFile);
        // Recording the log's length before the call lets the checks read only this case's new
        // lines.
        const size_t logBefore = LogContents().size();
        std::map<std::string, std::string> routes;
        if (c.way == Way::kRedirect)
            routes["/lists/servers.txt"] = Ok(kList);
        CannedServer server(c.response, routes);
        const std::string serverHost = "127.0.0.1:" + std::to_string(server.port());
        // With nothing listening the server sees no request, so the expected count is 0. Via the
        // proxy the URL is just as dead, but the canned server is the proxy, so the one request
        // still reaches it.
        const bool toDeadPort = c.way == Way::kNothingListening || c.way == Way::kViaProxy;
        const std::string path = c.way == Way::kRedirect ? "/moved" : "/lists/servers.txt";
        const std::string url = (toDeadPort ? deadHost : serverHost) + path;
        std::string proxy;
        if (c.way == Way::kDeadProxy)
            proxy = "http://" + deadHost;
        if (c.way == Way::kViaProxy)
            proxy = "http://" + serverHost;
        int result;
        {
            // Lives only inside these braces, so the proxy variables are restored before any check
            // runs.
            ProxyEnvironment env(proxy);
            result = FetchStationFile(url, file);
        }
        EXPECT_EQ(result, c.result);
        if (folderMissing) {
            EXPECT_FALSE(std::filesystem::exists(folder));
        } else {
            // A failed case must leave the old file's bytes as they were, and a single directory
            // entry shows that no temporary or partial file stays beside it.
            EXPECT_EQ(test::ReadFileBytes(file), c.stored.value_or(kOldFile));
            // No temporary file is left beside the station file.
            size_t files = 0;
            for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
                (void)entry;
                ++files;
            }
            EXPECT_EQ(files, 1u);
        }
        const std::vector<std::string> requests = server.Requests();
        EXPECT_EQ(requests.size(), c.requests);
        // Through a proxy the request names the whole URL.
        const std::string requestLine =
            "GET " + (c.way == Way::kViaProxy ? "http://" + url : path) + " HTTP/1.1";
        if (!requests.empty()) {
            EXPECT_EQ(requests[0].substr(0, requests[0].find("\r\n")), requestLine);
        }
        // Every request, retries and redirect targets included, must carry this User-Agent header
        // exactly.
        for (const std::string& r : requests)
            EXPECT_NE(r.find("\r\nUser-Agent: Tavo\r\n"), std::string::npos) << r;
        const std::string log = LogContents().substr(logBefore);
        // A transfer failure must log "HttpOpenRequest failed" and a write failure "station file
        // not written". Every other case, a body refused as no list included, must log nothing
        // containing "failed".
        const char* expectedLog = c.result == 2   ? "HttpOpenRequest failed"
                                  : c.result == 4 ? "station file not written"
                                                  : nullptr;
        if (expectedLog) {
            EXPECT_NE(log.find(expectedLog), std::string::npos) << log;
        } else {
            EXPECT_EQ(log.find("failed"), std::string::npos) << log;
        }
    }
}

// A fetched file keeps the permissions of the one it replaces.
TEST_F(StationFetchTest, ReplacedFileKeepsItsMode) {
    test::TempDir dir;
    const std::string file = dir / "servers.txt";
    test::WriteFileBytes(file, kOldFile);
    // The old file is set to 0640 first, and the replaced file must end with exactly those bits.
    std::filesystem::permissions(file, std::filesystem::perms(0640));
    CannedServer server(Ok(kList));
    ProxyEnvironment env("");
    ASSERT_EQ(FetchStationFile("127.0.0.1:" + std::to_string(server.port()) + "/s", file), 0);
    EXPECT_EQ(std::filesystem::status(file).permissions(), std::filesystem::perms(0640));
}

// Only the name and a last-use date are set. Month 3 marks a date carried over, since an unmatched
// station ends with month 0.
Station Named(const std::string& name, uint16_t year) {
    Station st;
    st.Name = name;
    st.LastUsed.year = year;
    st.LastUsed.month = 3;
    return st;
}

TEST(StationListReread, LastUseFollowsTheNames) {
    test::TempDir dir;
    const std::string file = dir / "servers.txt";
    Settings s;
    // Two stations of the settings file, then the list's.
    s.Stations[0] = Named("Gamma", 2001);
    s.Stations[1] = Named("Settings", 2002);
    s.Stations[2] = Named("Alpha", 2010);
    s.Stations[3] = Named("alpha", 2011);  // a later station of the same name does not count
    s.Stations[4] = Named("Beta", 2012);
    s.Stations[5] = Named("Gamma", 2013);
    s.Stations[6] = Named("Alph", 2014);
    s.StationCount = 7;
    test::WriteFileBytes(file,
                         "profile,Server,Protocol,Encoder,\r\n"
                         "ALPHA,h1,rtp,MP2,\r\n"     // letter case changed
                         "Beta 2,h2,rtp,MP2,\r\n"    // renamed: never used
                         "Gamma,h3,rtp,MP2,\r\n"     // unchanged, behind the first stations
                         "Alphas,h4,rtp,MP2,\r\n"    // longer name
                         "Settings,h5,rtp,MP2,\r\n"  // only names of the list count
                         "Delta,h6,rtp,MP2,\r\n");
    // With 2 passed, the first two stations are kept ahead of the six from the list, giving 8.
    // Each list name takes the date of the first station at index 2 or later whose name matches it
    // ignoring letter case. ALPHA gets 2010 from "Alpha", not 2011 from "alpha". Gamma gets 2013,
    // not settings station 0's 2001. "Alphas" matches neither "Alpha" nor "Alph", and the list's
    // "Settings" inherits nothing from settings station 1.
    ASSERT_TRUE(ReimportStationList(file, 2, s, codecs::CodecCapsFor(5)));
    EXPECT_EQ(s.StationCount, 8);
    const struct {
        const char* name;
        const char* server;
        uint16_t year;
    } expected[] = {{"Gamma", "", 2001},   {"Settings", "", 2002}, {"ALPHA", "h1", 2010},
                    {"Beta 2", "h2", 0},   {"Gamma", "h3", 2013},  {"Alphas", "h4", 0},
                    {"Settings", "h5", 0}, {"Delta", "h6", 0}};
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(s.Stations[i].Name, expected[i].name);
        EXPECT_EQ(s.Stations[i].Server, expected[i].server);
        EXPECT_EQ(s.Stations[i].LastUsed.year, expected[i].year);
        EXPECT_EQ(s.Stations[i].LastUsed.month, expected[i].year != 0 ? 3 : 0);
    }
}

TEST(StationListReread, UnreadableFileKeepsTheTable) {
    test::TempDir dir;
    Settings s;
    s.Stations[0] = Named("Alpha", 2010);
    s.StationCount = 1;
    const Settings before = s;
    // With the file missing, the call returns false and the station count and first station stay
    // as they were.
    EXPECT_FALSE(ReimportStationList(dir / "missing.txt", 0, s, codecs::CodecCapsFor(5)));
    EXPECT_EQ(s.StationCount, before.StationCount);
    EXPECT_EQ(s.Stations[0], before.Stations[0]);
}

}  // namespace
}  // namespace tavo::stations
