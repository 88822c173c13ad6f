/*
 * Drives ALSA PCM devices for the wave queue. OpenAlsa picks a device name, opens it non-blocking,
 * configures 16-bit interleaved samples with a period and a ring, and hands the handle to an
 * AlsaTransport that owns it from then on. The I/O thread calls Begin to match the period to the
 * queued buffer and prepare the stream, Transfer to move frames, Wait to poll the device together
 * with the wake descriptor, and Halt to drop pending frames. AlsaWaveIn and AlsaWaveOut plug
 * OpenAlsa into the shared wave classes, and output also keeps its card number for mixer volume.
 */
#include "platform/wave_alsa.h"

#include <alsa/asoundlib.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "core/log.h"

namespace tavo::platform {

namespace {

// Periods in the device ring: capture keeps some slack for a late I/O thread; playback adds as
// little latency as it can.
constexpr unsigned kCapturePeriods = 4;
// At 1024 frames and 48 kHz, two periods hold about 43 ms of playback ahead of the device.
constexpr unsigned kPlaybackPeriods = 2;
// This is the period used at open, before any buffer length is known; Begin later retunes it to
// the length of the buffers actually queued.
constexpr snd_pcm_uframes_t kOpenPeriodFrames = 1024;
// The SCHED_FIFO priority that the I/O thread asks for; without the needed privilege the request
// fails and the thread keeps normal scheduling.
constexpr int kRealTimePriority = 60;
// Caps each Wait at one second, so the loop looks at its state again even if no descriptor fires.
constexpr int kPollLimitMs = 1000;

// This flag is shared by all devices in the process, so only the first refusal of real-time
// scheduling is logged.
std::atomic<bool> gRealTimeRefusalLogged{false};

// Sets access, format, channels, rate, then period and ring size. Returns a negative errno.
int ConfigureHw(snd_pcm_t* pcm, const WaveFormat& format, bool capture,
                snd_pcm_uframes_t periodFrames, snd_pcm_uframes_t* actualPeriod) {
    snd_pcm_hw_params_t* hw;
    // The parameter block is allocated on the stack and released when ConfigureHw returns.
    snd_pcm_hw_params_alloca(&hw);
    // Starts from the device's full configuration space; each setter below narrows it.
    int err = snd_pcm_hw_params_any(pcm, hw);
    if (err < 0)
        return err;
    if ((err = snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED)) < 0 ||
        (err = snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_S16_LE)) < 0 ||
        (err = snd_pcm_hw_params_set_channels(pcm, hw, static_cast<unsigned>(format.channels))) <
            0 ||
        (err = snd_pcm_hw_params_set_rate(pcm, hw, static_cast<unsigned>(format.sampleRate), 0)) <
            0)
        return err;
    snd_pcm_uframes_t period = periodFrames;
    int dir = 0;
    // The device may pick a nearby period; period and dir receive what it chose.
    if ((err = snd_pcm_hw_params_set_period_size_near(pcm, hw, &period, &dir)) < 0)
        return err;
    // The ring is sized from the chosen period: 1024 frames give a ring of 4096 for capture and
    // 2048 for playback, and the device may adjust it again.
    snd_pcm_uframes_t ring = period * (capture ? kCapturePeriods : kPlaybackPeriods);
    if ((err = snd_pcm_hw_params_set_buffer_size_near(pcm, hw, &ring)) < 0)
        return err;
    // Commits the configuration; the period is read back afterwards because this is what the
    // device will actually use.
    if ((err = snd_pcm_hw_params(pcm, hw)) < 0)
        return err;
    snd_pcm_hw_params_get_period_size(hw, &period, &dir);
    if (actualPeriod)
        *actualPeriod = period;

    snd_pcm_sw_params_t* sw;
    snd_pcm_sw_params_alloca(&sw);
    if ((err = snd_pcm_sw_params_current(pcm, sw)) < 0)
        return err;
    // Poll reports the device ready once a whole period can be moved.
    snd_pcm_sw_params_set_avail_min(pcm, sw, period);
    // Playback starts once one buffer is in; capture is started explicitly.
    snd_pcm_sw_params_set_start_threshold(pcm, sw, capture ? ring * 2 : period);
    return snd_pcm_sw_params(pcm, sw);
}

