/*
 * Reads a peer's SDP text into a bounded SdpMessage, picks one payload from it and turns it into
 * the call's codec, rate and channel settings, and writes our own SDP body. ParseSdp only splits
 * the text into session and media lines; ReadOffer and ReadAnswer then go through ReadRemote,
 * which fills offered_ from the audio description's payload list and completes the entries from
 * rtpmap and fmtp attributes. ChoosePayload picks an entry, and the Apply functions copy it into
 * CallFormats. BuildBody writes the description from those CallFormats, and it reuses the payload
 * number a read answer left in sendPayloadType.
 */
#include "sip/sdp.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <initializer_list>

#include "codecs/adapter.h"
#include "codecs/audio_sizes.h"
#include "core/log.h"

namespace tavo::sip {
namespace {

using namespace codecs;

// Dynamic payload numbers used in an offer, and in an answer when no number was read from the
// peer.
constexpr int kDefaultAacPayload = 97;
constexpr int kDefaultOpusPayload = 96;

// Every text taken from the peer is cut to a fixed length, so a long field can not make the stored
// strings grow without bound.
std::string Cut(std::string_view text, size_t limit) {
    return std::string(text.substr(0, limit));
}

// ASCII-only lower-casing, so the result does not depend on the C locale.
char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Case-blind equality, used for encoding names; "OPUS" matches "opus".
bool SameText(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i]))
            return false;
    return true;
}

// True for an empty prefix; a text shorter than the prefix compares only what it has and so fails.
bool StartsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view TrimBlanks(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

// atoi without its undefined overflow: leading blanks, a sign, digits; clamped.
int ToInt(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && (IsBlank(s[i]) || s[i] == '\n' || s[i] == '\r')) ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+'))
        negative = s[i++] == '-';
    long long value = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i)
        if (value < 0x7FFFFFFF)
            value = value * 10 + (s[i] - '0');
    if (value > 0x7FFFFFFF)
        value = 0x7FFFFFFF;
    return static_cast<int>(negative ? -value : value);
}

// Reads an unsigned decimal number at the start of s; false when there is none.
bool LeadingNumber(std::string_view& s, int& value) {
    size_t i = 0;
    long long v = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        if (v < 0x7FFFFFFF)
            v = v * 10 + (s[i] - '0');
        ++i;
    }
    if (i == 0)
        return false;
    value = static_cast<int>(v > 0x7FFFFFFF ? 0x7FFFFFFF : v);
    s.remove_prefix(i);
    return true;
}

// Splits at blanks into at most `max` words.
std::vector<std::string_view> Words(std::string_view s, size_t max) {
    std::vector<std::string_view> words;
    size_t i = 0;
    while (i < s.size() && words.size() < max) {
        while (i < s.size() && IsBlank(s[i])) ++i;
        const size_t start = i;
        while (i < s.size() && !IsBlank(s[i])) ++i;
        if (i > start)
            words.push_back(s.substr(start, i - start));
    }
    return words;
}

// "IN IP4 addr[/ttl]": the address without the multicast suffix.
std::string ConnectionAddress(std::string_view value) {
    const std::vector<std::string_view> w = Words(value, 3);
    if (w.size() < 3)
        return {};
    std::string_view address = w[2];
    if (const size_t slash = address.find('/'); slash != std::string_view::npos)
        address = address.substr(0, slash);
    return Cut(address, kSdpMaxFieldText);
}

// Example: "audio 5004 RTP/AVP 96 0" sets media "audio", port 5004 and payloads 96 and 0; the
// transport word is skipped. A port word only needs to start with digits ("5004/2" gives 5004),
// and a port above 65535 leaves the field as it was. A payload word must be digits only and at
// most 127, so "96x" and 200 are dropped.
void ParseMediaLine(std::string_view value, SdpMedia& media) {
    const std::vector<std::string_view> w = Words(value, 3 + kSdpMaxPayloads);
    if (!w.empty())
        media.media = Cut(w[0], kSdpMaxFieldText);
    if (w.size() > 1) {
        std::string_view port = w[1];
        int number = 0;
        if (LeadingNumber(port, number) && number <= 0xFFFF)
            media.port = number;
    }
    for (size_t i = 3; i < w.size(); ++i) {
        std::string_view token = w[i];
        int number = 0;
        if (LeadingNumber(token, number) && token.empty() && number <= 127)
            media.payloads.push_back(number);
    }
}

