/*
 * Builds the exact bytes of a source login and a title update as strings that a connection puts on
 * the wire. HttpSourceRequest writes a PUT request, or a SOURCE request for older servers, with
 * Basic credentials and stream headers. IcySourceLogin writes the password line and the icy-
 * lines, and TitleRequest writes a GET to the server's admin path. The small helpers encode text
 * for URLs and credentials and keep titles within their length limit.
 */
#include "streaming/source_request.h"

#include "core/text.h"

namespace tavo::streaming {
namespace {

std::string UserAgent() {
    return Format("TavoStudio/%d.%d.%d", TAVO_VERSION_MAJOR, TAVO_VERSION_MINOR,
                  TAVO_VERSION_PATCH);
}

bool Unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

// "host:port", an IPv6 literal in brackets.
std::string HostHeader(const SourceParams& p) {
    // Any colon counts as an IPv6 literal, e.g. ::1 with port 8000 gives [::1]:8000.
    const bool v6 = p.host.find(':') != std::string::npos;
    return (v6 ? "[" + p.host + "]" : p.host) + ":" + std::to_string(p.port);
}

std::string Credentials(const SourceParams& p) {
    // Basic credentials are user:password in Base64, with source as the user when none is set.
    return Base64((p.user.empty() ? std::string("source") : p.user) + ":" + p.password);
}

}  // namespace

const char* ContentType(int format) {
    switch (format) {
        case kFormatMpeg:
            return "audio/mpeg";
        case kFormatAac:
            return "audio/aacp";
        default:
            return nullptr;
    }
}

bool HeaderSafe(std::string_view text) {
    // The length 3 keeps the NUL in the set; a plain literal would end at it.
    return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

std::string PercentEncode(std::string_view text, std::string_view keep) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        // The byte is read unsigned so that high bytes give two hex digits: a space gives %20, and
        // 0xC3 gives %C3.
        if (Unreserved(c) || keep.find(ch) != std::string_view::npos) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

std::string Base64(std::string_view bytes) {
    static const char kDigits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    // Writing i + 2 < size rather than i < size - 2 avoids a wrap when fewer than two bytes are
    // given.
    for (; i + 2 < bytes.size(); i += 3) {
        const uint32_t v = (static_cast<uint8_t>(bytes[i]) << 16) |
                           (static_cast<uint8_t>(bytes[i + 1]) << 8) |
                           static_cast<uint8_t>(bytes[i + 2]);
        out.push_back(kDigits[v >> 18]);
        out.push_back(kDigits[(v >> 12) & 63]);
        out.push_back(kDigits[(v >> 6) & 63]);
        out.push_back(kDigits[v & 63]);
    }
    // One or two leftover bytes are padded with '=': a gives YQ==, and ab gives YWI=.
    if (i < bytes.size()) {
        uint32_t v = static_cast<uint8_t>(bytes[i]) << 16;
        if (i + 1 < bytes.size())
            v |= static_cast<uint8_t>(bytes[i + 1]) << 8;
        out.push_back(kDigits[v >> 18]);
        out.push_back(kDigits[(v >> 12) & 63]);
        out.push_back(i + 1 < bytes.size() ? kDigits[(v >> 6) & 63] : '=');
        out.push_back('=');
    }
    return out;
}

std::string CutTitle(std::string_view title) {
    if (title.size() <= kMaxTitleBytes)
        return std::string(title);
    size_t end = kMaxTitleBytes;
    // Back to the first byte of the sequence the cut would split.
    while (end > 0 && (static_cast<unsigned char>(title[end]) & 0xC0) == 0x80) --end;
    return std::string(title.substr(0, end));
}

std::string MountPath(const std::string& mount) {
    if (!mount.empty() && mount[0] == '/')
        return mount;
    return "/" + mount;
}

std::string HttpSourceRequest(const SourceParams& p, bool legacy) {
    const char* type = ContentType(p.format);
    std::string r = legacy ? "SOURCE " + MountPath(p.mount) + " HTTP/1.0\r\n"
                           : "PUT " + MountPath(p.mount) + " HTTP/1.1\r\n";
    r += "Host: " + HostHeader(p) + "\r\n";
    r += "Authorization: Basic " + Credentials(p) + "\r\n";
    r += "User-Agent: " + UserAgent() + "\r\n";
    r += std::string("Content-Type: ") + (type ? type : "") + "\r\n";
    r += "ice-public: 0\r\n";
    if (!p.name.empty())
        r += "ice-name: " + p.name + "\r\n";
    r += "ice-url: " + p.url + "\r\n";
    r += "ice-genre: " + p.genre + "\r\n";
    // Only PUT asks for 100 Continue, which the connection accepts as a live login.
    if (!legacy)
        r += "Expect: 100-continue\r\n";
    r += "\r\n";
    return r;
}

std::string IcySourceLogin(const SourceParams& p) {
    const char* type = ContentType(p.format);
    // The password alone is the first line; lines end in LF only, and a blank line ends the login.
    std::string r = p.password + "\n";
    r += "icy-name:" + p.name + "\n";
    r += "icy-url:" + p.url + "\n";
    r += "icy-pub:0\n";
    r += "icy-genre:" + p.genre + "\n";
    r += "icy-br:" + std::to_string(p.bitrateKbps) + "\n";
    r += Format("content-type:%s\n\n", type ? type : "");
    return r;
}

std::string TitleRequest(const SourceParams& p, std::string_view title) {
    const std::string song = PercentEncode(CutTitle(title));
    std::string r;
    if (p.protocol == kProtocolIcy) {
        // ICY sends the password percent-encoded in the query; HTTP sends the mount with its slash
        // kept, plus Basic credentials.
        r = "GET /admin.cgi?mode=updinfo&pass=" + PercentEncode(p.password) + "&song=" + song +
            " HTTP/1.0\r\n";
    } else {
        r = "GET /admin/metadata?mode=updinfo&mount=" + PercentEncode(MountPath(p.mount), "/") +
            "&song=" + song + " HTTP/1.0\r\n";
        r += "Authorization: Basic " + Credentials(p) + "\r\n";
    }
    // Host names the base port for both protocols, not the ICY login port.
    r += "Host: " + HostHeader(p) + "\r\n";
    r += "User-Agent: " + UserAgent() + "\r\n";
    r += "\r\n";
    return r;
}

}  // namespace tavo::streaming
