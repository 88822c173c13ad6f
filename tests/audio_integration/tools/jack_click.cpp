// One half of a click meter across two JACK servers (libjack joins one server per process, so
// each half runs in a process of its own):
//   tavo_jack_click SERVER source PORT INTERVAL   plays a click into PORT every INTERVAL frames
//   tavo_jack_click SERVER sink PORT INTERVAL     listens to PORT for clicks
// Each click sent or heard is printed as one line: its time on the machine's monotonic clock in
// microseconds as the server estimates it (jack_frames_to_time), so the two halves' lines can be
// compared, and then the time the cycle that carried it actually ran (jack_get_time at the
// callback, plus the click's offset in the cycle). The estimate is smooth but takes seconds to
// find the clock again after the server stalled; the second stamp is rough but never off by more
// than a cycle's wake-up jitter. Runs until SIGTERM or SIGINT. The process callback only stores
// stamps in a ring; the main thread prints.
#include <jack/jack.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr int kClickFrames = 16;
constexpr size_t kRing = 1024;

std::atomic<bool> gRun{true};

struct Half {
    jack_client_t* client = nullptr;
    jack_port_t* port = nullptr;
    bool source = true;
    int64_t interval = 24000;
    int64_t phase = 0;  // source: frames since the first click
    int64_t quiet = 0;  // sink: quiet frames in a row
    double usPerFrame = 1e6 / 48000;
    std::array<jack_time_t, kRing> stamps{};
    std::array<jack_time_t, kRing> ran{};
    std::atomic<uint64_t> written{0};

    void Stamp(jack_nframes_t frame, jack_time_t cycleRan, jack_nframes_t offset) {
        const uint64_t n = written.load(std::memory_order_relaxed);
        stamps[n % kRing] = jack_frames_to_time(client, frame);
        ran[n % kRing] = cycleRan + static_cast<jack_time_t>(offset * usPerFrame);
        written.store(n + 1, std::memory_order_release);
    }
};

int Cycle(jack_nframes_t frames, void* arg) {
    auto* h = static_cast<Half*>(arg);
    auto* buffer = static_cast<float*>(jack_port_get_buffer(h->port, frames));
    const jack_nframes_t start = jack_last_frame_time(h->client);
    const jack_time_t now = jack_get_time();
    for (jack_nframes_t i = 0; i < frames; ++i) {
        if (h->source) {
            const int64_t at = h->phase++ % h->interval;
            buffer[i] = at < kClickFrames ? 0.5f : 0.0f;
            if (at == 0)
                h->Stamp(start + i, now, i);
        } else {
            // A click is the first loud sample after half an interval of quiet.
            const bool loud = std::fabs(buffer[i]) > 0.25f;
            if (loud && h->quiet >= h->interval / 2)
                h->Stamp(start + i, now, i);
            h->quiet = loud ? 0 : h->quiet + 1;
        }
    }
    return 0;
}

void OnSignal(int) {
    gRun.store(false);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5 || (std::strcmp(argv[2], "source") != 0 && std::strcmp(argv[2], "sink") != 0)) {
        std::fprintf(stderr, "usage: %s SERVER source|sink PORT INTERVAL\n", argv[0]);
        return 2;
    }
    static Half half;
    half.source = std::strcmp(argv[2], "source") == 0;
    half.interval = std::max<int64_t>(std::atoll(argv[4]), 2 * kClickFrames);
    const std::string other = argv[3];
    jack_status_t status{};
    half.client = jack_client_open(half.source ? "tavo-click-out" : "tavo-click-in",
                                   static_cast<jack_options_t>(JackNoStartServer | JackServerName),
                                   &status, argv[1]);
    if (!half.client) {
        std::fprintf(stderr, "no JACK server \"%s\"\n", argv[1]);
        return 1;
    }
    half.port = jack_port_register(half.client, half.source ? "out" : "in", JACK_DEFAULT_AUDIO_TYPE,
                                   half.source ? JackPortIsOutput : JackPortIsInput, 0);
    half.usPerFrame = 1e6 / std::max<jack_nframes_t>(jack_get_sample_rate(half.client), 1);
    jack_set_process_callback(half.client, Cycle, &half);
    if (!half.port || jack_activate(half.client) != 0) {
        std::fprintf(stderr, "client not started\n");
        return 1;
    }
    signal(SIGTERM, OnSignal);
    signal(SIGINT, OnSignal);
    const std::string own = jack_port_name(half.port);
    int err;
    if (half.source) {
        // The clicks replace whatever fed the port.
        if (jack_port_t* target = jack_port_by_name(half.client, other.c_str()))
            jack_port_disconnect(half.client, target);
        err = jack_connect(half.client, own.c_str(), other.c_str());
    } else {
        err = jack_connect(half.client, other.c_str(), own.c_str());
    }
    if (err != 0 && err != EEXIST) {
        std::fprintf(stderr, "can not connect %s\n", other.c_str());
        return 1;
    }
    std::printf("wired\n");
    std::fflush(stdout);
    uint64_t printed = 0;
    while (gRun.load()) {
        usleep(20000);
        const uint64_t n = half.written.load(std::memory_order_acquire);
        for (; printed < n; ++printed)
            std::printf("%llu %llu\n",
                        static_cast<unsigned long long>(half.stamps[printed % kRing]),
                        static_cast<unsigned long long>(half.ran[printed % kRing]));
        std::fflush(stdout);
    }
    jack_deactivate(half.client);
    jack_client_close(half.client);
    return 0;
}
