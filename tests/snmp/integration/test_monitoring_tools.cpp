// The shipped monitoring files under the tools that read them: the MIB under smilint and
// net-snmp, the metrics text under promtool and a real Prometheus, the alert rules and the
// dashboard's queries under promtool.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "integration/studio_fixture.h"
#include "monitor/metrics.h"
#include "snmp/integration/snmp_peers.h"
#include "support/skip.h"

namespace tavo {
namespace {

using namespace std::chrono_literals;

// Every resource, test data and MIB path below is built from this source root, so the tests check
// the shipped files themselves.
const std::string kSource = TAVO_SOURCE_DIR;

// Returning from this helper cannot end the calling test, so each caller checks IsSkipped() after
// its NeedTool calls and returns itself.
void NeedTool(const char* path) {
    if (::access(path, X_OK) != 0)
        TAVO_SKIP_WITHOUT_PEER(path);
}

// Adds a Prometheus launcher to the studio fixture; `tmp` is the fixture's scratch directory,
// where each test writes prometheus.yml before starting Prometheus.
class MonitoringTools : public test::StudioTest {
  protected:
    // Prometheus on loopback `port` with the prometheus.yml the test wrote.
    test::ChildProcess StartPrometheus(int port) {
        // Storage and the log both live under `tmp`, so each run starts with an empty TSDB, and
        // the log can be printed when a wait fails.
        return test::ChildProcess({"/usr/bin/prometheus", "--config.file=" + tmp / "prometheus.yml",
                                   "--storage.tsdb.path=" + tmp / "tsdb",
                                   "--web.listen-address=127.0.0.1:" + std::to_string(port)},
                                  {}, tmp / "prometheus.log");
    }
};

// The first value of an instant query to the Prometheus on `port`; -1 while it has none.
double PrometheusQuery(int port, const std::string& q) {
    // `-m 2` caps each request at two seconds so a polling WaitFor keeps its pace; `--get
    // --data-urlencode` puts the URL-encoded query in the GET URL, keeping quotes and braces of a
    // selector intact.
    const auto [code, out] =
        test::RunCommand({"curl", "-s", "-m", "2", "--get", "--data-urlencode", "query=" + q,
                          "http://127.0.0.1:" + std::to_string(port) + "/api/v1/query"},
                         {});
    // With exceptions off, empty or garbled curl output parses to a discarded value instead of
    // throwing, and the is_object check below turns that into -1.
    const nlohmann::json j = nlohmann::json::parse(out, nullptr, false);
    // An empty result is normal until the first scrape lands, so -1 means "not yet" and callers
    // keep polling.
    if (code != 0 || !j.is_object() || j.value("status", "") != "success" ||
        j["data"]["result"].empty())
        return -1;
    // The API gives each sample as [time, "value"], the value as a string: a result of [12.5, "1"]
    // returns 1.0.
    return std::stod(j["data"]["result"][0]["value"][1].get<std::string>());
}

TEST_F(MonitoringTools, SmilintFindsNothingToSayAboutTheMib) {
    NeedTool("/usr/bin/smilint");
    if (IsSkipped())
        return;
    // The base modules come from the system when it has them, else from the stand-ins.
    const auto [code, out] = test::RunCommand(
        {"smilint", "-l", "3", kSource + "/resources/snmp/TAVO-STUDIO-MIB.txt"},
        {{"SMIPATH", kSource + "/resources/snmp:" + kSource + "/tests/snmp/base-mibs"}});
    // smilint's exit code alone does not show findings; the empty-output check on the next line is
    // what proves the MIB clean.
    EXPECT_EQ(code, 0);
    EXPECT_EQ(out, "") << "smilint (it exits 0 even with findings)";
}

TEST_F(MonitoringTools, NetSnmpLoadsTheMib) {
    NeedTool("/usr/bin/snmptranslate");
    if (IsSkipped())
        return;
    // The leading "+" adds these directories to net-snmp's default MIB path instead of replacing
    // it, so the host's base modules can still be found.
    const std::string dirs = "+" + kSource + "/resources/snmp:" + kSource + "/tests/snmp/base-mibs";
    // One name per kind of object: a table column, a status column, a notification and a scalar,
    // each with the numeric OID that `-On` must print.
    const struct {
        const char* name;
        const char* oid;
    } cases[] = {
        {"TAVO-STUDIO-MIB::tavoPacketsSent", ".1.3.6.1.4.1.32473.8286.1.1.1.26"},
        {"TAVO-STUDIO-MIB::tavoStatusValue", ".1.3.6.1.4.1.32473.8286.1.2.1.3"},
        {"TAVO-STUDIO-MIB::tavoAlarmRaised", ".1.3.6.1.4.1.32473.8286.0.1"},
        {"TAVO-STUDIO-MIB::tavoAlarmKind", ".1.3.6.1.4.1.32473.8286.1.3"},
    };
    for (const auto& c : cases) {
        // SNMP_PERSISTENT_DIR under `tmp` keeps the tool's persistent files out of the user's own
        // directory.
        const auto [code, out] =
            test::RunCommand({"snmptranslate", "-m", "+TAVO-STUDIO-MIB", "-M", dirs, "-On", c.name},
                             {{"SNMP_PERSISTENT_DIR", tmp / "snmp"}});
        EXPECT_EQ(code, 0) << out;
        // Appending "\n" anchors the OID at the end of a line, so an expected .1.1.1.26 cannot
        // match inside .1.1.1.260.
        EXPECT_NE(out.find(std::string(c.oid) + "\n"), std::string::npos) << c.name << ": " << out;
        // Complaints about other modules of the host are theirs; none may name ours.
        EXPECT_EQ(out.find("TAVO-STUDIO-MIB.txt"), std::string::npos) << out;
    }
    // `-Tp` prints the subtree from tavoStudioMIB down, with each object's syntax and arc and each
    // table's INDEX; `-IR` looks the label up anywhere in the tree.
    const auto [code, tree] = test::RunCommand(
        {"snmptranslate", "-m", "+TAVO-STUDIO-MIB", "-M", dirs, "-Tp", "-IR", "tavoStudioMIB"},
        {{"SNMP_PERSISTENT_DIR", tmp / "snmp"}});
    EXPECT_NE(tree.find("Counter64 tavoPacketsConcealed(29)"), std::string::npos) << tree;
    EXPECT_NE(tree.find("Index: tavoInstanceIndex, tavoStatusRow"), std::string::npos) << tree;
}

// Values that stress the text exposition: a quote and a backslash in the instance name, a newline
// in the station, a level of -100, fifteen status rows and the largest 64-bit count (2^64-1).
monitor::FleetSnapshot FullSnapshot() {
    monitor::FleetSnapshot s;
    s.instanceName = "studio \"a\"\\b";
    s.version = "4.6.22";
    s.station = "News\nroom";
    s.levelsKnown = true;
    s.inputDbfs = {-12.5, -100};
    s.rows.assign(15, {"Type", "7"});
    s.packetsSent = 18446744073709551615ull;
    s.record = true;
    s.recordingSec = 5;
    return s;
}

TEST_F(MonitoringTools, PromtoolFindsTheMetricsTextClean) {
    NeedTool("/usr/bin/promtool");
    if (IsSkipped())
        return;
    // Both outputs are checked: a live snapshot and the text printed for an instance that is down.
    for (const std::string& text :
         {monitor::PrometheusText(FullSnapshot()), monitor::PrometheusDownText("gone")}) {
        test::WriteFileBytes(tmp / "metrics.txt", text);
        const auto [code, out] = test::RunCommand(
            {"sh", "-c", "promtool check metrics < '" + tmp / "metrics.txt" + "'"}, {});
        EXPECT_EQ(code, 0) << out << text;
        // Any lint text from promtool fails the test as well, not just a non-zero exit.
        EXPECT_EQ(out, "") << text;
    }
}

TEST_F(MonitoringTools, AlertRulesPassTheirChecksAndUnitTests) {
    NeedTool("/usr/bin/promtool");
    if (IsSkipped())
        return;
    auto [code, out] = test::RunCommand(
        {"promtool", "check", "rules", kSource + "/resources/prometheus/tavo-alerts.yml"}, {});
    EXPECT_EQ(code, 0) << out;
    // Run from the data directory so the test file is found by its bare name and relative paths
    // inside it resolve from there.
    std::tie(code, out) = test::RunCommand(
        {"sh", "-c",
         "cd '" + kSource + "/tests/snmp/data' && promtool test rules tavo-alerts.test.yml"},
        {});
    EXPECT_EQ(code, 0) << out;
}

// Every query of the dashboard parses, and names only metrics the codec exposes.
TEST_F(MonitoringTools, TheDashboardAsksForMetricsThatExist) {
    NeedTool("/usr/bin/promtool");
    if (IsSkipped())
        return;
    std::ifstream in(kSource + "/resources/grafana/tavo-dashboard.json");
    const nlohmann::json dash = nlohmann::json::parse(in, nullptr, false);
    ASSERT_TRUE(dash.is_object());
    const std::string text = monitor::PrometheusText(FullSnapshot());
    // Every dashboard query becomes one recording rule, so a single `promtool check rules` parses
    // all of the PromQL.
    std::string rules = "groups:\n  - name: dashboard\n    rules:\n";
    int n = 0;
    // `\b` keeps the match from starting in the middle of a longer word; every run of lowercase
    // letters and underscores after "tavo_" is taken as a metric name.
    const std::regex metric(R"(\btavo_[a-z_]+)");
    for (const nlohmann::json& panel : dash["panels"]) {
        for (const nlohmann::json& target : panel["targets"]) {
            std::string expr = target["expr"].get<std::string>();
            // The Grafana variable has no meaning to PromQL; `instance_name=~"$instance_name"`
            // becomes `instance_name=~".*"`, which parses.
            expr = std::regex_replace(expr, std::regex(R"(\$instance_name)"), ".*");
            // The trailing space in "# TYPE name " stops a prefix match: tavo_up does not count as
            // found merely because a longer name such as tavo_uptime has a TYPE line.
            for (std::sregex_iterator it(expr.begin(), expr.end(), metric), end; it != end; ++it)
                EXPECT_NE(text.find("# TYPE " + it->str() + " "), std::string::npos)
                    << panel["title"] << ": " << it->str();
            // json::dump gives a double-quoted, escaped string, which YAML reads as the same text,
            // so quotes and backslashes in the query survive.
            nlohmann::json quoted = expr;
            // The numbered suffix keeps each recording rule's name unique within the group.
            rules += "      - record: tavo:dashboard" + std::to_string(++n) +
                     "\n        expr: " + quoted.dump() + "\n";
        }
    }
    // Without a floor, a dashboard whose panels or targets were not found would loop zero times
    // and pass.
    EXPECT_GE(n, 8);
    test::WriteFileBytes(tmp / "dashboard-rules.yml", rules);
    const auto [code, out] =
        test::RunCommand({"promtool", "check", "rules", tmp / "dashboard-rules.yml"}, {});
    EXPECT_EQ(code, 0) << out << rules;
}

// A real Prometheus scrapes what `tavoctl status --prometheus` prints for a transmitting codec
// (served by the test, as a textfile collector would): tavo_up 1, the sent packets rising.
TEST_F(MonitoringTools, PrometheusScrapesTheCodecsText) {
    NeedTool("/usr/bin/prometheus");
    NeedTool("/usr/bin/curl");
    if (IsSkipped())
        return;
    // The sink is the UDP destination the station sends its stream to.
    test::UdpSink sink;
    ::mkdir((tmp / "cfg").c_str(), 0700);
    const std::string sup = tmp / "cfg/scraped.sup";
    WriteStation(sup, "127.0.0.1:" + std::to_string(sink.port()), 0x20, 10, 0, 1);
    auto codec = Start({"--input-device", "tone:1000", "--output-device", "null", sup}, "scraped");
    test::TextServer server;
    // Returns false until `tavoctl status` succeeds, so the first WaitFor also waits for the codec
    // to come up. The served text only changes when refresh runs, so each poll below calls it
    // before querying.
    auto refresh = [&] {
        const auto [code, out] = Tavoctl({"status", "--config", "scraped", "--prometheus"});
        if (code == 0)
            server.Set(out);
        return code == 0;
    };
    ASSERT_TRUE(WaitFor(refresh, 10s)) << test::ReadFileBytes(tmp / "scraped.stderr");

    // The port for Prometheus' own HTTP API; the scrape target is the test's text server.
    const int port = test::FreeLoopbackPort(SOCK_STREAM);
    // One-second scrape and evaluation intervals let the values appear well within the 40 s and 20
    // s waits.
    test::WriteFileBytes(tmp / "prometheus.yml",
                         "global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\n"
                         "scrape_configs:\n  - job_name: tavo\n    static_configs:\n"
                         "      - targets: ['127.0.0.1:" +
                             std::to_string(server.port()) + "']\n");
    test::ChildProcess prometheus = StartPrometheus(port);
    auto query = [&](const std::string& q) { return PrometheusQuery(port, q); };
    double first = -1;
    // `first` keeps the last count seen before tavo_up reads 1, so the next wait needs a later
    // scrape with strictly more packets.
    ASSERT_TRUE(WaitFor(
        [&] {
            refresh();
            first = query("tavo_packets_sent_total{instance_name=\"scraped\"}");
            return query("tavo_up{instance_name=\"scraped\"}") == 1 && first >= 0;
        },
        40s))
        << test::ReadFileBytes(tmp / "prometheus.log");
    EXPECT_TRUE(WaitFor(
        [&] {
            refresh();
            return query("tavo_packets_sent_total{instance_name=\"scraped\"}") > first;
        },
        20s));
    // Checked after the waits, so the scraped text is that of a codec already transmitting.
    EXPECT_EQ(query("tavo_switch_on{instance_name=\"scraped\",switch=\"transmit\"}"), 1);
    prometheus.Signal(SIGTERM);
    prometheus.WaitExit(10s);
    codec->Signal(SIGTERM);
    // SIGTERM must give a clean exit with status 0.
    EXPECT_EQ(codec->WaitExit(10s), std::optional<int>(0));
}

// GET /metrics of the codec's own web server, with Basic authentication as Prometheus sends
// it. Needs the web server of the remote operation; builds without it skip.
TEST_F(MonitoringTools, PrometheusScrapesTheWebServersMetrics) {
    // The help text is the only way to tell this build's features apart: without `web password`
    // there is no web server to scrape.
    const auto [code, help] = Tavoctl({"--help"});
    if (help.find("web password") == std::string::npos)
        GTEST_SKIP() << "this build's codec has no web server (no `tavoctl web password`)";
    NeedTool("/usr/bin/prometheus");
    NeedTool("/usr/bin/curl");
    if (IsSkipped())
        return;
    test::UdpSink sink;
    ::mkdir((tmp / "cfg").c_str(), 0700);
    const std::string sup = tmp / "cfg/webbed.sup";
    WriteStation(sup, "127.0.0.1:" + std::to_string(sink.port()), 0x20, 10, 0, 1);
    const int webPort = test::FreeLoopbackPort(SOCK_STREAM);
    ::mkdir((tmp / "cfg/settings").c_str(), 0700);
    ::mkdir((tmp / "cfg/settings/webbed").c_str(), 0700);
    // Written before the codec starts, in the settings folder named after its config, so the web
    // server listens on the free loopback port chosen here.
    test::WriteFileBytes(tmp / "cfg/settings/webbed/studio.ini",
                         "[Web]\nListen=127.0.0.1:" + std::to_string(webPort) + "\n");
    // RunCommand quotes each argument in single quotes: the password and paths go as $0..$2.
    const auto [pwCode, pwOut] =
        test::RunCommand({"sh", "-c", "printf \"%s\\n\" \"$0\" | \"$1\" web password \"$2\"",
                          "scrape-secret", TAVOCTL_BIN, sup},
                         env);
    ASSERT_EQ(pwCode, 0) << pwOut;
    auto codec = Start({"--input-device", "tone:1000", "--output-device", "null", sup}, "webbed");
    const int port = test::FreeLoopbackPort(SOCK_STREAM);
    // The target is the codec's web port itself, with Prometheus' default metrics path, /metrics.
    test::WriteFileBytes(tmp / "prometheus.yml",
                         "global:\n  scrape_interval: 1s\nscrape_configs:\n  - job_name: tavo\n"
                         "    basic_auth:\n      username: admin\n      password: scrape-secret\n"
                         "    static_configs:\n      - targets: ['127.0.0.1:" +
                             std::to_string(webPort) + "']\n");
    test::ChildProcess prometheus = StartPrometheus(port);
    auto query = [&](const std::string& q) { return PrometheusQuery(port, q); };
    double first = -1;
    ASSERT_TRUE(WaitFor(
        [&] {
            // No label filter is needed because the configuration has a single target; the codec
            // serves live values, so no refresh step is needed either.
            first = query("tavo_packets_sent_total");
            return query("tavo_up") == 1 && first >= 0;
        },
        40s))
        << test::ReadFileBytes(tmp / "prometheus.log");
    EXPECT_TRUE(WaitFor([&] { return query("tavo_packets_sent_total") > first; }, 20s));
    prometheus.Signal(SIGTERM);
    prometheus.WaitExit(10s);
    codec->Signal(SIGTERM);
    EXPECT_EQ(codec->WaitExit(10s), std::optional<int>(0));
}

}  // namespace
}  // namespace tavo
