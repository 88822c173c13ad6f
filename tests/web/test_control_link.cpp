// The event streams' kept control connection against a real control server on a loop thread:
// it is opened again after the codec drops it, and a late answer is never taken for the next.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "platform/control_socket.h"
#include "platform/message_loop.h"
#include "support/temp_dir.h"
#include "web/control_link.h"

namespace tavo::web {
namespace {

constexpr uint32_t kEcho = 0x8000 + 0x7E1;
constexpr uint32_t kOther = 0x8000 + 0x7E2;

class ControlLinkTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ::setenv("XDG_RUNTIME_DIR", tmp.path().c_str(), 1);
        className = "TavoLinkTest" + std::to_string(::getpid());
    }

    void TearDown() override { Stop(); }

    // A codec that answers with the request's wParam, after `delayMs` for the first request,
    // and drops clients silent for idleMs.
    void Serve(int idleMs, int delayMs = 0) {
        ready = false;
        loop = std::make_unique<platform::MessageLoop>();
        codec = std::thread([this, idleMs, delayMs] {
            platform::MessageLoop& loop = *this->loop;
            loop.SetHandler([](const platform::Message&) {});
            platform::ControlServer control(idleMs);
            control.Listen(className, loop, [&](const platform::ControlMessage& m) {
                if (++answered == 1 && delayMs > 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
                platform::ControlMessage reply;
                reply.msg = m.msg;
                reply.data = std::to_string(m.wParam);
                return reply;
            });
            ready = true;
            loop.Run();
            control.Close();
        });
        while (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    void Stop() {
        if (codec.joinable()) {
            loop->Quit(0);
            codec.join();
        }
    }

    static platform::ControlMessage Request(int64_t n, uint32_t msg = kEcho) {
        platform::ControlMessage m;
        m.msg = msg;
        m.wParam = n;
        return m;
    }

    test::TempDir tmp;
    std::string className;
    std::unique_ptr<platform::MessageLoop> loop;
    std::thread codec;
    std::atomic<bool> ready{false};
    std::atomic<int> answered{0};
};

TEST_F(ControlLinkTest, KeepsOneConnectionAndOpensItAgainWhenTheCodecDropsIt) {
    ControlLink link;
    platform::ControlMessage answer;
    EXPECT_FALSE(link.Call(className, Request(1), 200, &answer));  // nobody listens
    EXPECT_FALSE(link.IsOpen());

    Serve(300);
    for (int n = 1; n <= 3; ++n) {
        ASSERT_TRUE(link.Call(className, Request(n), 1000, &answer));
        EXPECT_EQ(answer.data, std::to_string(n));
    }
    EXPECT_TRUE(link.IsOpen());
    // Silent past the codec's idle limit: dropped there, opened again here.
    std::this_thread::sleep_for(std::chrono::milliseconds(1600));
    ASSERT_TRUE(link.Call(className, Request(4), 1000, &answer));
    EXPECT_EQ(answer.data, "4");

    // A codec that goes away and comes back.
    Stop();
    EXPECT_FALSE(link.Call(className, Request(5), 200, &answer));
    Serve(5000);
    ASSERT_TRUE(link.Call(className, Request(6), 1000, &answer));
    EXPECT_EQ(answer.data, "6");
    link.Close();
    EXPECT_FALSE(link.IsOpen());
}

TEST_F(ControlLinkTest, ALateAnswerIsNeverTakenForTheNextRequests) {
    Serve(5000, 400);
    ControlLink link;
    platform::ControlMessage answer;
    EXPECT_FALSE(link.Call(className, Request(1), 100, &answer));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the late answer is sent
    ASSERT_TRUE(link.Call(className, Request(2, kOther), 1000, &answer));
    EXPECT_EQ(answer.msg, kOther);
    EXPECT_EQ(answer.data, "2");
}

}  // namespace
}  // namespace tavo::web
