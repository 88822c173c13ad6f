// The SIP and STUN peers on their own: baresip calling baresip, baresip against each sipp
// scenario, and stund answering our STUN client. These prove the fixtures before the codec's
// SIP agent is put between them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "integration/sip_peers.h"
#include "integration/studio_fixture.h"
#include "net/stun.h"
#include "support/skip.h"
#include "support/tone_measure.h"

namespace tavo {
namespace {

using namespace std::chrono_literals;
using test::BaresipOptions;
using test::BaresipPeer;
using test::SippOptions;
using test::SippPeer;

// Each test takes its own block of ports.
// Each test (each case of a table too, as they may run in parallel) takes its own ports: a
// baresip 13 from its base (see Peer), a sipp 5 from its SIP port.
constexpr int kStunPorts = 30480;       // 3
constexpr int kCallPorts = 30500;       // 30 for each codec case
constexpr int kRingPorts = 30650;       // 30
constexpr int kRegistrarPorts = 30700;  // 25 for each case
constexpr int kStatusPorts = 30750;     // 20 for each case
constexpr int kAnswerPorts = 30820;     // 20
constexpr int kProbePorts = 30850;      // 25 for each case

using test::IndexOf;

std::string Join(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
}

class SipPeerFixtures : public test::StudioTest {
  protected:
    void SetUp() override {
        for (const char* bin : {test::kBaresipBin, test::kSippBin, test::kStundBin})
            TAVO_REQUIRE_PROGRAM(bin);
        StudioTest::SetUp();
    }

    std::string Dir(const std::string& name) {
        const std::string d = tmp / name;
        ::mkdir(d.c_str(), 0700);
        return d;
    }

    static BaresipOptions Peer(const std::string& user, int base, int toneHz) {
        return test::BaresipOnPorts(user, base, toneHz);
    }

    // The frequency of the last second of a recording, and its rate.
    static double RecordedFrequency(const std::string& wav, int& rate) {
        int channels = 0;
        const std::vector<int32_t> tail = ReadWav(wav, channels, rate, 1.0);
        if (channels == 0)
            return 0;
        return test::MeasureTone(tail, channels, 0, rate, 0).frequency;
    }

