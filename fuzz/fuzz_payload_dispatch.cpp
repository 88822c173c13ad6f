// Feeds arbitrary packets to the payload dispatch: format detection straight on the payload,
// then the same packets through Read with a queue standing in for the reorder store.
// Input: byte 0 the kind (index into kKinds), byte 1 output rate (bits 0-1) and channels
// (bit 2), server side (bit 3), follow mark (bit 4); byte 2 the receive selection (encoding
// index in bits 0-3, stereo in bit 4, constantDuration in bits 5-6); then records of a flag
// byte (bit 0: missing packet, bit 1: carries an extension), the payload type, a 2-byte
// little-endian length and the bytes; a record with an extension takes its first up to 16
// bytes as the extension.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "codecs/main_decoder.h"
#include "core/station_kind.h"
#include "fuzz_support.h"
#include "net/net_input_stream.h"
#include "net/net_kinds.h"

namespace {

using namespace tavo::net;
using tavo::StationKind;
using tavo::Stored;

constexpr int kKinds[] = {Stored(StationKind::Rtp),      Stored(StationKind::Udp),
                          Stored(StationKind::Sip),      Stored(StationKind::MulticastReceive),
                          Stored(StationKind::ScRtp),    Stored(StationKind::AvRtp),
                          Stored(StationKind::SipVideo), Stored(StationKind::ScAvRtp)};
constexpr int kOutputRates[4] = {48000, 44100, 96000, 8000};
const char* const kEncodings[] = {"mpeg4-generic", "MPA",    "OPUS", "L16",  "L24",  "ULCC",
                                  "ULCCS",         "ULCC24", "G722", "PCMA", "PCMU", "x"};
const char* const kDurations[] = {"1024", "480", "512", ""};

struct Record {
    bool missing;
    int payloadType;
    const uint8_t* bytes;
    size_t length;
    const uint8_t* extension;
    size_t extensionLength;
};

class QueueSource : public PacketSource {
  public:
    QueueSource(ReceivedStream& stream, const std::vector<Record>& records)
        : stream_(stream), records_(records) {}
    int TakeNext(uint8_t* dest) override {
        if (next_ >= records_.size())
            return 0;
        const Record& r = records_[next_++];
        if (r.missing)
            return -1;
        Apply(stream_, r);
        if (dest && r.length)
            std::memcpy(dest, r.bytes, r.length);
        return static_cast<int>(r.length);
    }
    void ResetReceiveSlots() override {}
    void LineEvent(int) override {}
    bool IsServer() const override { return server; }
    void EnableSending() override {}
    void SetBuffering(bool) override {}

    static void Apply(ReceivedStream& stream, const Record& r) {
        stream.payloadType = r.payloadType;
        stream.extensionPresent = r.extensionLength > 0;
        if (r.extensionLength > 0) {
            std::memcpy(stream.extension, r.extension, r.extensionLength);
            stream.extensionLength = static_cast<int>(r.extensionLength);
        }
    }

    bool server = false;

  private:
    ReceivedStream& stream_;
    const std::vector<Record>& records_;
    size_t next_ = 0;
};

class QuietHooks : public StreamHooks {
  public:
    void ResetOutputDevice() override {}
    void AddInterpolated(int) override {}
    void NoteInput() override {}
    void FormatDetected() override {}
    void SwitchFormat(bool) override {}
    OwnFormat CurrentFormat() const override { return own; }
    void OpenVideoSdp() override {}
    void ShowTextNotice(const std::string&) override {}
    OwnFormat own;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tavo::fuzz::WorkDir();
    if (size < 3)
        return 0;
    StreamConfig config;
    config.protocol = kKinds[data[0] % (sizeof kKinds / sizeof kKinds[0])];
    config.outputRate = kOutputRates[data[1] & 3];
    config.outputChannels = (data[1] & 4) ? 2 : 1;
    ReceiveSelection selection;
    selection.payloadType = 96;
    selection.encodingName =
        kEncodings[(data[2] & 0x0F) % (sizeof kEncodings / sizeof *kEncodings)];
    selection.channels = (data[2] & 0x10) ? 2 : 1;
    selection.clockRate = 48000;
    selection.constantDuration = kDurations[(data[2] >> 5) & 3];
    selection.bitrate = (data[2] & 0x80) ? "128000" : "";
    const bool server = data[1] & 8;
    const bool followMark = data[1] & 16;
    data += 3;
    size -= 3;

    std::vector<Record> records;
    while (size >= 4 && records.size() < 64) {
        Record r{};
        r.missing = data[0] & 1;
        const bool withExtension = data[0] & 2;
        r.payloadType = data[1] & 0x7F;
        size_t n = data[2] | (data[3] << 8);
        data += 4;
        size -= 4;
        n = std::min({n, size, MAXUDPRECMSGSIZE});
        r.bytes = data;
        r.length = n;
        if (withExtension) {
            r.extension = data;
            r.extensionLength = std::min<size_t>(n, 16);
        }
        records.push_back(r);
        data += n;
        size -= n;
    }

    static tavo::codecs::MainDecoder* decoder = new tavo::codecs::MainDecoder();
    ReceivedStream stream;
    ReceivedFormat format;
    QuietHooks hooks;
    hooks.own.followMark = followMark;
    hooks.own.stationCodec = followMark ? 254 : 2;
    QueueSource source(stream, records);
    source.server = server;
    NetInputStream input(*decoder, stream, format, hooks);
    input.SetConfig(config);
    input.SetSource(&source);
    input.SetReceiveSelection(selection);
    input.Start();

    // Detection alone, on exactly sized copies so that a read past a payload is caught.
    for (const Record& r : records) {
        if (r.missing)
            continue;
        QueueSource::Apply(stream, r);
        std::vector<uint8_t> copy(r.bytes, r.bytes + r.length);
        input.DetectFormat(copy.data(), static_cast<int>(copy.size()));
    }

    // Then the stream as the playout reads it, with a buffer size that varies.
    static std::vector<int32_t> out(2 * 32768 + 16);
    stream.Clear();
    input.Start();
    for (size_t i = 0; i <= records.size(); ++i) {
        const int capacity = static_cast<int>((i * 7919) % (4 * 2 * 32768));
        const int bytes = input.Read(out.data(), capacity);
        if (bytes < 0 || bytes > capacity)
            abort();
        if (i % 5 == 4)
            input.SetFormatCheckFailed(true);
    }
    input.Stop();
    return 0;
}
