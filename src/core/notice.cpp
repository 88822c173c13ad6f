/*
 * Routes every message box through one process-wide sink pointer. When none is installed, a static
 * sink prints "caption: text" on stderr. ShowBox logs the text before showing it, so the log line
 * exists even while a box blocks.
 */
#include "core/notice.h"

#include <atomic>
#include <cstdio>

#include "core/log.h"

namespace tavo {
namespace {

class StderrNoticeSink : public NoticeSink {
  public:
    void ShowBox(const std::string& text, const std::string& caption, NoticeIcon) override {
        std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
    }
};

StderrNoticeSink gStderrSink;
std::atomic<NoticeSink*> gSink{nullptr};

}  // namespace

void SetNoticeSink(NoticeSink* sink) {
    gSink.store(sink, std::memory_order_release);
}

NoticeSink& CurrentNoticeSink() {
    NoticeSink* s = gSink.load(std::memory_order_acquire);
    return s ? *s : gStderrSink;
}

void ShowBox(const std::string& text, const std::string& caption, NoticeIcon icon) {
    LogText(caption + ": " + text);
    CurrentNoticeSink().ShowBox(text, caption, icon);
}

}  // namespace tavo
