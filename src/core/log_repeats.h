#pragma once
// Log lines that a remote party can repeat at will (a SIP scanner's OPTIONS, say): the first
// line from a source is written, identical ones from the same source are counted, and the
// count is written at most once a period ("<line> repeated N times"), so a flood costs a log
// line a minute instead of one per request.
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace tavo {

class RepeatedLines {
  public:
    using Clock = std::function<uint32_t()>;               // milliseconds, wrapping
    using Sink = std::function<void(const std::string&)>;  // writes one log line

    static constexpr uint32_t kPeriodMs = 60000;
    static constexpr size_t kSources = 32;

    // By default the tick count and the log at level 1.
    explicit RepeatedLines(Clock clock = {}, Sink sink = {}, uint32_t periodMs = kPeriodMs);
    ~RepeatedLines();
    RepeatedLines(const RepeatedLines&) = delete;
    RepeatedLines& operator=(const RepeatedLines&) = delete;

    // One line from a source (an address). Any thread.
    void Line(const std::string& source, const std::string& text);
    // Writes the counts whose period has ended; the sources that stayed quiet are forgotten.
    void Flush();
    // Writes every count (at the end).
    void FlushAll();

  private:
    struct Entry {
        std::string source;
        std::string text;
        uint32_t since = 0;  // when the last line or count of this source was written
        uint32_t count = 0;  // identical lines not written since
    };
    void WriteCount(Entry& e, uint32_t now);

    Clock clock_;
    Sink sink_;
    uint32_t periodMs_;
    std::mutex lock_;
    std::vector<Entry> entries_;
};

}  // namespace tavo
