// Control socket datagrams from the fuzzer: decoding must accept exactly the well-formed ones,
// and what it accepts must encode back to the same bytes. A decoded private request is then
// answered and acted on as a running codec would (stand-in subsystems, a small station table):
// every argument must be refused or honoured without a crash, and an answer must fit a reply.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "app/control_requests.h"
#include "app/instance.h"
#include "app/window_proc.h"
#include "core/log.h"
#include "platform/control_socket.h"
#include "support/stand_in_features.h"

namespace {

tavo::AppContext& Codec() {
    static std::unique_ptr<tavo::AppContext> ctx = [] {
        tavo::LogConfig::SetLevel(0);
        auto c = std::make_unique<tavo::AppContext>();
        c->features = tavo::test::StandInFeatures();
        const char* names[] = {"Studio", "studio", "Office \xff", "", "3"};
        for (const char* name : names) {
            tavo::Station& st =
                c->settings.Stations[static_cast<size_t>(c->settings.StationCount++)];
            st.Name = name;
            st.Server = "192.0.2.1:5004";
            st.Protocol = 32;
        }
        tavo::AppContext* raw = c.get();
        c->loop.SetHandler([raw](const tavo::platform::Message& m) { tavo::WindowProc(*raw, m); });
        return c;
    }();
    return *ctx;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto m = tavo::platform::DecodeControlMessage(data, size);
    if (!m)
        return 0;
    if (m->data.size() > tavo::platform::kControlMaxData)
        std::abort();
    std::vector<uint8_t> again = tavo::platform::EncodeControlMessage(*m);
    if (again.size() != size || std::memcmp(again.data(), data, size) != 0)
        std::abort();
    if (tavo::FindControlRequest(m->msg)) {
        tavo::AppContext& ctx = Codec();
        tavo::platform::ControlMessage reply = tavo::HandleControlMessage(ctx, *m);
        if (reply.msg != m->msg || reply.data.size() > tavo::platform::kControlMaxData)
            std::abort();
        ctx.loop.DispatchPending();
        if (ctx.settings.SelectedStation < 0 ||
            ctx.settings.SelectedStation >= ctx.settings.StationCount)
            std::abort();
    }
    return 0;
}