// Splits at the first colon: "rtpmap:96 opus/48000/2" gives field "rtpmap" and value "96
// opus/48000/2". With no colon, as in "sendrecv", the whole line is the field and the value stays
// empty.
SdpAttribute ParseAttribute(std::string_view value) {
    SdpAttribute a;
    const size_t colon = value.find(':');
    a.field = Cut(value.substr(0, colon), kSdpMaxFieldText);
    if (colon != std::string_view::npos)
        a.value = Cut(value.substr(colon + 1), kSdpMaxFieldText);
    return a;
}

// Bounded printf onto the end of the body; the body never grows past its buffer.
void Appendf(std::string& body, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void Appendf(std::string& body, const char* fmt, ...) {
    char buffer[kSdpBodyBytes];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(buffer, sizeof buffer, fmt, args);
    va_end(args);
    const size_t room = kSdpBodyBytes - 1 > body.size() ? kSdpBodyBytes - 1 - body.size() : 0;
    body.append(std::string_view(buffer).substr(0, room));
}

// Any colon marks an IPv6 address; this picks the address type written in the o= and c= lines.
const char* AddressKind(const std::string& address) {
    return address.find(':') != std::string::npos ? "IP6" : "IP4";
}

bool IsMpeg4Generic(const SdpPayload& p) {
    return SameText(p.encodingName, "mpeg4-generic");
}

// Codec of an mpeg4-generic entry by its constantDuration and config.
int Mpeg4Codec(const SdpPayload& p, bool send) {
    if (p.constantDuration == "1024")
        return kAacLc;
    if (p.constantDuration == "512" || p.constantDuration == "480")
        return StartsWith(p.config, "F8") ? kFdkAacEld : kFdkAacLd;
    if (send && !p.config.empty() && (p.config[0] == 'E' || p.config[0] == 'e'))
        return kAacHeV2;
    return kAacHe;
}

struct PcmName {
    const char* name;
    int codec;
};
// The linear and ULCC formats that take rate and channels from the entry as they are.
constexpr PcmName kPcmNames[] = {
    {"L16", kL16}, {"L24", kL24}, {"ULCC", kUlcc}, {"ULCCS", kUlccSpch}, {"ULCC24", kUlcc24}};

bool OneOf(int value, std::initializer_list<int> values) {
    for (int v : values)
        if (v == value)
            return true;
    return false;
}

// The rate and channels of a payload become the call's sample rate and channel count, which
// size the audio buffers and set up the coders and converters: a payload counts only at a rate
// its coder here runs at. G.722 and G.711 take fixed values whatever the entry says.
bool RateUsable(const SdpPayload& p) {
    const std::string& name = p.encodingName;
    const bool fixed = SameText(name, "G722") || SameText(name, "PCMU") || SameText(name, "PCMA");
    if (fixed)
        return true;
    if (p.channels < 1 || p.channels > 2)
        return false;
    if (IsMpeg4Generic(p))
        return OneOf(p.clockRate, {32000, 44100, 48000});
    if (SameText(name, "opus"))
        return p.clockRate == 48000;
    if (SameText(name, "MPA"))
        return OneOf(p.clockRate, {16000, 22050, 24000, 32000, 44100, 48000});
    for (const PcmName& pcm : kPcmNames) {
        if (!SameText(name, pcm.name))
            continue;
        // The rates of the audio engine.
        for (int i = 0; SampleRateForIndex(i) != 0; ++i)
            if (p.clockRate == SampleRateForIndex(i))
                return true;
        return false;
    }
    return false;
}

}  // namespace

