// The request mapping: every call, its errors, and the codec's answers as replies.
#include <gtest/gtest.h>

#include <climits>
#include <nlohmann/json.hpp>

#include "app/live_requests.h"
#include "app/recording_requests.h"
#include "app/streaming_requests.h"
#include "monitor/status_report.h"
#include "web/api.h"

namespace tavo::web {
namespace {

struct ControlCase {
    const char* path;
    const char* body;
    uint32_t msg;
    int64_t wParam, lParam;
    const char* data;
};

TEST(WebApi, CallsBecomeTheRequestsTavoctlSends) {
    // The title literal is split after \xA9 because C++ would otherwise read "\xA9d" as one longer
    // hex escape and the string would lose its "d".
    const ControlCase cases[] = {
        {"/api/connect", R"({"on": true})", kMsgConnect, 1, 0, ""},
        {"/api/connect", R"({"on": false})", kMsgConnect, 0, 0, ""},
        {"/api/transmit", R"({"on": true})", kMsgTransmit, 1, 0, ""},
        {"/api/record", R"({"on": true})", kMsgRecordSwitch, 1, 0, ""},
        {"/api/play", R"({"on": false})", kMsgPlay, 0, 0, ""},
        {"/api/play", R"({"on": true})", kMsgPlay, 1, 0, ""},
        {"/api/station", R"({"select": 2})", kMsgStationSelect, 2, kSelectByIndex, ""},
        {"/api/station", R"({"select": "Studio B"})", kMsgStationSelect, 0, kSelectByName,
         "Studio B"},
        // An index no table has goes to the codec, which refuses it with its reason.
        {"/api/station", R"({"select": -1})", kMsgStationSelect, -1, kSelectByIndex, ""},
        {"/api/station", R"({"select": 99999999999})", kMsgStationSelect, INT64_MAX, kSelectByIndex,
         ""},
        {"/api/title", R"({"title": "Morning \u00e9dition"})", kMsgEventTitle, 0, 0,
         "Morning \xC3\xA9"
         "dition"},
    };
    // ASSERT rather than EXPECT on the kind: a row that came back as a reply has no control fields
    // worth comparing. Printing reply.body shows the refusal reason in the failure message.
    for (const ControlCase& c : cases) {
        const ApiRoute r = RouteApi("POST", c.path, c.body);
        ASSERT_EQ(r.kind, ApiKind::kControl) << c.path << " " << c.body << " " << r.reply.body;
        EXPECT_EQ(r.control.msg, c.msg) << c.path;
        EXPECT_EQ(r.control.wParam, c.wParam) << c.path << " " << c.body;
        EXPECT_EQ(r.control.lParam, c.lParam) << c.path << " " << c.body;
        // data is compared as text. Rows for switches and numeric selects expect it empty, so only
        // name selects and titles carry text.
        EXPECT_EQ(r.control.data, c.data) << c.path;
    }
}

// Reads route to their own kinds. Both the status and the metrics routes carry
// monitor::kMsgStatusRequest as the control message, so both ask the codec the same question and
// differ only in how the answer is turned into a reply. HEAD is accepted on /api/status as well as
// GET.
TEST(WebApi, ReadsGoToTheStatusAndStationRequests) {
    EXPECT_EQ(RouteApi("GET", "/api/status", "").kind, ApiKind::kStatus);
    EXPECT_EQ(RouteApi("GET", "/api/status", "").control.msg, monitor::kMsgStatusRequest);
    EXPECT_EQ(RouteApi("HEAD", "/api/status", "").kind, ApiKind::kStatus);
    EXPECT_EQ(RouteApi("GET", "/api/stations", "").kind, ApiKind::kStations);
    EXPECT_EQ(RouteApi("GET", "/api/events", "").kind, ApiKind::kEvents);
    EXPECT_EQ(RouteApi("GET", "/metrics", "").kind, ApiKind::kMetrics);
    EXPECT_EQ(RouteApi("GET", "/metrics", "").control.msg, monitor::kMsgStatusRequest);
}

// One refused request and what the refusal must show. text is searched for inside the JSON "error"
// field, so a row needs only a telling fragment of the message.
struct ErrorCase {
    const char* method;
    const char* path;
    const char* body;
    unsigned status;
    const char* text;  // part of the error text
};

// A path that is not exactly a known call, including a trailing slash, bare /api or /api/metrics,
// gets 404. A known path with the wrong method gets 405 naming the method it takes. A body that is
// not a JSON object, lacks the field, has any other field (matched case-sensitively, so "On"
// counts) or has the wrong type gets 400.
TEST(WebApi, BadRequestsAreRefusedWithTheirStatus) {
    const ErrorCase cases[] = {
        {"GET", "/api/nothing", "", 404, "no such call"},
        {"GET", "/api", "", 404, "no such call"},
        {"GET", "/api/status/", "", 404, "no such call"},
        {"GET", "/api/connect", "", 405, "POST"},
        {"POST", "/api/status", "", 405, "GET"},
        {"DELETE", "/api/events", "", 405, "GET"},
        {"POST", "/metrics", "", 405, "GET"},
        {"GET", "/metrics/", "", 404, "no such call"},
        {"GET", "/api/metrics", "", 404, "no such call"},
        {"PUT", "/api/title", R"({"title": "x"})", 405, "POST"},
        {"POST", "/api/connect", "", 400, "JSON object"},
        {"POST", "/api/connect", "{", 400, "JSON object"},
        {"POST", "/api/connect", "[true]", 400, "JSON object"},
        {"POST", "/api/connect", "true", 400, "JSON object"},
        {"POST", "/api/connect", "{}", 400, "missing"},
        {"POST", "/api/connect", R"({"on": true, "off": false})", 400, "unknown field \"off\""},
        {"POST", "/api/connect", R"({"On": true})", 400, "unknown field"},
        {"POST", "/api/connect", R"({"on": 1})", 400, "true or false"},
        {"POST", "/api/connect", R"({"on": "true"})", 400, "true or false"},
        {"POST", "/api/connect", R"({"on": null})", 400, "true or false"},
        {"POST", "/api/station", R"({"select": 1.5})", 400, "index or name"},
        {"POST", "/api/station", R"({"select": [1]})", 400, "index or name"},
        {"POST", "/api/station", R"({"select": true})", 400, "index or name"},
        {"POST", "/api/title", R"({"title": 5})", 400, "a text"},
        {"POST", "/api/title", R"({"name": "x"})", 400, "unknown field"},
    };
    for (const ErrorCase& c : cases) {
        const ApiRoute r = RouteApi(c.method, c.path, c.body);
        // The status and body only mean something when the route is a reply, so a mismatch stops
        // this row here.
        ASSERT_EQ(r.kind, ApiKind::kReply) << c.method << " " << c.path << " " << c.body;
        EXPECT_EQ(r.reply.status, c.status) << c.method << " " << c.path << " " << c.body;
        // json::parse throws on text that is not JSON, so this line also checks that every refusal
        // body is JSON with an "error" string.
        const auto j = nlohmann::json::parse(r.reply.body);
        EXPECT_NE(j.at("error").get<std::string>().find(c.text), std::string::npos)
            << c.path << " " << c.body << " -> " << r.reply.body;
        // Each 405 must also fill allow with the method the path takes.
        if (c.status == 405) {
            EXPECT_FALSE(r.reply.allow.empty());
        }
    }
}

// The wrapper {"title": "…"} adds 13 bytes around the letters. big is therefore kMaxBodyBytes + 13
// bytes, which is over the limit and gets 413. fits is kMaxBodyBytes − 20 + 13 = kMaxBodyBytes −
// 7, which is under the limit and still becomes a control route.
TEST(WebApi, BodiesOverTheLimitAre413) {
    const std::string big = R"({"title": ")" + std::string(kMaxBodyBytes, 'a') + R"("})";
    EXPECT_EQ(RouteApi("POST", "/api/title", big).reply.status, 413u);
    const std::string fits = R"({"title": ")" + std::string(kMaxBodyBytes - 20, 'a') + R"("})";
    EXPECT_EQ(RouteApi("POST", "/api/title", fits).kind, ApiKind::kControl);
}

// ReplyOfControl takes the request, whether the codec answered, and the answer. A matching msg
// with wParam 1 gives 200 {"ok":true}. wParam 0 gives 409 with the codec's data as the error text.
TEST(WebApi, TheCodecsAnswersBecomeReplies) {
    platform::ControlMessage request;
    request.msg = kMsgConnect;
    platform::ControlMessage answer;
    answer.msg = kMsgConnect;

    answer.wParam = 1;
    EXPECT_EQ(ReplyOfControl(request, true, answer).status, 200u);
    EXPECT_EQ(ReplyOfControl(request, true, answer).body, R"({"ok":true})");

    answer.wParam = 0;
    answer.data = "the switch takes on or off";
    HttpReply r = ReplyOfControl(request, true, answer);
    EXPECT_EQ(r.status, 409u);
    EXPECT_EQ(nlohmann::json::parse(r.body)["error"], "the switch takes on or off");

    answer.data = "the codec is closing or busy";
    // This is still a refusal with wParam 0, but this text makes it 503 instead of 409. The 503
    // also comes when there is no answer at all.
    EXPECT_EQ(ReplyOfControl(request, true, answer).status, 503u);
    EXPECT_EQ(ReplyOfControl(request, false, answer).status, 503u);
    answer.msg = 0;  // a codec that does not know the request
    answer.wParam = 1;
    // wParam 1 does not count as success when the answer's msg differs from the request's.
    EXPECT_EQ(ReplyOfControl(request, true, answer).status, 503u);

    // A successful station select replies with the answer's lParam as "index" and its data as
    // "name".
    request.msg = answer.msg = kMsgStationSelect;
    answer.lParam = 3;
    answer.data = "Studio B";
    const auto j = nlohmann::json::parse(ReplyOfControl(request, true, answer).body);
    EXPECT_EQ(j["index"], 3);
    EXPECT_EQ(j["name"], "Studio B");
}

// ReplyOfStatus passes the codec's data through as the body unchanged. No answer, or an answer
// with empty data, gives 503.
TEST(WebApi, StatusRepliesCarryTheCodecsText) {
    platform::ControlMessage answer;
    answer.msg = monitor::kMsgStatusRequest;
    answer.data = R"({"AlarmState": 0})";
    EXPECT_EQ(ReplyOfStatus(true, answer).body, answer.data);
    EXPECT_EQ(ReplyOfStatus(false, answer).status, 503u);
    answer.data.clear();
    EXPECT_EQ(ReplyOfStatus(true, answer).status, 503u);
}

// A scrape always gets Prometheus text: the codec's metrics, or tavo_up 0 when it does not
// answer or answers with something that is no status.
TEST(WebApi, MetricsRepliesAreThePrometheusTextOfTheStatus) {
    // The answer is a real status built by StatusReportJson with instance facts. The metrics are
    // then labelled with its name (studio-b) and carry its packet count (42), and tavo_up is 1.
    monitor::InstanceFacts in;
    in.name = "studio-b";
    in.packetsSent = 42;
    platform::ControlMessage answer;
    answer.msg = monitor::kMsgStatusRequest;
    answer.data = monitor::StatusReportJson(monitor::StatusModel{}, monitor::StatusReport{}, in);
    HttpReply r = ReplyOfMetrics(true, answer, "fallback");
    EXPECT_EQ(r.status, 200u);
    // rfind with position 0 is a prefix test: the content type must start with the Prometheus text
    // format, version 0.0.4, and may carry more parameters after it.
    EXPECT_EQ(r.contentType.rfind("text/plain; version=0.0.4", 0), 0u) << r.contentType;
    EXPECT_NE(r.body.find("tavo_up{instance_name=\"studio-b\"} 1"), std::string::npos) << r.body;
    EXPECT_NE(r.body.find("tavo_packets_sent_total{instance_name=\"studio-b\"} 42"),
              std::string::npos)
        << r.body;

    // Ways a scrape can fail to get a status: no answer, a msg of 0, empty data, text that is not
    // JSON, or JSON without the status fields. Each must still give 200 with tavo_up 0. The label
    // is the fallback name, since no instance name can be read from such an answer.
    struct Down {
        bool answered;
        uint32_t msg;
        const char* data;
    };
    const Down downs[] = {{false, monitor::kMsgStatusRequest, ""},
                          {true, 0, ""},
                          {true, monitor::kMsgStatusRequest, ""},
                          {true, monitor::kMsgStatusRequest, "not json"},
                          {true, monitor::kMsgStatusRequest, R"({"Rows": []})"}};
    for (const Down& d : downs) {
        answer.msg = d.msg;
        answer.data = d.data;
        r = ReplyOfMetrics(d.answered, answer, "fallback");
        EXPECT_EQ(r.status, 200u) << d.data;
        EXPECT_NE(r.body.find("tavo_up{instance_name=\"fallback\"} 0"), std::string::npos)
            << d.data << " -> " << r.body;
    }
}

TEST(WebApi, LoginBodies) {
    std::string password;
    HttpReply error;
    EXPECT_TRUE(ParseLogin(R"({"password": "p\u00e4ss"})", password, error));
    EXPECT_EQ(password, "p\xC3\xA4ss");
    for (const char* bad : {"", "password=x", R"({"password": 1})", R"({"pass": "x"})",
                            R"({"password": "x", "user": "admin"})"}) {
        EXPECT_FALSE(ParseLogin(bad, password, error)) << bad;
        EXPECT_EQ(error.status, 400u) << bad;
        // A refusal never repeats what was sent.
        EXPECT_EQ(error.body.find("\"x\""), std::string::npos) << error.body;
    }
}

}  // namespace
}  // namespace tavo::web

