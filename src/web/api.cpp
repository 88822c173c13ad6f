/*
 * Maps HTTP calls onto the codec's control messages without doing I/O. RouteApi finds the path in
 * kEndpoints, checks the method and body size, then returns either an error reply at once or a
 * route naming what to ask the codec; a POST body must hold exactly one expected field. Once the
 * caller has the codec's answer, ReplyOfControl, ReplyOfStatus or ReplyOfMetrics turn it into the
 * HTTP reply.
 */
#include "web/api.h"

#include <climits>
#include <nlohmann/json.hpp>

#include "app/live_requests.h"
#include "app/recording_requests.h"
#include "app/streaming_requests.h"
#include "monitor/metrics.h"
#include "monitor/status_report.h"

namespace tavo::web {
namespace {

using Json = nlohmann::json;

// The refusal every request gives while the loop no longer takes posts.
constexpr std::string_view kClosingText = "the codec is closing or busy";

std::string Dump(const Json& j) {
    // Indent -1 gives compact one-line output, and replace mode writes U+FFFD for invalid UTF-8
    // instead of throwing, so text with bad bytes still yields a reply.
    return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

ApiRoute Reply(HttpReply reply) {
    ApiRoute r;
    r.kind = ApiKind::kReply;
    r.reply = std::move(reply);
    return r;
}

ApiRoute Control(uint32_t msg, int64_t wParam, int64_t lParam = 0, std::string data = {}) {
    ApiRoute r;
    r.kind = ApiKind::kControl;
    r.control.msg = msg;
    r.control.wParam = wParam;
    r.control.lParam = lParam;
    r.control.data = std::move(data);
    return r;
}

// The body as an object whose only key is `field`; false with the 400 reply otherwise.
bool OneField(std::string_view body, const char* field, Json& value, HttpReply& error) {
    // With exceptions off, bad JSON gives a discarded value instead of a throw, and the next check
    // turns it into a 400.
    Json j = Json::parse(body.begin(), body.end(), nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
        error = ErrorReply(400, "the body must be a JSON object");
        return false;
    }
    // Any key other than `field` is refused, so {"on": true, "x": 1} is a 400 naming "x". An empty
    // object passes this loop and fails at the find below.
    for (auto it = j.begin(); it != j.end(); ++it) {
        if (it.key() != field) {
            error = ErrorReply(400, "unknown field \"" + it.key() + "\"");
            return false;
        }
    }
    auto it = j.find(field);
    if (it == j.end()) {
        error = ErrorReply(400, std::string("the field \"") + field + "\" is missing");
        return false;
    }
    value = *it;
    return true;
}

struct Endpoint {
    std::string_view path;
    bool post;
};

// The paths RouteApi knows. `post` marks calls that take only POST; the others take GET or HEAD.
constexpr Endpoint kEndpoints[] = {
    {"/api/status", false}, {"/api/stations", false}, {"/api/events", false},
    {"/api/station", true}, {"/api/connect", true},   {"/api/transmit", true},
    {"/api/record", true},  {"/api/play", true},      {"/api/title", true},
    {"/metrics", false},
};

ApiRoute Switch(uint32_t msg, std::string_view body) {
    Json value;
    HttpReply error;
    if (!OneField(body, "on", value, error))
        return Reply(error);
    // Only a JSON boolean passes, so 1 or "true" is refused. true becomes wParam 1 and false
    // becomes 0.
    if (!value.is_boolean())
        return Reply(ErrorReply(400, "\"on\" takes true or false"));
    return Control(msg, value.get<bool>() ? 1 : 0);
}

ApiRoute Station(std::string_view body) {
    Json value;
    HttpReply error;
    if (!OneField(body, "select", value, error))
        return Reply(error);
    if (value.is_string())
        return Control(kMsgStationSelect, 0, kSelectByName, value.get<std::string>());
    // A non-negative number is read as unsigned first, so an index above INT_MAX goes to the codec
    // as INT64_MAX instead of being cast to a smaller value. For example, 5000000000 is sent as
    // INT64_MAX.
    if (value.is_number_unsigned()) {
        // An index no table has is refused by the codec with its reason.
        const uint64_t index = value.get<uint64_t>();
        return Control(kMsgStationSelect,
                       index <= INT_MAX ? static_cast<int64_t>(index) : INT64_MAX, kSelectByIndex);
    }
    // Negative integers reach this point and are sent unchanged; floats and other types fall
    // through to the 400.
    if (value.is_number_integer())
        return Control(kMsgStationSelect, value.get<int64_t>(), kSelectByIndex);
    return Reply(ErrorReply(400, "\"select\" takes a station index or name"));
}

ApiRoute Title(std::string_view body) {
    Json value;
    HttpReply error;
    if (!OneField(body, "title", value, error))
        return Reply(error);
    if (!value.is_string())
        return Reply(ErrorReply(400, "\"title\" takes a text"));
    return Control(kMsgEventTitle, 0, 0, value.get<std::string>());
}

}  // namespace

HttpReply ErrorReply(unsigned status, std::string_view text) {
    HttpReply r;
    r.status = status;
    r.body = Dump(Json{{"error", std::string(text)}});
    return r;
}

ApiRoute RouteApi(std::string_view method, std::string_view path, std::string_view body) {
    const Endpoint* endpoint = nullptr;
    for (const Endpoint& e : kEndpoints) {
        if (e.path == path)
            endpoint = &e;
    }
    if (!endpoint)
        return Reply(ErrorReply(404, "no such call"));
    // HEAD is accepted wherever GET is. For example, DELETE on /api/connect is a 405 with Allow
    // "POST", and POST on /api/status is a 405 with Allow "GET, HEAD".
    const bool get = method == "GET" || method == "HEAD";
    if ((endpoint->post && method != "POST") || (!endpoint->post && !get)) {
        HttpReply r =
            ErrorReply(405, endpoint->post ? "this call takes POST" : "this call takes GET");
        r.allow = endpoint->post ? "POST" : "GET, HEAD";
        return Reply(r);
    }
    // The size limit comes after the method check and applies to GET calls too.
    if (body.size() > kMaxBodyBytes)
        return Reply(ErrorReply(413, "the body is over 64 KiB"));
    if (path == "/api/status") {
        ApiRoute r;
        r.kind = ApiKind::kStatus;
        r.control.msg = monitor::kMsgStatusRequest;
        return r;
    }
    // /metrics sends the same status request as /api/status; only the kind differs, and
    // ReplyOfMetrics converts the answer.
    if (path == "/metrics") {
        ApiRoute r;
        r.kind = ApiKind::kMetrics;
        r.control.msg = monitor::kMsgStatusRequest;
        return r;
    }
    if (path == "/api/stations") {
        ApiRoute r;
        r.kind = ApiKind::kStations;
        r.control.msg = kMsgStationsList;
        return r;
    }
    // The event stream needs no control message, so this route carries only its kind.
    if (path == "/api/events") {
        ApiRoute r;
        r.kind = ApiKind::kEvents;
        return r;
    }
    if (path == "/api/station")
        return Station(body);
    if (path == "/api/connect")
        return Switch(kMsgConnect, body);
    if (path == "/api/transmit")
        return Switch(kMsgTransmit, body);
    if (path == "/api/record")
        return Switch(kMsgRecordSwitch, body);
    if (path == "/api/play")
        return Switch(kMsgPlay, body);
    // Every other listed path is handled above, so only /api/title reaches this line.
    return Title(body);
}

HttpReply ReplyOfControl(const platform::ControlMessage& request, bool answered,
                         const platform::ControlMessage& answer) {
    if (!answered)
        return ErrorReply(503, "the codec does not answer");
    // A different message number means the codec did not handle this request, and wParam 1 is the
    // only success. A refusal carrying kClosingText is a 503; any other refusal is a 409 with the
    // codec's reason or "refused".
    if (answer.msg != request.msg)
        return ErrorReply(503, "the codec does not know this request");
    if (answer.wParam != 1) {
        if (answer.data == kClosingText)
            return ErrorReply(503, answer.data);
        return ErrorReply(409, answer.data.empty() ? "refused" : answer.data);
    }
    Json j{{"ok", true}};
    // For a station selection, the answer's lParam and data become the chosen index and name.
    if (request.msg == kMsgStationSelect) {
        j["index"] = answer.lParam;
        j["name"] = answer.data;
    }
    HttpReply r;
    r.body = Dump(j);
    return r;
}

HttpReply ReplyOfStatus(bool answered, const platform::ControlMessage& answer) {
    if (!answered)
        return ErrorReply(503, "the codec does not answer");
    if (answer.msg != monitor::kMsgStatusRequest || answer.data.empty())
        return ErrorReply(503, "the codec did not answer the status request");
    HttpReply r;
    r.body = answer.data;
    return r;
}

HttpReply ReplyOfMetrics(bool answered, const platform::ControlMessage& answer,
                         const std::string& instanceName) {
    HttpReply r;
    r.contentType = monitor::kPrometheusContentType;
    // The status stays at its default 200 either way; only the body changes to the down text.
    r.body = answered && answer.msg == monitor::kMsgStatusRequest
                 ? monitor::PrometheusText(answer.data, instanceName)
                 : monitor::PrometheusDownText(instanceName);
    return r;
}

bool ParseLogin(std::string_view body, std::string& password, HttpReply& error) {
    // Applies the same 64 KiB limit as RouteApi before parsing.
    if (body.size() > kMaxBodyBytes) {
        error = ErrorReply(413, "the body is over 64 KiB");
        return false;
    }
    Json value;
    if (!OneField(body, "password", value, error))
        return false;
    if (!value.is_string()) {
        error = ErrorReply(400, "\"password\" takes a text");
        return false;
    }
    password = value.get<std::string>();
    return true;
}

}  // namespace tavo::web