// Output is reset first, and input past kSdpMaxInputBytes is ignored. Lines that are not "x=..."
// are skipped, and a trailing '\r' is removed so CRLF and LF both work. A c= or a= line before the
// first m= goes to the session level, and after it to the latest media. The return value tells
// only whether any typed line was seen; it does not tell whether the text is a complete
// description.
bool ParseSdp(std::string_view text, SdpMessage& out) {
    out = SdpMessage{};
    text = text.substr(0, kSdpMaxInputBytes);
    bool any = false;
    bool skipMedia = false;  // media descriptions past the limit are dropped whole
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.size() < 2 || line[1] != '=')
            continue;
        any = true;
        const char type = line[0];
        const std::string_view value = line.substr(2);
        if (type == 'm') {
            // Once the limit is reached this stays true for each later m= line, so the c= and a=
            // lines of dropped descriptions are not given to the last kept one.
            skipMedia = out.media.size() >= kSdpMaxMedia;
            if (skipMedia)
                continue;
            out.media.emplace_back();
            ParseMediaLine(value, out.media.back());
            continue;
        }
        if (skipMedia)
            continue;
        SdpMedia* media = out.media.empty() ? nullptr : &out.media.back();
        if (type == 'c') {
            std::string& target = media ? media->connection : out.connection;
            target = ConnectionAddress(value);
        } else if (type == 'a') {
            std::vector<SdpAttribute>& list = media ? media->attributes : out.attributes;
            // Attributes past kSdpMaxAttributes are dropped silently, per session and per media.
            if (list.size() < kSdpMaxAttributes)
                list.push_back(ParseAttribute(value));
        }
    }
    return any;
}

// Looked up from a fixed table for the three rates it holds. Any other rate, and any codec not
// named in the switch, gives an empty text. Any channel count other than 1 takes the second
// column, and HE v2 has one entry whatever the channels.
std::string AacConfigText(int codec, int sampleRate, int channels) {
    struct Row {
        int rate;
        const char* lc[2];
        const char* he[2];
        const char* hev2;
    };
    static constexpr Row kRows[] = {
        {48000, {"1188", "1190"}, {"2B098800", "2B118800"}, "EB098800"},
        {44100, {"1208", "1210"}, {"2B8A0800", "2B920800"}, "EB8A0800"},
        {32000, {"1288", "1290"}, {"2C0A8800", "2C128800"}, "EC0A8800"},
    };
    const int stereo = channels != 1 ? 1 : 0;
    for (const Row& row : kRows) {
        if (row.rate != sampleRate)
            continue;
        switch (codec) {
            case kAacLc:
            case kFdkAacLc:
                return row.lc[stereo];
            case kAacHe:
                return row.he[stereo];
            case kAacHeV2:
                return row.hev2;
            default:
                return {};
        }
    }
    return {};
}

// Packs fixed values into a 32-bit word and keeps the first six hex digits. Example: 48000 Hz
// (index 3), 2 channels and 480 samples (flags 5) give 0xB8000000 + 0x01800000 + 0x00100000 +
// 0x00050000 = 0xB9950000, written as "B99500". Only 96000, 44100 and 32000 change the index, and
// channels are masked to 4 bits.
std::string AacLdConfigText(int sampleRate, int channels, int frameLength) {
    unsigned index = 3;
    switch (sampleRate) {
        case 96000:
            index = 0;
            break;
        case 44100:
            index = 4;
            break;
        case 32000:
            index = 5;
            break;
        default:
            break;
    }
    const unsigned flags = frameLength == 480 ? 5u : 1u;
    const uint32_t word = (23u << 27) | (index << 23) |
                          ((static_cast<unsigned>(channels) & 0xFu) << 19) | (flags << 16);
    char text[16];
    std::snprintf(text, sizeof text, "%X", word);
    return std::string(text).substr(0, 6);
}