class AlsaTransport : public WaveTransport {
  public:
    AlsaTransport(snd_pcm_t* pcm, const WaveFormat& format, bool capture, snd_pcm_uframes_t period)
        : pcm_(pcm), format_(format), capture_(capture), period_(period) {
        // A negative count from ALSA is treated as no descriptors.
        const int count = snd_pcm_poll_descriptors_count(pcm_);
        pollCount_ = count > 0 ? static_cast<size_t>(count) : 0;
        // Reserves one extra slot after the ALSA descriptors for the wake descriptor used in Wait.
        fds_.resize(pollCount_ + 1);
    }
    ~AlsaTransport() override { snd_pcm_close(pcm_); }

    // Runs on the I/O thread itself, as its first step.
    void OnThreadStart() override {
        sched_param param{};
        param.sched_priority = kRealTimePriority;
        const int err = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
        if (err != 0 && !gRealTimeRefusalLogged.exchange(true))
            Log("Audio thread: real-time scheduling refused (%s), running at normal priority",
                std::strerror(err));
    }

    int Begin(uint32_t bytes) override {
        // A running stream keeps its period; only a stopped stream is reconfigured and prepared.
        snd_pcm_state_t state = snd_pcm_state(pcm_);
        if (state == SND_PCM_STATE_RUNNING)
            return 0;
        // Drops an overrun or draining stream so that it can be configured and prepared again.
        if (state == SND_PCM_STATE_XRUN || state == SND_PCM_STATE_DRAINING)
            snd_pcm_drop(pcm_);
        // Converts the buffer length to frames: 4096 bytes of 16-bit stereo (block align 4) is
        // 1024 frames, which equals the period and needs no change.
        const auto frames = static_cast<snd_pcm_uframes_t>(bytes / BlockAlign());
        if (frames != period_ && frames > 0) {
            snd_pcm_uframes_t actual = period_;
            int err = ConfigureHw(pcm_, format_, capture_, frames, &actual);
            if (err < 0)
                LogAt(2, "ALSA: period of %lu frames refused (%s)",
                      static_cast<unsigned long>(frames), snd_strerror(err));
            // What the device took (or kept) is the period from now on; a buffer of another
            // length simply takes more or fewer transfers.
            period_ = err < 0 ? period_ : actual;
            // When the new period is refused, the old one is applied again so the device stays
            // configured; Begin fails only if that also fails.
            if (err < 0 && (err = ConfigureHw(pcm_, format_, capture_, period_, &period_)) < 0)
                return err;
        }
        int err = snd_pcm_prepare(pcm_);
        if (err < 0)
            return err;
        // Playback starts by itself once its start threshold of one period has been written;
        // capture must be started explicitly.
        return capture_ ? snd_pcm_start(pcm_) : 0;
    }

    long Transfer(uint8_t* data, uint32_t bytes) override {
        // Returns the bytes moved, 0 when nothing could move now, or a negative errno. For
        // example, 256 stereo frames come back as 1024 bytes.
        const auto frames = static_cast<snd_pcm_uframes_t>(bytes / BlockAlign());
        snd_pcm_sframes_t n =
            capture_ ? snd_pcm_readi(pcm_, data, frames) : snd_pcm_writei(pcm_, data, frames);
        if (n >= 0)
            return static_cast<long>(n) * BlockAlign();
        // The device was opened non-blocking, so EAGAIN just means it is not ready; the caller
        // then waits.
        if (n == -EAGAIN)
            return 0;
        // Treats an xrun, a suspend or an interruption as recoverable. snd_pcm_recover prepares
        // the stream again, so capture has to be restarted, and the 0 returned makes the loop try
        // again.
        if (n == -EPIPE || n == -ESTRPIPE || n == -EINTR) {
            LogAt(3, capture_ ? "ALSA capture overrun" : "ALSA playback underrun");
            int err = snd_pcm_recover(pcm_, static_cast<int>(n), 1);
            if (err == 0 && capture_)
                err = snd_pcm_start(pcm_);
            return err < 0 ? err : 0;
        }
        return n;
    }

    // Fills the ALSA descriptors first and puts the wake descriptor right after them, so one poll
    // wakes on either device readiness or a queue change.
    void Wait(int wakeFd) override {
        int got = 0;
        if (pollCount_ > 0)
            got = snd_pcm_poll_descriptors(pcm_, fds_.data(), static_cast<unsigned>(pollCount_));
        if (got < 0)
            got = 0;
        // poll ignores entries with a negative descriptor, which covers a failed eventfd.
        fds_[static_cast<size_t>(got)] = pollfd{wakeFd, POLLIN, 0};
        ::poll(fds_.data(), static_cast<nfds_t>(got + 1), kPollLimitMs);
    }

