/*
 * Packs a StatusRecord into a fixed-size byte array and unpacks it again. Each integer is stored
 * as 4 little-endian bytes, and each text as a zero-padded field at a fixed offset from
 * record_offset. Decoding accepts only the exact record size with the expected identifier in its
 * first field. SipCallState maps a controller state and a registration flag to the call-state
 * value the record carries.
 */
#include "monitor/status_record.h"

#include <algorithm>
#include <cstring>

namespace tavo::monitor {
namespace {

namespace o = record_offset;

void Put32(uint8_t* p, uint32_t v) {
    // Least significant byte first, whatever the host byte order.
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t Get32(const uint8_t* p) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(p[i]) << (8 * i);
    return v;
}

int32_t GetInt(const uint8_t* p) {
    return static_cast<int32_t>(Get32(p));
}

std::string GetText(const uint8_t* p, size_t size) {
    // A field with no zero byte is taken whole.
    const void* zero = std::memchr(p, 0, size);
    const size_t n = zero ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - p) : size;
    return std::string(reinterpret_cast<const char*>(p), n);
}

}  // namespace

void PutTextField(uint8_t* field, size_t size, const std::string& text) {
    std::memset(field, 0, size);
    // Fields of 4 bytes or fewer stay all zero.
    if (size <= 4)
        return;
    // The last 4 bytes always stay zero: a 70-byte text in a 64-byte field is cut to 60 bytes, or
    // fewer if the 61st byte continues a UTF-8 character.
    size_t n = std::min(text.size(), size - 4);
    // Never half a character: step back over continuation bytes to the start of the cut one.
    if (n < text.size()) {
        while (n > 0 && (static_cast<uint8_t>(text[n]) & 0xC0) == 0x80) --n;
    }
    std::memcpy(field, text.data(), n);
}

StatusRecordBytes EncodeStatusRecord(const StatusRecord& r) {
    // Value-initialised, so padding and unused bytes are zero.
    StatusRecordBytes b{};
    uint8_t* p = b.data();
    Put32(p + o::kId, static_cast<uint32_t>(kStatusRecordId));
    Put32(p + o::kReceivedCodec, static_cast<uint32_t>(r.receivedCodec));
    Put32(p + o::kReceivedBitrate, static_cast<uint32_t>(r.receivedBitrateKbps));
    Put32(p + o::kReceivedChannels, static_cast<uint32_t>(r.receivedChannels));
    Put32(p + o::kOutputDevice, static_cast<uint32_t>(r.outputDevice));
    Put32(p + o::kStatus, static_cast<uint32_t>(r.status));
    Put32(p + o::kInputDevice, static_cast<uint32_t>(r.inputDevice));
    PutTextField(p + o::kConfigName, 64, r.configName);
    Put32(p + o::kProcessId, r.processId);
    PutTextField(p + o::kLastIp, 64, r.lastConnectionIp);
    Put32(p + o::kCodec, static_cast<uint32_t>(r.codec));
    Put32(p + o::kNetworkRate, static_cast<uint32_t>(r.networkRate));
    Put32(p + o::kBitrate, static_cast<uint32_t>(r.bitrate));
    Put32(p + o::kChannels, static_cast<uint32_t>(r.channels));
    Put32(p + o::kReceivedRate, static_cast<uint32_t>(r.receivedNetworkRate));
    PutTextField(p + o::kOutputName, 128, r.outputDeviceName);
    PutTextField(p + o::kInputName, 128, r.inputDeviceName);
    PutTextField(p + o::kStation, 64, r.stationName);
    PutTextField(p + o::kSipUser, 64, r.sipUser);
    PutTextField(p + o::kServer, 256, r.server);
    Put32(p + o::kCallState, static_cast<uint32_t>(r.callState));
    // The three version numbers follow one another in 4-byte steps.
    for (int i = 0; i < 3; ++i) Put32(p + o::kVersion + 4 * i, static_cast<uint32_t>(r.version[i]));
    Put32(p + o::kPeakJitter, static_cast<uint32_t>(r.peakJitterMs));
    Put32(p + o::kPeers, static_cast<uint32_t>(r.peers));
    PutTextField(p + o::kDriver, 64, r.audioDriver);
    return b;
}

std::optional<StatusRecord> DecodeStatusRecord(const uint8_t* p, size_t n, std::string* why) {
    // The reason goes to why only when the caller passed somewhere to put it.
    auto fail = [why](const char* text) {
        if (why)
            *why = text;
        return std::nullopt;
    };
    // Only the exact record size is accepted; longer or shorter input fails.
    if (!p || n != kStatusRecordSize)
        return fail("wrong length");
    if (GetInt(p + o::kId) != kStatusRecordId)
        return fail("wrong record identifier");
    StatusRecord r;
    r.receivedCodec = GetInt(p + o::kReceivedCodec);
    r.receivedBitrateKbps = GetInt(p + o::kReceivedBitrate);
    r.receivedChannels = GetInt(p + o::kReceivedChannels);
    r.outputDevice = GetInt(p + o::kOutputDevice);
    r.status = GetInt(p + o::kStatus);
    r.inputDevice = GetInt(p + o::kInputDevice);
    r.configName = GetText(p + o::kConfigName, 64);
    r.processId = Get32(p + o::kProcessId);
    r.lastConnectionIp = GetText(p + o::kLastIp, 64);
    r.codec = GetInt(p + o::kCodec);
    r.networkRate = GetInt(p + o::kNetworkRate);
    r.bitrate = GetInt(p + o::kBitrate);
    r.channels = GetInt(p + o::kChannels);
    r.receivedNetworkRate = GetInt(p + o::kReceivedRate);
    r.outputDeviceName = GetText(p + o::kOutputName, 128);
    r.inputDeviceName = GetText(p + o::kInputName, 128);
    r.stationName = GetText(p + o::kStation, 64);
    r.sipUser = GetText(p + o::kSipUser, 64);
    r.server = GetText(p + o::kServer, 256);
    r.callState = GetInt(p + o::kCallState);
    for (int i = 0; i < 3; ++i) r.version[i] = GetInt(p + o::kVersion + 4 * i);
    r.peakJitterMs = GetInt(p + o::kPeakJitter);
    r.peers = GetInt(p + o::kPeers);
    r.audioDriver = GetText(p + o::kDriver, 64);
    return r;
}

int32_t SipCallState(int controllerState, bool registrationFailed) {
    // State 3 and above maps to 5 and state 2 to 1; the registration flag only decides between 4
    // and 0 for lower states.
    if (controllerState >= 3)
        return 5;
    if (controllerState == 2)
        return 1;
    return registrationFailed ? 4 : 0;
}

}  // namespace tavo::monitor
