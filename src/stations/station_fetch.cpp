#include "stations/station_fetch.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "core/file_ops.h"
#include "core/log.h"
#include "core/text.h"

namespace tavo::stations {
namespace {

constexpr std::string_view kListStart = "Profile";
constexpr long kConnectTimeoutSeconds = 10;
constexpr long kTransferTimeoutSeconds = 30;
constexpr long kMaxRedirects = 5;

bool GlobalInit() {
    static std::once_flag once;
    static CURLcode code = CURLE_FAILED_INIT;
    std::call_once(once, [] { code = curl_global_init(CURL_GLOBAL_DEFAULT); });
    return code == CURLE_OK;
}

struct Body {
    std::string data;
    bool tooLong = false;
    bool notAList = false;
};

size_t CollectBody(char* bytes, size_t size, size_t count, void* user) {
    auto& body = *static_cast<Body*>(user);
    const size_t n = size * count;
    if (n > kFetchBodyMax - body.data.size()) {
        body.tooLong = true;
        return 0;  // a short count makes the transfer fail
    }
    const bool judged = body.data.size() >= kFetchCheckBytes;
    body.data.append(bytes, n);
    // Stop as soon as the start shows it is something else, e.g. an error page.
    if (!judged && body.data.size() >= kFetchCheckBytes && !LooksLikeStationList(body.data)) {
        body.notAList = true;
        return 0;
    }
    return n;
}

enum class Outcome { kGotBody, kNotAList, kCannotOpen, kNoSession };

Outcome Transfer(const std::string& url, bool direct, Body& body) {
    CURL* curl = curl_easy_init();
    if (!curl)
        return Outcome::kNoSession;
    char error[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "Tavo");
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, kTransferTimeoutSeconds);
    // The address itself is always http; a redirect may lead on to https, never elsewhere. The
    // first list bounds the redirects as well, so it has to name https too.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kFetchBodyMax));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, CollectBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    // An empty proxy name turns off the proxy the environment would give.
    if (direct)
        curl_easy_setopt(curl, CURLOPT_PROXY, "");
    const CURLcode code = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    if (code == CURLE_OK)
        return Outcome::kGotBody;
    if (code == CURLE_FILESIZE_EXCEEDED || body.tooLong || body.notAList)
        return Outcome::kNotAList;
    LogAt(2, "station list fetch%s: %s", direct ? " (direct)" : "",
          error[0] ? error : curl_easy_strerror(code));
    return Outcome::kCannotOpen;
}

// A reader sees either the old list or the whole new one, and a failure anywhere leaves the
// old one. The list keeps its permissions.
bool ReplaceFile(const std::string& path, const std::string& data) {
    struct stat old {};
    const mode_t mode = ::stat(path.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0644;
    if (const int err = ReplaceFileAtomically(path, data.data(), data.size(), mode)) {
        Log("station file not written: %s", std::strerror(err));
        return false;
    }
    return true;
}

}  // namespace

bool LooksLikeStationList(std::string_view firstBytes) {
    const std::string_view chunk = firstBytes.substr(0, kFetchCheckBytes);
    const size_t start = chunk.find_first_not_of('"');
    if (start == std::string_view::npos)
        return false;
    const std::string_view rest = chunk.substr(start);
    return StartsWithNoCase(rest, kListStart) && rest.size() > kListStart.size() + 7;
}

int FetchStationFile(const std::string& stationFileUrl, const std::string& stationFilePath) {
    if (!GlobalInit()) {
        Log("InternetOpen failed");
        return kFetchNoSession;
    }
    const std::string url = "http://" + stationFileUrl;
    Body body;
    Outcome outcome = Transfer(url, false, body);
    if (outcome == Outcome::kCannotOpen) {
        // A proxy that is down or refuses the address must not keep the list out of reach.
        body = Body{};
        outcome = Transfer(url, true, body);
    }
    switch (outcome) {
        case Outcome::kNoSession:
            Log("InternetOpen failed");
            return kFetchNoSession;
        case Outcome::kCannotOpen:
            Log("HttpOpenRequest failed");
            return kFetchCannotOpen;
        case Outcome::kNotAList:
            return kFetchNotAList;
        case Outcome::kGotBody:
            break;
    }
    if (!LooksLikeStationList(body.data))
        return kFetchNotAList;
    return ReplaceFile(stationFilePath, body.data) ? kFetchOk : kFetchWriteFailed;
}

}  // namespace tavo::stations
