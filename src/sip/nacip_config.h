#pragma once
// The call configuration handed to the SIP agent: filled when a station is applied and at
// connect time; the agent writes the negotiated formats and the taken call's media back.
#include <string>

#include "sip/sdp.h"

namespace tavo::sip {

struct NacipConfig {
    std::string serverText;  // user@host[:port], host[:port] or a keyword
    std::string user;
    std::string password;       // kept here only; never logged
    std::string defaultServer;  // SipServer when the station takes the SIP defaults
    std::string stunServer;     // host[:port]
    std::string localIp;        // "" or "0.0.0.0": none
    std::string userAgent;      // "TAVO_Studio_%d.%d.%d"
    CallFormats formats;
    int localRtpPort = 5004;
    int remoteMediaPort = 0;
    std::string remoteMediaAddress;
};

// "TAVO_Studio_%d.%d.%d" with the program version.
std::string UserAgentText(int major, int minor, int build);

}  // namespace tavo::sip
