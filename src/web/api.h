#pragma once
// The JSON API as a pure mapping: a request's method, path and body become either a reply at
// once (an error) or the control request tavoctl would send; the codec's answer becomes the
// reply. No I/O here, so every case is a table in the tests and a fuzz target.
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/control_socket.h"

namespace tavo::web {

constexpr size_t kMaxBodyBytes = 64 * 1024;

struct HttpReply {
    unsigned status = 200;
    std::string body;  // JSON unless contentType says otherwise
    std::string contentType = "application/json";
    std::string allow;  // the Allow header of a 405
};

// {"error": text} with that status.
HttpReply ErrorReply(unsigned status, std::string_view text);

enum class ApiKind {
    kReply,     // `reply` is the answer (an error)
    kStatus,    // the status request; the answer's text is the reply
    kStations,  // the station list, page by page
    kEvents,    // the event stream
    kMetrics,   // the status request; the answer becomes Prometheus text
    kControl,   // `control` goes to the codec; ReplyOfControl makes the answer
};

struct ApiRoute {
    ApiKind kind = ApiKind::kReply;
    HttpReply reply;
    platform::ControlMessage control;
};

// `path` is the path without the query, e.g. "/api/connect". Only paths under /api/ and
// /metrics are the API's; others are 404 here.
ApiRoute RouteApi(std::string_view method, std::string_view path, std::string_view body);

// The reply to a kControl route: `answered` false when the codec did not answer in time.
HttpReply ReplyOfControl(const platform::ControlMessage& request, bool answered,
                         const platform::ControlMessage& answer);

// The reply to the status request, with the codec's JSON text.
HttpReply ReplyOfStatus(bool answered, const platform::ControlMessage& answer);

// The reply to a scrape of /metrics: the status answer as Prometheus text; a codec that does
// not answer is "tavo_up 0" under instanceName (a scrape that reaches the server succeeds).
HttpReply ReplyOfMetrics(bool answered, const platform::ControlMessage& answer,
                         const std::string& instanceName);

// The login form's body {"password": "..."}: the password, or a 400 reply in `error`.
bool ParseLogin(std::string_view body, std::string& password, HttpReply& error);

// The texts the page and the tests know.
constexpr char kNoPasswordText[] =
    "no password is set: run 'tavoctl web password' on the codec's machine";
constexpr char kLoginRequiredText[] = "login required";
constexpr char kWrongPasswordText[] = "wrong password";

}  // namespace tavo::web