// Writes the m= line with its rtpmap and fmtp lines for the send codec, and records the payload
// number the packets will carry. An unknown codec sets sendPayloadType to -1 and writes no media
// line at all.
void SdpSession::AppendMediaLine(CallFormats& f) {
    const int port = localPort;
    const int rate = f.sendSampleRate;
    const int channels = f.sendChannels;
    const int bitrate = f.sendBitrate;
    // Keeps a number already in sendPayloadType, such as the one an offer named, which the answer
    // must repeat. Only when none is set does it take the fallback; BuildBody clears the number
    // for an offer.
    auto dynamic = [this](int fallback) {
        if (sendPayloadType < 0)
            sendPayloadType = fallback;
        return sendPayloadType;
    };
    const int profile = channels == 2 ? 25 : 24;
    switch (f.sendCodec) {
        case kMp2:
            // MP2 always uses static payload 14, in both an offer and an answer.
            Appendf(body_,
                    "m=audio %d RTP/AVP %d\r\na=rtpmap:%d MPA/90000\r\na=fmtp:%d layer=2; "
                    "samplerate=%d; bitrate=%d; mode=%s\r\n",
                    port, 14, 14, 14, rate, bitrate, channels == 2 ? "stereo" : "single_channel");
            sendPayloadType = 14;
            return;
        case kAacLdOld:
        // The %6s in the format below pads a shorter config to six characters with leading spaces.
        case kFdkAacLd: {
            const int pt = dynamic(kDefaultAacPayload);
            const std::string config = AacLdConfigText(rate, channels, f.frameLength);
            Appendf(body_,
                    "m=audio %d RTP/AVP %d\r\nb=TIAS:%d\r\na=rtpmap:%d mpeg4-generic/%d/%d\r\n"
                    "a=fmtp:%d streamtype=5; profile-level-id=%d; config=%6s; mode=AAC-hbr; "
                    "sizeLength=13; indexLength=3; indexDeltaLength=3; constantDuration=480; "
                    "bitrate=%d\r\n",
                    port, pt, bitrate, pt, rate, channels, pt, profile, config.c_str(), bitrate);
            return;
        }
        case kAacLc:
        case kFdkAacLc:
        case kAacHe:
        case kAacHeV2: {
            const bool lc = f.sendCodec == kAacLc || f.sendCodec == kFdkAacLc;
            const int pt = dynamic(kDefaultAacPayload);
            const std::string config = AacConfigText(f.sendCodec, rate, channels);
            Appendf(body_,
                    "m=audio %d RTP/AVP %d\r\nb=TIAS:%d\r\na=rtpmap:%d mpeg4-generic/%d/%d\r\n"
                    "a=fmtp:%d streamtype=5; profile-level-id=%d; config=%s; mode=AAC-hbr; "
                    "sizeLength=13; indexLength=3; indexDeltaLength=3; constantDuration=%d; "
                    "bitrate=%d\r\n",
                    port, pt, bitrate, pt, rate, channels, pt, lc ? 41 : 44, config.c_str(),
                    lc ? 1024 : 2048, bitrate);
            return;
        }
        case kFdkAacEld: {
            const int pt = dynamic(kDefaultAacPayload);
            const std::string config = Cut(f.eldConfig, kSdpMaxEldConfig);
            Appendf(body_,
                    "m=audio %d RTP/AVP %d\r\nb=TIAS:%d\r\na=rtpmap:%d mpeg4-generic/%d/%d\r\n"
                    "a=fmtp:%d streamtype=5; profile-level-id=%d; config=%s;mode=AAC-hbr; "
                    "sizeLength=13; indexLength=3;indexDeltaLength=3; constantDuration=480; "
                    "bitrate=%d\r\n",
                    port, pt, bitrate, pt, rate, channels, pt, profile, config.c_str(), bitrate);
            return;
        }
        case kG711A:
            Appendf(body_, "m=audio %d RTP/AVP 8\r\na=rtpmap:8 PCMA/8000\r\n", port);
            sendPayloadType = 8;
            return;
        case kG711U:
            Appendf(body_, "m=audio %d RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n", port);
            sendPayloadType = 0;
            return;
        case kG722:
            Appendf(body_, "m=audio %d RTP/AVP 9\r\na=rtpmap:9 G722/8000\r\n", port);
            sendPayloadType = 9;
            return;
        case kL16: {
            // The packets carry the number the description names: the static one at 44.1 kHz,
            // else the dynamic one (in an answer the one offered).
            int pt = rate == 44100 ? (channels == 2 ? 10 : 11) : -1;
            if (pt < 0)
                pt = dynamic(97);
            sendPayloadType = pt;
            Appendf(body_, "m=audio %d RTP/AVP %d\r\na=rtpmap:%d L16/%d/%d\r\n", port, pt, pt, rate,
                    channels);
            return;
        }
        case kUlcc:
        case kUlcc24:
        case kUlccSpch:
        case kL24: {
            const char* name = f.sendCodec == kUlcc     ? "ULCC"
                               : f.sendCodec == kUlcc24 ? "ULCC24"
                               : f.sendCodec == kL24    ? "L24"
                                                        : "ULCCS";
            const int pt = dynamic(97);
            Appendf(body_, "m=audio %d RTP/AVP %d\r\na=rtpmap:%d %s/%d/%d\r\n", port, pt, pt, name,
                    rate, channels);
            return;
        }
        case kOpusLowDelay:
        case kOpusVoice:
        case kOpusAudio: {
            const int pt = dynamic(kDefaultOpusPayload);
            const int cbr = f.opusCbr ? 1 : 0;
            // Frame length over rate in milliseconds, e.g. 960 * 1000 / 48000 = 20. A zero rate
            // uses 20 so there is no division by zero.
            const int ptime =
                rate != 0 ? static_cast<int>(static_cast<long long>(f.frameLength) * 1000 / rate)
                          : 20;
            if (f.sendCodec == kOpusAudio) {
                const int stereo = channels == 2 ? 1 : 0;
                Appendf(body_,
                        "m=audio %d RTP/AVP %d\r\na=rtpmap:%d OPUS/48000/2\r\na=fmtp:%d cbr=%d; "
                        "useinbandfec=0; stereo=%d; sprop-stereo=%d; maxaveragebitrate=%d\r\n"
                        "a=ptime:%d\r\n",
                        port, pt, pt, pt, cbr, stereo, stereo, bitrate, ptime);
            } else {
                Appendf(body_,
                        "m=audio %d RTP/AVP %d\r\na=rtpmap:%d OPUS/48000/2\r\na=fmtp:%d cbr=%d; "
                        "useinbandfec=0; sprop-stereo=0; maxaveragebitrate=%d\r\na=ptime:%d\r\n",
                        port, pt, pt, pt, cbr, bitrate, ptime);
            }
            return;
        }
        default:
            sendPayloadType = -1;
            return;
    }
}