    // Until the recording of received audio holds `seconds` of audio.
    static bool WaitForRecorded(const BaresipPeer& peer, int bytesPerSecond, double seconds) {
        return test::WaitUntil(
            [&] {
                const std::string wav = peer.RecordedWav();
                std::error_code ec;
                return !wav.empty() &&
                       std::filesystem::file_size(wav, ec) > 44 + seconds * bytesPerSecond;
            },
            15s);
    }
};

// ---------------------------------------------------------------------------------------------
// baresip against baresip

struct CodecCase {
    const char* name;
    const char* codec;       // as baresip's audio_codecs wants it
    const char* decoderLog;  // what the log says when the call picked it
    int recordedRate;        // of the decoded audio baresip records
    int recordedChannels;
};

const CodecCase kCodecCases[] = {
    {"G722", "G722/16000/1", "Set audio decoder: G722 16000Hz 1ch", 16000, 1},
    {"Pcmu", "PCMU/8000/1", "Set audio decoder: PCMU 8000Hz 1ch", 8000, 1},
    {"Pcma", "PCMA/8000/1", "Set audio decoder: PCMA 8000Hz 1ch", 8000, 1},
    {"Opus", "opus/48000/2", "Set audio decoder: opus 48000Hz 2ch", 48000, 2},
    {"L16", "L16/48000/2", "Set audio decoder: L16 48000Hz 2ch", 48000, 2},
};

void PrintTo(const CodecCase& c, std::ostream* os) {
    *os << c.name;
}

class BaresipCall : public SipPeerFixtures, public ::testing::WithParamInterface<CodecCase> {};

// Each side hears the other's tone in the codec both were limited to.
TEST_P(BaresipCall, CarriesEachSidesToneInTheChosenCodec) {
    const CodecCase& c = GetParam();
    const int base = kCallPorts + 30 * IndexOf(kCodecCases, c);
    BaresipOptions callerOptions = Peer("alice", base, 440);
    BaresipOptions calleeOptions = Peer("bob", base + 15, 1000);
    callerOptions.codecs = calleeOptions.codecs = {c.codec};
    BaresipPeer callee(Dir("callee"), calleeOptions);
    BaresipPeer caller(Dir("caller"), callerOptions);
    ASSERT_TRUE(callee.WaitReady()) << callee.Output();
    ASSERT_TRUE(caller.WaitReady()) << caller.Output();

    ASSERT_TRUE(caller.Dial("sip:bob@127.0.0.1:" + std::to_string(calleeOptions.sipPort)))
        << caller.Output();
    ASSERT_TRUE(caller.WaitForEvent("CALL_ESTABLISHED")) << caller.Output();
    ASSERT_TRUE(callee.WaitForEvent("CALL_ESTABLISHED")) << callee.Output();
    EXPECT_TRUE(caller.WaitForOutput(c.decoderLog)) << caller.Output();
    EXPECT_TRUE(callee.WaitForOutput(c.decoderLog)) << callee.Output();
    const int bytesPerSecond = c.recordedRate * c.recordedChannels * 2;
    ASSERT_TRUE(WaitForRecorded(callee, bytesPerSecond, 1.5)) << callee.Output();
    ASSERT_TRUE(WaitForRecorded(caller, bytesPerSecond, 1.5)) << caller.Output();

    ASSERT_TRUE(caller.Hangup()) << caller.Output();
    ASSERT_TRUE(caller.WaitForEvent("CALL_CLOSED")) << caller.Output();
    ASSERT_TRUE(callee.WaitForEvent("CALL_CLOSED")) << callee.Output();

    int rate = 0;
    EXPECT_NEAR(RecordedFrequency(callee.RecordedWav(), rate), 440, 5) << callee.RecordedWav();
    EXPECT_EQ(rate, c.recordedRate);
    EXPECT_NEAR(RecordedFrequency(caller.RecordedWav(), rate), 1000, 10) << caller.RecordedWav();
    EXPECT_EQ(rate, c.recordedRate);
}

INSTANTIATE_TEST_SUITE_P(Codecs, BaresipCall, ::testing::ValuesIn(kCodecCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Without auto answer the call rings until it is accepted.
TEST_F(SipPeerFixtures, BaresipWithoutAutoAnswerRingsUntilAccepted) {
    const int base = kRingPorts;
    BaresipOptions calleeOptions = Peer("bob", base, 1000);
    calleeOptions.autoAnswer = false;
    BaresipOptions callerOptions = Peer("alice", base + 15, 440);
    BaresipPeer callee(Dir("callee"), calleeOptions);
    BaresipPeer caller(Dir("caller"), callerOptions);
    ASSERT_TRUE(callee.WaitReady()) << callee.Output();
    ASSERT_TRUE(caller.WaitReady()) << caller.Output();

    ASSERT_TRUE(caller.Dial("sip:bob@127.0.0.1:" + std::to_string(base)));
    ASSERT_TRUE(callee.WaitForEvent("CALL_INCOMING")) << callee.Output();
    ASSERT_TRUE(caller.WaitForEvent("CALL_RINGING")) << caller.Output();
    EXPECT_EQ(caller.Events().find("CALL_ESTABLISHED"), std::string::npos) << caller.Events();

    ASSERT_TRUE(callee.Accept()) << callee.Output();
    EXPECT_TRUE(caller.WaitForEvent("CALL_ESTABLISHED")) << caller.Output();
    EXPECT_TRUE(callee.WaitForEvent("CALL_ESTABLISHED")) << callee.Output();
    ASSERT_TRUE(callee.Hangup());
    EXPECT_TRUE(caller.WaitForEvent("CALL_CLOSED")) << caller.Output();
}

// ---------------------------------------------------------------------------------------------
// sipp scenarios against baresip

struct RegisterCase {
    const char* name;
    const char* password;  // baresip's; the registrar wants "secret"
    bool accepted;
    std::vector<std::string> flow;  // as the registrar saw it; {registrar} is its port
};

const RegisterCase kRegisterCases[] = {
    {"RightPassword",
     "secret",
     true,
     {"< REGISTER sip:127.0.0.1:{registrar} SIP/2.0", "> SIP/2.0 401 Unauthorized",
      "< REGISTER sip:127.0.0.1:{registrar} SIP/2.0", "> SIP/2.0 200 OK",
      // baresip's un-REGISTER comes without credentials and is challenged again.
      "< REGISTER sip:127.0.0.1:{registrar} SIP/2.0", "> SIP/2.0 401 Unauthorized",
      "< REGISTER sip:127.0.0.1:{registrar} SIP/2.0", "> SIP/2.0 200 OK"}},
    {"WrongPassword",
     "guess",
     false,
     {"< REGISTER sip:127.0.0.1:{registrar} SIP/2.0", "> SIP/2.0 401 Unauthorized",
      "< REGISTER sip:127.0.0.1:{registrar} SIP/2.0", "> SIP/2.0 403 Forbidden"}},
};

void PrintTo(const RegisterCase& c, std::ostream* os) {
    *os << c.name;
}

class SippRegistrar : public SipPeerFixtures, public ::testing::WithParamInterface<RegisterCase> {};

TEST_P(SippRegistrar, ChecksTheDigestAndTakesTheUnregister) {
    const RegisterCase& c = GetParam();
    const int registrarPort = kRegistrarPorts + 25 * IndexOf(kRegisterCases, c);
    SippOptions so;
    so.scenario = "registrar_digest.xml";
    so.localPort = registrarPort;
    so.keys = {{"user", "alice"}, {"password", "secret"}};
    SippPeer registrar(Dir("sipp"), so);
    ASSERT_TRUE(registrar.WaitListening()) << registrar.Errors();

    BaresipOptions bo = Peer("alice", registrarPort + 5, 1000);
    bo.registrar = "127.0.0.1:" + std::to_string(registrarPort);
    bo.password = c.password;
    BaresipPeer ua(Dir("baresip"), bo);
    ASSERT_TRUE(ua.WaitReady()) << ua.Output();
    // The registration may end before the control channel is connected, so its events can be
    // missed: the log tells.
    ASSERT_TRUE(ua.WaitForOutput(c.accepted ? "200 OK () [1 binding]" : "403 Forbidden"))
        << ua.Output();
    if (c.accepted) {
        ASSERT_TRUE(ua.Quit()) << ua.Output();
    }

    EXPECT_EQ(registrar.WaitExit(15s), std::optional<int>(0)) << registrar.Errors();
    std::vector<std::string> flow = c.flow;
    for (auto& line : flow)
        if (const size_t at = line.find("{registrar}"); at != std::string::npos)
            line.replace(at, 11, std::to_string(registrarPort));
    EXPECT_EQ(Join(registrar.Flow()), Join(flow)) << registrar.Trace();
}

INSTANTIATE_TEST_SUITE_P(Passwords, SippRegistrar, ::testing::ValuesIn(kRegisterCases),
                         [](const auto& info) { return std::string(info.param.name); });

const int kStatuses[] = {486, 404, 603};

class SippCalleeStatus : public SipPeerFixtures, public ::testing::WithParamInterface<int> {};

// The refusing callee answers with the status it is given and waits for the ACK.
TEST_P(SippCalleeStatus, RefusesWithTheGivenStatus) {
    const int status = GetParam();
    const int base = kStatusPorts + 20 * static_cast<int>(std::find(std::begin(kStatuses),
                                                                    std::end(kStatuses), status) -
                                                          std::begin(kStatuses));
    SippOptions so;
    so.scenario = "callee_status.xml";
    so.localPort = base;
    so.keys = {{"status_line", test::SipStatusLine(status)}};
    SippPeer callee(Dir("sipp"), so);
    ASSERT_TRUE(callee.WaitListening()) << callee.Errors();

    BaresipPeer ua(Dir("baresip"), Peer("alice", base + 5, 1000));
    ASSERT_TRUE(ua.WaitReady()) << ua.Output();
    ASSERT_TRUE(ua.Dial("sip:carol@127.0.0.1:" + std::to_string(base))) << ua.Output();
    ASSERT_TRUE(ua.WaitForEvent("CALL_CLOSED")) << ua.Output();
    // baresip reports the refusal with the status line's code and phrase.
    EXPECT_NE(ua.Events().find("\"param\":\"" + test::SipStatusLine(status).substr(8) + "\""),
              std::string::npos)
        << ua.Events();

    EXPECT_EQ(callee.WaitExit(10s), std::optional<int>(0)) << callee.Errors();
    EXPECT_EQ(Join(callee.Flow()),
              Join({"< INVITE sip:carol@127.0.0.1:" + std::to_string(base) + " SIP/2.0",
                    "> SIP/2.0 100 Trying", "> " + test::SipStatusLine(status),
                    "< ACK sip:carol@127.0.0.1:" + std::to_string(base) + " SIP/2.0"}))
        << callee.Trace();
}

INSTANTIATE_TEST_SUITE_P(Statuses, SippCalleeStatus, ::testing::ValuesIn(kStatuses),
                         [](const auto& info) { return std::to_string(info.param); });

// The answering callee offers G.722 on payload type 9; baresip takes it and ends the call.
TEST_F(SipPeerFixtures, SippCalleeAnswersWithG722AndTakesTheBye) {
    const int base = kAnswerPorts;
    SippOptions so;
    so.scenario = "callee_answer.xml";
    so.localPort = base;
    so.keys = {{"pt", "9"}, {"rtpmap", "G722/8000"}};
    SippPeer callee(Dir("sipp"), so);
    ASSERT_TRUE(callee.WaitListening()) << callee.Errors();

    BaresipPeer ua(Dir("baresip"), Peer("alice", base + 5, 1000));
    ASSERT_TRUE(ua.WaitReady()) << ua.Output();
    ASSERT_TRUE(ua.Dial("sip:carol@127.0.0.1:" + std::to_string(base))) << ua.Output();
    ASSERT_TRUE(ua.WaitForEvent("CALL_ESTABLISHED")) << ua.Output();
    EXPECT_TRUE(ua.WaitForOutput("Set audio encoder: G722 16000Hz 1ch")) << ua.Output();
    ASSERT_TRUE(ua.Hangup()) << ua.Output();

    EXPECT_EQ(callee.WaitExit(10s), std::optional<int>(0)) << callee.Errors() << ua.Output();
    const std::vector<std::string> flow = callee.Flow();
    ASSERT_EQ(flow.size(), 6u) << callee.Trace();
    EXPECT_EQ(flow[0].substr(0, 9), "< INVITE ");
    EXPECT_EQ(flow[1], "> SIP/2.0 180 Ringing");
    EXPECT_EQ(flow[2], "> SIP/2.0 200 OK");
    EXPECT_EQ(flow[3].substr(0, 6), "< ACK ");
    EXPECT_EQ(flow[4].substr(0, 6), "< BYE ");
    EXPECT_EQ(flow[5], "> SIP/2.0 200 OK");
    const std::string answer = callee.Messages()[2].text;
    // sipp's media port: its SIP port + 2 unless given.
    EXPECT_NE(answer.find("m=audio " + std::to_string(base + 2) + " RTP/AVP 9"), std::string::npos)
        << answer;
}

// The probing caller against baresip (call_max_calls 1), which accepts the re-INVITE that the
// agent under test refuses with 603. As written the run stops at that answer; with the re-INVITE
// expected to succeed (a copy made here) it runs to the end, which shows the in-dialog OPTIONS,
// the second call's 486 under its own Call-ID and the BYE work against a real user agent.
struct ProbeCase {
    const char* name;
    bool expectReinviteAccepted;
    std::optional<int> exitCode;    // nullopt: any failure
    std::vector<std::string> flow;  // {callee} is baresip's port
};

void PrintTo(const ProbeCase& c, std::ostream* os) {
    *os << c.name;
}

const ProbeCase kProbeCases[] = {
    {"AsWritten",
     false,
     std::nullopt,
     {"> INVITE sip:bob@127.0.0.1:{callee} SIP/2.0", "< SIP/2.0 180 Ringing",
      "< SIP/2.0 200 Answering", "> ACK", "> INVITE", "< SIP/2.0 200 OK"}},
    {"ReinviteAccepted",
     true,
     0,
     {"> INVITE sip:bob@127.0.0.1:{callee} SIP/2.0", "< SIP/2.0 180 Ringing",
      "< SIP/2.0 200 Answering", "> ACK", "> INVITE", "< SIP/2.0 200 OK", "> ACK", "> OPTIONS",
      "< SIP/2.0 200 OK", "> INVITE sip:bob@127.0.0.1:{callee} SIP/2.0", "< SIP/2.0 486 Max Calls",
      "> ACK sip:bob@127.0.0.1:{callee} SIP/2.0", "> BYE", "< SIP/2.0 200 OK"}},
};

class SippCallerProbe : public SipPeerFixtures, public ::testing::WithParamInterface<ProbeCase> {};

TEST_P(SippCallerProbe, RunsAgainstBaresip) {
    const ProbeCase& c = GetParam();
    const int base = kProbePorts + 25 * IndexOf(kProbeCases, c);
    BaresipPeer ua(Dir("baresip"), Peer("bob", base, 1000));
    ASSERT_TRUE(ua.WaitReady()) << ua.Output();

    std::string scenario = test::ReadFileBytes(test::SippScenarioDir() + "caller_probe.xml");
    if (c.expectReinviteAccepted) {
        const std::string refused = "<recv response=\"603\" />";
        const size_t at = scenario.find(refused);
        ASSERT_NE(at, std::string::npos);
        scenario.replace(at, refused.size(), "<recv response=\"200\" />");
    }
    test::WriteFileBytes(tmp / "caller_probe.xml", scenario);

    SippOptions so;
    so.scenario = tmp / "caller_probe.xml";
    so.localPort = base + 15;
    so.remote = "127.0.0.1:" + std::to_string(base);
    so.service = "bob";
    so.calls = 2;
    so.timeoutSeconds = 3;
    SippPeer caller(Dir("sipp"), so);
    const std::optional<int> code = caller.WaitExit(20s);
    ASSERT_TRUE(code.has_value());
    if (c.exitCode)
        EXPECT_EQ(*code, *c.exitCode) << caller.Errors();
    else
        EXPECT_NE(*code, 0);

    // Requests inside the dialog go to baresip's Contact, which differs from run to run: only
    // the start of those lines is compared.
    std::vector<std::string> expected = c.flow;
    for (auto& line : expected)
        if (const size_t at = line.find("{callee}"); at != std::string::npos)
            line.replace(at, 8, std::to_string(base));
    std::vector<std::string> flow = caller.Flow();
    ASSERT_GE(flow.size(), expected.size()) << caller.Trace();
    flow.resize(expected.size());
    for (size_t i = 0; i < flow.size(); ++i)
        EXPECT_EQ(flow[i].substr(0, expected[i].size()), expected[i]) << "message " << i << "\n"
                                                                      << caller.Trace();
}

INSTANTIATE_TEST_SUITE_P(Scenarios, SippCallerProbe, ::testing::ValuesIn(kProbeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// stund

TEST_F(SipPeerFixtures, StundAnswersOnTwoLoopbackAddressesAndLoopbackIsOpen) {
    const int primary = kStunPorts, secondary = kStunPorts + 1;
    test::StunServer server(Dir("stund"), primary, secondary);
    ASSERT_TRUE(server.WaitReady());

    // A raw Binding Request: the answer names where it came from and the other address.
    test::LoopbackUdp sock;
    ASSERT_TRUE(sock.ok());
    const net::StunTransactionId id = net::MakeTransactionId(net::kStunTestI);
    ASSERT_TRUE(sock.SendTo("127.0.0.1", primary, net::BuildBindingRequest(id, 0)));
    const auto reply = sock.Receive(2s);
    ASSERT_TRUE(reply.has_value());
    net::StunMessage m;
    ASSERT_TRUE(net::ParseStunMessage(reply->data(), reply->size(), m));
    EXPECT_EQ(m.type, net::kStunBindingResponse);
    EXPECT_EQ(m.id, id);
    ASSERT_TRUE(m.hasMapped);
    EXPECT_EQ(net::StunAddressText(m.mapped), "127.0.0.1:" + std::to_string(sock.LocalPort()));
    ASSERT_TRUE(m.hasChanged);
    EXPECT_EQ(net::StunAddressText(m.changed), "127.0.0.2:" + std::to_string(secondary));

    const test::RawStunAnswer raw = test::RawStunBinding("127.0.0.2", secondary, 2s);
    ASSERT_TRUE(raw.ok);
    EXPECT_EQ(raw.source, "127.0.0.2:" + std::to_string(secondary));
    EXPECT_EQ(raw.changed, "127.0.0.1:" + std::to_string(primary));

    // Our client's whole test: no address translation on loopback.
    net::StunAddress address;
    ASSERT_TRUE(net::ParseStunServer("127.0.0.1:" + std::to_string(primary), address));
    const net::NatTestResult nat = net::RunNatTest(address);
    EXPECT_EQ(nat.type, net::NatType::kOpen) << static_cast<int>(nat.type);
    EXPECT_TRUE(nat.preservePort);

    net::StunBinding binding;
    ASSERT_TRUE(net::OpenStunBinding(address, static_cast<uint16_t>(kStunPorts + 2), binding));
    EXPECT_EQ(net::StunAddressText(binding.mapped), "127.0.0.1:" + std::to_string(kStunPorts + 2));
}

}  // namespace
}  // namespace tavo
