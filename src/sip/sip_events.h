#pragma once
// Event numbers of the agent's poll, as the call controller and the log know them.
#include <cstdint>

namespace tavo::sip {

enum SipEvent : int {
    kEvRegistrationSuccess = 0,
    kEvRegistrationFailure = 1,
    kEvCallInvite = 2,
    kEvCallReinvite = 3,
    kEvCallNoAnswer = 4,
    kEvCallProceeding = 5,
    kEvCallRinging = 6,
    kEvCallAnswered = 7,
    kEvCallRedirected = 8,
    kEvCallRequestFailure = 9,
    kEvCallServerFailure = 10,
    kEvCallGlobalFailure = 11,
    kEvCallAck = 12,
    kEvCallCancelled = 13,
    kEvCallMessageNew = 14,
    kEvCallMessageProceeding = 15,
    kEvCallMessageAnswered = 16,
    kEvCallMessageRedirected = 17,
    kEvCallMessageRequestFailure = 18,
    kEvCallMessageServerFailure = 19,
    kEvCallMessageGlobalFailure = 20,
    kEvCallClosed = 21,
    kEvCallReleased = 22,
    kEvMessageNew = 23,
    kEvNone = 0xFFFF,
};

// The poll result: event type in the low 16 bits, SIP status in the high 16 bits. An event the
// agent handled itself (refused re-INVITE, second INVITE) is reported as -1.
inline uint32_t PackEvent(int type, int status) {
    return (static_cast<uint32_t>(status) << 16) | (static_cast<uint32_t>(type) & 0xFFFFu);
}
inline int EventType(uint32_t packed) {
    const int low = static_cast<int>(packed & 0xFFFFu);
    return low == 0xFFFF ? static_cast<int>(kEvNone) : low;
}
inline int EventStatus(uint32_t packed) {
    return static_cast<int>(packed >> 16);
}

}  // namespace tavo::sip
