/*
 * Dispatches each message of the main loop. Wave buffer returns go to the audio engine, with their
 * time added to a load counter. Line-state and external-command messages become notice boxes or
 * live-control calls, and format-follow messages stop sending, then restart it with the received
 * format. Menu commands go to screens, recording, live control or closing. Close and destroy save
 * state and end the loop, and any unlisted message is looked up among the control requests and
 * acted on.
 */
#include "app/window_proc.h"

#include <chrono>
#include <thread>

#include "app/commands.h"
#include "app/connection_parameters.h"
#include "app/control_requests.h"
#include "app/station_choice.h"
#include "core/clock.h"
#include "core/key_file.h"
#include "core/log.h"
#include "core/notice.h"
#include "core/settings_file.h"
#include "core/station_kind.h"
#include "core/text.h"
#include "platform/process.h"

namespace tavo {
namespace {

// Joined to programFolder with no separator added, so the folder path has to end in one.
constexpr char kSetupProgramName[] = "tavo-studio-setup";

// Runs a handler and adds its duration to a processor-load counter.
template <typename F>
void Timed(uint64_t& total, F&& handler) {
    // steady_clock keeps clock changes out of the measured duration. The total grows in whole
    // microseconds, so a handler shorter than 1 µs adds 0.
    auto start = std::chrono::steady_clock::now();
    handler();
    total += static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                       std::chrono::steady_clock::now() - start)
                                       .count());
}

// The buffer that a wave message returns travels in its lParam (0: none).
platform::WaveHeader* WaveHeaderOf(const platform::Message& m) {
    return reinterpret_cast<platform::WaveHeader*>(m.lParam);
}

void OnLineState(AppContext& ctx, uintptr_t code, intptr_t port) {
    std::string text = LineStateText(code, port, ctx.settings.NetInterface);
    // Closed and busy lines get an information box, while errors and a taken local port get a stop
    // box. Other codes show nothing, whatever LineStateText returned.
    if (code == kLineClosed || code == kLineBusy) {
        ShowBox(text, "Stop", NoticeIcon::kInformation);
    } else if (code == kLineError || code == kLocalPortUnavailable) {
        ShowBox(text, "Stop", NoticeIcon::kStop);
    } else if (code == kAudioInputRemoved) {
        // The flag is set only while the box is up, so a second removal message arriving then
        // neither opens another box nor repeats the stop.
        if (ctx.inputRemovedBoxShowing)
            return;
        ctx.inputRemovedBoxShowing = true;
        const std::string& device = ctx.settings.InputDeviceName;
        ShowBox(device.empty() ? std::string("Audio input device was removed")
                               : "Audio input device:\n" + device + "\nwas removed",
                "Stop", NoticeIcon::kStop);
        ctx.inputRemovedBoxShowing = false;
        // Transmission and then connection go off only once ShowBox has returned.
        ctx.features.live->TransmitOff();
        ctx.features.live->ConnectOff();
    }
}

void OnExternalCommand(AppContext& ctx, int command, const std::string& data) {
    Log("External ember command:%d", command);
    LiveControl& live = *ctx.features.live;
    switch (command) {
        case 0:
            live.TransmitOff();
            break;
        case 1:
            if (IsRtpLikeKind(ctx.settings.Protocol)) {
                // On RTP-like kinds the external status reports whether a codec has been received:
                // 1 when ReceivedCodec is 0 or above, else 0.
                ctx.loop.Post(WM_APP_EXTERNAL_STATUS,
                              ctx.features.network->ReceivedCodec() >= 0 ? 1 : 0);
            }
            if (!live.IsTransmitting())
                live.TransmitOn();
            break;
        case 2:
            if (!live.IsTransmitting())
                RunConnectionCommand(ctx, data.substr(0, data.find('\0')));
            break;
        case -1:
            ctx.features.monitor->SendExternalStatus(-1);
            break;
        default:
            break;
    }
}

// WM_APP_TAKE_OVER_FORMAT: the listening side takes the caller's format (or keeps the station's own
// one it just went back to) and sends again.
void TakeOverReceivedFormat(AppContext& ctx, bool keepOwnFormat) {
    Log("WM_APP+3");
    Settings& s = ctx.settings;
    Network& net = *ctx.features.network;
    // With keepOwnFormat the station's own settings stay. Otherwise channels and encoder are
    // copied from what was received, and so is the bitrate index when the codec table knows the
    // received bitrate.
    if (!keepOwnFormat && net.ReceivedCodec() >= 0) {
        s.iChannels = static_cast<uint8_t>(net.ReceivedChannels());
        s.iEncoder = static_cast<uint8_t>(net.ReceivedCodec());
        int index = ctx.features.codecs->BitrateIndexFor(s.iEncoder, net.ReceivedBitrate());
        if (index >= 0)
            s.BitrateIndex = static_cast<uint8_t>(index);
    }
    // The bitrate is recomputed in both cases before TransmitAgain restarts the encoder and
    // sender.
    ctx.features.codecs->ComputeBitrate();
    TransmitAgain(ctx);
}

