#pragma once
// The bytes of a source login and of a title update, for the HTTP source protocol (the
// Icecast kind) and the ICY protocol (the Shoutcast kind), and the text rules they need.
#include <string>
#include <string_view>

#include "core/station_kind.h"

namespace tavo::streaming {

// The source protocol is the station's kind.
constexpr int kProtocolHttp = Stored(StationKind::Icecast);
constexpr int kProtocolIcy = Stored(StationKind::Shoutcast);
constexpr int kFormatMpeg = 1;
constexpr int kFormatAac = 2;
constexpr size_t kMaxTitleBytes = 256;

// Everything a login and a title update say about the stream.
struct SourceParams {
    int protocol = kProtocolHttp;
    std::string host;
    int port = 8000;  // the server's port; an ICY login goes to port + 1
    std::string password;
    std::string mount;  // without its leading "/"; empty: "/"
    std::string user;   // empty: "source"
    std::string name;   // empty: no name header (HTTP)
    std::string url;
    std::string genre;
    int format = kFormatMpeg;
    int bitrateKbps = 0;
};

// "audio/mpeg" for format 1, "audio/aacp" for format 2, nullptr for any other.
const char* ContentType(int format);
// True when the text may go into a header line (no CR, LF or NUL).
bool HeaderSafe(std::string_view text);
// Every byte but the unreserved ones (letters, digits, "-._~") as %XX; `keep` names further
// bytes kept as they are.
std::string PercentEncode(std::string_view text, std::string_view keep = {});
std::string Base64(std::string_view bytes);
// At most kMaxTitleBytes bytes, cut before a UTF-8 sequence that would not fit whole.
std::string CutTitle(std::string_view title);
// "/mount" ("/" when empty; a leading "/" is not doubled).
std::string MountPath(const std::string& mount);

// PUT (legacy false) or SOURCE (legacy true: servers before the PUT method) request.
std::string HttpSourceRequest(const SourceParams& p, bool legacy);
// Password line, icy-* lines and the content type line that ends the login.
std::string IcySourceLogin(const SourceParams& p);
// The title update: /admin/metadata with the source credentials (HTTP) or /admin.cgi with the
// password (ICY, to the base port).
std::string TitleRequest(const SourceParams& p, std::string_view title);

}  // namespace tavo::streaming
