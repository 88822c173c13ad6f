// The connect step: server text to host, port and multicast source; the local port choice
// against the system's UDP listener table.
#include "net/connect_text.h"

#include <cctype>
#include <fstream>
#include <iterator>

#include "core/station_kind.h"
#include "core/text.h"

namespace tavo::net {

namespace {

// The unsigned char cast keeps isdigit defined for bytes above 127; an empty view is not a number.
bool AllDigits(std::string_view s) {
    if (s.empty())
        return false;
    for (char c : s)
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
    return true;
}

// A decimal port; false when the text is not one (the caller keeps its default).
bool ParsePort(std::string_view s, int& port) {
    // The five-digit cap keeps the int from overflowing before the range test. "65536" fails the
    // range test, "00080" gives 80, and on any failure port keeps its value.
    if (!AllDigits(s) || s.size() > 5)
        return false;
    int value = 0;
    for (char c : s) value = value * 10 + (c - '0');
    if (value > 65535)
        return false;
    port = value;
    return true;
}

// HexDigitValue is negative for any character that is not a hex digit.
bool AllHex(std::string_view s) {
    if (s.empty())
        return false;
    for (char c : s)
        if (HexDigitValue(c) < 0)
            return false;
    return true;
}

// Next whitespace-separated field of a line, advancing pos.
std::string_view NextField(std::string_view line, size_t& pos) {
    while (pos < line.size() && std::isspace(static_cast<unsigned char>(line[pos]))) ++pos;
    // The field starts after any leading whitespace; a line with nothing left yields an empty
    // view.
    const size_t start = pos;
    while (pos < line.size() && !std::isspace(static_cast<unsigned char>(line[pos]))) ++pos;
    return line.substr(start, pos - start);
}

std::string ReadWhole(const char* path) {
    // An unreadable or missing file reads as empty text, which the table parser turns into an
    // empty set.
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// "[addr]" or "[addr]:..." without its brackets; the text as it is when it has none.
std::string StripBrackets(const std::string& text) {
    if (text.empty() || text[0] != '[')
        return text;
    const size_t close = text.find(']');
    // Without a closing bracket only the opening one is dropped: "[::1" gives "::1".
    return close == std::string::npos ? text.substr(1) : text.substr(1, close - 1);
}

}  // namespace

std::string NormaliseDotted(const std::string& text) {
    int parts[4] = {};
    size_t pos = 0;
    for (int i = 0; i < 4; ++i) {
        size_t end = text.find('.', pos);
        // The last field must contain no further dot, so "1.2.3.4.5" is returned unchanged.
        if (i == 3) {
            if (end != std::string::npos)
                return text;
            end = text.size();
        } else if (end == std::string::npos) {
            return text;
        }
        const std::string_view field = std::string_view(text).substr(pos, end - pos);
        // Nine digits fit an int; longer runs are no address anyway.
        if (!AllDigits(field) || field.size() > 9)
            return text;
        int value = 0;
        for (char c : field) value = value * 10 + (c - '0');
        parts[i] = value;
        pos = end + 1;
    }
    return Format("%d.%d.%d.%d", parts[0], parts[1], parts[2], parts[3]);
}

bool ParseServerText(const std::string& text, int kind, ServerTarget& target) {
    // The target is reset first so that a false return leaves only default values.
    target = ServerTarget{};
    if (text.empty())
        return false;
    // The kind's default port is set before the SIP return, so a SIP target carries it too.
    target.remotePort = DefaultRemotePort(kind);
    if (IsSipKind(kind)) {
        // The call supplies the media addresses; the text is kept as it is.
        target.host = text;
        return true;
    }

    std::string host = text;
    const size_t comma = text.find(',');
    if (comma != std::string::npos) {
        std::string source = text.substr(0, comma);
        host = text.substr(comma + 1);
        target.source =
            source.empty() || source[0] != '[' ? NormaliseDotted(source) : StripBrackets(source);
    }

    // A bracketed host takes a port only from "]:"; "[fe80::1]:6000" gives "fe80::1" and 6000. The
    // bracketed flag later keeps ChooseLocalPort from moving the port.
    if (!host.empty() && host[0] == '[') {
        const size_t close = host.find(']');
        if (close == std::string::npos) {
            target.host = host.substr(1);
        } else {
            target.host = host.substr(1, close - 1);
            if (close + 1 < host.size() && host[close + 1] == ':')
                ParsePort(std::string_view(host).substr(close + 2), target.remotePort);
        }
        target.bracketed = true;
        return true;
    }

    // The split is at the last colon, and the host is cut there even when the port text is
    // invalid: "host:abc" gives host "host" with the default port.
    const size_t colon = host.rfind(':');
    if (colon != std::string::npos) {
        ParsePort(std::string_view(host).substr(colon + 1), target.remotePort);
        host.resize(colon);
    }
    target.host = NormaliseDotted(host);
    return true;
}

// Reads the /proc/net/udp layout. The header line is skipped because its first field "sl" lacks
// the digits-and-colon form. Local addresses are 8 hex digits for IPv4 or 32 for IPv6, and "138C"
// as a port gives 5004.
std::set<int> ParseUdpListenerTable(std::string_view text) {
    std::set<int> ports;
    size_t lineStart = 0;
    while (lineStart < text.size()) {
        size_t lineEnd = text.find('\n', lineStart);
        if (lineEnd == std::string_view::npos)
            lineEnd = text.size();
        const std::string_view line = text.substr(lineStart, lineEnd - lineStart);
        // Moving past the end stops the loop, so a trailing newline adds no empty line.
        lineStart = lineEnd + 1;

        // "  sl  local_address ..." : the slot number ends with ':', then HEX_IP:HEX_PORT.
        size_t pos = 0;
        const std::string_view slot = NextField(line, pos);
        if (slot.size() < 2 || slot.back() != ':' || !AllDigits(slot.substr(0, slot.size() - 1)))
            continue;
        const std::string_view local = NextField(line, pos);
        const size_t colon = local.find(':');
        if (colon == std::string_view::npos)
            continue;
        const std::string_view ip = local.substr(0, colon);
        const std::string_view port = local.substr(colon + 1);
        if ((ip.size() != 8 && ip.size() != 32) || !AllHex(ip) || port.size() > 4 || !AllHex(port))
            continue;
        int value = 0;
        for (char c : port) value = value * 16 + HexDigitValue(c);
        ports.insert(value);
    }
    return ports;
}

// The IPv4 and IPv6 tables are merged; a port listed in both appears once in the set.
std::set<int> SystemUdpListenerPorts() {
    std::set<int> ports = ParseUdpListenerTable(ReadWhole("/proc/net/udp"));
    const std::set<int> v6 = ParseUdpListenerTable(ReadWhole("/proc/net/udp6"));
    ports.insert(v6.begin(), v6.end());
    return ports;
}

// Starts from the remote port. Multicast-receive kinds and bracketed hosts keep it without
// checking; otherwise it steps by 2 while the port is taken. For example, remote 5004 with 5004
// and 5006 in use gives 5008.
LocalPortChoice ChooseLocalPort(const ServerTarget& target, int kind, const std::set<int>& inUse) {
    LocalPortChoice choice;
    choice.localPort = target.remotePort;
    if (IsMulticastReceiveKind(kind) || target.bracketed)
        return choice;
    while (inUse.count(choice.localPort) != 0) {
        // With no host there is no stepping: the first port already in use fails the choice, with
        // a message box text.
        if (target.host.empty()) {
            choice.ok = false;
            if (choice.localPort == 5004 || choice.localPort == 5005)
                choice.boxText = Format(
                    "Local port nr %d is not available.\nTry disabling other streaming "
                    "programs,\nlike Windows Media player RTP streaming options",
                    choice.localPort);
            else
                choice.boxText =
                    Format("Local port,nr %d\nis not available in UDPtable.", choice.localPort);
            return choice;
        }
        choice.localPort += 2;
    }
    return choice;
}

std::string VideoSdpText(int remotePort) {
    // The video line always offers the remote port plus 2 with payload 98, H264 at a 90 kHz clock:
    // 5004 gives "m=video 5006".
    return Format("m=video %d RTP/AVP 98\r\na=rtpmap:98 H264/90000\r\n", remotePort + 2);
}

}  // namespace tavo::net
