#pragma once
// The SRT station's settings as the link takes them, and the link's figures as the status list
// and the status report show them.
#include <string>

#include "core/settings.h"
#include "monitor/status_model.h"
#include "srt/srt_link.h"

namespace tavo {

// The link's settings from the applied station (Server or Failover, Password as the
// passphrase, User as the stream id, Jitter10ms as the latency). False with the message to
// show for a server text or passphrase the link can not use.
bool SrtLinkConfigFrom(const Settings& s, bool backup, srt::SrtLinkConfig& config,
                       std::string& problem);

// A UDP port free on every address right now (0 when none could be found).
int FreeLocalUdpPort();

// The link's state and figures; present false without a link.
monitor::SrtFacts SrtFactsOf(const srt::SrtLink* link);

// One line for the status line: "srt caller connected 10.0.0.2:9000 rtt 1.2 ms ...".
std::string SrtSummary(const srt::SrtLink& link);

}  // namespace tavo
