// Remote session descriptions from the fuzzer: the text reader, the offer and answer reads and
// the body built after them must take any bytes and keep every text inside its bounds.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "sip/sdp.h"

namespace {

using namespace tavo::sip;

void CheckEntry(const SdpPayload& p) {
    if (p.encodingName.size() > kSdpMaxEntryText || p.config.size() > kSdpMaxEntryText ||
        p.constantDuration.size() > kSdpMaxEntryText || p.bitrate.size() > kSdpMaxEntryText)
        abort();
}

// A rate and channel count the coders and the audio buffers can take: what the far end wrote
// reaches the formats only when it is one of these.
bool UsableRate(int rate) {
    for (int r :
         {8000, 16000, 22050, 24000, 32000, 44100, 48000, 88200, 96000, 176400, 192000, 384000})
        if (rate == r)
            return true;
    return false;
}

void CheckSession(const SdpSession& s, const CallFormats& f) {
    if (s.offered().empty() || s.offered().size() > kSdpMaxPayloads)
        abort();
    for (const SdpPayload& p : s.offered()) CheckEntry(p);
    CheckEntry(s.sendSelection());
    CheckEntry(s.receiveSelection());
    if (s.remoteAddress().size() > kSdpMaxFieldText)
        abort();
    if (s.remotePort() < 0 || s.remotePort() > 0xFFFF)
        abort();
    if (f.eldConfig.size() > kSdpMaxEldConfig)
        abort();
    if (!UsableRate(f.sendSampleRate) || f.sendChannels < 1 || f.sendChannels > 2)
        abort();
    if (f.receiveCodec >= 0 &&
        (!UsableRate(f.receiveSampleRate) || f.receiveChannels < 1 || f.receiveChannels > 2))
        abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tavo::fuzz::WorkDir();
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    SdpMessage message;
    const bool parsed = ParseSdp(text, message);
    if (!parsed && !message.media.empty())
        abort();
    if (message.media.size() > kSdpMaxMedia || message.attributes.size() > kSdpMaxAttributes)
        abort();
    for (const SdpMedia& m : message.media) {
        if (m.attributes.size() > kSdpMaxAttributes || m.payloads.size() > kSdpMaxPayloads)
            abort();
        for (int pt : m.payloads)
            if (pt < 0 || pt > 127)
                abort();
    }

    for (int answer = 0; answer < 2; ++answer) {
        SdpSession session;
        session.localAddress = "192.0.2.1";
        CallFormats formats;
        const bool read = answer ? session.ReadAnswer(message, formats, "peer.example")
                                 : session.ReadOffer(message, formats);
        if (!read)
            continue;
        CheckSession(session, formats);
        const int chosen = session.ChoosePayload();
        if (chosen < 0 || static_cast<size_t>(chosen) >= session.offered().size())
            abort();
        // What the offer set is sent back in the answer.
        const std::string& body = session.BuildBody(false, formats, 1);
        if (body.size() >= kSdpBodyBytes || body.rfind("v=0\r\n", 0) != 0)
            abort();
    }
    return 0;
}
