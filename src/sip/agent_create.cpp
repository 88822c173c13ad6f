// Making the agent from the call configuration, and the addresses its server text names.
#include <algorithm>
#include <cstdlib>

#include "core/log.h"
#include "core/text.h"
#include "sip/agent_private.h"

namespace tavo::sip {

namespace {

// Server text is cut to this length in Create, in SetDestination and in the parser.
constexpr size_t kServerTextMax = 255;

// Splits "host", "host:port", "[v6]" or "[v6]:port" into target.
void SplitHost(const std::string& text, SipTarget& target) {
    // Reset first, so a text with no valid port leaves kSipDefaultPort and explicitPort false.
    target.port = kSipDefaultPort;
    target.explicitPort = false;
    std::string host = text;
    std::string portText;
    // "[::1]:5070" gives host "::1" and port 5070, while "[::1]" keeps the default port; without a
    // closing ']' the whole text, bracket included, stays the host.
    if (!host.empty() && host[0] == '[') {
        const size_t close = host.find(']');
        if (close != std::string::npos) {
            if (close + 1 < host.size() && host[close + 1] == ':')
                portText = host.substr(close + 2);
            host = host.substr(1, close - 1);
        }
    } else if (const size_t colon = host.rfind(':'); colon != std::string::npos) {
        // Otherwise the last colon splits the text: "pbx:5070" gives host "pbx" and port text
        // "5070".
        portText = host.substr(colon + 1);
        host = host.substr(0, colon);
    }
    if (!portText.empty()) {
        char* end = nullptr;
        const long port = std::strtol(portText.c_str(), &end, 10);
        // The port must be all digits and between 1 and 65535; with "pbx:abc" or "pbx:0" the host
        // is still cut at the colon, but the default port stays.
        if (end && *end == '\0' && port > 0 && port <= 65535) {
            target.port = static_cast<int>(port);
            target.explicitPort = true;
        }
    }
    target.host = host;
}

}  // namespace

std::string UserAgentText(int major, int minor, int build) {
    return Format("TAVO_Studio_%d.%d.%d", major, minor, build);
}

SipTarget ParseSipServerText(const std::string& serverText, const std::string& defaultServer) {
    SipTarget target;
    const std::string text = serverText.substr(0, kServerTextMax);
    // "bob@pbx" names both parts; text without '@' is the callee on defaultServer when there is
    // one; otherwise the whole text is the host and the callee is "anonymous".
    if (const size_t at = text.find('@'); at != std::string::npos) {
        target.calleeUser = text.substr(0, at);
        SplitHost(text.substr(at + 1), target);
    } else if (!defaultServer.empty()) {
        target.calleeUser = text;
        SplitHost(defaultServer, target);
    } else {
        target.calleeUser = "anonymous";
        SplitHost(text, target);
    }
    return target;
}

std::string ToUriFor(const SipTarget& t) {
    const std::string host = UriHost(t.host);
    // The port is written only when the text gave one: sip:bob@pbx:5070 or sip:bob@pbx.
    return t.explicitPort ? Format("sip:%s@%s:%d", t.calleeUser.c_str(), host.c_str(), t.port)
                          : Format("sip:%s@%s", t.calleeUser.c_str(), host.c_str());
}

std::string RegistrarUriFor(const SipTarget& t) {
    const std::string host = UriHost(t.host);
    // The same port rule without the user, e.g. sip:pbx:5070.
    return t.explicitPort ? Format("sip:%s:%d", host.c_str(), t.port)
                          : Format("sip:%s", host.c_str());
}

NacipAgent::NacipAgent(NacipConfig& config, ReRuntime& runtime)
    : config_(config), runtime_(runtime) {}

std::unique_ptr<NacipAgent> NacipAgent::Create(NacipConfig& config, ReRuntime& runtime) {
    // An empty server text makes no agent, and the caller gets nullptr.
    if (config.serverText.empty()) {
        Log("Please setup\nserver first.");
        return nullptr;
    }
    std::unique_ptr<NacipAgent> agent(new NacipAgent(config, runtime));
    agent->serverText_ = config.serverText.substr(0, kServerTextMax);
    agent->target_ = ParseSipServerText(agent->serverText_, config.defaultServer);
    if (!config.localIp.empty() && config.localIp != "0.0.0.0")
        agent->sdp_.localAddress = config.localIp;
    agent->sdp_.localPort = 5004;
    agent->userAgent_ = config.userAgent;
    // Commas become dots, so "1,2,3" reads "1.2.3"; the result also goes into the SDP.
    std::replace(agent->userAgent_.begin(), agent->userAgent_.end(), ',', '.');
    agent->sdp_.userAgent = agent->userAgent_;
    // The SDP user name is "-" when no SIP user is set.
    agent->sdp_.userName = config.user.empty() ? "-" : config.user;
    Log("Nacip made");
    return agent;
}

int NacipAgent::SetDestination() {
    if (config_.serverText.empty()) {
        Log("Please setup\nserver first.");
        return -1;
    }
    serverText_ = config_.serverText.substr(0, kServerTextMax);
    // Only the callee user comes from the new text; host and port stay as parsed in Create, and
    // the To URI is rebuilt from them.
    const SipTarget parsed = ParseSipServerText(serverText_, config_.defaultServer);
    target_.calleeUser = parsed.calleeUser;
    toUri_ = ToUriFor(target_);
    return 0;
}

}  // namespace tavo::sip