    // Discards any frames still pending in the device immediately, instead of draining them.
    void Halt() override { snd_pcm_drop(pcm_); }

  private:
    long BlockAlign() const { return format_.BlockAlign(); }

    snd_pcm_t* const pcm_;
    const WaveFormat format_;
    const bool capture_;
    // Holds the period the device last accepted; Begin compares each new buffer's frame count
    // against it.
    snd_pcm_uframes_t period_;
    size_t pollCount_ = 0;
    std::vector<pollfd> fds_;  // sized once at open
};

// Returns a result code, not an errno. On success the transport owns the handle; opened only lends
// the same pointer so the caller can query it.
int OpenAlsa(bool capture, int deviceNumber, const WaveFormat& format,
             std::unique_ptr<WaveTransport>& transport, snd_pcm_t** opened) {
    std::string name = "default";
    // Any other number indexes a fresh enumeration, so a number refers to the device list as it
    // stands when the device is opened.
    if (deviceNumber != kWaveMapper) {
        const std::vector<WaveDeviceInfo> devices = EnumerateAlsaDevices(capture);
        if (deviceNumber < 0 || static_cast<size_t>(deviceNumber) >= devices.size())
            return MMSYSERR_BADDEVICEID;
        name = devices[static_cast<size_t>(deviceNumber)].name;
    }
    snd_pcm_t* pcm = nullptr;
    int err =
        snd_pcm_open(&pcm, name.c_str(), capture ? SND_PCM_STREAM_CAPTURE : SND_PCM_STREAM_PLAYBACK,
                     SND_PCM_NONBLOCK);
    if (err < 0) {
        Log("ALSA: %s open of %s failed: %s", capture ? "capture" : "playback", name.c_str(),
            snd_strerror(err));
        return MapAlsaOpenError(err);
    }
    snd_pcm_uframes_t period = kOpenPeriodFrames;
    err = ConfigureHw(pcm, format, capture, kOpenPeriodFrames, &period);
    if (err < 0) {
        Log("ALSA: %s can not take %d channels, %d Hz, 16 bits: %s", name.c_str(), format.channels,
            format.sampleRate, snd_strerror(err));
        // The handle is closed here because no transport owns it yet.
        snd_pcm_close(pcm);
        return MapAlsaFormatError(err);
    }
    transport = std::make_unique<AlsaTransport>(pcm, format, capture, period);
    if (opened)
        *opened = pcm;
    return MMSYSERR_NOERROR;
}

class AlsaWaveIn : public BasicWaveIn {
  protected:
    int OpenTransport(int deviceNumber, const WaveFormat& format,
                      std::unique_ptr<WaveTransport>& transport) override {
        return OpenAlsa(true, deviceNumber, format, transport, nullptr);
    }
};

// Volume goes through the simple mixer of the card behind the PCM; plugin devices without a
// card have no control.
class AlsaWaveOut : public BasicWaveOut {
  protected:
    // card_ is reset first, so a failed open or a plugin with no card leaves volume unsupported.
    int OpenTransport(int deviceNumber, const WaveFormat& format,
                      std::unique_ptr<WaveTransport>& transport) override {
        snd_pcm_t* pcm = nullptr;
        int rc = OpenAlsa(false, deviceNumber, format, transport, &pcm);
        card_ = -1;
        if (rc == MMSYSERR_NOERROR) {
            snd_pcm_info_t* info;
            snd_pcm_info_alloca(&info);
            if (snd_pcm_info(pcm, info) == 0)
                card_ = snd_pcm_info_get_card(info);
        }
        return rc;
    }