// Uses the processor clock as the o= session id; the other overload takes a fixed value for
// repeatable output.
const std::string& SdpSession::BuildBody(bool offer, CallFormats& formats) {
    return BuildBody(offer, formats, static_cast<unsigned long>(std::clock()));
}

// Builds the body from scratch each time. The returned reference stays valid only until the next
// build. A blank user name becomes "-", and the same local address goes into both the o= and the
// c= line.
const std::string& SdpSession::BuildBody(bool offer, CallFormats& formats, unsigned long tick) {
    if (offer)
        sendPayloadType = -1;
    body_.clear();
    const std::string address = Cut(localAddress, kSdpMaxLocalAddress);
    const std::string user = userName.empty() ? "-" : Cut(userName, kSdpMaxFieldText);
    const char* kind = AddressKind(address);
    Appendf(body_, "v=0\r\no=%s %lu 0 IN %s %s\r\ns=%s\r\nc=IN %s %s\r\nt=0 0\r\n", user.c_str(),
            tick, kind, address.c_str(), Cut(userAgent, kSdpMaxFieldText).c_str(), kind,
            address.c_str());
    AppendMediaLine(formats);
    Appendf(body_, "a=sendrecv\r\n");
    Log("sdp:\n%s", body_.c_str());
    return body_;
}

// With duplicate payload numbers the first entry wins. A number missing from the m= line gives
// null, so its attributes are ignored.
SdpPayload* SdpSession::Entry(int payloadType) {
    for (SdpPayload& p : offered_)
        if (p.payloadType == payloadType)
            return &p;
    return nullptr;
}

SdpPayload* SdpSession::EntryNamedBy(std::string_view& value) {
    int pt = 0;
    return LeadingNumber(value, pt) ? Entry(pt) : nullptr;
}

