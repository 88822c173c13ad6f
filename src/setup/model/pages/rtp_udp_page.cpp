// "RTP/UDP": the global RTP/UDP settings, the controls a station shows when it has its own.
#include "setup/model/pages/page_controls.h"
#include "setup/model/pages/page_table.h"

namespace tavo::setup {
namespace {

Controls Fill(PageState& state) {
    Controls c;
    AppendRtp(c, state.settings, state.settings.iCompatibility, true);
    FindControl(c, "jitter")->label = "Extra jitter-buffer:";
    FindControl(c, "rtpPort")->label = "RTP-port";
    return c;
}

bool ReadBack(PageState& state, const Controls& c, std::string& message) {
    return ReadRtp(c, state.settings, state.settings.iCompatibility, message);
}

}  // namespace

const PageRoom kRtpUdpPage = {"RTP/UDP", Fill, ReadBack, nullptr, nullptr};

}  // namespace tavo::setup
