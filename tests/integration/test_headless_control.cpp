// A headless codec steered by tavoctl alone, as a service would be: the station table, a
// station chosen by name and by index, the Connect and Transmit switches, refused requests.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "integration/studio_fixture.h"
#include "integration/udp_sink.h"
#include "platform/control_socket.h"

namespace tavo {
namespace {

using namespace std::chrono_literals;

// Stands for the far studio and counts what reaches it.
using Receiver = test::UdpSink;

class HeadlessControl : public test::StudioTest {
  protected:
    // The last status line the codec printed.
    std::string Status() {
        const std::string text = test::ReadFileBytes(tmp / "codec.stderr");
        const size_t end = text.rfind("\n[");
        if (end == std::string::npos)
            return "";
        const size_t stop = text.find('\n', end + 1);
        return text.substr(end + 1, stop == std::string::npos ? std::string::npos : stop - end - 1);
    }
    bool StatusShows(const std::string& a, const std::string& b = "") {
        return WaitFor([&] {
            const std::string s = Status();
            return s.find(a) != std::string::npos && s.find(b) != std::string::npos;
        });
    }
};

TEST_F(HeadlessControl, TavoctlChoosesAStationConnectsAndTransmits) {
    Receiver far;
    ASSERT_GT(far.port(), 0);
    const std::string sup = tmp / "studio.sup";
    WriteStation(sup, ":0", 32, 10, 0, 1, [&](Settings& s) {
        s.GoLiveAtStart = 0;
        s.Stations[0].Name = "Quiet";
        s.Stations[1] = s.Stations[0];
        s.Stations[1].Name = "Far studio";
        s.Stations[1].Server = "127.0.0.1:" + std::to_string(far.port());
        s.Stations[2] = s.Stations[1];
        s.Stations[2].Name = "Far studio backup";
        s.StationCount = 3;
    });
    const std::string log = tmp / "settings/studio/TavoLog.txt";
    auto codec = Start({"--input-device", "tone:1000", "--output-device", "null", sup}, "codec");
    ASSERT_TRUE(WaitFor([] { return platform::ControlEndpointExists("TavoStudiostudio"); }));
    ASSERT_TRUE(StatusShows("[idle] station \"Quiet\""));

    // The table as the running codec holds it.
    auto [listCode, listOut] = Tavoctl({"stations", "list", "--config", "studio"});
    ASSERT_EQ(listCode, 0) << listOut;
    nlohmann::json list = nlohmann::json::parse(listOut, nullptr, false);
    ASSERT_TRUE(list.is_array()) << listOut;
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[1]["name"], "Far studio");
    EXPECT_EQ(list[1]["kind"], 32);
    EXPECT_EQ(list[1]["codec"], 10);
    EXPECT_EQ(list[1]["server"], "127.0.0.1:" + std::to_string(far.port()));
    EXPECT_EQ(list[0]["selected"], true);
    EXPECT_EQ(list[1]["selected"], false);

    // Unknown stations: a message, a failing exit, and the codec stays as it was.
    for (const char* bad : {"Nowhere", "3", "99999999999999999999"}) {
        auto [code, out] = Tavoctl({"station", "select", bad, "--config", "studio"});
        EXPECT_EQ(code, 1) << bad << ": " << out;
        EXPECT_NE(out.find("nothing changed"), std::string::npos) << out;
    }
    // Another codec's name: nobody answers.
    auto [noneCode, noneOut] = Tavoctl({"connect", "on", "--config", "other"});
    EXPECT_EQ(noneCode, 1) << noneOut;
    auto [badCode, badOut] = Tavoctl({"transmit", "loud", "--config", "studio"});
    EXPECT_EQ(badCode, 2) << badOut;

    // By name, then the switches: the tone reaches the far studio.
    auto [selCode, selOut] = Tavoctl({"station", "select", "far studio", "--config", "studio"});
    ASSERT_EQ(selCode, 0) << selOut;
    EXPECT_NE(selOut.find("station 1 \"Far studio\" selected"), std::string::npos) << selOut;
    EXPECT_TRUE(StatusShows("[idle] station \"Far studio\""));
    EXPECT_EQ(Tavoctl({"connect", "on", "--config", "studio"}).first, 0);
    EXPECT_TRUE(StatusShows("[connected] station \"Far studio\""));
    EXPECT_EQ(Tavoctl({"transmit", "on", "--config", "studio"}).first, 0);
    EXPECT_TRUE(StatusShows("[transmitting] station \"Far studio\"", "capture L -6.0"));
    EXPECT_GT(far.Count(1s), 20);

    // Transmit off keeps the link; the stream stops.
    EXPECT_EQ(Tavoctl({"transmit", "off", "--config", "studio"}).first, 0);
    EXPECT_TRUE(StatusShows("[connected] station \"Far studio\""));
    far.Count(500ms);
    EXPECT_EQ(far.Count(1s), 0);

    // Choosing a station while connected goes off the air first, as the chooser does.
    EXPECT_EQ(Tavoctl({"transmit", "on", "--config", "studio"}).first, 0);
    EXPECT_TRUE(StatusShows("[transmitting] station \"Far studio\""));
    EXPECT_EQ(Tavoctl({"station", "select", "0", "--config", "studio"}).first, 0);
    EXPECT_TRUE(StatusShows("[idle] station \"Quiet\""));
    far.Count(500ms);
    EXPECT_EQ(far.Count(1s), 0);
    auto [list2Code, list2Out] = Tavoctl({"stations", "list", "--config", "studio"});
    nlohmann::json list2 = nlohmann::json::parse(list2Out, nullptr, false);
    ASSERT_TRUE(list2.is_array()) << list2Out;
    EXPECT_EQ(list2[0]["selected"], true);
    EXPECT_EQ(list2[1]["selected"], false);

    EXPECT_TRUE(LogHas(log, "control: station 1"));
    EXPECT_TRUE(LogHas(log, "control: connect on"));
    EXPECT_TRUE(LogHas(log, "control: transmit off"));
    codec->Signal(SIGTERM);
    EXPECT_EQ(codec->WaitExit(10s), std::optional<int>(0));
}

}  // namespace
}  // namespace tavo
