// "tavoctl record on|off": the message a running codec gets, and the refusals.
#include <gtest/gtest.h>
#include <stdlib.h>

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

// Runs "record STATE" through the verb table, as main does.
int Record(const std::string& className, const std::string& state, std::ostream& out,
           std::ostream& err) {
    const std::vector<Verb> verbs = AllVerbs();
    const std::vector<std::string> args = {"record", state};
    size_t used = 0;
    const Verb* verb = FindVerb(verbs, args, used);
    if (!verb)
        return -1;
    Invocation call{
        {args.begin() + static_cast<std::ptrdiff_t>(used), args.end()}, className, false, out, err};
    return verb->run(call);
}

class RecordVerb : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* old = std::getenv("XDG_RUNTIME_DIR");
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
    std::thread client([&] {
        on = Record("TavoStudiorec", "on", out, err);
        off = Record("TavoStudiorec", "off", out, err);
        loop.Quit(0);
    });
    EXPECT_EQ(loop.Run(), 0);
    client.join();
    EXPECT_EQ(on, 0) << err.str();
    EXPECT_EQ(off, 0) << err.str();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].msg, kMsgRecordSwitch);
    EXPECT_EQ(seen[0].wParam, 1);
    EXPECT_EQ(seen[1].wParam, 0);
    server.Close();
}

TEST_F(RecordVerb, Refusals) {
    std::ostringstream out, err;
    EXPECT_EQ(Record("TavoStudio", "maybe", out, err), 2);
    EXPECT_NE(err.str().find("on or off"), std::string::npos);
    EXPECT_EQ(Record("TavoStudioNobody", "on", out, err), 1);
    EXPECT_NE(err.str().find("no running codec"), std::string::npos);
}

}  // namespace
}  // namespace tavo::ctl