namespace tavo::monitor {
namespace {

// MeterLevelDb maps 0 to 0 dBFS and 12 to −6. It maps 79, 500 and −1 all to the −120 silence
// floor.
TEST(StatusLevels, TheMetersGoOutInDbfsWithSilenceAsMinus120) {
    EXPECT_EQ(MeterLevelDb(79), -120);
    EXPECT_EQ(MeterLevelDb(500), -120);
    EXPECT_EQ(MeterLevelDb(-1), -120);
    EXPECT_DOUBLE_EQ(MeterLevelDb(0), 0);
    EXPECT_DOUBLE_EQ(MeterLevelDb(12), -6);
    StatusModel model;
    StatusReport report;
    // levels[0] to levels[3] appear as InputL, InputR, OutputL and OutputR. Entries left unset
    // appear as −120.
    report.levels[0] = -6;
    report.levels[3] = -20.5;
    const auto j = nlohmann::json::parse(StatusReportJson(model, report));
    EXPECT_EQ(j["Levels"]["InputL"], -6.0);
    EXPECT_EQ(j["Levels"]["InputR"], -120.0);
    EXPECT_EQ(j["Levels"]["OutputL"], -120.0);
    EXPECT_EQ(j["Levels"]["OutputR"], -20.5);
}

}  // namespace
}  // namespace tavo::monitor
