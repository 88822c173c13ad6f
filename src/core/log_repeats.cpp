/*
 * Keeps at most kSources entries, one per source. Each holds the last line written for that
 * source, when that line or its count was last written, and how many identical lines have been
 * held back since. Line writes a new or changed line at once, writing the previous count first.
 * Flush writes the counts whose period is over and drops sources that had nothing to count.
 * FlushAll, also run by the destructor, writes every count and forgets all entries. All three hold
 * lock_ while they call the sink.
 */
#include "core/log_repeats.h"

#include <algorithm>

#include "core/clock.h"
#include "core/log.h"

namespace tavo {

// Empty callables are replaced, so a default-built object uses TickCount and logs at level 1.
RepeatedLines::RepeatedLines(Clock clock, Sink sink, uint32_t periodMs)
    : clock_(clock ? std::move(clock) : Clock(TickCount)),
      sink_(sink ? std::move(sink) : Sink([](const std::string& t) { LogText(t); })),
      periodMs_(periodMs) {
    entries_.reserve(kSources);
}

RepeatedLines::~RepeatedLines() {
    FlushAll();
}

// The period restarts even when nothing was counted, which is how Flush tells a quiet entry from a
// busy one.
void RepeatedLines::WriteCount(Entry& e, uint32_t now) {
    if (e.count > 0)
        sink_(e.text + " repeated " + std::to_string(e.count) + " times (from " + e.source + ")");
    e.count = 0;
    e.since = now;
}

void RepeatedLines::Line(const std::string& source, const std::string& text) {
    if (!LogConfig::Enabled(1))
        return;
    std::lock_guard<std::mutex> hold(lock_);
    const uint32_t now = clock_();
    auto it = std::find_if(entries_.begin(), entries_.end(),
                           [&](const Entry& e) { return e.source == source; });
    if (it != entries_.end() && it->text == text) {
        ++it->count;
        // Unsigned subtraction keeps the elapsed time right across the tick wrap: since 0xFFFFFF00
        // and now 0x100 give 0x200.
        if (now - it->since >= periodMs_)
            WriteCount(*it, now);
        return;
    }
    if (it == entries_.end()) {
        if (entries_.size() >= kSources) {
            // The source heard from longest ago makes room, its count written first.
            it = std::max_element(
                entries_.begin(), entries_.end(),
                [&](const Entry& a, const Entry& b) { return now - a.since < now - b.since; });
            WriteCount(*it, now);
        } else {
            it = entries_.insert(entries_.end(), Entry{});
        }
        it->source = source;
    } else {
        WriteCount(*it, now);  // another line from this source: its count goes first
    }
    it->text = text;
    it->since = now;
    it->count = 0;
    sink_(text);
}

void RepeatedLines::Flush() {
    std::lock_guard<std::mutex> hold(lock_);
    const uint32_t now = clock_();
    // Example: an entry with count 3 whose period is over gets written and kept. If the next
    // period passes with count 0, that entry is removed.
    std::erase_if(entries_, [&](Entry& e) {
        if (now - e.since < periodMs_)
            return false;
        const bool quiet = e.count == 0;
        WriteCount(e, now);
        return quiet;
    });
}

void RepeatedLines::FlushAll() {
    std::lock_guard<std::mutex> hold(lock_);
    const uint32_t now = clock_();
    for (Entry& e : entries_) WriteCount(e, now);
    entries_.clear();
}

}  // namespace tavo
