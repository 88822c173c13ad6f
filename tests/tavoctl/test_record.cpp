// "tavoctl record on|off": the message a running codec gets, and the refusals.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/recording_requests.h"
#include "platform/control_socket.h"
#include "platform/message_loop.h"
#include "support/temp_dir.h"
#include "tavoctl/verbs.h"

namespace tavo::ctl {
namespace {

// Runs a verb through the verb table, as main does.
int RunVerb(const std::string& className, const std::vector<std::string>& args, std::ostream& out,
            std::ostream& err) {
    // FindVerb matches the leading words against the table and sets `used` to how many of them it
    // took. The words after those are the verb's own arguments.
    const std::vector<Verb> verbs = AllVerbs();
    size_t used = 0;
    const Verb* verb = FindVerb(verbs, args, used);
    // No verb matched: -1, a value no verb returns in these tests, so a lookup failure cannot pass
    // for a verb's own result.
    if (!verb)
        return -1;
    // The argument count is checked before the verb runs. A count outside minArgs..maxArgs returns
    // 2 without sending anything, as for {"project", "new"} with no path.
    const size_t count = args.size() - used;
    if (count < verb->minArgs || count > verb->maxArgs)
        return 2;
    // The class name chooses which running codec the verb talks to. The third field is left false.
    Invocation call{
        {args.begin() + static_cast<std::ptrdiff_t>(used), args.end()}, className, false, out, err};
    return verb->run(call);
}

// Sends "record <state>" to the codec that listens under className.
int Record(const std::string& className, const std::string& state, std::ostream& out,
           std::ostream& err) {
    return RunVerb(className, {"record", state}, out, err);
}

// Points XDG_RUNTIME_DIR at a fresh temporary folder for each test, so the server and the verbs
// meet there and no codec outside the test can answer. TearDown restores the previous value.
class RecordVerb : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* old = std::getenv("XDG_RUNTIME_DIR");
        // An empty old_ means the variable was unset, and TearDown unsets it again.
        old_ = old ? old : "";
        ::setenv("XDG_RUNTIME_DIR", dir_.path().c_str(), 1);
    }
    void TearDown() override {
        if (old_.empty())
            ::unsetenv("XDG_RUNTIME_DIR");
        else
            ::setenv("XDG_RUNTIME_DIR", old_.c_str(), 1);
    }
    test::TempDir dir_;
    std::string old_;
};

TEST_F(RecordVerb, SendsTheSwitchAndReadsTheAnswer) {
    platform::MessageLoop loop;
    platform::ControlServer server;
    std::vector<platform::ControlMessage> seen;
    // The server listens under the same class name the client uses. It keeps every message and
    // answers with wParam 1, which the verb reports as exit 0.
    ASSERT_TRUE(server.Listen("TavoStudiorec", loop, [&](const platform::ControlMessage& m) {
        seen.push_back(m);
        platform::ControlMessage reply;
        reply.msg = m.msg;
        reply.wParam = 1;
        return reply;
    }));
    // Ends a loop that a broken exchange would never leave.
    loop.SetTimer(999, 10000, [&](uint32_t) { loop.Quit(-99); });
    std::ostringstream out, err;
    int on = -1, off = -1;
    // The verbs wait for replies that only loop.Run on this thread delivers, so they must run on
    // another thread. Called here, they would block before the loop ever started.
    std::thread client([&] {
        on = Record("TavoStudiorec", "on", out, err);
        off = Record("TavoStudiorec", "off", out, err);
        // Quitting with 0 after both calls is what makes Run return 0. A run that reaches the
        // timer returns -99 and fails the check below.
        loop.Quit(0);
    });
    EXPECT_EQ(loop.Run(), 0);
    client.join();
    EXPECT_EQ(on, 0) << err.str();
    EXPECT_EQ(off, 0) << err.str();
    // One message per call: "on" sends kMsgRecordSwitch with wParam 1, "off" the same message with
    // wParam 0.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].msg, kMsgRecordSwitch);
    EXPECT_EQ(seen[0].wParam, 1);
    EXPECT_EQ(seen[1].wParam, 0);
    server.Close();
}

