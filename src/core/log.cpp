/*
 * Writes formatted log lines to a file whose path and level are process-wide atomics. Log, LogAt,
 * LogWide and LogWideAt check the level with LogConfig::Enabled before formatting anything. They
 * format into a narrow buffer, converting wide text to UTF-8, and hand one line to WriteLine.
 * WriteLine opens the file for append, writes the tick count, turns each "\n" into CR LF and
 * closes the file again. SetPath publishes a string that KeptPaths keeps owning, so a writer still
 * holding an older pointer never reads freed memory.
 */
#include "core/log.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <memory>
#include <mutex>
#include <vector>

#include "core/clock.h"
#include "core/notice.h"
#include "core/text.h"

namespace tavo {
namespace {

// The path changes only at start-up; readers on other threads see either the old or the new
// string, never a half-written one. Replaced strings are kept alive for the same reason.
std::atomic<const std::string*> gPath{nullptr};
// 0 turns all logging off; see Enabled for how other values filter.
std::atomic<int> gLevel{0};
std::mutex gPathWriteMutex;
// Every path set so far, owned here so that a reader holding an older one never dangles.
std::vector<std::unique_ptr<std::string>>& KeptPaths() {
    // Built at first use and only ever grows, by one string per SetPath call, so a stored pointer
    // stays valid until the process ends.
    static std::vector<std::unique_ptr<std::string>> paths;
    return paths;
}

const char kInitialLogName[] = "TavOlog.txt";

// Each call opens and closes the file, so no handle is shared between threads and each line is
// written out when fclose returns.
void WriteLine(const char* text) {
    const std::string* path = gPath.load(std::memory_order_acquire);
    // Until SetPath runs, lines go to kInitialLogName, relative to the current working directory.
    FILE* f = std::fopen(path ? path->c_str() : kInitialLogName, "ab");
    if (!f)
        return;  // this line is lost; the next one tries again
    // Text-mode append of the original: every "\n" becomes CR LF.
    std::fprintf(f, "%u ", TickCount());
    for (const char* p = text; *p; ++p) {
        if (*p == '\n')
            std::fputc('\r', f);
        std::fputc(*p, f);
    }
    std::fputs("\r\n", f);
    std::fclose(f);
}

void VLog(int level, const char* fmt, va_list ap) {
    if (!LogConfig::Enabled(level))
        return;
    // First pass into a 1024-byte stack buffer; most lines fit and need no allocation.
    char stack[1024];
    va_list ap2;
    // vsnprintf consumes ap, so an untouched copy is kept for the second pass of a long line.
    va_copy(ap2, ap);
    int n = std::vsnprintf(stack, sizeof stack, fmt, ap);
    if (n < 0) {
        va_end(ap2);
        return;
    }
    if (static_cast<size_t>(n) < sizeof stack) {
        WriteLine(stack);
    } else {
        // Example: n = 1500 does not fit in 1024, so the string gets 1500 chars. Size 1501 lets
        // vsnprintf put its terminator in the string's own null slot.
        std::string big(static_cast<size_t>(n), '\0');
        std::vsnprintf(big.data(), big.size() + 1, fmt, ap2);
        WriteLine(big.c_str());
    }
    va_end(ap2);
}

void VLogWide(int level, const wchar_t* fmt, va_list ap) {
    if (!LogConfig::Enabled(level))
        return;
    // vswprintf reports no needed size: it only returns a negative value when the text does not
    // fit, so the buffer is grown and the format retried.
    std::wstring buf(256, L'\0');
    for (;;) {
        va_list ap2;
        va_copy(ap2, ap);
        int n = std::vswprintf(buf.data(), buf.size(), fmt, ap2);
        va_end(ap2);
        if (n >= 0) {
            buf.resize(static_cast<size_t>(n));
            break;
        }
        // Sizes tried are 256, 1024, ..., 1048576, then 4194304. A failure there, or any format
        // that keeps returning negative, drops the line.
        if (buf.size() > (1u << 20))
            return;  // a format that never fits
        buf.resize(buf.size() * 4);
    }
    WriteLine(WideToUtf8(buf).c_str());
}

}  // namespace

void LogConfig::SetPath(const std::string& path) {
    std::lock_guard<std::mutex> lock(gPathWriteMutex);
    KeptPaths().push_back(std::make_unique<std::string>(path));
    gPath.store(KeptPaths().back().get(), std::memory_order_release);
}

std::string LogConfig::Path() {
    const std::string* p = gPath.load(std::memory_order_acquire);
    return p ? *p : std::string(kInitialLogName);
}

void LogConfig::SetLevel(int level) {
    gLevel.store(level, std::memory_order_relaxed);
}
int LogConfig::Level() {
    return gLevel.load(std::memory_order_relaxed);
}

// Example with a configured level of 2: levels 1 and 2 pass and level 3 does not. Any level at or
// below 1 passes whenever logging is on.
bool LogConfig::Enabled(int level) {
    int configured = gLevel.load(std::memory_order_relaxed);
    if (configured == 0)
        return false;
    return level <= 1 || configured >= level;
}

void Log(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    VLog(1, fmt, ap);
    va_end(ap);
}

void LogAt(int level, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    VLog(level, fmt, ap);
    va_end(ap);
}

void LogWide(const wchar_t* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    VLogWide(1, fmt, ap);
    va_end(ap);
}

void LogWideAt(int level, const wchar_t* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    VLogWide(level, fmt, ap);
    va_end(ap);
}

// No format step, so a '%' in the text is written as it is.
void LogText(const std::string& text) {
    if (LogConfig::Enabled(1))
        WriteLine(text.c_str());
}

// The result of unlink is ignored.
void DeleteLog() {
    ::unlink(LogConfig::Path().c_str());
}

std::string SystemErrorText(const std::string& text, int e) {
    // Codes outside 12000..12175 are taken as errno values, e.g. ("Open", e) gives "Open <e>
    // <strerror text>".
    if (e < 12000 || e > 12175) {
        // strerror has no line end to cut, unlike the system message table.
        return text + " " + std::to_string(e) + " " + std::strerror(e);
    }
    const char* appended = nullptr;
    switch (e) {
        case 12002:
            appended = "Timeout";
            break;
        case 12007:
            appended = "Servername not resolved";
            break;
        case 12013:
            appended = "Incorrect username";
            break;
        case 12014:
            appended = "Incorrect username or password";
            break;
        case 12029:
            appended = "Cannot connect";
            break;
        case 12031:
            appended = "Connection lost";
            break;
        default:
            break;
    }
    // Example: ("Upload", 12002) gives "Upload\nTimeout"; an unlisted code such as 12050 gives
    // "Upload 12050".
    if (appended)
        return text + "\n" + appended;
    return text + " " + std::to_string(e);
}

void ShowSystemError(const std::string& text) {
    // errno is read when this is called, so no other call that can set errno may come between the
    // failure and this call.
    ShowSystemError(text, errno);
}

void ShowSystemError(const std::string& text, int errorCode) {
    std::string box = SystemErrorText(text, errorCode);
    LogText(box.empty() ? std::string("EMPTY!") : box);
    CurrentNoticeSink().ShowBox(box, "Error", NoticeIcon::kStop);
}

void ShowError(const std::string& text) {
    // Only the log line gets "EMPTY!"; the box shows the text as it was passed.
    LogText("ERROR\t" + (text.empty() ? std::string("EMPTY!") : text));
    CurrentNoticeSink().ShowBox(text, "Error", NoticeIcon::kStop);
}

}  // namespace tavo
