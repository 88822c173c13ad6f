// The live control requests as the control socket hands them over: checked and answered at
// once, acted on through the window procedure, nothing changed by a refused one.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/commands.h"
#include "app/instance.h"
#include "app/live_requests.h"
#include "app/window_proc.h"
#include "support/stand_in_features.h"

namespace tavo {
namespace {

// Records each live switch call by name and keeps the on and off state that IsConnected and
// IsTransmitting report, so a test sees both which calls a request made and whether a repeated one
// was skipped.
class SwitchLog : public LiveControl {
  public:
    void TransmitOn() override { Add("transmit on", transmitting = true); }
    void TransmitOff() override { Add("transmit off", transmitting = false); }
    void ConnectOn() override { Add("connect on", connected = true); }
    void ConnectOff() override { Add("connect off", connected = false); }
    void Reconnect() override { calls.push_back("reconnect"); }
    bool IsTransmitting() const override { return transmitting; }
    bool IsConnected() const override { return connected; }

    std::vector<std::string> calls;
    bool connected = false;
    bool transmitting = false;

  private:
    // The flag argument only lets each override above set its state in the same call expression;
    // it is ignored here.
    void Add(const char* call, bool) { calls.push_back(call); }
};

class ControlRequestsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ctx = std::make_unique<AppContext>();
        ctx->features = test::StandInFeatures();
        auto live = std::make_unique<SwitchLog>();
        switches = live.get();
        ctx->features.live = std::move(live);
        // Each posted message goes to WindowProc, so DispatchPending in Ask runs whatever action a
        // request posted.
        ctx->loop.SetHandler([this](const platform::Message& m) { WindowProc(*ctx, m); });
        // Indices are 0 "Studio A", 1 "studio b", 2 "Studio B", 3 "Office", 4 "3": two names
        // differing only in case, and a name made of a digit, for the name lookups below.
        for (const char* name : {"Studio A", "studio b", "Studio B", "Office", "3"}) {
            Station& st = ctx->settings.Stations[static_cast<size_t>(ctx->settings.StationCount++)];
            st.Name = name;
            st.Server = "192.0.2.1:5004";
            st.Protocol = 32;
        }
    }

    // The request's reply; then what the posted action did.
    platform::ControlMessage Ask(uint32_t msg, int64_t w, int64_t l = 0, std::string data = {}) {
        platform::ControlMessage reply =
            HandleControlMessage(*ctx, platform::ControlMessage{msg, w, l, std::move(data)});
        // The reply is taken before dispatch, so it reflects only the check; the posted action
        // runs afterwards.
        ctx->loop.DispatchPending();
        return reply;
    }

    std::unique_ptr<AppContext> ctx;
    SwitchLog* switches = nullptr;
};

