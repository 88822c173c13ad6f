// The codec's processor time with 20 pages on /api/events against none, in one run: a headless
// codec transmits a tone as AAC-LC stereo (a usual contribution link) to a loopback receiver
// for twenty seconds without clients, then twenty seconds with twenty event streams. Prints both
// and their ratio (the goal: at most 1.10). The server's own threads run inside the codec, so their
// work counts.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/settings.h"
#include "core/settings_file.h"
#include "core/studio_ini.h"
#include "integration/process.h"
#include "support/temp_dir.h"
#include "web/auth.h"

namespace {

using namespace std::chrono_literals;

int BindLoopback(int type, int* port) {
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    *port = ntohs(a.sin_port);
    return fd;
}

// utime + stime of a process, in clock ticks.
long CpuTicks(pid_t pid) {
    // Takes the last ')' because the command name in parentheses may itself hold spaces or ')';
    // close + 2 skips ") ", so the stream starts at field 3 and fields 14 and 15 are utime and
    // stime. An unreadable or empty file returns -1.
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    const size_t close = text.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14)
            utime = std::stol(field);
        if (i == 15)
            stime = std::stol(field);
    }
    return utime + stime;
}

// Processor time in nanoseconds of each named thread of a process (threads of one name added
// up), from the scheduler's own count, which is finer than the clock ticks of CpuTicks.
std::map<std::string, long long> ThreadTimes(pid_t pid) {
    // Each thread of the process has a directory under task; its comm file gives the name and the
    // first number of schedstat gives the time on a processor in nanoseconds.
    std::map<std::string, long long> times;
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    DIR* d = ::opendir(dir.c_str());
    if (!d)
        return times;
    while (const dirent* e = ::readdir(d)) {
        // Skips "." and "..".
        if (e->d_name[0] == '.')
            continue;
        std::ifstream comm(dir + "/" + e->d_name + "/comm");
        std::ifstream sched(dir + "/" + e->d_name + "/schedstat");
        std::string name;
        long long ns = 0;
        if (std::getline(comm, name) && sched >> ns)
            times[name] += ns;
    }
    ::closedir(d);
    return times;
}

// Where the time went: each thread name's processor time in the two windows.
void PrintThreadShares(const std::map<std::string, long long>& idle0,
                       const std::map<std::string, long long>& idle1,
                       const std::map<std::string, long long>& busy0,
                       const std::map<std::string, long long>& busy1) {
    // Milliseconds a name gained between two samples; a name missing from the later sample gives
    // 0, and one missing from the earlier sample counts from 0, as for a thread that started
    // inside the window.
    const auto delta = [](const std::map<std::string, long long>& a,
                          const std::map<std::string, long long>& b, const std::string& name) {
        const auto from = a.find(name), to = b.find(name);
        return to == b.end() ? 0.0 : (to->second - (from == a.end() ? 0 : from->second)) / 1e6;
    };
    std::printf("thread            without   with (ms of processor)\n");
    // Rows come from the last sample's names, so a thread seen only in the idle window is not
    // printed.
    for (const auto& [name, ns] : busy1) {
        (void)ns;
        std::printf("%-16s %8.1f %8.1f\n", name.c_str(), delta(idle0, idle1, name),
                    delta(busy0, busy1, name));
    }
}

// libcurl write callback: adds the bytes to the counter and returns their full count, so the
// transfer goes on.
size_t Discard(char*, size_t size, size_t n, void* count) {
    *static_cast<size_t*>(count) += size * n;
    return size * n;
}

