/*
 * Turns StatusFacts and the values pushed in by the watch into the strings of the status rows and
 * the status text, and keeps the counters behind them. Every row change goes through SetRow, and a
 * new text goes through SetText. Each one calls its listener only when the string really changes,
 * so a refresh can run often without redrawing. BuildText only builds the text; the caller passes
 * it on to SetText. Interpolation, underrun and overrun counts are shown relative to the last
 * playout restart.
 */
#include "monitor/status_model.h"

#include "codecs/codec_table.h"
#include "core/log.h"
#include "core/station_kind.h"
#include "core/text.h"

namespace tavo::monitor {
namespace {

constexpr int kFlac = 17;
// Row type labels in StatusRow order, and after them the labels of the six SRT rows.
constexpr const char* kRowTypes[kStatusRowCount] = {
    "Audio Input",           "Outgoing SampleRate",  "Outgoing codec",
    "Incoming codec",        "Incoming samplerate",  "Audio Output",
    "Estimated FPS",         "Interpolated packets", "Buffer underrun errors",
    "Buffer overrun errors", "Connections lost",     "Connection time",
    "Last connection IP",    "Buffer status",        "Peak jitter",
};
constexpr const char* kSrtRowTypes[kAllStatusRowCount - static_cast<int>(kStatusRowCount)] = {
    "SRT round trip",     "SRT retransmitted", "SRT lost",
    "SRT dropped (late)", "SRT send rate",     "SRT receive rate",
};

}  // namespace

std::string CodecLabel(int codec) {
    // Codes outside 0 to 26 are never looked up in the codec tables.
    if (codec < 0 || codec > 26)
        return Format("codec:%d", codec);
    const char* name = codecs::MainWindowName(codec);
    // The main-window name wins; an empty one falls back to the capability name, and a missing one
    // falls back to the number.
    if (!name || !*name)
        name = codecs::CapabilityName(codec);
    return name ? name : Format("codec:%d", codec);
}

std::string CodecRowText(int codec, int kbps, int channels) {
    const char* mode = channels == 2 ? "S" : "M";
    // FLAC shows an estimate from the channel count: stereo gives "~500kbps S", whatever kbps
    // says.
    if (codec == kFlac)
        return CodecLabel(codec) + Format(" ~%dkbps %s", channels * 250, mode);
    return CodecLabel(codec) + Format(" %dkbps %s", kbps, mode);
}

std::string ConnectionTimeText(uint32_t ms) {
    const uint32_t s = ms / 1000;
    // Hours do not wrap: 3723500 ms is 3723 s, which shows as 01:02:03.
    return Format("%02u:%02u:%02u", s / 3600, s / 60 % 60, s % 60);
}

StatusModel::StatusModel() {
    // The counter rows 7 to 10 start at "0"; the other rows stay empty until Refresh or their
    // setter fills them.
    for (int r = kRowInterpolated; r <= kRowConnectionsLost; ++r)
        rows_[static_cast<size_t>(r)] = "0";
    rows_[kRowConnectionTime] = ConnectionTimeText(0);
    rows_[kRowBufferStatus] = "0";
    rows_[kRowPeakJitter] = "0";
}

const char* StatusModel::RowType(int row) {
    // Any row outside both tables gets an empty label.
    if (row >= kStatusRowCount && row < kAllStatusRowCount)
        return kSrtRowTypes[row - kStatusRowCount];
    return row >= 0 && row < kStatusRowCount ? kRowTypes[row] : "";
}

void StatusModel::SetRow(int row, const std::string& status) {
    // row must lie in 0 to kAllStatusRowCount - 1; it is not checked.
    std::string& current = rows_[static_cast<size_t>(row)];
    if (current == status)
        return;
    current = status;
    if (onRow_)
        onRow_(row, current);
}

void StatusModel::Show(bool on) {
    if (shown_ == on)
        return;
    shown_ = on;
    if (onShown_)
        onShown_(on);
}

void StatusModel::Refresh(const StatusFacts& f) {
    const bool rcv = IsReceiveOnlyKind(f.kind);
    const bool src = IsSendOnlyKind(f.kind);
    SetRow(kRowAudioInput, rcv ? std::string("NA") : f.inputDevice);
    SetRow(kRowOutgoingRate, Format("%d", f.networkRate));
    SetRow(kRowOutgoingCodec,
           CodecRowText(f.codec, f.bitrateKbps, f.channels) + (rcv ? " NA" : ""));
    std::string incoming;
    if (f.receivedCodec < 0) {
        incoming = "No input";
        // The log fires only when the codec changes to a negative value. The -2 start lets the
        // first "no input" log as well.
        if (lastReceivedCodecLogged_ != f.receivedCodec)
            Log("no input, RTPReceivedEncoder=%d\n", f.receivedCodec);
    } else {
        incoming = CodecRowText(f.receivedCodec, f.receivedBitrateKbps, f.receivedChannels);
    }
    lastReceivedCodecLogged_ = f.receivedCodec;
    SetRow(kRowIncomingCodec, incoming + (src ? " NA" : ""));
    SetRow(kRowIncomingRate, Format("%d", f.networkInputRate));
    SetRow(kRowAudioOutput, src ? std::string("NA") : f.outputDevice);
    SetRow(kRowEstimatedFps, Format("%d", f.estimatedFps));
    SetRow(kRowLastConnectionIp, (f.onBackup ? "Failover! " : "") + f.lastConnectionIp);
    // SRT rows change only for an SRT station with a link; otherwise they keep their last text.
    if (IsKind(f.kind, StationKind::Srt) && f.srt.present) {
        // The round trip comes in tenths of a millisecond: 123 shows as "12.3 ms".
        SetRow(kRowSrtRoundTrip, Format("%d.%d ms", f.srt.rttMs10 / 10, f.srt.rttMs10 % 10));
        SetRow(kRowSrtRetransmitted, Format("%lld", static_cast<long long>(f.srt.retransmitted)));
        SetRow(kRowSrtLost, Format("%lld", static_cast<long long>(f.srt.lost)));
        SetRow(kRowSrtDropped, Format("%lld", static_cast<long long>(f.srt.dropped)));
        SetRow(kRowSrtSendRate, Format("%d kbps", f.srt.sendKbps));
        SetRow(kRowSrtReceiveRate, Format("%d kbps", f.srt.receiveKbps));
    }
}

std::string StatusModel::BuildText(const StatusFacts& f) {
    const bool noInput = f.receivedCodec < 0;
    std::string t;
    switch (f.kind) {
        case Stored(StationKind::Rtp):
        case Stored(StationKind::ScRtp):
        case Stored(StationKind::AvRtp):
            t = noInput ? Format("RTP IP:%s\nNo input", f.serverText.c_str())
                        : Format("RTP IP:%s\n%d - %d", f.serverText.c_str(), f.networkInputRate,
                                 f.outputRate);
            break;
        case Stored(StationKind::Sip):
            t = f.sipStateText;
            break;
        case Stored(StationKind::Srt):
            t = Format("SRT %s:%s\n", f.srt.state.c_str(),
                       (f.onBackup ? f.failoverText : f.serverText).c_str());
            t += noInput ? std::string("No input")
                         : Format("%d - %d", f.networkInputRate, f.outputRate);
            break;
        case Stored(StationKind::MulticastReceive): {
            const bool backup = f.onBackup;
            t = (backup ? "Failover! IP:" : "RCV IP:") + (backup ? f.failoverText : f.serverText) +
                "\n";
            t += noInput ? std::string("No input")
                         : Format("%d - %d", f.networkInputRate, f.outputRate);
            // The comma spacing depends on the line before it: "No input, DLY: 20 ms" versus
            // "48000 - 48000 , DLY: 20 ms".
            if (f.outputDelayMs > 0)
                t += (noInput ? "," : " ,") + Format(" DLY: %d ms", f.outputDelayMs);
            break;
        }
        case Stored(StationKind::MulticastSource):
            t = f.inputDelayMs > 0 ? Format("SRC: %d - %d , DLY: %d ms\nIP:%s", f.inputRate,
                                            f.networkRate, f.inputDelayMs, f.serverText.c_str())
                                   : Format("SRC: %d - %d\nIP:%s", f.inputRate, f.networkRate,
                                            f.serverText.c_str());
            break;
        default:
            // Kinds without their own text return the current text unchanged.
            return text_;
    }
    return t;
}

void StatusModel::SetText(const std::string& text) {
    if (text == text_)
        return;
    text_ = text;
    if (onText_)
        onText_(text_);
}

void StatusModel::BufferStatus(intptr_t value) {
    // Moving average with weight 0.1: from 0, a value of 50 gives 5. Adding 0.55 before truncating
    // rounds 5.0 to 5 and 5.45 up to 6.
    fill_ += (static_cast<double>(value) - fill_) * 0.1;
    const int shown = static_cast<int>(fill_ + 0.55);
    // The row is rewritten only when the rounded value moves.
    if (shown != shownBuffer_) {
        shownBuffer_ = shown;
        SetRow(kRowBufferStatus, Format("%d", shown));
    }
}

void StatusModel::BufferError(intptr_t value) {
    if (value == 1) {
        ++overruns_;
        SetRow(kRowOverruns, Format("%d", overruns_));
    } else if (value == -1 || value == 0) {
        ++underruns_;
        SetRow(kRowUnderruns, Format("%d", underruns_));
    }
}

void StatusModel::PlayoutRestarted() {
    // Moving the base to the current total brings the shown count to 0 while keeping the raw
    // total.
    interpolatedBase_ = interpolatedTotal_;
    underruns_ = 0;
    overruns_ = 0;
    SetRow(kRowInterpolated, "0");
    SetRow(kRowUnderruns, "0");
    SetRow(kRowOverruns, "0");
}

void StatusModel::SetInterpolatedTotal(int total) {
    // With base 40 and a new total of 5, the base becomes 5 and the row shows 0 instead of -35.
    if (total < interpolatedBase_)
        interpolatedBase_ = total;  // the counter started again
    interpolatedTotal_ = total;
    SetRow(kRowInterpolated, Format("%d", interpolated()));
}

void StatusModel::SetConnectionsLost(int raw) {
    SetRow(kRowConnectionsLost, Format("%d", raw < 0 ? 0 : raw));
}

void StatusModel::SetConnectionTime(uint32_t ms) {
    SetRow(kRowConnectionTime, ConnectionTimeText(ms));
}

void StatusModel::SetPeakJitter(int ms) {
    SetRow(kRowPeakJitter, Format("%d", ms));
}

}  // namespace tavo::monitor
