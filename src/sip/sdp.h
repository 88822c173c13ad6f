#pragma once
// The session descriptions of an N/ACIP call: the offer or answer this side writes, the
// reading of the far end's offer or answer, the choice of one payload from it and the send and
// receive formats that choice gives.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "net/net_input_stream.h"

namespace tavo::sip {

// One payload of the far end's m=audio line; also the layout of the send and receive
// selections, which the network input stream takes as they are.
using SdpPayload = net::ReceiveSelection;

// Bounds of what is kept from outside input.
constexpr size_t kSdpBodyBytes = 4096;       // the body buffer, terminator included
constexpr size_t kSdpMaxInputBytes = 65536;  // longer remote texts are cut
constexpr size_t kSdpMaxMedia = 16;
constexpr size_t kSdpMaxAttributes = 64;  // per session or media level
constexpr size_t kSdpMaxPayloads = 64;    // per m= line
constexpr size_t kSdpMaxFieldText = 255;  // attribute fields and values, addresses
constexpr size_t kSdpMaxEntryText = 31;   // the texts of one payload entry
constexpr size_t kSdpMaxLocalAddress = 127;
constexpr size_t kSdpMaxEldConfig = 32;

// The formats of the call configuration that the descriptions read and write.
struct CallFormats {
    int sendCodec = 0;  // iEncoder of what this side sends
    int sendBitrate = 0;
    int sendSampleRate = 48000;
    int sendChannels = 1;
    int frameLength = 0;    // samples per coded frame of the send codec
    std::string eldConfig;  // AAC-ELD AudioSpecificConfig as hexadecimal
    bool opusCbr = false;
    int receiveCodec = -1;  // -1 until a call has chosen one
    int receiveBitrate = 0;
    int receiveSampleRate = 0;
    int receiveChannels = 1;
};

struct SdpAttribute {
    std::string field;
    std::string value;
};

struct SdpMedia {
    std::string media;  // "audio", "video", ...
    int port = 0;
    std::vector<int> payloads;  // in the order of the m= line
    std::string connection;     // address of a media-level c= line, empty when none
    std::vector<SdpAttribute> attributes;
};

// A remote description as the SIP layer hands it over: connection, media, attributes.
struct SdpMessage {
    std::string connection;  // session-level c= address
    std::vector<SdpAttribute> attributes;
    std::vector<SdpMedia> media;
};

// Reads SDP text (CR LF or LF line ends) into a message. Lines it does not know are skipped;
// everything kept is bounded by the limits above. False when the text holds no line of the
// form "x=...".
bool ParseSdp(std::string_view text, SdpMessage& out);

enum class SdpDirection { kSendRecv, kSendOnly, kRecvOnly };

// The AudioSpecificConfig texts of the fixed AAC formats: empty for rates without one.
std::string AacConfigText(int codec, int sampleRate, int channels);
// The computed AAC-LD config (six hexadecimal digits).
std::string AacLdConfigText(int sampleRate, int channels, int frameLength);

// The agent's SDP state of one call.
class SdpSession {
  public:
    // Set by the agent.
    std::string localAddress;  // written in o= and c=
    int localPort = 5004;      // written in m=
    std::string userName;      // first SIP account, "-" when empty
    std::string userAgent;     // s= text
    int sendPayloadType = -1;

    // Builds the body into body() and logs it. An offer resets the send payload type first,
    // so it always carries the default numbers; an answer repeats the offered one.
    const std::string& BuildBody(bool offer, CallFormats& formats, unsigned long tick);
    const std::string& BuildBody(bool offer, CallFormats& formats);
    const std::string& body() const { return body_; }

    // Incoming INVITE: false when the description has no audio connection or audio media.
    bool ReadOffer(const SdpMessage& sdp, CallFormats& formats);
    // First 200 answer to an outgoing INVITE; a c= of "0.0.0.0" is replaced by peerHost.
    bool ReadAnswer(const SdpMessage& sdp, CallFormats& formats, const std::string& peerHost);

    // Index into offered() of the first acceptable entry (writes the fixed values of static
    // payload types into it); falls back to G.722 in the first entry.
    int ChoosePayload();
    void ApplySendSelection(CallFormats& formats);
    void ApplyReceiveSelection(CallFormats& formats);

    const std::vector<SdpPayload>& offered() const { return offered_; }
    const SdpPayload& sendSelection() const { return sendSelection_; }
    const SdpPayload& receiveSelection() const { return receiveSelection_; }
    SdpDirection direction() const { return direction_; }
    const std::string& remoteAddress() const { return remoteAddress_; }
    int remotePort() const { return remotePort_; }

  private:
    // Shared part of both reads: the table, the attributes, the remote address and port.
    bool ReadRemote(const SdpMessage& sdp, CallFormats& formats, bool offer);
    void ReadAttribute(const SdpAttribute& attribute, CallFormats& formats, bool offer);
    SdpPayload* Entry(int payloadType);
    // The entry of the payload type that begins an attribute value; the value is left behind it.
    SdpPayload* EntryNamedBy(std::string_view& value);
    void AppendMediaLine(CallFormats& formats);

    std::vector<SdpPayload> offered_;
    SdpPayload sendSelection_;
    SdpPayload receiveSelection_;
    SdpDirection direction_ = SdpDirection::kSendRecv;
    std::string remoteAddress_;
    int remotePort_ = 0;
    std::string body_;
};

}  // namespace tavo::sip
