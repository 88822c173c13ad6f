// The live requests: the station table, the station choice and the two switches.
#include "app/live_requests.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "app/control_requests.h"
#include "app/station_choice.h"
#include "core/log.h"

namespace tavo {
namespace {

// Cuts by bytes, which may split a multi-byte character; the replace handler in StationJson turns
// such bytes into replacement characters instead of throwing.
std::string Cut(const std::string& text) {
    return text.size() > kStationListTextMax ? text.substr(0, kStationListTextMax) : text;
}

// JSON text of one station; invalid UTF-8 is replaced, so this never throws.
std::string StationJson(const Settings& s, int index) {
    const Station& st = s.Stations[static_cast<size_t>(index)];
    // ordered_json keeps the keys in the order they are set here.
    nlohmann::ordered_json j;
    j["index"] = index;
    j["name"] = Cut(st.Name);
    j["kind"] = st.Protocol;
    j["server"] = Cut(st.Server);
    j["codec"] = st.Codec;
    j["selected"] = index == s.SelectedStation;
    // Indent -1 gives compact text with no line breaks.
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

platform::ControlMessage AnswerStationsList(AppContext& ctx, const platform::ControlMessage& m) {
    const Settings& s = ctx.settings;
    // Both the count and the page are capped at kMaxStations, whatever StationCount says.
    const int count = std::min(s.StationCount, kMaxStations);
    platform::ControlMessage reply = ControlAccepted(m);
    // lParam carries the full count even when the page holds fewer stations, so the client can ask
    // again from the first index not yet received.
    reply.lParam = count;
    std::string page = "[";
    // A negative first index, or one at or past the count, gives "[]".
    if (m.wParam >= 0) {
        // Room for the brackets and a comma; a station's text is at most a few KiB.
        for (int64_t i = m.wParam; i < count; ++i) {
            std::string item = StationJson(s, static_cast<int>(i));
            // The 2 leaves room for a comma and the closing bracket. The page stops at the first
            // station that would not fit, and later stations are not tried.
            if (page.size() + item.size() + 2 > platform::kControlMaxData)
                break;
            if (page.size() > 1)
                page += ',';
            page += item;
        }
    }
    page += ']';
    reply.data = std::move(page);
    return reply;
}

platform::ControlMessage AnswerStationSelect(AppContext& ctx, const platform::ControlMessage& m) {
    const Settings& s = ctx.settings;
    const int count = std::min(s.StationCount, kMaxStations);
    int index = -1;
    // lParam picks how the station is named. Any other value is refused.
    if (m.lParam == kSelectByIndex) {
        if (m.wParam < 0 || m.wParam >= count) {
            return ControlRefused(m, "no station " + std::to_string(m.wParam) + " (there are " +
                                         std::to_string(count) + ", from 0)");
        }
        index = static_cast<int>(m.wParam);
    } else if (m.lParam == kSelectByName) {
        index = FindStationByName(s, m.data);
        if (index < 0)
            return ControlRefused(m, "no station named \"" + Cut(m.data) + "\"");
    } else {
        return ControlRefused(m, "bad station request");
    }
    // Only the index is posted; ActStationSelect checks it again when the loop runs it.
    if (!ctx.loop.Post(m.msg, static_cast<uintptr_t>(index)))
        return ControlRefused(m, "the codec is closing or busy");
    platform::ControlMessage reply =
        ControlAccepted(m, Cut(s.Stations[static_cast<size_t>(index)].Name));
    reply.lParam = index;
    return reply;
}

// The switches take on (1) or off (0) only.
platform::ControlMessage AnswerSwitch(AppContext& ctx, const platform::ControlMessage& m) {
    // Any other value is refused before anything is posted.
    if (m.wParam != 0 && m.wParam != 1)
        return ControlRefused(m, "the switch takes on or off");
    if (!ctx.loop.Post(m.msg, static_cast<uintptr_t>(m.wParam)))
        return ControlRefused(m, "the codec is closing or busy");
    return ControlAccepted(m);
}

void ActStationSelect(AppContext& ctx, const platform::Message& m) {
    const int index = static_cast<int>(m.wParam);
    // Out-of-range indexes are dropped without a reply, since the answer has already gone out.
    if (index < 0 || index >= std::min(ctx.settings.StationCount, kMaxStations))
        return;  // the table changed since the request was answered
    Log("control: station %d", index);
    SelectStation(ctx, index);
}

void ActConnect(AppContext& ctx, const platform::Message& m) {
    LiveControl& live = *ctx.features.live;
    Log("control: connect %s", m.wParam ? "on" : "off");
    // On acts only when not connected. Off also acts while a connect is still pending, so a
    // waiting connect can be cancelled.
    if (m.wParam && !live.IsConnected())
        live.ConnectOn();
    else if (!m.wParam && (live.IsConnected() || live.IsConnecting()))
        live.ConnectOff();
}

void ActTransmit(AppContext& ctx, const platform::Message& m) {
    LiveControl& live = *ctx.features.live;
    Log("control: transmit %s", m.wParam ? "on" : "off");
    // Off is always passed on, even when transmit is already off.
    if (m.wParam && !live.IsTransmitting())
        live.TransmitOn();
    else if (!m.wParam)
        live.TransmitOff();
}

// Each entry gives the message, the answer run when the message reaches the socket, and the action
// run when the posted message reaches the loop. The list posts nothing, so it has no action.
constexpr ControlRequest kLiveRequests[] = {
    {kMsgStationsList, AnswerStationsList, nullptr},
    {kMsgStationSelect, AnswerStationSelect, ActStationSelect},
    {kMsgConnect, AnswerSwitch, ActConnect},
    {kMsgTransmit, AnswerSwitch, ActTransmit},
};

}  // namespace

std::span<const ControlRequest> LiveControlRequests() {
    return kLiveRequests;
}

}  // namespace tavo