void OnCommand(AppContext& ctx, uint32_t command) {
    Features& f = ctx.features;
    switch (command) {
        case kCmdGoLive:
            f.screens->ShowScreen(0);
            break;
        case kCmdAbout:
            f.screens->ShowScreen(1);
            break;
        case kCmdExit:
            ctx.loop.RequestClose();
            break;
        case kCmdOpenFileForPlaying:
        case kCmdOpenProjectForPlaying:
        case kCmdNewProjectForRecording:
        case kCmdOpenProjectForRecording:
            f.recording->ProjectCommand(command);
            // The recording name, the loaded file and the times follow the new project.
            ctx.displayChanges.Mark();
            break;
        case kCmdStation:
            ChooseStation(ctx);
            break;
        case kCmdConnectOff:
            f.live->ConnectOff();
            break;
        case kCmdInputOptions:
            f.screens->InputOptions();
            break;
        case kCmdStatusWindow:
            f.monitor->ToggleStatusWindow();
            break;
        case kCmdConnectOffTransmitOff:
            f.live->ConnectOff();
            f.live->TransmitOff();
            break;
        case kCmdStopCaptureAndPlayout:
            f.audio->StopCaptureAndPlayout();
            break;
        case kCmdSelectAudioIo:
            f.screens->AudioIoChooser();
            break;
        case kCmdTransmitOff:
            f.live->TransmitOff();
            break;
        case kCmdGoToSetUp:
            // The set-up program is started before the close request, so it starts even though
            // this codec then closes.
            StartSetupProgram(ctx);
            ctx.loop.RequestClose();
            break;
        default:
            break;  // default window handling: nothing to do here
    }
}

}  // namespace

std::string LineStateText(uintptr_t code, intptr_t port, const std::string& netInterface) {
    switch (code) {
        case kLineClosed:
            return "Line is closed";
        case kLineBusy:
            return "Line is busy";
        case kLineError:
            return "Line error";
        case kLocalPortUnavailable:
            // Ports 5004 and 5005 get a hint about other streaming programs instead of the
            // interface address.
            if (port == 5004 || port == 5005) {
                return Format(
                    "Local port %d is not available.\nTry disabling other streaming programs,\n"
                    "like Windows Media player RTP streaming options",
                    static_cast<int>(port));
            }
            return Format("Local port %d\non interface ip %s\nis not available.",
                          static_cast<int>(port), netInterface.c_str());
        default:
            return {};
    }
}

void StartSetupProgram(AppContext& ctx) {
    // A missing configuration program is not an error: the codec closes all the same.
    platform::SpawnProgram(ctx.paths.programFolder + kSetupProgramName, {ctx.paths.settingsFile});
}

void TransmitAgain(AppContext& ctx) {
    Features& f = ctx.features;
    // The encoder is set up and the status, failover and QoS flow are updated before capture
    // starts. Transmission then turns on, and the sender restarts last.
    f.codecs->SetupEncoder();
    f.monitor->UpdateStatusAndFailover();
    f.network->UpdateQosFlow();
    f.audio->StartCapture();
    f.live->TransmitOn();
    f.network->ResetLineStateAndRestartSender();
}

void OnClose(AppContext& ctx) {
    // The closing status goes out first, before closing is set and the run state and window
    // position are saved.
    ctx.features.monitor->SendExternalStatus(2);
    ctx.closing = true;
    SaveRunState(ctx.settings, ctx.runState, ctx.paths.runStateFile, ctx.paths.programFile);
    WriteKeyInt("Pos", "x", ctx.geometry.x, ctx.paths.sizeFile);
    WriteKeyInt("Pos", "y", ctx.geometry.y, ctx.paths.sizeFile);
    // The loop ends with code 0; OnDestroy also calls Quit, so either message alone ends the run.
    ctx.loop.Quit(0);
}

void OnDestroy(AppContext& ctx) {
    Log("WM_DESTROY");
    ctx.closing = true;
    if (ctx.features.streaming->IsActive())
        ctx.features.streaming->Stop();
    ctx.features.audio->StopCaptureAndPlayout();
    ctx.features.screens->Destroy();
    // windowExists is cleared after the screens are destroyed, and the control channel is closed
    // before the loop quits.
    ctx.windowExists = false;
    ctx.control.Close();
    ctx.loop.Quit(0);
}