TEST_F(ControlRequestsTest, StationSelectFindsTheStationOrChangesNothing) {
    struct Case {
        const char* what;
        int64_t wParam;
        int64_t lParam;
        std::string name;
        int selected;  // -1: refused
    };
    // "studio b" matches index 1 exactly although index 2 also matches it case-blind; "STUDIO B"
    // matches both case-blind and neither exactly, so it is refused; the name "3" finds station 4,
    // not index 3.
    const Case cases[] = {
        {"index", 3, kSelectByIndex, "", 3},
        {"last index", 4, kSelectByIndex, "", 4},
        {"exact name before a case-blind one", 0, kSelectByName, "studio b", 1},
        {"only case-blind match", 0, kSelectByName, "OFFICE", 3},
        {"a name that looks like a number", 0, kSelectByName, "3", 4},
        {"index past the table", 5, kSelectByIndex, "", -1},
        {"negative index", -1, kSelectByIndex, "", -1},
        {"huge index", INT64_MAX, kSelectByIndex, "", -1},
        {"unknown name", 0, kSelectByName, "Nowhere", -1},
        {"ambiguous case-blind name", 0, kSelectByName, "STUDIO B", -1},
        {"empty name", 0, kSelectByName, "", -1},
        {"unknown way of naming", 1, 7, "", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from station 2 with link and stream on, so a refusal must show as no
        // calls and an unchanged selection.
        ctx->settings.SelectedStation = 2;
        switches->connected = switches->transmitting = true;
        switches->calls.clear();
        platform::ControlMessage reply = Ask(kMsgStationSelect, c.wParam, c.lParam, c.name);
        EXPECT_EQ(reply.msg, kMsgStationSelect);
        if (c.selected < 0) {
            EXPECT_EQ(reply.wParam, 0);
            EXPECT_FALSE(reply.data.empty());
            EXPECT_EQ(ctx->settings.SelectedStation, 2);
            EXPECT_TRUE(switches->calls.empty());
            continue;
        }
        EXPECT_EQ(reply.wParam, 1);
        EXPECT_EQ(reply.lParam, c.selected);
        EXPECT_EQ(reply.data, ctx->settings.Stations[static_cast<size_t>(c.selected)].Name);
        EXPECT_EQ(ctx->settings.SelectedStation, c.selected);
        // The server copied into the settings shows that the station was applied, not only
        // selected.
        EXPECT_EQ(ctx->settings.Server, "192.0.2.1:5004");  // the station was applied
        // As the chooser: the link and the stream stop before the station changes.
        EXPECT_EQ(switches->calls, (std::vector<std::string>{"connect off", "transmit off"}));
    }
}

TEST_F(ControlRequestsTest, TheWindowsChooserRunsTheSameSteps) {
    // The chooser of a run without a window is cancelled: the selection stays and is applied
    // again, after the link and the stream went off.
    ctx->settings.SelectedStation = 3;
    switches->connected = switches->transmitting = true;
    // The station command goes straight to WindowProc, as the chooser would, without a control
    // request.
    WindowProc(*ctx, platform::Message{WM_COMMAND, kCmdStation, 0, {}});
    EXPECT_EQ(ctx->settings.SelectedStation, 3);
    EXPECT_EQ(ctx->settings.Server, "192.0.2.1:5004");
    EXPECT_EQ(switches->calls, (std::vector<std::string>{"connect off", "transmit off"}));
}

TEST_F(ControlRequestsTest, SwitchesReachTheLiveSwitchesOnlyWhenTheyChangeSomething) {
    struct Step {
        uint32_t msg;
        int64_t state;
        bool accepted;
        std::vector<std::string> calls;
    };
    // A repeated on or off is accepted but calls nothing; states 2 and -1 are refused; transmit
    // goes off before connect.
    const Step steps[] = {
        {kMsgConnect, 1, true, {"connect on"}},
        {kMsgConnect, 1, true, {}},
        {kMsgTransmit, 1, true, {"transmit on"}},
        {kMsgTransmit, 1, true, {}},
        {kMsgTransmit, 2, false, {}},
        {kMsgConnect, -1, false, {}},
        {kMsgTransmit, 0, true, {"transmit off"}},
        {kMsgConnect, 0, true, {"connect off"}},
        {kMsgConnect, 0, true, {}},
    };
    for (size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(i);
        switches->calls.clear();
        platform::ControlMessage reply = Ask(steps[i].msg, steps[i].state);
        EXPECT_EQ(reply.msg, steps[i].msg);
        EXPECT_EQ(reply.wParam == 1, steps[i].accepted) << reply.data;
        EXPECT_EQ(switches->calls, steps[i].calls);
    }
}

TEST_F(ControlRequestsTest, StationsListComesInPagesThatFitAControlMessage) {
    Settings& s = ctx->settings;
    s.StationCount = kMaxStations;
    for (int i = 0; i < kMaxStations; ++i) {
        Station& st = s.Stations[static_cast<size_t>(i)];
        // Names of about 300 characters force several pages, station 7's name is far too long for
        // any page, and station 9's server holds bytes that are not valid UTF-8.
        st.Name = std::string(i == 7 ? 100000 : 300, 'n') + std::to_string(i);
        st.Server = i == 9 ? std::string("bad \xff\xfe utf-8") : "host" + std::to_string(i);
        st.Protocol = 34;
        st.Codec = 20;
    }
    // Only the entry at index 998 may report selected.
    s.SelectedStation = 998;
    std::vector<nlohmann::json> all;
    int pages = 0;
    // Each request's wParam is the count already gathered, used as the first index of the next
    // page; the page limit ends the loop if the list stops growing.
    while (all.size() < static_cast<size_t>(kMaxStations) && pages < 100) {
        platform::ControlMessage reply = Ask(kMsgStationsList, static_cast<int64_t>(all.size()));
        ++pages;
        ASSERT_EQ(reply.wParam, 1);
        ASSERT_EQ(reply.lParam, kMaxStations);
        ASSERT_LE(reply.data.size(), platform::kControlMaxData);
        // With exceptions off a parse failure yields a discarded value, so is_array fails here
        // instead of throwing, which also checks that station 9's bytes still gave parseable JSON.
        nlohmann::json page = nlohmann::json::parse(reply.data, nullptr, false);
        ASSERT_TRUE(page.is_array()) << reply.data.substr(0, 200);
        ASSERT_FALSE(page.empty());
        for (auto& station : page) all.push_back(station);
    }
    ASSERT_EQ(all.size(), static_cast<size_t>(kMaxStations));
    EXPECT_GT(pages, 1);
    for (int i = 0; i < kMaxStations; ++i) {
        const nlohmann::json& j = all[static_cast<size_t>(i)];
        EXPECT_EQ(j["index"], i);
        EXPECT_EQ(j["kind"], 34);
        EXPECT_EQ(j["codec"], 20);
        EXPECT_EQ(j["selected"], i == 998);
    }
    // Station 7's name is cut to kStationListTextMax characters, losing its index suffix.
    EXPECT_EQ(all[7]["name"].get<std::string>().size(), kStationListTextMax);
    EXPECT_EQ(all[10]["server"], "host10");
    // Past the end: an empty page, not a failure.
    platform::ControlMessage past = Ask(kMsgStationsList, kMaxStations + 5);
    EXPECT_EQ(past.wParam, 1);
    EXPECT_EQ(past.data, "[]");
    EXPECT_EQ(Ask(kMsgStationsList, -3).data, "[]");
}

}  // namespace
}  // namespace tavo