// Entries are found by the number at the start of the value, so only payloads listed on the m=
// line can be completed.
void SdpSession::ReadAttribute(const SdpAttribute& a, CallFormats& formats, bool offer) {
    Log("att-field: %s\n  att-value: %s", a.field.c_str(), a.value.c_str());
    // Example: "96 opus/48000/2" sets name opus, clock 48000 and channels 2. Without a channel
    // part the channels reset to 1, and without a slash the clock stays 0, which RateUsable then
    // rejects for most names.
    if (a.field == "rtpmap") {
        // "<pt> <name>/<clock>[/<channels>]"
        std::string_view v = TrimBlanks(a.value);
        SdpPayload* entry = EntryNamedBy(v);
        if (!entry)
            return;
        while (!v.empty() && IsBlank(v.front())) v.remove_prefix(1);
        const size_t slash = v.find('/');
        const std::string_view name = v.substr(0, slash);
        if (name.empty())
            return;
        entry->encodingName = Cut(name, kSdpMaxEntryText);
        entry->clockRate = 0;
        entry->channels = 1;
        if (slash == std::string_view::npos)
            return;
        std::string_view rest = v.substr(slash + 1);
        int number = 0;
        if (!LeadingNumber(rest, number))
            return;
        entry->clockRate = number;
        if (!rest.empty() && rest.front() == '/') {
            rest.remove_prefix(1);
            if (LeadingNumber(rest, number))
                entry->channels = number;
        }
        return;
    }
    if (a.field == "fmtp") {
        // Splits at blanks, ';' and '=' into words read as name and value pairs. Example: "97
        // config=F8EC; constantDuration=480" gives config F8EC and constantDuration 480. A
        // recognised name skips its value, while an unknown name moves on by one word, so its
        // value is tried as a name next.
        std::string_view v = TrimBlanks(a.value);
        SdpPayload* entry = EntryNamedBy(v);
        if (!entry)
            return;
        std::vector<std::string_view> tokens;
        size_t i = 0;
        auto separator = [](char c) { return IsBlank(c) || c == ';' || c == '='; };
        while (i < v.size()) {
            while (i < v.size() && separator(v[i])) ++i;
            const size_t start = i;
            while (i < v.size() && !separator(v[i])) ++i;
            if (i > start)
                tokens.push_back(v.substr(start, i - start));
        }
        const bool opus = SameText(entry->encodingName, "OPUS");
        const bool mpa = SameText(entry->encodingName, "MPA");
        for (size_t t = 0; t + 1 < tokens.size(); ++t) {
            const std::string_view name = tokens[t];
            const std::string_view next = tokens[t + 1];
            bool taken = true;
            if (name == "constantDuration") {
                entry->constantDuration = Cut(next, kSdpMaxEntryText);
            } else if (name == "config") {
                entry->config = Cut(next, kSdpMaxEntryText);
            } else if (name == "bitrate" || name == "maxaveragebitrate") {
                entry->bitrate = Cut(next, kSdpMaxEntryText);
            } else if (name == "sprop-stereo" && opus) {
                // Opus rtpmap always says 2 channels, so the actual count comes from sprop-stereo.
                entry->channels = next == "1" ? 2 : 1;
            } else if (name == "mode" && mpa) {
                entry->channels =
                    (next == "stereo" || next == "joint_stereo" || next == "dual_channel") ? 2 : 1;
            } else if (name == "samplerate" && mpa) {
                entry->clockRate = ToInt(next);
            } else if (name == "cbr" && offer && opus) {
                formats.opusCbr = StartsWith(next, "1");
            } else if (name == "sbr" && !offer) {
                // In an answer, sbr makes the entry's constantDuration "2048", which Mpeg4Codec
                // reads as HE-AAC.
                entry->constantDuration = "2048";
            } else {
                taken = false;
            }
            if (taken)
                ++t;
        }
        return;
    }
    // Only an offer sets the direction, which ReadOffer uses to pick what to send and receive. A
    // direction in an answer is ignored.
    if (offer) {
        if (a.field == "sendrecv")
            direction_ = SdpDirection::kSendRecv;
        else if (a.field == "sendonly")
            direction_ = SdpDirection::kSendOnly;
        else if (a.field == "recvonly")
            direction_ = SdpDirection::kRecvOnly;
    }
}

// Clears offered_ and the direction before checking anything, so a failed read leaves no entries
// from an earlier message. Only the first description of type "audio" counts, and its connection
// wins over the session's connection.
bool SdpSession::ReadRemote(const SdpMessage& sdp, CallFormats& formats, bool offer) {
    offered_.clear();
    direction_ = SdpDirection::kSendRecv;
    const SdpMedia* audio = nullptr;
    for (const SdpMedia& m : sdp.media) {
        if (m.media == "audio") {
            audio = &m;
            break;
        }
    }
    // Port 0 refuses the stream; a port that is no port can not carry one either.
    if (!audio || audio->port <= 0)
        return false;
    const std::string& connection = audio->connection.empty() ? sdp.connection : audio->connection;
    if (connection.empty())
        return false;
    for (size_t i = 0; i < audio->payloads.size() && i < kSdpMaxPayloads; ++i) {
        SdpPayload entry;
        entry.payloadType = audio->payloads[i];
        offered_.push_back(entry);
    }
    // Media-level attributes only: an offer walks on through the following descriptions until
    // one has none, an answer reads the first description alone.
    for (size_t m = 0; m < sdp.media.size(); ++m) {
        const std::vector<SdpAttribute>& attributes = sdp.media[m].attributes;
        if (attributes.empty())
            break;
        for (const SdpAttribute& a : attributes) ReadAttribute(a, formats, offer);
        if (!offer)
            break;
    }
    remoteAddress_ = Cut(connection, kSdpMaxFieldText);
    remotePort_ = audio->port;
    return true;
}