// Sends the body with the admin user and the password whose hash main writes to studio.ini;
// returns the HTTP status, or 0 when the transfer itself fails or exceeds 5 s.
long Post(const std::string& url, const std::string& body) {
    CURL* c = curl_easy_init();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_USERPWD, "admin:bench");
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(c, CURLOPT_TIMEOUT, 5L);
    size_t ignored = 0;
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, Discard);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &ignored);
    long status = 0;
    if (curl_easy_perform(c) == CURLE_OK)
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(c);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    // Another number of pages may be given, to tell the cost of the polling from the pages'.
    const int pages = argc > 1 ? std::atoi(argv[1]) : 20;
    curl_global_init(CURL_GLOBAL_DEFAULT);
    tavo::test::TempDir tmp;
    ::mkdir((tmp / "config").c_str(), 0700);
    ::mkdir((tmp / "run").c_str(), 0700);
    ::mkdir((tmp / "settings").c_str(), 0700);
    ::mkdir((tmp / "settings/bench").c_str(), 0700);
    int udpPort = 0, webPort = 0;
    // The receiver socket stays open as the codec's destination; the web port is found by binding
    // and then closing a socket so the codec can listen on it.
    const int receiver = BindLoopback(SOCK_DGRAM | SOCK_NONBLOCK, &udpPort);
    ::close(BindLoopback(SOCK_STREAM, &webPort));

    auto s = std::make_unique<tavo::Settings>();
    tavo::InstallDefaultStations(*s, 1, 2);
    tavo::Station& st = s->Stations[0];
    st.Name = "bench";
    st.Server = "127.0.0.1:" + std::to_string(udpPort);
    st.Protocol = 32;
    st.Codec = 2;  // AAC-LC
    st.Channels = 2;
    st.SampleRate = 48000;
    s->StationCount = 1;
    s->SelectedStation = 0;
    s->AllowMultipleInstances = 1;
    // Transmission must not start by itself; it is started below through /api/transmit.
    s->GoLiveAtStart = 0;
    const std::string sup = tmp / "bench.sup";
    if (!tavo::SaveSettings(*s, sup))
        return 1;
    tavo::StudioIni ini;
    ini.Set("Web", "Listen", "127.0.0.1:" + std::to_string(webPort));
    ini.Set("Web", "PasswordHash", tavo::web::HashPassword("bench"));
    ini.Save(tmp / "settings/bench/studio.ini");

    // Points the codec's configuration, runtime and home directories into the temporary tree.
    const std::map<std::string, std::string> env = {{"XDG_CONFIG_HOME", tmp / "config"},
                                                    {"XDG_RUNTIME_DIR", tmp / "run"},
                                                    {"HOME", tmp.path()}};
    tavo::test::ChildProcess codec({TAVO_STUDIO_BIN, "--headless", "--input-device", "tone:1000",
                                    "--output-device", "null", sup},
                                   env, tmp / "codec.stderr");
    const std::string base = "http://127.0.0.1:" + std::to_string(webPort);
    bool up = false;
    // Up to 100 tries 100 ms apart, about 10 s, until /api/connect answers 200.
    for (int i = 0; i < 100 && !up; ++i) {
        std::this_thread::sleep_for(100ms);
        up = Post(base + "/api/connect", R"({"on": true})") == 200;
    }
    if (!up || Post(base + "/api/transmit", R"({"on": true})") != 200) {
        std::fprintf(stderr, "the codec's web server does not answer\n");
        return 1;
    }
    std::atomic<bool> stop{false};
    // Empties the receiver so the codec's datagrams do not pile up; the 50 ms poll lets it see
    // stop soon after it is set, and the inner loop reads until the nonblocking recv has nothing
    // left.
    std::thread drain([&] {
        char buf[2048];
        while (!stop) {
            pollfd p{receiver, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0)
                while (::recv(receiver, buf, sizeof buf, 0) > 0) {
                }
        }
    });
    std::this_thread::sleep_for(2s);  // settled

    constexpr auto kSpan = 20s;
    // Thread times are sampled outside the tick samples, so both measurements cover the same 20 s
    // window.
    const auto idleThreads0 = ThreadTimes(codec.pid());
    const long idle0 = CpuTicks(codec.pid());
    std::this_thread::sleep_for(kSpan);
    const long idle1 = CpuTicks(codec.pid());
    const auto idleThreads1 = ThreadTimes(codec.pid());

    std::vector<std::thread> streams;
    std::atomic<size_t> bytes{0};
    for (int i = 0; i < pages; ++i) {
        // Each page is one libcurl transfer on its own thread; the 23 s limit outlasts the 1 s
        // opening wait plus the 20 s window, so curl ends every stream by itself and the joins
        // below return. CURLOPT_NOSIGNAL keeps libcurl timeouts from using signals, which threads
        // need.
        streams.emplace_back([&] {
            CURL* c = curl_easy_init();
            curl_easy_setopt(c, CURLOPT_URL, (base + "/api/events").c_str());
            curl_easy_setopt(c, CURLOPT_USERPWD, "admin:bench");
            curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, 23000L);
            curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
            size_t count = 0;
            curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, Discard);
            curl_easy_setopt(c, CURLOPT_WRITEDATA, &count);
            curl_easy_perform(c);
            curl_easy_cleanup(c);
            bytes += count;
        });
    }
    std::this_thread::sleep_for(1s);  // the streams are open
    const auto busyThreads0 = ThreadTimes(codec.pid());
    const long busy0 = CpuTicks(codec.pid());
    std::this_thread::sleep_for(kSpan);
    const long busy1 = CpuTicks(codec.pid());
    const auto busyThreads1 = ThreadTimes(codec.pid());
    // Waits for the stream timeouts, about 2 s after the window, before stopping the drain thread
    // and ending the codec with SIGTERM (up to 20 s).
    for (auto& t : streams) t.join();
    stop = true;
    drain.join();
    codec.Signal(SIGTERM);
    codec.WaitExit(20s);

    // Converts tick counts to seconds; with 100 ticks per second, a gain of 250 ticks is 2.50 s.
    const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
    const double idleSec = static_cast<double>(idle1 - idle0) / ticks;
    const double busySec = static_cast<double>(busy1 - busy0) / ticks;
    std::printf(
        "codec processor time over 20 s: %.2f s without clients, %.2f s with %d event "
        "streams (%zu bytes received)\n",
        idleSec, busySec, pages, bytes.load());
    PrintThreadShares(idleThreads0, idleThreads1, busyThreads0, busyThreads1);
    // Prints 0 rather than dividing when the idle window used no measurable time.
    std::printf("ratio %.3f (goal <= 1.10)\n", idleSec > 0 ? busySec / idleSec : 0.0);
    curl_global_cleanup();
    return 0;
}
