#pragma once
// The status record sent to the local collector ("TavoRemoteCollector"): 920 bytes,
// little-endian, texts UTF-8 and zero-padded with the last four bytes of each text field zero.
// Shared by the codec (encoding) and tavoctl (decoding).
#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace tavo::monitor {

constexpr size_t kStatusRecordSize = 920;
constexpr int32_t kStatusRecordId = 0x1006;
constexpr int64_t kCopyDataId = 1;  // lParam of the record's message
constexpr char kCollectorClassName[] = "TavoRemoteCollector";

struct StatusRecord {
    int32_t receivedCodec = -1;
    int32_t receivedBitrateKbps = 0;
    int32_t receivedChannels = 0;
    int32_t outputDevice = 0;
    int32_t status = 0;
    int32_t inputDevice = 0;
    std::string configName;
    uint32_t processId = 0;
    std::string lastConnectionIp;
    int32_t codec = 0;
    int32_t networkRate = 0;
    int32_t bitrate = 0;  // bit/s
    int32_t channels = 0;
    int32_t receivedNetworkRate = 0;
    std::string outputDeviceName;
    std::string inputDeviceName;
    std::string stationName;
    std::string sipUser;
    std::string server;
    int32_t callState = 0;
    int32_t version[3] = {4, 6, 22};
    int32_t peakJitterMs = 0;
    int32_t peers = 0;
    std::string audioDriver;
};

using StatusRecordBytes = std::array<uint8_t, kStatusRecordSize>;

// Field offsets.
namespace record_offset {
constexpr size_t kId = 0, kReceivedCodec = 4, kReceivedBitrate = 8, kReceivedChannels = 12,
                 kOutputDevice = 16, kStatus = 20, kInputDevice = 24, kConfigName = 28,
                 kProcessId = 92, kLastIp = 96, kCodec = 160, kNetworkRate = 164, kBitrate = 168,
                 kChannels = 172, kReceivedRate = 176, kOutputName = 180, kInputName = 308,
                 kStation = 436, kSipUser = 504, kServer = 572, kCallState = 832, kVersion = 836,
                 kPeakJitter = 848, kPeers = 852, kDriver = 856;
}  // namespace record_offset

// Copies text into a field of `size` bytes: cut to at most size - 4 bytes at a character
// boundary, the rest zero.
void PutTextField(uint8_t* field, size_t size, const std::string& text);

StatusRecordBytes EncodeStatusRecord(const StatusRecord& r);

// The record's call state for a SIP kind: offline 0 (4 when its registration was refused),
// registering 1, registered or in a call 5.
int32_t SipCallState(int controllerState, bool registrationFailed);
// Strict on length and identifier; texts end at their first zero byte.
std::optional<StatusRecord> DecodeStatusRecord(const uint8_t* p, size_t n, std::string* why);

}  // namespace tavo::monitor
