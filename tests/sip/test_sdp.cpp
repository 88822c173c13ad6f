/*
 * Tests for the SDP layer: the AAC config text helpers, `SdpSession::BuildBody` for each send
 * codec, `ParseSdp` and its size limits, and how `ReadOffer` and `ReadAnswer` pick a payload and
 * fill a `CallFormats`. The helpers `LocalSession`, `Parse`, `Offer` and `Send` build the inputs,
 * and each case starts from a fresh session. An answer is built with `BuildBody(false, ...)` only
 * after `ReadOffer` has stored its selections. `BuildBody` also writes `sendPayloadType`, which
 * the tests read back. Table-driven tests tag each row with `SCOPED_TRACE` so a failure names its
 * case.
 */
#include <gtest/gtest.h>

#include <string>

#include "codecs/adapter.h"
#include "sip/sdp.h"
#include "support/captured_log.h"

namespace tavo::sip {
namespace {

using namespace codecs;

// Expected session part for a body built from `LocalSession` with session id 1234. The `o=` line
// carries `userName`, that id and version 0, and `s=` carries `userAgent`. Tests append the media
// part and the closing "a=sendrecv" line.
constexpr const char* kSession =
    "v=0\r\no=alice 1234 0 IN IP4 192.168.1.5\r\ns=TAVO_Studio_1.2.3\r\n"
    "c=IN IP4 192.168.1.5\r\nt=0 0\r\n";

// Local identity shared by most tests; its port 5004 is the number every built `m=` line is
// expected to carry.
SdpSession LocalSession() {
    SdpSession s;
    s.localAddress = "192.168.1.5";
    s.localPort = 5004;
    s.userName = "alice";
    s.userAgent = "TAVO_Studio_1.2.3";
    return s;
}

// Reads a remote description that the test expects to be well formed.
SdpMessage Parse(const std::string& text) {
    // `EXPECT_TRUE` rather than `ASSERT_TRUE`: a failed parse is recorded, but the partly filled
    // message is still returned so the calling test keeps running.
    SdpMessage m;
    EXPECT_TRUE(ParseSdp(text, m));
    return m;
}

std::string Offer(const std::string& mediaPart) {
    return "v=0\r\no=bob 1 1 IN IP4 10.0.0.9\r\ns=-\r\nc=IN IP4 10.0.0.9\r\nt=0 0\r\n" + mediaPart;
}

// `AacConfigText` is checked against a fixed table; combinations without an entry must give an
// empty text, e.g. AAC-LC at 22050 Hz, AAC-HE at 96000 Hz, or a non-AAC codec such as G.722.
TEST(SdpConfigTest, FixedAacConfigTexts) {
    struct Case {
        int codec, rate, channels;
        const char* config;
    };
    const Case cases[] = {
        {kAacLc, 48000, 1, "1188"},       {kAacLc, 48000, 2, "1190"},
        {kFdkAacLc, 44100, 1, "1208"},    {kFdkAacLc, 44100, 2, "1210"},
        {kAacLc, 32000, 1, "1288"},       {kAacLc, 32000, 6, "1290"},
        {kAacHe, 48000, 1, "2B098800"},   {kAacHe, 48000, 2, "2B118800"},
        {kAacHe, 44100, 1, "2B8A0800"},   {kAacHe, 44100, 2, "2B920800"},
        {kAacHe, 32000, 1, "2C0A8800"},   {kAacHe, 32000, 2, "2C128800"},
        {kAacHeV2, 48000, 2, "EB098800"}, {kAacHeV2, 44100, 1, "EB8A0800"},
        {kAacHeV2, 32000, 2, "EC0A8800"}, {kAacLc, 22050, 2, ""},
        {kAacHe, 96000, 1, ""},           {kG722, 48000, 1, ""},
    };
    for (const Case& c : cases) {
        // Puts codec, rate and channel count into any failure message, so the failing row can be
        // found in the table.
        SCOPED_TRACE(testing::Message() << c.codec << " " << c.rate << " " << c.channels);
        EXPECT_EQ(AacConfigText(c.codec, c.rate, c.channels), c.config);
    }
}

// `AacLdConfigText` derives its text from rate, channels and frame length; the last row passes a
// frame length of 0 and still expects a non-empty config.
TEST(SdpConfigTest, ComputedAacLdConfig) {
    struct Case {
        int rate, channels, frame;
        const char* config;
    };
    const Case cases[] = {
        {48000, 2, 480, "B99500"}, {32000, 1, 512, "BA8900"}, {44100, 2, 480, "BA1500"},
        {96000, 1, 480, "B80D00"}, {22050, 1, 512, "B98900"}, {48000, 1, 0, "B98900"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " " << c.channels << " " << c.frame);
        EXPECT_EQ(AacLdConfigText(c.rate, c.channels, c.frame), c.config);
    }
}

// One expectation for `BuildBody` as an offer; `payloadType` is what `sendPayloadType` must hold
// afterwards, -1 when no media part is written.
struct BodyCase {
    const char* label;
    CallFormats formats;
    const char* media;  // what follows the session part, before "a=sendrecv"
    int payloadType;
};

// Fills only the send side of a `CallFormats`. The frame length becomes AAC's `constantDuration`
// and sets Opus's `ptime`: 240, 960 and 1920 samples give 5, 20 and 40 ms, i.e. frame/48, and this
// holds even with rate 0.
CallFormats Send(int codec, int rate, int channels, int bitrate, int frame = 1024, bool cbr = false,
                 const char* eld = "") {
    CallFormats f;
    f.sendCodec = codec;
    f.sendSampleRate = rate;
    f.sendChannels = channels;
    f.sendBitrate = bitrate;
    f.frameLength = frame;
    f.opusCbr = cbr;
    f.eldConfig = eld;
    return f;
}

// Covers each codec that can be sent. The expected texts show the rules: only AAC gets a `b=TIAS`
// line; HE and HEv2 double a 1024 frame to `constantDuration=2048`; the old LD codec writes 480
// whatever its frame. L16 at 44100 Hz uses static types 10 or 11 and at other rates dynamic 97.
// Opus always maps as 48000/2 on 96. FLAC and "no encoding" produce no media part.
TEST(SdpBodyTest, OfferTextsForEverySentCodec) {
    const BodyCase cases[] = {
        {"mp2 stereo", Send(kMp2, 48000, 2, 256000),
         "m=audio 5004 RTP/AVP 14\r\na=rtpmap:14 MPA/90000\r\na=fmtp:14 layer=2; "
         "samplerate=48000; bitrate=256000; mode=stereo\r\n",
         14},
        {"mp2 mono", Send(kMp2, 32000, 1, 64000),
         "m=audio 5004 RTP/AVP 14\r\na=rtpmap:14 MPA/90000\r\na=fmtp:14 layer=2; "
         "samplerate=32000; bitrate=64000; mode=single_channel\r\n",
         14},
        {"aac lc", Send(kAacLc, 48000, 2, 128000),
         "m=audio 5004 RTP/AVP 97\r\nb=TIAS:128000\r\na=rtpmap:97 mpeg4-generic/48000/2\r\n"
         "a=fmtp:97 streamtype=5; profile-level-id=41; config=1190; mode=AAC-hbr; "
         "sizeLength=13; indexLength=3; indexDeltaLength=3; constantDuration=1024; "
         "bitrate=128000\r\n",
         97},
        {"fdk aac lc", Send(kFdkAacLc, 44100, 1, 96000),
         "m=audio 5004 RTP/AVP 97\r\nb=TIAS:96000\r\na=rtpmap:97 mpeg4-generic/44100/1\r\n"
         "a=fmtp:97 streamtype=5; profile-level-id=41; config=1208; mode=AAC-hbr; "
         "sizeLength=13; indexLength=3; indexDeltaLength=3; constantDuration=1024; "
         "bitrate=96000\r\n",
         97},
        {"aac he", Send(kAacHe, 44100, 2, 64000),
         "m=audio 5004 RTP/AVP 97\r\nb=TIAS:64000\r\na=rtpmap:97 mpeg4-generic/44100/2\r\n"
         "a=fmtp:97 streamtype=5; profile-level-id=44; config=2B920800; mode=AAC-hbr; "
         "sizeLength=13; indexLength=3; indexDeltaLength=3; constantDuration=2048; "
         "bitrate=64000\r\n",
         97},
        {"aac hev2", Send(kAacHeV2, 48000, 2, 48000),
         "m=audio 5004 RTP/AVP 97\r\nb=TIAS:48000\r\na=rtpmap:97 mpeg4-generic/48000/2\r\n"
         "a=fmtp:97 streamtype=5; profile-level-id=44; config=EB098800; mode=AAC-hbr; "
         "sizeLength=13; indexLength=3; indexDeltaLength=3; constantDuration=2048; "
         "bitrate=48000\r\n",
         97},
        {"aac lc odd rate", Send(kAacLc, 16000, 1, 32000),
         "m=audio 5004 RTP/AVP 97\r\nb=TIAS:32000\r\na=rtpmap:97 mpeg4-generic/16000/1\r\n"
         "a=fmtp:97 streamtype=5; profile-level-id=41; config=; mode=AAC-hbr; "
         "sizeLength=13; indexLength=3; indexDeltaLength=3; constantDuration=1024; "
         "bitrate=32000\r\n",
         97},
        {"aac ld", Send(kFdkAacLd, 48000, 2, 192000, 480),
         "m=audio 5004 RTP/AVP 97\r\nb=TIAS:192000\r\na=rtpmap:97 mpeg4-generic/48000/2\r\n"
         "a=fmtp:97 streamtype=5; profile-level-id=25; config=B99500; mode=AAC-hbr; "
         "sizeLength=13; indexLength=3; indexDeltaLength=3; constantDuration=480; "
         "bitrate=192000\r\n",
         97},
        {"aac ld old", Send(kAacLdOld, 32000, 1, 64000, 512),
         "m=audio 5004 RTP/AVP 97\r\nb=TIAS:64000\r\na=rtpmap:97 mpeg4-generic/32000/1\r\n"
         "a=fmtp:97 streamtype=5; profile-level-id=24; config=BA8900; mode=AAC-hbr; "
         "sizeLength=13; indexLength=3; indexDeltaLength=3; constantDuration=480; "
         "bitrate=64000\r\n",
         97},
        {"aac eld", Send(kFdkAacEld, 48000, 1, 64000, 480, false, "F8F02000"),
         "m=audio 5004 RTP/AVP 97\r\nb=TIAS:64000\r\na=rtpmap:97 mpeg4-generic/48000/1\r\n"
         "a=fmtp:97 streamtype=5; profile-level-id=24; config=F8F02000;mode=AAC-hbr; "
         "sizeLength=13; indexLength=3;indexDeltaLength=3; constantDuration=480; "
         "bitrate=64000\r\n",
         97},
        {"pcma", Send(kG711A, 8000, 1, 64000), "m=audio 5004 RTP/AVP 8\r\na=rtpmap:8 PCMA/8000\r\n",
         8},
        {"pcmu", Send(kG711U, 8000, 1, 64000), "m=audio 5004 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n",
         0},
        {"g722", Send(kG722, 16000, 1, 64000), "m=audio 5004 RTP/AVP 9\r\na=rtpmap:9 G722/8000\r\n",
         9},
        {"l16 44.1 stereo", Send(kL16, 44100, 2, 0),
         "m=audio 5004 RTP/AVP 10\r\na=rtpmap:10 L16/44100/2\r\n", 10},
        {"l16 44.1 mono", Send(kL16, 44100, 1, 0),
         "m=audio 5004 RTP/AVP 11\r\na=rtpmap:11 L16/44100/1\r\n", 11},
        {"l16 48", Send(kL16, 48000, 2, 0),
         "m=audio 5004 RTP/AVP 97\r\na=rtpmap:97 L16/48000/2\r\n", 97},
        {"ulcc", Send(kUlcc, 48000, 2, 0),
         "m=audio 5004 RTP/AVP 97\r\na=rtpmap:97 ULCC/48000/2\r\n", 97},
        {"ulcc24", Send(kUlcc24, 48000, 1, 0),
         "m=audio 5004 RTP/AVP 97\r\na=rtpmap:97 ULCC24/48000/1\r\n", 97},
        {"ulccs", Send(kUlccSpch, 32000, 1, 0),
         "m=audio 5004 RTP/AVP 97\r\na=rtpmap:97 ULCCS/32000/1\r\n", 97},
        {"l24", Send(kL24, 96000, 2, 0), "m=audio 5004 RTP/AVP 97\r\na=rtpmap:97 L24/96000/2\r\n",
         97},
        {"opus low delay cbr", Send(kOpusLowDelay, 48000, 2, 96000, 240, true),
         "m=audio 5004 RTP/AVP 96\r\na=rtpmap:96 OPUS/48000/2\r\na=fmtp:96 cbr=1; "
         "useinbandfec=0; sprop-stereo=0; maxaveragebitrate=96000\r\na=ptime:5\r\n",
         96},
        {"opus voice", Send(kOpusVoice, 48000, 1, 32000, 960),
         "m=audio 5004 RTP/AVP 96\r\na=rtpmap:96 OPUS/48000/2\r\na=fmtp:96 cbr=0; "
         "useinbandfec=0; sprop-stereo=0; maxaveragebitrate=32000\r\na=ptime:20\r\n",
         96},
        {"opus audio stereo", Send(kOpusAudio, 48000, 2, 128000, 1920),
         "m=audio 5004 RTP/AVP 96\r\na=rtpmap:96 OPUS/48000/2\r\na=fmtp:96 cbr=0; "
         "useinbandfec=0; stereo=1; sprop-stereo=1; maxaveragebitrate=128000\r\na=ptime:40\r\n",
         96},
        {"opus audio mono, no rate", Send(kOpusAudio, 0, 1, 64000, 960),
         "m=audio 5004 RTP/AVP 96\r\na=rtpmap:96 OPUS/48000/2\r\na=fmtp:96 cbr=0; "
         "useinbandfec=0; stereo=0; sprop-stereo=0; maxaveragebitrate=64000\r\na=ptime:20\r\n",
         96},
        {"flac has no description", Send(kFlac, 48000, 2, 0), "", -1},
        {"no encoding", Send(kNoEncoding, 48000, 2, 0), "", -1},
    };
    // A new session per case, so no payload type or selection carries over between rows.
    for (const BodyCase& c : cases) {
        SCOPED_TRACE(c.label);
        SdpSession s = LocalSession();
        s.sendPayloadType = 111;  // an offer never keeps a number from an earlier call
        // A mutable copy of the const table entry is what `BuildBody` receives.
        CallFormats f = c.formats;
        // `true` builds an offer, and 1234 is the session id that `kSession` expects in its `o=`
        // line.
        const std::string body = s.BuildBody(true, f, 1234);
        // The whole body must equal the session part, then the case's media text, then the
        // direction line, with nothing else in between.
        EXPECT_EQ(body, std::string(kSession) + c.media + "a=sendrecv\r\n");
        // `sendPayloadType` started at 111, so this checks that the offer overwrote it, including
        // with -1 when no media part was written.
        EXPECT_EQ(s.sendPayloadType, c.payloadType);
    }
}

// Without a user name the origin starts with "-", and an address containing ':' is written as IP6
// in both `o=` and `c=`. Port 5004 appears even though `localPort` was never set here.
TEST(SdpBodyTest, SessionPartOfIpv6AndNoAccount) {
    SdpSession s;
    s.localAddress = "fe80::1";
    s.userAgent = "UA";
    CallFormats f = Send(kG722, 16000, 1, 64000);
    EXPECT_EQ(s.BuildBody(true, f, 77),
              "v=0\r\no=- 77 0 IN IP6 fe80::1\r\ns=UA\r\nc=IN IP6 fe80::1\r\nt=0 0\r\n"
              "m=audio 5004 RTP/AVP 9\r\na=rtpmap:9 G722/8000\r\na=sendrecv\r\n");
}

// Oversized user agent, user name, address and ELD config must still yield a body shorter than
// `kSdpBodyBytes`.
TEST(SdpBodyTest, BodyStaysInsideItsBuffer) {
    SdpSession s = LocalSession();
    s.userAgent.assign(10000, 'u');
    s.userName.assign(10000, 'n');
    s.localAddress.assign(10000, 'a');
    CallFormats f = Send(kFdkAacEld, 48000, 2, 64000, 480, false, std::string(100, 'F').c_str());
    // 48000 Hz stereo ELD with a 100-character config and session id 1.
    const std::string& body = s.BuildBody(true, f, 1);
    EXPECT_LT(body.size(), kSdpBodyBytes);
    // The ELD config is cut to its 32 characters.
    EXPECT_EQ(f.eldConfig.size(), 100u);
    EXPECT_NE(body.find("config=" + std::string(32, 'F') + ";mode"), std::string::npos);
}

TEST(SdpParseTest, LineEndsAndLevels) {
    const std::string crlf =
        "v=0\r\nc=IN IP4 10.0.0.1\r\na=sendonly\r\nm=audio 6000 RTP/AVP 97 0 abc 300 8\r\n"
        "c=IN IP4 239.1.1.1/16\r\na=rtpmap:97 L16/48000/2\r\na=ptime\r\n"
        "m=video 6002/2 RTP/AVP 99\r\na=rtpmap:99 H264/90000\r\n";
    std::string lf = crlf;
    // Removes the CR of each CR LF; the search restarts each time and ends once no pair is left.
    for (size_t at; (at = lf.find("\r\n")) != std::string::npos;) lf.erase(at, 1);
    // Both texts must give identical results, so every check below runs twice.
    for (const std::string& text : {crlf, lf}) {
        SdpMessage m = Parse(text);
        EXPECT_EQ(m.connection, "10.0.0.1");
        ASSERT_EQ(m.attributes.size(), 1u);
        EXPECT_EQ(m.attributes[0].field, "sendonly");
        ASSERT_EQ(m.media.size(), 2u);
        EXPECT_EQ(m.media[0].media, "audio");
        EXPECT_EQ(m.media[0].port, 6000);
        EXPECT_EQ(m.media[0].payloads, (std::vector<int>{97, 0, 8}));
        EXPECT_EQ(m.media[0].connection, "239.1.1.1");
        ASSERT_EQ(m.media[0].attributes.size(), 2u);
        EXPECT_EQ(m.media[0].attributes[0].field, "rtpmap");
        EXPECT_EQ(m.media[0].attributes[0].value, "97 L16/48000/2");
        EXPECT_EQ(m.media[0].attributes[1].field, "ptime");
        EXPECT_EQ(m.media[0].attributes[1].value, "");
        EXPECT_EQ(m.media[1].port, 6002);
        EXPECT_EQ(m.media[1].attributes.size(), 1u);
    }
}

// Empty text and text without any SDP line are rejected. The rest are limit checks: 100 media
// descriptions are cut to `kSdpMaxMedia`, attributes per media to `kSdpMaxAttributes`, and
// 1000-character values to `kSdpMaxFieldText`.
TEST(SdpParseTest, BoundsOnHostileInput) {
    SdpMessage m;
    EXPECT_FALSE(ParseSdp("", m));
    EXPECT_FALSE(ParseSdp("no description here\n", m));
    std::string many = "v=0\n";
    for (int i = 0; i < 100; ++i) many += "m=audio 1 RTP/AVP 0\na=x\n";
    for (int i = 0; i < 200; ++i) many += "a=y:" + std::string(1000, 'z') + "\n";
    // The last line has an oversized port and 200 payload numbers; here it only adds to the media
    // count.
    many += "m=audio 99999999999999 RTP/AVP";
    for (int i = 0; i < 200; ++i) many += " 96";
    ASSERT_TRUE(ParseSdp(many, m));
    EXPECT_EQ(m.media.size(), kSdpMaxMedia);
    for (const SdpMedia& media : m.media) EXPECT_LE(media.attributes.size(), kSdpMaxAttributes);
    for (const SdpAttribute& a : m.media.back().attributes)
        EXPECT_LE(a.value.size(), kSdpMaxFieldText);

    // The same oversized media line on its own, so it is the only media. Its too-large port reads
    // as 0, and its 200 payloads are cut to `kSdpMaxPayloads`.
    std::string longLine = "v=0\nm=audio 99999999999999 RTP/AVP";
    for (int i = 0; i < 200; ++i) longLine += " 96";
    ASSERT_TRUE(ParseSdp(longLine, m));
    ASSERT_EQ(m.media.size(), 1u);
    EXPECT_EQ(m.media[0].port, 0);
    EXPECT_EQ(m.media[0].payloads.size(), kSdpMaxPayloads);
}

// One offer and the formats `ReadOffer` must leave behind, plus a piece of the answer built
// afterwards.
struct OfferCase {
    const char* label;
    std::string media;
    int chosenPayload;  // payload type of the receive (or send) selection
    // `-1` here means "expect the `kL16` start value", as the check in the loop translates.
    int sendCodec;      // -1: unchanged from the start value
    int receiveCodec;
    int sendRate, sendChannels, sendBitrate;
    int receiveRate, receiveChannels, receiveBitrate;
    // Only a substring is matched, so each row checks just the part of the answer it is about.
    const char* answerMedia;  // substring of the answer body
};

// Cases show the choices. The first supported payload in the `m=` order wins. An offer with
// nothing supported, or with no payloads, is answered with G.722 on 9 at 16000 Hz. A session-level
// direction is ignored. A media-level "recvonly" sets only the send side, while "sendonly" sets
// neither codec, so the answer is built from the start values as L16/1/1 on 97.
TEST(SdpOfferTest, ChoosesAndAnswers) {
    const OfferCase cases[] = {
        {"unknown dynamic before aac",
         "m=audio 7000 RTP/AVP 96 97\r\na=rtpmap:96 X-NOPE/48000/2\r\n"
         "a=rtpmap:97 mpeg4-generic/48000/2\r\n"
         "a=fmtp:97 streamtype=5; config=1190; constantDuration=1024; bitrate=128000\r\n",
         97, kAacLc, kAacLc, 48000, 2, 128000, 48000, 2, 128000,
         "m=audio 5004 RTP/AVP 97\r\nb=TIAS:128000\r\na=rtpmap:97 mpeg4-generic/48000/2\r\n"
         "a=fmtp:97 streamtype=5; profile-level-id=41; config=1190;"},
        {"first static wins", "m=audio 7000 RTP/AVP 0 8\r\n", 0, kG711U, kG711U, 1, 1, 1, 8000, 1,
         1, "m=audio 5004 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n"},
        {"pcma", "m=audio 7000 RTP/AVP 8 0\r\n", 8, kG711A, kG711A, 1, 1, 1, 8000, 1, 1,
         "m=audio 5004 RTP/AVP 8\r\n"},
        {"nothing supported", "m=audio 7000 RTP/AVP 3\r\na=rtpmap:3 GSM/8000\r\n", 9, kG722, kG722,
         1, 1, 1, 16000, 1, 1, "m=audio 5004 RTP/AVP 9\r\na=rtpmap:9 G722/8000\r\n"},
        {"empty payload list", "m=audio 7000 RTP/AVP\r\n", 9, kG722, kG722, 1, 1, 1, 16000, 1, 1,
         "RTP/AVP 9\r\n"},
        {"static g722 before dynamic", "m=audio 7000 RTP/AVP 9 97\r\na=rtpmap:97 L16/48000/2\r\n",
         9, kG722, kG722, 1, 1, 1, 16000, 1, 1, "RTP/AVP 9\r\n"},
        {"opus stereo cbr",
         "m=audio 7000 RTP/AVP 111\r\na=rtpmap:111 opus/48000/2\r\n"
         "a=fmtp:111 minptime=10; sprop-stereo=1; cbr=1; maxaveragebitrate=96000\r\n",
         111, kOpusAudio, kOpusAudio, 48000, 2, 96000, 48000, 2, 96000,
         "m=audio 5004 RTP/AVP 111\r\na=rtpmap:111 OPUS/48000/2\r\na=fmtp:111 cbr=1; "
         "useinbandfec=0; stereo=1; sprop-stereo=1; maxaveragebitrate=96000\r\n"},
        {"opus mono default bitrate",
         "m=audio 7000 RTP/AVP 101\r\na=rtpmap:101 OPUS/48000/2\r\n"
         "a=fmtp:101 sprop-stereo=0; cbr=0\r\n",
         101, kOpusAudio, kOpusAudio, 48000, 1, 64000, 48000, 1, 64000, "a=fmtp:101 cbr=0; "},
        {"mpa joint stereo",
         "m=audio 7000 RTP/AVP 14\r\na=rtpmap:14 MPA/90000\r\na=fmtp:14 layer=2; samplerate=48000; "
         "bitrate=256000; "
         "mode=joint_stereo\r\n",
         14, kMp2, kMp2, 48000, 2, 256000, 48000, 2, 256000,
         "a=fmtp:14 layer=2; samplerate=48000; bitrate=256000; mode=stereo\r\n"},
        {"mpa single channel",
         "m=audio 7000 RTP/AVP 14\r\na=rtpmap:14 mpa/90000\r\n"
         "a=fmtp:14 samplerate=32000; mode=single_channel\r\n",
         14, kMp2, kMp2, 32000, 1, 1, 32000, 1, 1, "mode=single_channel\r\n"},
        // MP2 frames carry their rate: without a "samplerate" the call runs at 48000.
        {"mpa at its rtp clock", "m=audio 7000 RTP/AVP 14\r\na=rtpmap:14 MPA/90000\r\n", 14, kMp2,
         kMp2, 48000, 1, 1, 48000, 1, 1, "m=audio 5004 RTP/AVP 14\r\n"},
        {"plain static mpa", "m=audio 7000 RTP/AVP 14\r\n", 14, kMp2, kMp2, 48000, 1, 1, 48000, 1,
         1, "a=rtpmap:14 MPA/90000\r\n"},
        // The answer names the number the offer gave its payload.
        {"l16 on 98", "m=audio 7000 RTP/AVP 98\r\na=rtpmap:98 L16/48000/2\r\n", 98, kL16, kL16,
         48000, 2, 1, 48000, 2, 1, "m=audio 5004 RTP/AVP 98\r\na=rtpmap:98 L16/48000/2\r\n"},
        {"static l16 stereo", "m=audio 7000 RTP/AVP 10\r\n", 10, kL16, kL16, 44100, 2, 1, 44100, 2,
         1, "m=audio 5004 RTP/AVP 10\r\na=rtpmap:10 L16/44100/2\r\n"},
        {"static l16 mono", "m=audio 7000 RTP/AVP 11\r\n", 11, kL16, kL16, 44100, 1, 1, 44100, 1, 1,
         "m=audio 5004 RTP/AVP 11\r\na=rtpmap:11 L16/44100/1\r\n"},
        {"ulccs with rate, no channels", "m=audio 7000 RTP/AVP 100\r\na=rtpmap:100 ulccs/48000\r\n",
         100, kUlccSpch, kUlccSpch, 48000, 1, 1, 48000, 1, 1, "a=rtpmap:100 ULCCS/48000/1\r\n"},
        {"l24", "m=audio 7000 RTP/AVP 99\r\na=rtpmap:99 L24/96000/2\r\n", 99, kL24, kL24, 96000, 2,
         1, 96000, 2, 1, "a=rtpmap:99 L24/96000/2\r\n"},
        {"ulcc24", "m=audio 7000 RTP/AVP 99\r\na=rtpmap:99 ULCC24/48000/2\r\n", 99, kUlcc24,
         kUlcc24, 48000, 2, 1, 48000, 2, 1, "a=rtpmap:99 ULCC24/48000/2\r\n"},
        {"ulcc", "m=audio 7000 RTP/AVP 99\r\na=rtpmap:99 ULCC/48000/1\r\n", 99, kUlcc, kUlcc, 48000,
         1, 1, 48000, 1, 1, "a=rtpmap:99 ULCC/48000/1\r\n"},
        {"aac eld",
         "m=audio 7000 RTP/AVP 102\r\na=rtpmap:102 MPEG4-GENERIC/48000/1\r\n"
         "a=fmtp:102 constantDuration=480; config=F8F02000; bitrate=64000\r\n",
         102, kFdkAacEld, kFdkAacEld, 48000, 1, 64000, 48000, 1, 64000,
         "m=audio 5004 RTP/AVP 102\r\nb=TIAS:64000\r\na=rtpmap:102 mpeg4-generic/48000/1\r\n"
         "a=fmtp:102 streamtype=5; profile-level-id=24; config=F8F02000;mode=AAC-hbr;"},
        {"aac ld 512",
         "m=audio 7000 RTP/AVP 97\r\na=rtpmap:97 mpeg4-generic/32000/1\r\n"
         "a=fmtp:97 constantDuration=512; config=BA8900\r\n",
         97, kFdkAacLd, kFdkAacLd, 32000, 1, 1, 32000, 1, 1, "config=BA8900; mode=AAC-hbr;"},
        {"aac hev2 sends hev2, receives he",
         "m=audio 7000 RTP/AVP 97\r\na=rtpmap:97 mpeg4-generic/48000/2\r\n"
         "a=fmtp:97 constantDuration=2048; config=eb098800; bitrate=48000\r\n",
         97, kAacHeV2, kAacHe, 48000, 2, 48000, 48000, 2, 48000, "config=EB098800;"},
        {"aac he without duration",
         "m=audio 7000 RTP/AVP 97\r\na=rtpmap:97 mpeg4-generic/44100/2\r\n", 97, kAacHe, kAacHe,
         44100, 2, 1, 44100, 2, 1, "config=2B920800;"},
        {"session-level direction is ignored", "a=sendonly\r\nm=audio 7000 RTP/AVP 0\r\n", 0,
         kG711U, kG711U, 1, 1, 1, 8000, 1, 1, "RTP/AVP 0\r\n"},
        {"remote only receives: send side only", "m=audio 7000 RTP/AVP 9\r\na=recvonly\r\n", 9,
         kG722, -1, 1, 1, 1, 0, 1, 0, "RTP/AVP 9\r\n"},
        {"remote only sends: selection without formats", "m=audio 7000 RTP/AVP 9\r\na=sendonly\r\n",
         9, -1, -1, 1, 1, 1, 0, 1, 0, "m=audio 5004 RTP/AVP 97\r\na=rtpmap:97 L16/1/1\r\n"},
    };
    for (const OfferCase& c : cases) {
        SCOPED_TRACE(c.label);
        SdpSession s = LocalSession();
        CallFormats f;
        // A start value that no offer here produces, to see what was set.
        f.sendCodec = kL16;
        f.sendSampleRate = 1;
        f.sendChannels = 1;
        f.sendBitrate = 1;
        // Receive fields start at bitrate 0, 1 channel and rate 0; rows with a 0 here expect them
        // untouched.
        f.receiveBitrate = 0;
        f.receiveChannels = 1;
        f.receiveSampleRate = 0;
        // Rows expecting a receive bitrate of 1 start from 1, so such a row passes only when
        // `ReadOffer` leaves the field alone, as with offers that give no bitrate.
        if (c.receiveBitrate == 1)
            f.receiveBitrate = 1;
        // The remote address and port must come from the wrapper's `c=` line and the media's port
        // 7000.
        ASSERT_TRUE(s.ReadOffer(Parse(Offer(c.media)), f));
        EXPECT_EQ(s.remoteAddress(), "10.0.0.9");
        EXPECT_EQ(s.remotePort(), 7000);
        EXPECT_EQ(f.sendCodec, c.sendCodec == -1 ? kL16 : c.sendCodec);
        EXPECT_EQ(f.receiveCodec, c.receiveCodec);
        EXPECT_EQ(f.sendSampleRate, c.sendRate);
        EXPECT_EQ(f.sendChannels, c.sendChannels);
        EXPECT_EQ(f.sendBitrate, c.sendBitrate);
        EXPECT_EQ(f.receiveSampleRate, c.receiveRate);
        EXPECT_EQ(f.receiveChannels, c.receiveChannels);
        EXPECT_EQ(f.receiveBitrate, c.receiveBitrate);
        // When the remote only receives, the local side only sends, so the send selection holds
        // the chosen payload; otherwise the receive selection does.
        const int selected = s.direction() == SdpDirection::kRecvOnly
                                 ? s.sendSelection().payloadType
                                 : s.receiveSelection().payloadType;
        EXPECT_EQ(selected, c.chosenPayload);
        // Built as an answer after the offer was read, so it reflects the stored selections and
        // the formats the offer set.
        const std::string answer = s.BuildBody(false, f, 5);
        EXPECT_NE(answer.find(c.answerMedia), std::string::npos) << answer;
    }
}

// A rate or channel count that no coder here runs at makes a payload unusable: the next one
// is chosen, else G.722, in an offer and in an answer alike. Nothing of the unusable entry
// reaches the formats.
TEST(SdpOfferTest, PayloadsAtRatesTheCodersDoNotRunAtAreUnusable) {
    // With G.722 as the fallback, a chosen payload of 9 means every entry was unusable.
    struct Case {
        const char* label;
        std::string media;
        int chosen;  // payload type; the codec is G.722 unless 98 (L16 at 48 kHz, stereo)
    };
    // A usable second entry, appended after an unusable one to show that the walk moves on to it.
    const std::string l16Next = "a=rtpmap:98 L16/48000/2\r\n";
    const Case cases[] = {
        {"l16 at 1 Hz", "m=audio 7000 RTP/AVP 97\r\na=rtpmap:97 L16/1/1\r\n", 9},
        {"l16 at the largest rate", "m=audio 7000 RTP/AVP 97\r\na=rtpmap:97 L16/2147483647\r\n", 9},
        {"l16 beyond the largest rate",
         "m=audio 7000 RTP/AVP 97\r\na=rtpmap:97 L16/99999999999999/2\r\n", 9},
        {"l16 at 0 Hz", "m=audio 7000 RTP/AVP 97\r\na=rtpmap:97 L16/0/2\r\n", 9},
        {"l16 without a rate", "m=audio 7000 RTP/AVP 97\r\na=rtpmap:97 L16\r\n", 9},
        {"l24 with 1000 channels", "m=audio 7000 RTP/AVP 97\r\na=rtpmap:97 L24/48000/1000\r\n", 9},
        {"ulcc with no channels", "m=audio 7000 RTP/AVP 97\r\na=rtpmap:97 ULCC/48000/0\r\n", 9},
        {"ulcc24 at 12345 Hz", "m=audio 7000 RTP/AVP 97\r\na=rtpmap:97 ULCC24/12345/2\r\n", 9},
        {"opus at 16 kHz", "m=audio 7000 RTP/AVP 111\r\na=rtpmap:111 opus/16000/2\r\n", 9},
        {"aac at 8 kHz", "m=audio 7000 RTP/AVP 96\r\na=rtpmap:96 mpeg4-generic/8000/2\r\n", 9},
        {"mpa at 1 Hz",
         "m=audio 7000 RTP/AVP 14\r\na=rtpmap:14 MPA/90000\r\na=fmtp:14 samplerate=1\r\n", 9},
        {"unusable l16 before a usable one",
         "m=audio 7000 RTP/AVP 97 98\r\na=rtpmap:97 L16/1/1\r\n" + l16Next, 98},
        {"unusable opus before a usable l16",
         "m=audio 7000 RTP/AVP 96 98\r\na=rtpmap:96 opus/8000/2\r\n" + l16Next, 98},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Expected codec and receive rate follow from the chosen payload: G.722 at 16000 Hz for 9,
        // L16 at 48000 Hz for 98.
        const int codec = c.chosen == 98 ? kL16 : kG722;
        const int rate = c.chosen == 98 ? 48000 : 16000;
        SdpSession offer = LocalSession();
        CallFormats f;
        // The send rate starts at 48000 and must still be 48000 afterwards, whether G.722 or L16
        // is chosen.
        f.sendSampleRate = 48000;
        ASSERT_TRUE(offer.ReadOffer(Parse(Offer(c.media)), f));
        EXPECT_EQ(offer.receiveSelection().payloadType, c.chosen);
        EXPECT_EQ(f.sendCodec, codec);
        EXPECT_EQ(f.sendSampleRate, 48000);
        EXPECT_EQ(f.sendChannels, c.chosen == 98 ? 2 : 1);
        EXPECT_EQ(f.receiveCodec, codec);
        EXPECT_EQ(f.receiveSampleRate, rate);
        // The answer must name the chosen payload type on its `m=` line.
        const std::string body = offer.BuildBody(false, f, 5);
        EXPECT_NE(body.find("RTP/AVP " + std::to_string(c.chosen) + "\r\n"), std::string::npos)
            << body;

        // The same text read as an answer must pick the same payload and receive format as the
        // offer did.
        SdpSession answer = LocalSession();
        CallFormats g;
        ASSERT_TRUE(answer.ReadAnswer(Parse(Offer(c.media)), g, "peer"));
        EXPECT_EQ(answer.receiveSelection().payloadType, c.chosen);
        EXPECT_EQ(g.receiveCodec, codec);
        EXPECT_EQ(g.receiveSampleRate, rate);
    }
}

// An `mpeg4-generic` entry at 48000 Hz with no profile: the config text decides between ELD and LD
// as the table pairs them, `constantDuration` becomes the frame length, and the config is copied
// into `eldConfig` for LD too.
TEST(SdpOfferTest, EldAndLdTakeFrameLengthAndConfig) {
    struct Case {
        const char* duration;
        const char* config;
        int codec, frame;
    };
    const Case cases[] = {{"480", "F8F02000", kFdkAacEld, 480},
                          {"512", "F8E85000", kFdkAacEld, 512},
                          {"480", "B99500", kFdkAacLd, 480},
                          {"512", "BA8900", kFdkAacLd, 512}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.config);
        SdpSession s = LocalSession();
        CallFormats f;
        ASSERT_TRUE(s.ReadOffer(Parse(Offer(std::string("m=audio 1 RTP/AVP 97\r\n"
                                                        "a=rtpmap:97 mpeg4-generic/48000/2\r\n"
                                                        "a=fmtp:97 constantDuration=") +
                                            c.duration + "; config=" + c.config + "\r\n")),
                                f));
        EXPECT_EQ(f.sendCodec, c.codec);
        EXPECT_EQ(f.receiveCodec, c.codec);
        EXPECT_EQ(f.frameLength, c.frame);
        EXPECT_EQ(f.eldConfig, c.config);
        EXPECT_EQ(s.receiveSelection().config, c.config);
    }
}

// One session reads three descriptions in turn; each read replaces the previous selection and
// receive codec.
TEST(SdpOfferTest, AttributesOfFollowingDescriptionsUntilOneHasNone) {
    // The rtpmap for the audio payload stands in the second description.
    const std::string walked = Offer(
        "m=audio 7000 RTP/AVP 98\r\na=ptime:20\r\nm=audio 7002 RTP/AVP 98\r\n"
        "a=rtpmap:98 L24/48000/2\r\n");
    // An empty description stops the walk before the rtpmap.
    const std::string stopped = Offer(
        "m=audio 7000 RTP/AVP 98\r\na=ptime:20\r\nm=video 7004 RTP/AVP 31\r\n"
        "m=audio 7002 RTP/AVP 98\r\na=rtpmap:98 L24/48000/2\r\n");
    SdpSession s = LocalSession();
    CallFormats f;
    ASSERT_TRUE(s.ReadOffer(Parse(walked), f));
    EXPECT_EQ(f.receiveCodec, kL24);
    ASSERT_TRUE(s.ReadOffer(Parse(stopped), f));
    // The video description has no attributes, so the walk stops there and the L24 mapping is
    // never seen; payload 98 stays unknown and G.722 is used.
    EXPECT_EQ(f.receiveCodec, kG722);
    // An answer reads the first description alone.
    ASSERT_TRUE(s.ReadAnswer(Parse(walked), f, "peer"));
    EXPECT_EQ(f.receiveCodec, kG722);
    EXPECT_EQ(s.receiveSelection().payloadType, 9);
}

// Offers and answers are rejected with no connection line, with video only, with no media, or with
// a `c=` that lacks an address. The parse result is ignored on purpose: for some of these texts
// `m` stays empty.
TEST(SdpOfferTest, RejectsWithoutAudioConnectionOrMedia) {
    const char* texts[] = {
        "",
        "v=0\r\nm=audio 7000 RTP/AVP 0\r\n",
        "v=0\r\nc=IN IP4 10.0.0.1\r\nm=video 7000 RTP/AVP 31\r\n",
        "v=0\r\nc=IN IP4 10.0.0.1\r\n",
        "v=0\r\nc=IN IP4\r\nm=audio 7000 RTP/AVP 0\r\n",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        SdpMessage m;
        ParseSdp(text, m);
        SdpSession s = LocalSession();
        CallFormats f;
        EXPECT_FALSE(s.ReadOffer(m, f));
        EXPECT_FALSE(s.ReadAnswer(m, f, "peer"));
        // A failed read leaves the receive codec at -1, its value in a fresh `CallFormats`.
        EXPECT_EQ(f.receiveCodec, -1);
    }
}

// No session `c=` line: the address comes from the media-level one after `m=`, here IPv6, with the
// port from that `m=`.
TEST(SdpOfferTest, MediaConnectionBeforeSessionConnection) {
    SdpSession s = LocalSession();
    CallFormats f;
    ASSERT_TRUE(s.ReadOffer(Parse("v=0\r\nm=audio 7010 RTP/AVP 0\r\nc=IN IP6 2001:db8::7\r\n"), f));
    EXPECT_EQ(s.remoteAddress(), "2001:db8::7");
    EXPECT_EQ(s.remotePort(), 7010);
}

// After an Opus offer on 120, the answer repeats 120 and leaves `sendPayloadType` at 120. A later
// offer from the same session goes back to Opus's own number 96 and stores that.
TEST(SdpOfferTest, AnswerToAnOfferRepeatsThePayloadTypeButTheNextOfferDoesNot) {
    SdpSession s = LocalSession();
    CallFormats f;
    f.frameLength = 960;
    ASSERT_TRUE(s.ReadOffer(Parse(Offer("m=audio 7000 RTP/AVP 120\r\n"
                                        "a=rtpmap:120 opus/48000/2\r\n")),
                            f));
    EXPECT_EQ(s.sendPayloadType, 120);
    EXPECT_NE(s.BuildBody(false, f, 1).find("m=audio 5004 RTP/AVP 120\r\n"), std::string::npos);
    EXPECT_EQ(s.sendPayloadType, 120);
    EXPECT_NE(s.BuildBody(true, f, 1).find("m=audio 5004 RTP/AVP 96\r\n"), std::string::npos);
    EXPECT_EQ(s.sendPayloadType, 96);
}

// One answer text, the remote address expected from it, and the receive codec and Opus CBR flag
// expected afterwards.
struct AnswerCase {
    const char* label;
    std::string text;
    const char* address;
    int receiveCodec;
    bool cbrAfter;
};

TEST(SdpAnswerTest, ReceiveSideOnly) {
    const AnswerCase cases[] = {
        {"unspecified address goes to the peer",
         "v=0\r\nc=IN IP4 0.0.0.0\r\nm=audio 6000 RTP/AVP 9\r\n", "sip.peer.example", kG722, false},
        {"sbr turns aac into he",
         "v=0\r\nc=IN IP4 10.1.1.1\r\nm=audio 6000 RTP/AVP 97\r\n"
         "a=rtpmap:97 mpeg4-generic/48000/2\r\na=fmtp:97 constantDuration=1024; sbr=1\r\n",
         "10.1.1.1", kAacHe, false},
        {"aac lc",
         "v=0\r\nc=IN IP4 10.1.1.1\r\nm=audio 6000 RTP/AVP 97\r\n"
         "a=rtpmap:97 mpeg4-generic/48000/2\r\na=fmtp:97 constantDuration=1024\r\n",
         "10.1.1.1", kAacLc, false},
        {"cbr of an answer is not taken",
         "v=0\r\nc=IN IP4 10.1.1.1\r\nm=audio 6000 RTP/AVP 96\r\n"
         "a=rtpmap:96 OPUS/48000/2\r\na=fmtp:96 cbr=1\r\n",
         "10.1.1.1", kOpusAudio, false},
        {"direction of an answer is not taken",
         "v=0\r\nc=IN IP4 10.1.1.1\r\nm=audio 6000 RTP/AVP 8\r\na=sendonly\r\n", "10.1.1.1", kG711A,
         false},
    };
    for (const AnswerCase& c : cases) {
        SCOPED_TRACE(c.label);
        SdpSession s = LocalSession();
        CallFormats f;
        f.sendCodec = kOpusAudio;
        ASSERT_TRUE(s.ReadAnswer(Parse(c.text), f, "sip.peer.example"));
        EXPECT_EQ(s.remoteAddress(), c.address);
        EXPECT_EQ(s.remotePort(), 6000);
        EXPECT_EQ(f.receiveCodec, c.receiveCodec);
        EXPECT_EQ(f.sendCodec, kOpusAudio);
        EXPECT_EQ(f.opusCbr, c.cbrAfter);
        EXPECT_EQ(s.direction(), SdpDirection::kSendRecv);
    }
}

// The chosen entry's texts are kept as text in the receive selection, while the formats get the
// derived values: that config with a 480 duration selects `kFdkAacLd`, and the bitrate text
// becomes 192000.
TEST(SdpAnswerTest, ReceiveSelectionIsTheChosenEntry) {
    SdpSession s = LocalSession();
    CallFormats f;
    ASSERT_TRUE(s.ReadAnswer(Parse("v=0\r\nc=IN IP4 10.1.1.1\r\nm=audio 6000 RTP/AVP 97\r\n"
                                   "a=rtpmap:97 mpeg4-generic/48000/2\r\n"
                                   "a=fmtp:97 streamtype=5; config=B99500; "
                                   "constantDuration=480; bitrate=192000\r\n"),
                             f, "peer"));
    const net::ReceiveSelection& r = s.receiveSelection();
    EXPECT_EQ(r.payloadType, 97);
    EXPECT_EQ(r.clockRate, 48000);
    EXPECT_EQ(r.channels, 2);
    EXPECT_EQ(r.encodingName, "mpeg4-generic");
    EXPECT_EQ(r.constantDuration, "480");
    EXPECT_EQ(r.config, "B99500");
    EXPECT_EQ(r.bitrate, "192000");
    EXPECT_EQ(f.receiveCodec, kFdkAacLd);
    EXPECT_EQ(f.receiveBitrate, 192000);
}

// Long entry texts are cut. An unknown 100-character encoding name makes the answer fall back to
// G.722, which then appears as the offered entry.
TEST(SdpAnswerTest, EntryTextsAreCut) {
    SdpSession s = LocalSession();
    CallFormats f;
    const std::string longText(100, 'A');
    ASSERT_TRUE(s.ReadAnswer(Parse("v=0\r\nc=IN IP4 10.1.1.1\r\nm=audio 6000 RTP/AVP 97\r\n"
                                   "a=rtpmap:97 " +
                                   longText + "/48000/2\r\na=fmtp:97 config=" + longText +
                                   "; bitrate=" + longText + "\r\n"),
                             f, "peer"));
    ASSERT_FALSE(s.offered().empty());
    // The long name is no known one: G.722 replaces the entry.
    EXPECT_EQ(s.offered()[0].encodingName, "G722");
    SdpSession t = LocalSession();
    // Here the L16 entry is usable, so its `config` and `constantDuration` texts are kept but cut
    // to `kSdpMaxEntryText`.
    ASSERT_TRUE(t.ReadOffer(Parse(Offer("m=audio 6000 RTP/AVP 97\r\n"
                                        "a=rtpmap:97 L16/48000/2\r\na=fmtp:97 config=" +
                                        longText + "; constantDuration=" + longText + "\r\n")),
                            f));
    EXPECT_EQ(t.receiveSelection().config.size(), kSdpMaxEntryText);
    EXPECT_EQ(t.receiveSelection().constantDuration.size(), kSdpMaxEntryText);
}

// Fixture whose base class captures log output for `LogContents()`.
class SdpLogTest : public test::CapturedLogTest {};

// Reading the offer logs each attribute and the receive format, and building the answer logs the
// body. G.722's receive rate appears as 16000 even though its rtpmap says 8000.
TEST_F(SdpLogTest, LogsBodyAttributesAndReceiveFormat) {
    SdpSession s = LocalSession();
    CallFormats f;
    ASSERT_TRUE(s.ReadOffer(Parse(Offer("m=audio 6000 RTP/AVP 9\r\na=rtpmap:9 G722/8000\r\n")), f));
    s.BuildBody(false, f, 9);
    const std::string log = LogContents();
    // The log writes every line end as CR LF.
    EXPECT_NE(log.find("att-field: rtpmap\r\n  att-value: 9 G722/8000"), std::string::npos) << log;
    EXPECT_NE(log.find("FillNetInputWithCodec G722,netinputsamplerate=16000"), std::string::npos);
    // The body already ends its lines with CR LF; the log turns that LF into CR LF too, so "v=0"
    // is followed by "\r\r\n". The 9 is the session id passed to `BuildBody`.
    EXPECT_NE(log.find("sdp:\r\nv=0\r\r\no=alice 9 0 IN IP4 192.168.1.5"), std::string::npos);
}

}  // namespace
}  // namespace tavo::sip