void WindowProc(AppContext& ctx, const platform::Message& m) {
    Features& f = ctx.features;
    switch (m.msg) {
        case MM_WOM_DONE:
            // Each buffer return is timed into playoutMicros or captureMicros, the processor-load
            // counters.
            Timed(ctx.playoutMicros, [&] { f.audio->OnWaveOutDone(WaveHeaderOf(m)); });
            break;
        case MM_WIM_DATA:
            Timed(ctx.captureMicros, [&] { f.audio->OnWaveInData(WaveHeaderOf(m)); });
            break;
        case WM_APP_LINE_STATE:
            OnLineState(ctx, m.wParam, m.lParam);
            break;
        case WM_APP_EXTERNAL_COMMAND:
        case WM_COPYDATA:
            // The command goes through intptr_t, so a wParam of all ones arrives as -1, the status
            // request.
            OnExternalCommand(ctx, static_cast<int>(static_cast<intptr_t>(m.wParam)), m.data);
            break;
        case WM_APP_FOLLOW_FORMAT:
            Log("WM_APP+2");
            f.live->TransmitOff();
            // When capture runs, it is stopped, and after 10 ms the takeover is posted with the
            // same wParam. When nothing is capturing, only transmission goes off and no takeover
            // follows.
            if (f.audio->IsCapturing()) {
                f.audio->StopCaptureAndPlayout();
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                ctx.loop.Post(WM_APP_TAKE_OVER_FORMAT, m.wParam);
            }
            break;
        case WM_APP_TAKE_OVER_FORMAT:
            // wParam 1 keeps the station's own format; any other value takes over the received
            // one.
            TakeOverReceivedFormat(ctx, m.wParam == 1);
            break;
        case WM_APP_NO_ACTION:
            break;
        case WM_APP_LIVE_VALUE:
            // The status text comes as the message's data.
            if (!m.data.empty())
                f.monitor->ShowStatusText(m.data);
            f.screens->LiveValue(m.lParam);
            break;
        case WM_APP_FAILOVER:
            f.monitor->FailoverControl(m.wParam, m.lParam);
            break;
        case WM_APP_TEXT_NOTICE:
            Log("%s", m.data.c_str());
            if (ctx.window)
                ctx.window->TextNotice(m.data);
            break;
        case WM_APP_LEVELS:
            // lParam 1 stores output levels, 2 stores nothing and any other value stores input
            // levels. Each stored value gets the current tick, and the screens are told in all
            // three cases.
            if (m.lParam != 1 && m.lParam != 2) {
                ctx.inputLevels = m.wParam;
                ctx.inputLevelsTick = TickCount();
            } else if (m.lParam == 1) {
                ctx.outputLevels = m.wParam;
                ctx.outputLevelsTick = TickCount();
            }
            f.screens->Levels(m.wParam, m.lParam);
            break;
        case WM_APP_PLAYOUT_STATUS:
            f.monitor->PlayoutStatus(m.wParam, m.lParam);
            break;
        case WM_APP_SNMP:
            Log("snmp message");
            break;
        case WM_APP_NO_ANSWER:
            f.live->TransmitOff();
            f.live->ConnectOff();
            ShowBox("No answer from studio.\nMay be busy.", "Info", NoticeIcon::kInformation);
            break;
        case WM_APP_RECONNECT:
            f.live->Reconnect();
            break;
        case WM_APP_PLAY_LOADED_FILE:
            f.screens->PlayLoadedFile();
            break;
        case WM_APP_EXTERNAL_STATUS:
            f.monitor->SendExternalStatus(static_cast<int>(static_cast<intptr_t>(m.wParam)));
            break;
        case WM_COMMAND:
            // Only the low 16 bits are the command: wParam 0x00010005 gives command 5.
            OnCommand(ctx, static_cast<uint32_t>(m.wParam & 0xFFFF));
            break;
        case WM_CLOSE:
            OnClose(ctx);
            break;
        case WM_DESTROY:
            OnDestroy(ctx);
            break;
        case kMsgBringToFront:
            Log("Another start asked for this window");
            if (ctx.window)
                ctx.window->BringToFront();
            break;
        default:
            // Unlisted messages go to the control request table; a request found without an act
            // function is ignored here.
            if (const ControlRequest* request = FindControlRequest(m.msg); request && request->act)
                request->act(ctx, m);
            break;
    }
}

}  // namespace tavo
