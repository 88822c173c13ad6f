#pragma once
// The monitoring subsystem as the window procedure sees it: the watch on the monitoring timer,
// the alarm events and failover, the status list and text, and the collector channel. The
// logic lives in monitor/; this class reads the codec's state for it and carries out what it
// decides.
#include <chrono>
#include <cstdint>
#include <string>

#include "app/app_context.h"
#include "monitor/collector_link.h"
#include "monitor/failover.h"
#include "monitor/primary_watch.h"
#include "monitor/status_model.h"
#include "monitor/status_report.h"
#include "monitor/watch.h"
#include "streaming/reconnect_backoff.h"

namespace tavo {

class AudioControl;
class CodecsControl;
class LiveSwitches;
class NetworkControl;

class MonitorControl : public Monitor, private monitor::WatchHost, private monitor::FailoverHost {
  public:
    MonitorControl(AppContext& ctx, LiveSwitches& live, NetworkControl& network,
                   AudioControl& audio, CodecsControl& codecs);
    ~MonitorControl() override;

    // Monitor.
    void UpdateStatusAndFailover() override;
    void FailoverControl(uintptr_t what, intptr_t by) override;
    void PlayoutStatus(uintptr_t what, intptr_t value) override;
    void ToggleStatusWindow() override { model_.Toggle(); }
    void CreateStatusWindow(bool show) override { model_.Show(show); }
    void SendExternalStatus(int code) override;
    void ShowStatusText(const std::string& text) override { model_.SetText(text); }
    void UserSwitchedConnection() override;
    void RecorderLate() override { failover_.RecorderLate(*this); }
    std::string StatusLine() const override;
    std::string StatusJson() const override;
    std::string LevelsText() const override;
    monitor::StatusModel* StatusList() override { return &model_; }
    MonitorLights Lights() const override;

    // The monitoring timer.
    void TimerStarted();
    void Tick();

    // wParam of WM_APP_FAILOVER that starts a planned reconnect of a lost stream (posted by
    // its timer, so the connect runs as a message like the failover's own).
    static constexpr uintptr_t kStreamReconnectDue = 0x100;
    // Attempts of the reconnect since the stream was lost (0 while none is planned or live).
    int streamReconnectAttempts() const { return backoff_.attempts(); }

    monitor::StatusModel& model() { return model_; }
    const monitor::MonitorWatch& watch() const { return watch_; }

  private:
    monitor::StatusFacts Facts() const;
    // Who this codec is and what it does, for the fleet monitoring (the loop's thread only).
    monitor::InstanceFacts Instance() const;
    // The four meters in dBFS (input L, R, output L, R); -120 where the audio does not run.
    void MeterLevels(double out[4]) const;
    monitor::StatusRecord Record(int status) const;
    void RefreshText();
    // After a link time-out of a streaming kind: the stream is on again (failover), or it is
    // disconnected and a reconnect is planned.
    void StreamTimedOut(bool wasConnected);
    void PlanStreamReconnect();
    void ReconnectStream();
    void CancelStreamReconnect();

    // WatchHost.
    void PostAlarm(int event, intptr_t by) override;
    void PostExternalStatus(int code) override;
    void InputTimedOut(bool serverSide) override;
    void SetPlayoutLatencyTarget(int buffers) override;
    void MarkFormatCheckFailed() override;
    void SetReceiveIndicator(int state) override;
    void ShowReceiveIndicator(int state) override {
        if (state == shownReceive_)
            return;
        shownReceive_ = state;
        ctx_.displayChanges.Mark();
    }
    void ShowConnectionTime(uint32_t ms) override { model_.SetConnectionTime(ms); }
    void ShowPeakJitter(int ms) override;

    // FailoverHost.
    bool Connected() const override;
    bool HasFailoverText() const override { return !ctx_.settings.Failover.empty(); }
    bool FifoOn() const override { return ctx_.settings.FifoOn != 0; }
    bool SwitchServer(bool backup) override;
    bool StartPrimaryWatch() override;
    void StopPrimaryWatch() override { primary_.Stop(); }
    void Refresh() override;
    void Notification(int count) override;

    AppContext& ctx_;
    LiveSwitches& live_;
    NetworkControl& network_;
    AudioControl& audio_;
    CodecsControl& codecs_;
    monitor::MonitorWatch watch_;
    monitor::Failover failover_;
    monitor::StatusModel model_;
    monitor::PrimaryWatch primary_;
    monitor::CollectorLink collector_;
    streaming::ReconnectBackoff backoff_;
    bool reconnectPlanned_ = false;
    uint32_t userSwitches_ = 0;  // counts the user's connect on/off, to spot one meanwhile
    uint32_t streamUpSince_ = 0;
    int shownReceive_ = 0;
    int lastStatusSent_ = INT32_MIN;
    int recordJitterMs_ = 0;
    uint32_t fpsTick_ = 0;
    uint32_t fpsPackets_ = 0;
    int fps_ = 0;
    const std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
    // The link's own counters start again with each connection; these only grow.
    mutable monitor::GrowingCounter sent_;
    mutable monitor::GrowingCounter received_;
    mutable monitor::GrowingCounter rejected_;
};

}  // namespace tavo