// "maybe" is refused with 2 and an "on or off" hint. A class name that no server listens under in
// the empty runtime folder gives 1, "no running codec".
TEST_F(RecordVerb, Refusals) {
    std::ostringstream out, err;
    EXPECT_EQ(Record("TavoStudio", "maybe", out, err), 2);
    EXPECT_NE(err.str().find("on or off"), std::string::npos);
    EXPECT_EQ(Record("TavoStudioNobody", "on", out, err), 1);
    EXPECT_NE(err.str().find("no running codec"), std::string::npos);
}

// project and play: the message, its path (made absolute) and the replace flag.
TEST_F(RecordVerb, ProjectAndPlayMessages) {
    platform::MessageLoop loop;
    platform::ControlServer server;
    std::vector<platform::ControlMessage> seen;
    ASSERT_TRUE(server.Listen("TavoStudioplay", loop, [&](const platform::ControlMessage& m) {
        seen.push_back(m);
        platform::ControlMessage reply;
        reply.msg = m.msg;
        // The answer is negative (wParam 0) only for a path that contains "exists". The verb turns
        // that into exit 1, as the /srv/exists case expects.
        reply.wParam = m.data.find("exists") == std::string::npos ? 1 : 0;
        reply.data = "refused";
        return reply;
    }));
    loop.SetTimer(999, 10000, [&](uint32_t) { loop.Quit(-99); });
    struct Case {
        std::vector<std::string> args;
        int code;
        uint32_t msg;
        int64_t wParam;
        // Another wParam is used for the replace flag: "--replace" gives 1. For play it is 1 to
        // start a file and 0 to stop.
        std::string data;  // "" for no message sent; a leading '*' is the working folder
    };
    // Cases whose expected data is empty send nothing and return 2. Such a case uses the wrong
    // arity, or an option the subcommand does not take (open with --replace), or an unknown
    // subcommand (close).
    const std::vector<Case> cases = {
        {{"project", "new", "/srv/show"}, 0, kMsgProjectNew, 0, "/srv/show"},
        {{"project", "new", "/srv/show", "--replace"}, 0, kMsgProjectNew, 1, "/srv/show"},
        {{"project", "new", "rel/show"}, 0, kMsgProjectNew, 0, "*/rel/show"},
        {{"project", "open", "/srv/show.tpr"}, 0, kMsgProjectOpen, 0, "/srv/show.tpr"},
        {{"project", "new", "/srv/exists"}, 1, kMsgProjectNew, 0, "/srv/exists"},
        {{"project", "open", "/a", "--replace"}, 2, 0, 0, ""},
        {{"project", "close", "/a"}, 2, 0, 0, ""},
        {{"project", "new"}, 2, 0, 0, ""},
        {{"play", "/srv/clip.wav"}, 0, kMsgPlay, 1, "/srv/clip.wav"},
        {{"play", "stop"}, 0, kMsgPlay, 0, "-"},
    };
    // Needed to expand the '*' cases: "rel/show" is expected to arrive as the working folder
    // followed by "/rel/show".
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    std::vector<int> codes;
    std::thread client([&] {
        for (const Case& c : cases) {
            std::ostringstream out, err;
            codes.push_back(RunVerb("TavoStudioplay", c.args, out, err));
        }
        loop.Quit(0);
    });
    EXPECT_EQ(loop.Run(), 0);
    client.join();
    // next advances only for cases that sent a message. So the messages in seen must arrive in the
    // same order as the cases that send them.
    size_t next = 0;
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(codes[i], c.code) << c.args[0] << " " << c.args[1];
        if (c.data.empty())
            continue;
        ASSERT_LT(next, seen.size());
        const platform::ControlMessage& m = seen[next++];
        EXPECT_EQ(m.msg, c.msg);
        EXPECT_EQ(m.wParam, c.wParam);
        // "-" marks a message whose data is expected empty, as play stop sends no path.
        std::string data = c.data == "-" ? "" : c.data;
        if (!data.empty() && data[0] == '*')
            data = std::string(cwd) + data.substr(1);
        EXPECT_EQ(m.data, data);
    }
    // Every message the server saw belongs to some case, so no refused case slipped one through.
    EXPECT_EQ(next, seen.size());
    server.Close();
}

}  // namespace
}  // namespace tavo::ctl
