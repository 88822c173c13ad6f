#pragma once
// The status list (15 rows of type and status) and the status text of the live screen, as a
// model without widgets: it keeps the texts and counters and tells its listeners what changed;
// the window and the headless view draw from it.
#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "core/station_kind.h"

namespace tavo::monitor {

enum StatusRow : int {
    kRowAudioInput = 0,
    kRowOutgoingRate,
    kRowOutgoingCodec,
    kRowIncomingCodec,
    kRowIncomingRate,
    kRowAudioOutput,
    kRowEstimatedFps,
    kRowInterpolated,
    kRowUnderruns,
    kRowOverruns,
    kRowConnectionsLost,
    kRowConnectionTime,
    kRowLastConnectionIp,
    kRowBufferStatus,
    kRowPeakJitter,
    kStatusRowCount
};

// The link rows of an SRT station, after the rows every kind has; filled for that kind only.
constexpr int kRowSrtRoundTrip = kStatusRowCount;
constexpr int kRowSrtRetransmitted = kStatusRowCount + 1;
constexpr int kRowSrtLost = kStatusRowCount + 2;
constexpr int kRowSrtDropped = kStatusRowCount + 3;
constexpr int kRowSrtSendRate = kStatusRowCount + 4;
constexpr int kRowSrtReceiveRate = kStatusRowCount + 5;
constexpr int kAllStatusRowCount = kStatusRowCount + 6;

// The figures of an SRT link for its rows and the status report.
struct SrtFacts {
    bool present = false;  // an SRT link exists
    std::string state;     // "connected", "calling", "listening"...
    std::string peer;
    int rttMs10 = 0;
    int64_t retransmitted = 0;
    int64_t lost = 0;
    int64_t dropped = 0;
    int sendKbps = 0;
    int receiveKbps = 0;
    int latencyMs = 0;
    int64_t refused = 0;
};

// What the rows and the text are built from; filled by the application on each refresh.
struct StatusFacts {
    int kind = Stored(StationKind::Rtp);
    std::string inputDevice;
    std::string outputDevice;
    int networkRate = 48000;  // of the sent audio
    int codec = 0;            // iEncoder
    int bitrateKbps = 0;
    int channels = 1;
    int receivedCodec = -1;
    int receivedBitrateKbps = 0;
    int receivedChannels = 0;
    int networkInputRate = 48000;
    int outputRate = 48000;
    int inputRate = 48000;
    int estimatedFps = 0;
    std::string lastConnectionIp;
    bool onBackup = false;
    std::string serverText;
    std::string failoverText;
    int outputDelayMs = 0;
    int inputDelayMs = 0;
    std::string sipStateText;
    SrtFacts srt;
};

// Label of a codec for the status rows ("codec:%d" above 26).
std::string CodecLabel(int codec);
// "label %dkbps S|M" (FLAC: " ~%dkbps" with channels × 250).
std::string CodecRowText(int codec, int kbps, int channels);
std::string ConnectionTimeText(uint32_t ms);

class StatusModel {
  public:
    using RowListener = std::function<void(int row, const std::string& status)>;
    using TextListener = std::function<void(const std::string& text)>;
    using ShownListener = std::function<void(bool shown)>;

    StatusModel();

    static const char* RowType(int row);
    const std::string& Row(int row) const { return rows_[static_cast<size_t>(row)]; }
    const std::string& text() const { return text_; }
    bool shown() const { return shown_; }

    void SetRowListener(RowListener l) { onRow_ = std::move(l); }
    void SetTextListener(TextListener l) { onText_ = std::move(l); }
    void SetShownListener(ShownListener l) { onShown_ = std::move(l); }

    void Show(bool on);
    void Toggle() { Show(!shown_); }

    // Rows 0-6 and 12 from the facts (and the link rows of an SRT station).
    void Refresh(const StatusFacts& f);
    // The status text for the kind (posted to the window as 0x8005); other kinds keep the
    // previous text. Returns the text to post.
    std::string BuildText(const StatusFacts& f);
    // A text posted by anyone (0x8005).
    void SetText(const std::string& text);

    // 0x8008.
    void BufferStatus(intptr_t value);
    void BufferError(intptr_t value);
    void PlayoutRestarted();

    // Counters pushed by the watch.
    void SetInterpolatedTotal(int total);
    void SetConnectionsLost(int raw);  // -1 shows as 0
    void SetConnectionTime(uint32_t ms);
    void SetPeakJitter(int ms);

    int interpolated() const { return interpolatedTotal_ - interpolatedBase_; }
    int underruns() const { return underruns_; }
    int overruns() const { return overruns_; }
    int shownBufferStatus() const { return shownBuffer_; }
    double bufferFill() const { return fill_; }

  private:
    void SetRow(int row, const std::string& status);

    std::array<std::string, kAllStatusRowCount> rows_;
    std::string text_;
    bool shown_ = false;
    RowListener onRow_;
    TextListener onText_;
    ShownListener onShown_;
    int interpolatedTotal_ = 0;
    int interpolatedBase_ = 0;
    int underruns_ = 0;
    int overruns_ = 0;
    double fill_ = 0;
    int shownBuffer_ = 0;
    int lastReceivedCodecLogged_ = -2;
};

}  // namespace tavo::monitor