// Goes through entries in the peer's order and returns the index of the first usable one. Static
// numbers below 96 get fixed name, rate and channels whatever their rtpmap said. Of those, only 14
// is checked for its rate, and any other number below 96 is skipped even if it has a name.
int SdpSession::ChoosePayload() {
    for (size_t i = 0; i < offered_.size(); ++i) {
        SdpPayload& p = offered_[i];
        // MP2 frames carry their own sample rate: an MPA entry without a "samplerate" holds the
        // RTP clock (90000) or nothing, and plain static payload 14 is the usual offer of such
        // peers. Read it as MP2's usual 48000 rather than refusing MP2.
        if ((p.payloadType == 14 || SameText(p.encodingName, "MPA")) &&
            (p.clockRate == 90000 || p.clockRate == 0)) {
            // Example: payload 14 with no rtpmap keeps clock 0, becomes 48000 Hz, and a channel
            // count of 0 becomes 1, so RateUsable passes it.
            p.clockRate = 48000;
            if (p.channels == 0)
                p.channels = 1;
        }
        if (p.payloadType < 96) {
            auto set = [&p](const char* name, int rate, int channels, const char* bitrate) {
                p.encodingName = name;
                p.clockRate = rate;
                p.channels = channels;
                if (bitrate)
                    p.bitrate = bitrate;
            };
            switch (p.payloadType) {
                case 0:
                    set("PCMU", 8000, 1, "64000");
                    return static_cast<int>(i);
                case 8:
                    set("PCMA", 8000, 1, "64000");
                    return static_cast<int>(i);
                case 9:
                    set("G722", 8000, 1, "64000");
                    return static_cast<int>(i);
                case 10:
                    set("L16", 44100, 2, nullptr);
                    return static_cast<int>(i);
                case 11:
                    set("L16", 44100, 1, nullptr);
                    return static_cast<int>(i);
                case 14:
                    p.encodingName = "MPA";
                    if (!RateUsable(p))
                        continue;
                    return static_cast<int>(i);
                default:
                    continue;
            }
        }
        static constexpr const char* kNames[] = {"mpeg4-generic", "opus", "L16",    "L24",
                                                 "ULCCS",         "ULCC", "ULCC24", "MPA",
                                                 "G722",          "PCMU", "PCMA"};
        for (const char* name : kNames)
            if (SameText(p.encodingName, name) && RateUsable(p))
                return static_cast<int>(i);
    }
    // With nothing usable, the first entry is overwritten, or created if there were none, as G.722
    // on payload 9. The return is therefore always a valid index, which ReadOffer and ReadAnswer
    // use without a check.
    if (offered_.empty())
        offered_.emplace_back();
    SdpPayload& first = offered_.front();
    first = SdpPayload{};
    first.payloadType = 9;
    first.clockRate = 8000;
    first.channels = 1;
    first.bitrate = "64000";
    first.encodingName = "G722";
    return 0;
}

// G.722 and G.711 set only the codec and one channel; their send rate is left as it was. MP2 also
// leaves sendPayloadType unchanged, and AppendMediaLine writes 14 for it anyway.
void SdpSession::ApplySendSelection(CallFormats& f) {
    const SdpPayload& s = sendSelection_;
    const std::string& name = s.encodingName;
    if (IsMpeg4Generic(s)) {
        f.sendCodec = Mpeg4Codec(s, true);
        f.sendSampleRate = s.clockRate;
        f.sendChannels = s.channels;
        if (!s.bitrate.empty())
            f.sendBitrate = ToInt(s.bitrate);
        // Only the low-delay codecs carry a frame length and config. "512" gives 512 samples, and
        // any other value gives 480.
        if (f.sendCodec == kFdkAacLd || f.sendCodec == kFdkAacEld) {
            f.frameLength = s.constantDuration == "512" ? 512 : 480;
            f.eldConfig = Cut(s.config, kSdpMaxEldConfig);
        }
        sendPayloadType = s.payloadType;
        return;
    }
    if (SameText(name, "opus")) {
        f.sendCodec = kOpusAudio;
        f.sendSampleRate = s.clockRate;
        f.sendChannels = s.channels;
        f.sendBitrate = s.bitrate.empty() ? 64000 : ToInt(s.bitrate);
        sendPayloadType = s.payloadType;
        return;
    }
    for (const PcmName& pcm : kPcmNames) {
        if (SameText(name, pcm.name)) {
            f.sendCodec = pcm.codec;
            f.sendSampleRate = s.clockRate;
            f.sendChannels = s.channels;
            sendPayloadType = s.payloadType;
            return;
        }
    }
    if (SameText(name, "MPA")) {
        f.sendCodec = kMp2;
        f.sendSampleRate = s.clockRate;
        f.sendChannels = s.channels;
        if (!s.bitrate.empty())
            f.sendBitrate = ToInt(s.bitrate);
        return;
    }
    const int codec = SameText(name, "G722")   ? kG722
                      : SameText(name, "PCMU") ? kG711U
                      : SameText(name, "PCMA") ? kG711A
                                               : -1;
    if (codec >= 0) {
        f.sendCodec = codec;
        f.sendChannels = 1;
    }
}

