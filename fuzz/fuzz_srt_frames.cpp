// The SRT link's parsers from the fuzzer: the server text, the codec's packets the link takes
// apart, and received frames of any kind and size turned into the codec's packets.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "srt/rtp_frames.h"
#include "srt/srt_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tavo::srt;
    const std::string text(reinterpret_cast<const char*>(data), size);
    SrtTarget target;
    std::string why;
    if (ParseSrtServer(text, target, why)) {
        if (target.port < 1 || target.port > 65535)
            abort();
        if (target.mode != SrtMode::Listener && target.host.empty())
            abort();
    } else if (why.empty()) {
        abort();
    }
    (void)PassphraseProblem(text);

    const std::span<const uint8_t> packet(data, size);
    std::span<const uint8_t> frame;
    FrameFormat format;
    if (FrameFromRtp(packet, frame, format) == FrameResult::Frame) {
        if (frame.empty() || frame.data() < data || frame.data() + frame.size() > data + size)
            abort();
    }

    if (size < 2)
        return 0;
    tavo::ts::TsFrame f;
    f.audio = static_cast<tavo::ts::TsAudio>(data[0] % 4);
    f.channels = data[1] & 7;
    f.bitsPerSample = (data[1] & 8) ? 24 : 16;
    f.data = packet.subspan(2);
    RtpFramer framer(1);
    size_t total = 0;
    framer.Frame(f, [&](std::span<const uint8_t> p) {
        if (p.size() > RtpFramer::kMaxPacket || p.size() < 12)
            abort();
        total += p.size();
    });
    return 0;
}
