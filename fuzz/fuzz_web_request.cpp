// A web request from the fuzzer (method, path and body split at the first two NUL bytes):
// routing never throws or crashes, an error is always a 4xx with a JSON error object, a
// control request only comes from POST, a scrape always gets metrics, and a login body parses
// the same way; a levels answer of any bytes is read as four sane numbers or refused.
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>

#include "monitor/status_report.h"
#include "web/api.h"
#include "web/auth.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view all(reinterpret_cast<const char*>(data), size);
    const size_t a = all.find('\0');
    const size_t b = a == std::string_view::npos ? a : all.find('\0', a + 1);
    const std::string_view method = all.substr(0, a);
    const std::string_view path =
        a == std::string_view::npos ? "/api/connect" : all.substr(a + 1, b - a - 1);
    const std::string_view body = b == std::string_view::npos ? all : all.substr(b + 1);

    const tavo::web::ApiRoute r = tavo::web::RouteApi(method, path, body);
    if (r.kind == tavo::web::ApiKind::kReply) {
        if (r.reply.status < 400 || r.reply.status > 499)
            std::abort();
        const auto j = nlohmann::json::parse(r.reply.body, nullptr, false);
        if (!j.is_object() || !j.contains("error"))
            std::abort();
    }
    if (r.kind == tavo::web::ApiKind::kControl && method != "POST")
        std::abort();
    // Every codec answer maps to a reply with a JSON body.
    tavo::platform::ControlMessage answer;
    answer.msg = r.control.msg;
    answer.wParam = static_cast<int64_t>(size % 3);
    answer.data = std::string(body.substr(0, 64));
    const tavo::web::HttpReply reply = tavo::web::ReplyOfControl(r.control, size % 2 == 0, answer);
    if (nlohmann::json::parse(reply.body, nullptr, false).is_discarded())
        std::abort();

    // A scrape's answer of any text is Prometheus text, never JSON or an error.
    const tavo::web::HttpReply metrics = tavo::web::ReplyOfMetrics(size % 2 == 0, answer, "x");
    if (metrics.status != 200 || metrics.body.rfind("# HELP", 0) != 0)
        std::abort();

    double levels[4] = {-120, -120, -120, -120};
    if (tavo::monitor::ParseLevelsText(all, levels)) {
        double again[4];
        for (const double l : levels)
            if (!(l >= -200 && l <= 100))
                std::abort();
        if (!tavo::monitor::ParseLevelsText(tavo::monitor::LevelsText(levels), again))
            std::abort();
    }

    std::string password;
    tavo::web::HttpReply error;
    tavo::web::ParseLogin(body, password, error);
    tavo::web::CookieValue(body, tavo::web::kSessionCookie);
    tavo::web::OriginMatches(method, path, size % 2 == 0);
    return 0;
}