// Same mapping as the send side, except that the fixed codecs get their receive rate from this
// table: 16000 for G.722 even though its SDP clock is 8000. A name it does not know leaves the
// receive fields unchanged.
void SdpSession::ApplyReceiveSelection(CallFormats& f) {
    const SdpPayload& s = receiveSelection_;
    const std::string& name = s.encodingName;
    auto take = [&f, &s](int codec) {
        f.receiveCodec = codec;
        f.receiveSampleRate = s.clockRate;
        f.receiveChannels = s.channels;
    };
    if (IsMpeg4Generic(s)) {
        take(Mpeg4Codec(s, false));
        if (!s.bitrate.empty())
            f.receiveBitrate = ToInt(s.bitrate);
    } else if (SameText(name, "opus")) {
        take(kOpusAudio);
        f.receiveBitrate = s.bitrate.empty() ? 64000 : ToInt(s.bitrate);
    } else if (SameText(name, "MPA")) {
        take(kMp2);
        if (!s.bitrate.empty())
            f.receiveBitrate = ToInt(s.bitrate);
    } else {
        bool found = false;
        for (const PcmName& pcm : kPcmNames) {
            if (SameText(name, pcm.name)) {
                take(pcm.codec);
                found = true;
                break;
            }
        }
        struct Fixed {
            const char* name;
            int codec;
            int rate;
        };
        static constexpr Fixed kFixed[] = {
            {"G722", kG722, 16000}, {"PCMU", kG711U, 8000}, {"PCMA", kG711A, 8000}};
        for (const Fixed& fixed : kFixed) {
            if (!found && SameText(name, fixed.name)) {
                f.receiveCodec = fixed.codec;
                f.receiveChannels = 1;
                f.receiveSampleRate = fixed.rate;
                found = true;
            }
        }
    }
    Log("FillNetInputWithCodec %s,netinputsamplerate=%d", name.c_str(), f.receiveSampleRate);
}

bool SdpSession::ReadOffer(const SdpMessage& sdp, CallFormats& formats) {
    if (!ReadRemote(sdp, formats, true))
        return false;
    // Copied by value. Send-only from the peer means we only receive, receive-only means we only
    // send, and sendrecv sets both sides to the same payload.
    const SdpPayload chosen = offered_[static_cast<size_t>(ChoosePayload())];
    switch (direction_) {
        case SdpDirection::kSendOnly:
            receiveSelection_ = chosen;
            break;
        case SdpDirection::kRecvOnly:
            sendSelection_ = chosen;
            ApplySendSelection(formats);
            break;
        case SdpDirection::kSendRecv:
            sendSelection_ = chosen;
            receiveSelection_ = chosen;
            ApplySendSelection(formats);
            ApplyReceiveSelection(formats);
            break;
    }
    return true;
}

// An answer sets only the receive side. The send side stays as the offer BuildBody wrote, and
// sendPayloadType keeps its number.
bool SdpSession::ReadAnswer(const SdpMessage& sdp, CallFormats& formats,
                            const std::string& peerHost) {
    if (!ReadRemote(sdp, formats, false))
        return false;
    receiveSelection_ = offered_[static_cast<size_t>(ChoosePayload())];
    ApplyReceiveSelection(formats);
    if (remoteAddress_ == "0.0.0.0")
        remoteAddress_ = Cut(peerHost, kSdpMaxFieldText);
    return true;
}

}  // namespace tavo::sip