    // Opens, loads and closes a mixer on each call, so nothing stays attached between calls; rc
    // stays MMSYSERR_NOTSUPPORTED when no usable control is found.
    int SetDeviceVolume(uint16_t left, uint16_t right) override {
        if (card_ < 0)
            return MMSYSERR_NOTSUPPORTED;
        snd_mixer_t* mixer = nullptr;
        if (snd_mixer_open(&mixer, 0) < 0)
            return MMSYSERR_ERROR;
        const std::string cardName = "hw:" + std::to_string(card_);
        int rc = MMSYSERR_NOTSUPPORTED;
        if (snd_mixer_attach(mixer, cardName.c_str()) == 0 &&
            snd_mixer_selem_register(mixer, nullptr, nullptr) == 0 && snd_mixer_load(mixer) == 0) {
            snd_mixer_elem_t* chosen = nullptr;
            // Looks for Master first, then PCM; the empty name then accepts the first element that
            // has any playback volume.
            for (const char* wanted : {"Master", "PCM", ""}) {
                for (snd_mixer_elem_t* e = snd_mixer_first_elem(mixer); e && !chosen;
                     e = snd_mixer_elem_next(e)) {
                    if (snd_mixer_selem_has_playback_volume(e) &&
                        (!*wanted || std::strcmp(snd_mixer_selem_get_name(e), wanted) == 0))
                        chosen = e;
                }
                if (chosen)
                    break;
            }
            long lo = 0;
            long hi = 0;
            if (chosen && snd_mixer_selem_get_playback_volume_range(chosen, &lo, &hi) == 0) {
                // Maps 0..0xFFFF linearly onto the control's range: with lo 0 and hi 100, 0x8000
                // becomes 50 and 0xFFFF becomes 100.
                auto scale = [&](uint16_t v) {
                    return lo + (hi - lo) * static_cast<long>(v) / 0xFFFF;
                };
                // A mono control takes only the left value.
                const bool ok = snd_mixer_selem_set_playback_volume(
                                    chosen, SND_MIXER_SCHN_FRONT_LEFT, scale(left)) == 0 &&
                                (snd_mixer_selem_is_playback_mono(chosen) ||
                                 snd_mixer_selem_set_playback_volume(
                                     chosen, SND_MIXER_SCHN_FRONT_RIGHT, scale(right)) == 0);
                rc = ok ? MMSYSERR_NOERROR : MMSYSERR_ERROR;
            }
        }
        snd_mixer_close(mixer);
        return rc;
    }

  private:
    int card_ = -1;
};

}  // namespace

int MapAlsaOpenError(int err) {
    // ALSA reports failures as negative errno values, so they are negated before matching.
    switch (-err) {
        case ENOENT:
        case ENODEV:
        case ENXIO:
            return MMSYSERR_BADDEVICEID;
        case EBUSY:
            return MMSYSERR_ALLOCATED;
        case ENOMEM:
            return MMSYSERR_NOMEM;
        default:
            return MMSYSERR_ERROR;
    }
}

int MapAlsaFormatError(int err) {
    // A refused parameter means the format, and any other error is mapped as an open error.
    switch (-err) {
        case EINVAL:
        case ENOTSUP:
            return WAVERR_BADFORMAT;
        default:
            return MapAlsaOpenError(err);
    }
}

std::vector<WaveDeviceInfo> EnumerateAlsaDevices(bool capture) {
    // The default device is always entry 0, even when the hint query fails, so kWaveMapper and
    // number 0 both open it.
    std::vector<WaveDeviceInfo> devices;
    devices.push_back({"default", "Default ALSA device"});
    void** hints = nullptr;
    if (snd_device_name_hint(-1, "pcm", &hints) < 0)
        return devices;
    // A hint without IOID serves both directions; only hints marked for the opposite direction are
    // left out.
    const char* unwanted = capture ? "Output" : "Input";
    for (void** h = hints; *h; ++h) {
        char* name = snd_device_name_get_hint(*h, "NAME");
        char* desc = snd_device_name_get_hint(*h, "DESC");
        char* ioid = snd_device_name_get_hint(*h, "IOID");
        if (name && (!ioid || std::strcmp(ioid, unwanted) != 0)) {
            // The configuration's own default entry only supplies a description, so it is not
            // listed twice.
            if (std::strcmp(name, "default") == 0)
                devices.front().description = desc ? desc : "";
            else
                devices.push_back({name, desc ? desc : ""});
        }
        // The hint strings are heap copies owned by the caller; free accepts the null ones.
        std::free(name);
        std::free(desc);
        std::free(ioid);
    }
    snd_device_name_free_hint(hints);
    return devices;
}

std::unique_ptr<WaveIn> CreateAlsaWaveIn() {
    return std::make_unique<AlsaWaveIn>();
}

std::unique_ptr<WaveOut> CreateAlsaWaveOut() {
    return std::make_unique<AlsaWaveOut>();
}

}  // namespace tavo::platform
