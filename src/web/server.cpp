// libmicrohttpd on one internal polling thread (epoll) for every connection; two workers for
// what may block (the codec's control socket, Argon2 verification) while their connection is
// suspended; one poller that fetches the status for every event stream at once, wakes the
// streams, and closes connections past their deadlines.
#include "web/server.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sodium.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string_view>
#include <thread>
#include <vector>

#include "app/live_requests.h"
#include "core/log.h"
#include "core/settings.h"
#include "monitor/status_report.h"
#include "platform/control_socket.h"
#include "web/api.h"
#include "web/assets.h"
#include "web/auth.h"
#include "web/control_link.h"
#include "web/web_settings.h"

namespace tavo::web {
namespace {

// Requests that switch something wait longer than the status reads below.
constexpr int kControlTimeoutMs = 2000;
constexpr int kStatusTimeoutMs = 1000;
// The levels' beat: a little under 100 ms, so every second holds at least ten levels events.
constexpr int64_t kPollMs = 95;
// The poller also fetches the status at once when statusWanted is set.
constexpr int64_t kStatusPollMs = 500;  // the whole status, for changes no switch of ours made
// A stream with nothing to send writes an SSE comment line after this long without output; the
// page's EventSource ignores the comment.
constexpr int64_t kKeepAliveCommentMs = 15000;
// Watchdog's test now >= deadline never holds for this value, so a connection with it is never
// closed for time.
constexpr int64_t kNoDeadline = INT64_MAX;

int64_t NowMs() {
    using namespace std::chrono;
    // Uses the steady clock, which system clock changes do not move; SteadyAt turns these values
    // back into time points on the same clock for wait_until.
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

std::chrono::steady_clock::time_point SteadyAt(int64_t ms) {
    return std::chrono::steady_clock::time_point(std::chrono::milliseconds(ms));
}

// The instance's name as the codec's control class carries it ("TavoStudioNAME"), for a
// scrape the codec does not answer.
std::string InstanceNameOfClass(const std::string& className) {
    constexpr std::string_view kPrefix = "TavoStudio";
    // For example, "TavoStudioMain" gives "Main"; a class without the prefix is returned whole.
    return className.rfind(kPrefix, 0) == 0 ? className.substr(kPrefix.size()) : className;
}

bool ReadWholeFile(const std::string& path, std::string& out) {
    // Opens in binary mode so a PEM file comes back byte for byte; returns false only when the
    // file can not be opened.
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream s;
    s << in.rdbuf();
    out = s.str();
    return true;
}

// One accepted connection, for its deadline and for eviction.
struct ConnInfo {
    int fd = -1;
    int64_t acceptedMs = 0;
    // Watchdog shuts the socket once NowMs reaches this value. It is moved per phase: headers at
    // accept, body in Answer, idle in Completed, and shortened in RequestLine.
    int64_t deadlineMs = 0;
    bool waiting = true;  // no request in progress: may be evicted
    // Set when Shut has run, so the shutdown is not repeated and eviction skips this connection.
    bool shut = false;
};

// kNone means the request is answered on libmicrohttpd's thread without a worker.
enum class Job { kNone, kLogin, kApi };

// One request, from its headers to its completion.
struct RequestState {
    MHD_Connection* conn = nullptr;
    std::string method, path, body, address, origin, host, cookie;
    // Body bytes past kMaxBodyBytes are dropped, and this flag turns the request into a 413 once
    // the upload ends.
    bool tooLarge = false;
    bool counted = false;  // holds one of the client places
    // Work handed to a worker while the connection is suspended.
    Job job = Job::kNone;
    // The credentials came as HTTP Basic, so RunJob checks the password before it runs the API
    // route.
    bool basic = false;
    std::string password;
    ApiRoute route;
    bool done = false;  // `reply` is ready
    // A worker sets this for an events route; Answer starts the stream once the connection
    // resumes.
    bool startEvents = false;
    HttpReply reply;
    std::string setCookie;
    // Seconds for the Retry-After header of a 429 reply.
    std::string retryAfter;
};

struct EventStream {
    struct WebServer::Impl* server = nullptr;
    MHD_Connection* conn = nullptr;
    std::string session;  // empty for Basic
    // The cache sequence numbers this stream last copied; a different number in the cache means
    // the stream has not sent that version yet.
    uint64_t statusSent = 0, levelsSent = 0;
    int64_t lastSentMs = 0;
    // pending holds the formatted bytes of the current batch, and pendingPos counts how many of
    // them libmicrohttpd has already taken.
    std::string pending;
    size_t pendingPos = 0;
    bool suspended = false;
};

}  // namespace

struct WebServer::Impl {
    WebLimits limits;
    std::string className, iniPath;
    bool tls = false;
    MHD_Daemon* daemon = nullptr;
    uint16_t port = 0;
    int maxConnections = 0;
    std::atomic<bool> stopping{false};

    // The password hash, read again whenever studio.ini changes.
    std::mutex hashMutex;
    std::string hash;
    // mtime, size and inode of the studio.ini last read; iniSize -1 means no file was seen.
    struct timespec iniTime {};
    off_t iniSize = -1;
    ino_t iniIno = 0;
    unsigned char basicKey[crypto_generichash_BYTES] = {};  // of the last good Basic password
    bool basicKeyValid = false;

    Sessions sessions;
    LoginThrottle throttle;
    // Requests now holding a client place, checked against limits.maxClients.
    std::atomic<int> clients{0};

    std::mutex connMutex;
    // Each open connection's ConnInfo, allocated at NOTIFY_STARTED and deleted at NOTIFY_CLOSED.
    std::set<ConnInfo*> conns;

    std::mutex jobMutex;
    std::condition_variable jobCv;
    // Requests waiting for a worker; a worker owns each one from pop_front until it resumes the
    // connection.
    std::deque<RequestState*> jobs;
    std::vector<std::thread> workers;

    // The latest status and levels as whole events, shared by every stream.
    std::mutex cacheMutex;
    std::string statusLine, levelsLine;
    uint64_t statusSeq = 0, levelsSeq = 0;
    // The last status with levels, packets and uptime set aside; FetchStatus compares new fetches
    // with it.
    std::string statusKey;
    std::atomic<bool> statusWanted{false};  // fetch the status at the next tick

    std::mutex eventsMutex;
    std::set<EventStream*> streams;
    // Streams whose connection is suspended until ResumeStreams wakes them.
    std::vector<EventStream*> suspendedStreams;

    std::mutex pollMutex;
    std::condition_variable pollCv;
    std::thread poller;
    ControlLink link;  // the poller's own, kept open while streams run

    // ---- the password ----
    std::string CurrentHash() {
        struct stat st {};
        std::lock_guard lock(hashMutex);
        // The file is checked with stat on each call, so a password set or cleared by another
        // program applies to the next request without a restart.
        const bool exists = ::stat(iniPath.c_str(), &st) == 0;
        if (!exists) {
            // A deleted file clears the hash only once; iniSize -1 records that, so later calls
            // skip the clearing.
            if (iniSize != -1) {
                hash.clear();
                iniSize = -1;
                basicKeyValid = false;
            }
            return hash;
        }
        // A different mtime, size or inode means the file was written or replaced, including a
        // replacement by rename.
        if (st.st_mtim.tv_sec != iniTime.tv_sec || st.st_mtim.tv_nsec != iniTime.tv_nsec ||
            st.st_size != iniSize || st.st_ino != iniIno) {
            iniTime = st.st_mtim;
            iniSize = st.st_size;
            iniIno = st.st_ino;
            // The file is read while hashMutex is held, so concurrent callers wait for one read
            // instead of each parsing the file.
            std::string fresh = ReadWebSettings(StudioIni::Load(iniPath)).passwordHash;
            // Rewriting studio.ini with the same hash keeps the sessions and the remembered Basic
            // key.
            if (fresh != hash) {
                hash = std::move(fresh);
                basicKeyValid = false;
                // A new password ends the sessions of the old one.
                sessions.EndAll();
            }
        }
        return hash;
    }

    // Runs on a worker: Argon2 only when this password is not the one last accepted.
    bool CheckPassword(const std::string& h, const std::string& password) {
        // The key is a BLAKE2b digest of the hash, a NUL byte and the password. The separator
        // keeps another split of the same bytes from giving the same key, and a new hash gives a
        // new key.
        unsigned char key[crypto_generichash_BYTES];
        crypto_generichash_state st;
        crypto_generichash_init(&st, nullptr, 0, sizeof key);
        crypto_generichash_update(&st, reinterpret_cast<const unsigned char*>(h.data()), h.size());
        crypto_generichash_update(&st, reinterpret_cast<const unsigned char*>("\0"), 1);
        crypto_generichash_update(&st, reinterpret_cast<const unsigned char*>(password.data()),
                                  password.size());
        crypto_generichash_final(&st, key, sizeof key);
        {
            std::lock_guard lock(hashMutex);
            // A match skips Argon2. Clients that send Basic credentials with every request
            // therefore pay the slow check only once per password.
            if (basicKeyValid && sodium_memcmp(key, basicKey, sizeof key) == 0)
                return true;
        }
        // The slow check runs without hashMutex, so CurrentHash calls from other requests are not
        // held up.
        if (!VerifyPassword(h, password))
            return false;
        std::lock_guard lock(hashMutex);
        std::memcpy(basicKey, key, sizeof key);
        basicKeyValid = true;
        return true;
    }

    // ---- connections and their deadlines ----
    static ConnInfo* InfoOf(MHD_Connection* c) {
        // Returns the ConnInfo that OnConnection stored as the socket context, or nullptr when
        // libmicrohttpd returns no info.
        const MHD_ConnectionInfo* i =
            MHD_get_connection_info(c, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
        return i ? static_cast<ConnInfo*>(i->socket_context) : nullptr;
    }

    void SetDeadline(MHD_Connection* c, int64_t deadline, bool waiting) {
        std::lock_guard lock(connMutex);
        if (ConnInfo* info = InfoOf(c)) {
            info->deadlineMs = deadline;
            info->waiting = waiting;
        }
    }

    // Called with connMutex held. The peer sees the connection end; libmicrohttpd notices on
    // its next read and closes it on its own thread.
    static void Shut(ConnInfo* info) {
        // The connection stays in conns until NOTIFY_CLOSED, and this flag keeps a second shutdown
        // from running on it.
        if (!info->shut) {
            info->shut = true;
            ::shutdown(info->fd, SHUT_RDWR);
        }
    }

    void OnConnection(MHD_Connection* c, void** socketContext,
                      MHD_ConnectionNotificationCode code) {
        std::lock_guard lock(connMutex);
        if (code == MHD_CONNECTION_NOTIFY_STARTED) {
            auto* info = new ConnInfo;
            const MHD_ConnectionInfo* i =
                MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD);
            info->fd = i ? i->connect_fd : -1;
            info->acceptedMs = NowMs();
            // A fresh connection must send its headers within headerSeconds of the accept.
            info->deadlineMs = info->acceptedMs + limits.headerSeconds * 1000LL;
            // Full: the connection that has waited longest without a request makes room, so
            // idle or dribbling connections can not keep a real client out.
            if (static_cast<int>(conns.size()) >= maxConnections - 8) {
                // For example, with maxConnections 100, eviction starts at 92 open connections.
                // Only connections marked waiting and not yet shut can be chosen, so a request in
                // progress or a running stream is never evicted here.
                ConnInfo* oldest = nullptr;
                for (ConnInfo* other : conns) {
                    if (other->waiting && !other->shut &&
                        (!oldest || other->acceptedMs < oldest->acceptedMs))
                        oldest = other;
                }
                if (oldest)
                    Shut(oldest);
            }
            // The new connection is inserted after the search, so it can not evict itself.
            conns.insert(info);
            *socketContext = info;
        } else if (code == MHD_CONNECTION_NOTIFY_CLOSED) {
            auto* info = static_cast<ConnInfo*>(*socketContext);
            conns.erase(info);
            // NOTIFY_CLOSED is the only place a ConnInfo is freed, which keeps pointers in conns
            // valid while the lock is held.
            delete info;
            *socketContext = nullptr;
        }
    }

    void Watchdog() {
        const int64_t now = NowMs();
        std::lock_guard lock(connMutex);
        // The poller calls this about every 250 ms, so a deadline takes effect within a quarter
        // second of passing.
        for (ConnInfo* info : conns) {
            if (now >= info->deadlineMs)
                Shut(info);
        }
    }

    // ---- replies ----
    MHD_Result Queue(MHD_Connection* c, const HttpReply& r, const std::string& setCookie = {},
                     const std::string& retryAfter = {}) {
        // MUST_COPY lets the caller's reply, often a temporary, end as soon as this returns.
        MHD_Response* resp = MHD_create_response_from_buffer(
            r.body.size(), const_cast<char*>(r.body.data()), MHD_RESPMEM_MUST_COPY);
        if (!resp)
            return MHD_NO;
        AddCommonHeaders(resp, r.contentType);
        if (!r.allow.empty())
            MHD_add_response_header(resp, MHD_HTTP_HEADER_ALLOW, r.allow.c_str());
        if (!setCookie.empty())
            MHD_add_response_header(resp, MHD_HTTP_HEADER_SET_COOKIE, setCookie.c_str());
        if (!retryAfter.empty())
            MHD_add_response_header(resp, MHD_HTTP_HEADER_RETRY_AFTER, retryAfter.c_str());
        // After queueing, libmicrohttpd keeps its own reference to the response, so this
        // function's reference is released right away.
        const MHD_Result ret = MHD_queue_response(c, r.status, resp);
        MHD_destroy_response(resp);
        return ret;
    }

    static void AddCommonHeaders(MHD_Response* resp, const std::string& contentType) {
        MHD_add_response_header(resp, MHD_HTTP_HEADER_CONTENT_TYPE, contentType.c_str());
        MHD_add_response_header(resp, MHD_HTTP_HEADER_CACHE_CONTROL, "no-store");
        MHD_add_response_header(resp, "X-Content-Type-Options", "nosniff");
        // Scripts, styles and images may load only from this server, which is where the embedded
        // assets come from; DENY keeps the page out of frames.
        MHD_add_response_header(resp, "Content-Security-Policy", "default-src 'self'");
        MHD_add_response_header(resp, "X-Frame-Options", "DENY");
    }

    std::string SessionCookie(const std::string& id) const {
        // The cookie has no Max-Age, so it lasts for the browser session. HttpOnly hides it from
        // scripts, SameSite=Strict keeps other sites' requests from carrying it, and Secure is
        // added only under TLS.
        return std::string(kSessionCookie) + "=" + id + "; Path=/; HttpOnly; SameSite=Strict" +
               (tls ? "; Secure" : "");
    }

    std::string ClearedCookie() const {
        // Max-Age=0 with the same Path makes the browser drop the cookie.
        return std::string(kSessionCookie) + "=; Path=/; Max-Age=0; HttpOnly; SameSite=Strict" +
               (tls ? "; Secure" : "");
    }

    // ---- the workers ----
    // Hands the request to a worker; the connection sleeps until its reply is ready. From
    // then on the worker owns `st` until it resumes the connection. False when stopping.
    bool Enqueue(RequestState* st) {
        std::lock_guard lock(jobMutex);
        // Stop sets stopping under this same lock, so no job can be queued after the workers have
        // started to drain.
        if (stopping)
            return false;
        // The connection is suspended before the job becomes visible, so a worker's resume can not
        // come before the suspend.
        MHD_suspend_connection(st->conn);
        jobs.push_back(st);
        jobCv.notify_one();
        return true;
    }

    MHD_Result Dispatch(RequestState& st, Job job) {
        st.job = job;
        if (Enqueue(&st))
            return MHD_YES;
        return Queue(st.conn, ErrorReply(503, "the codec is closing"));
    }

    void WorkerLoop() {
        for (;;) {
            RequestState* st = nullptr;
            {
                std::unique_lock lock(jobMutex);
                // After stopping, workers keep taking jobs and answer them 503 until the queue is
                // empty, so every suspended connection is resumed before the worker returns.
                jobCv.wait(lock, [this] { return stopping || !jobs.empty(); });
                if (jobs.empty())
                    return;
                st = jobs.front();
                jobs.pop_front();
            }
            if (stopping)
                st->reply = ErrorReply(503, "the codec is closing");
            else
                RunJob(*st);
            // done is set before the resume, so when libmicrohttpd calls Answer again it queues
            // st->reply instead of handling the request anew.
            st->done = true;
            MHD_resume_connection(st->conn);
        }
    }

    void RunJob(RequestState& st) {
        const int64_t now = NowMs();
        const std::string h = CurrentHash();
        // An empty hash means no password is set: every job is refused, including a login.
        if (h.empty()) {
            st.reply = ErrorReply(403, kNoPasswordText);
            return;
        }
        if (st.job == Job::kLogin || st.basic) {
            const bool ok = CheckPassword(h, st.password);
            // The password is wiped right after the check, whether it was right or wrong.
            sodium_memzero(st.password.data(), st.password.size());
            st.password.clear();
            if (!ok) {
                // A wrong password, given by login or by Basic, counts against the address.
                throttle.Failed(st.address, now);
                st.reply = ErrorReply(
                    401, st.job == Job::kLogin ? kWrongPasswordText : kLoginRequiredText);
                return;
            }
            throttle.Succeeded(st.address);
        }
        if (st.job == Job::kLogin) {
            st.setCookie = SessionCookie(sessions.Create(now));
            st.reply.body = R"({"ok":true})";
            return;
        }
        RunApi(st);
    }

    void RunApi(RequestState& st) {
        switch (st.route.kind) {
            case ApiKind::kReply:
                st.reply = st.route.reply;
                return;
            case ApiKind::kEvents:
                st.startEvents = true;
                return;
            // Workers send each request with SendControlMessage; the kept link belongs to the
            // poller.
            case ApiKind::kStatus: {
                platform::ControlMessage answer;
                const bool answered = platform::SendControlMessage(className, st.route.control,
                                                                   kStatusTimeoutMs, &answer);
                st.reply = ReplyOfStatus(answered, answer);
                return;
            }
            case ApiKind::kMetrics: {
                platform::ControlMessage answer;
                const bool answered = platform::SendControlMessage(className, st.route.control,
                                                                   kStatusTimeoutMs, &answer);
                st.reply = ReplyOfMetrics(answered, answer, InstanceNameOfClass(className));
                return;
            }
            case ApiKind::kStations:
                st.reply = Stations();
                return;
            case ApiKind::kControl: {
                platform::ControlMessage answer;
                const bool answered = platform::SendControlMessage(className, st.route.control,
                                                                   kControlTimeoutMs, &answer);
                st.reply = ReplyOfControl(st.route.control, answered, answer);
                // The switch's new state goes to the event streams without waiting.
                statusWanted = true;
                // Waking the poller with statusWanted set makes it fetch the status on its next
                // round, so the streams show the switch without waiting for the 500 ms poll.
                pollCv.notify_one();
                return;
            }
        }
    }

    // The whole table, page by page, as tavoctl gathers it.
    HttpReply Stations() {
        // total starts at 1, so the first page is always asked for; each answer's lParam then sets
        // the real total, capped at kMaxStations. wParam asks for the page that starts at the
        // count gathered so far. For example, if pages held 100 rows of 250, the requests would
        // start at 0, 100 and 200.
        nlohmann::ordered_json all = nlohmann::ordered_json::array();
        for (int64_t total = 1; static_cast<int64_t>(all.size()) < total;) {
            platform::ControlMessage request;
            request.msg = kMsgStationsList;
            request.wParam = static_cast<int64_t>(all.size());
            platform::ControlMessage answer;
            const bool answered =
                platform::SendControlMessage(className, request, kControlTimeoutMs, &answer);
            if (!answered || answer.msg != request.msg)
                return ReplyOfControl(request, answered, answer);
            auto page = nlohmann::ordered_json::parse(answer.data, nullptr, false);
            // An answer whose wParam is not 1, or whose data is not a JSON array, ends the whole
            // list with 503.
            if (answer.wParam != 1 || !page.is_array())
                return ErrorReply(503, "the codec's station list is unreadable");
            total = std::min<int64_t>(answer.lParam, kMaxStations);
            // An empty page ends the loop even before total is reached, so a table that shrinks
            // while it is read can not keep the loop going.
            if (page.empty())
                break;
            for (auto& station : page) all.push_back(std::move(station));
        }
        HttpReply r;
        // The replace handler turns invalid UTF-8 into replacement characters instead of throwing.
        r.body = all.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        return r;
    }

    // ---- the event streams ----
    // True when the status changed (a new event for the streams).
    bool FetchStatus() {
        platform::ControlMessage request;
        request.msg = monitor::kMsgStatusRequest;
        platform::ControlMessage answer;
        // A failed call or an empty answer counts as no change, and the streams keep the last
        // status.
        if (!link.Call(className, request, kStatusTimeoutMs, &answer) || answer.data.empty())
            return false;
        // With exceptions off, bad JSON parses to a discarded value, which is not an object.
        auto j = nlohmann::ordered_json::parse(answer.data, nullptr, false);
        if (!j.is_object())
            return false;
        // What changes with every packet or second (the counters, the uptime) rides along
        // with the next real change instead of sending the whole status to every page on
        // every poll. The levels go out by their own request. They are set aside in place
        // (not erased) for the comparison, so the event keeps the codec's order of keys.
        nlohmann::ordered_json levels, packets, uptime;
        const auto setAside = [](nlohmann::ordered_json& object, const char* name,
                                 nlohmann::ordered_json& store) {
            if (auto it = object.find(name); it != object.end())
                std::swap(*it, store);
        };
        auto in = j.find("Instance");
        const bool hasInstance = in != j.end() && in->is_object();
        setAside(j, "Levels", levels);
        if (hasInstance) {
            setAside(*in, "Packets", packets);
            setAside(*in, "UptimeSec", uptime);
        }
        // The key is the status with levels, packets and uptime set to null, so only the other
        // fields decide whether a new event goes out.
        std::string key = j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        {
            std::lock_guard lock(cacheMutex);
            if (key == statusKey)
                return false;
        }
        // Swapping a second time puts the three values back in their places, so the event carries
        // them in the codec's order of keys. An absent key is skipped both times.
        setAside(j, "Levels", levels);
        if (hasInstance) {
            setAside(*in, "Packets", packets);
            setAside(*in, "UptimeSec", uptime);
        }
        // The whole answer, on one line, formatted once here for every stream.
        std::string line = "event: status\ndata: " +
                           j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
                           "\n\n";
        std::lock_guard lock(cacheMutex);
        statusKey = std::move(key);
        statusLine = std::move(line);
        // Streams compare this counter with their own statusSent.
        ++statusSeq;
        return true;
    }

    // The four meters only: a few bytes from the codec instead of the whole status.
    void FetchLevels() {
        platform::ControlMessage request;
        request.msg = monitor::kMsgLevelsRequest;
        platform::ControlMessage answer;
        double dB[4];
        if (!link.Call(className, request, kStatusTimeoutMs, &answer) ||
            !monitor::ParseLevelsText(answer.data, dB))
            return;
        char line[160];
        // One decimal per meter, so -12.34 prints as -12.3. A line that would not fit in the
        // buffer is dropped, and the previous levels stay in the cache.
        const int n = std::snprintf(line, sizeof line,
                                    "event: levels\ndata: {\"InputL\":%.1f,\"InputR\":%.1f,"
                                    "\"OutputL\":%.1f,\"OutputR\":%.1f}\n\n",
                                    dB[0], dB[1], dB[2], dB[3]);
        if (n <= 0 || static_cast<size_t>(n) >= sizeof line)
            return;
        std::lock_guard lock(cacheMutex);
        levelsLine.assign(line, static_cast<size_t>(n));
        ++levelsSeq;
    }

    void ResumeStreams() {
        std::lock_guard lock(eventsMutex);
        // The flag is cleared under eventsMutex, which ReadEvents also holds while it parks a
        // stream, so a stream is never left in the list while running.
        for (EventStream* s : suspendedStreams) {
            s->suspended = false;
            MHD_resume_connection(s->conn);
        }
        suspendedStreams.clear();
    }

    size_t StreamCount() {
        std::lock_guard lock(eventsMutex);
        return streams.size();
    }

    void PollLoop() {
        // With lastWatch at 0, the first round runs Watchdog at once.
        int64_t lastWatch = 0, lastStatus = 0;
        int64_t nextLevels = NowMs() + kPollMs;
        std::unique_lock lock(pollMutex);
        // The loop waits on pollCv under pollMutex; Stop, a switch and a new stream wake it early.
        while (!stopping) {
            // On a fixed beat rather than a pause after each round, so the levels keep their
            // rate whatever a round takes; a switch or a new page wakes it early.
            pollCv.wait_until(lock, SteadyAt(nextLevels));
            if (stopping)
                break;
            // The lock is released for the round, so a codec slow to answer does not block the
            // threads that notify.
            lock.unlock();
            const int64_t now = NowMs();
            if (now - lastWatch >= 250) {
                lastWatch = now;
                Watchdog();
                throttle.FlushLog(now);
            }
            // For example, a beat due at 1000 that starts at 1000 sets the next one to 1095. A
            // round that starts late, at 1300, sets max(1095, 1347) = 1347, so missed beats are
            // skipped instead of fired in a burst.
            const bool levelsDue = now >= nextLevels;
            if (levelsDue)
                nextLevels = std::max(nextLevels + kPollMs, now + kPollMs / 2);
            // One fetch for every stream: twenty pages cost the codec what one does. The
            // levels every beat; the whole status twice a second, and at once after a switch
            // or for a new page so that the pages' buttons light promptly.
            const bool statusDue =
                statusWanted.exchange(false) || now - lastStatus >= kStatusPollMs;
            // A status round without a change wakes nobody. Streams present with nothing due just
            // loop; the link is closed only when there are no streams.
            if (StreamCount() > 0 && (levelsDue || statusDue)) {
                bool changed = false;
                if (levelsDue)
                    FetchLevels();
                if (statusDue) {
                    lastStatus = now;
                    changed = FetchStatus();
                }
                // Every beat wakes the streams, also when the codec does not answer, so that
                // they send their keep-alive and see a session that ended.
                if (levelsDue || changed)
                    ResumeStreams();
            } else if (StreamCount() == 0) {
                // The codec serves only a few control clients: its place goes back at once.
                link.Close();
            }
            lock.lock();
        }
        link.Close();
    }

    ssize_t ReadEvents(EventStream& s, char* buf, size_t max) {
        if (s.pendingPos >= s.pending.size()) {
            s.pending.clear();
            s.pendingPos = 0;
            // Each new batch checks the session again, so a logout, a password change or 12 hours
            // idle ends the stream at its next wake. Each check also counts as use, which keeps an
            // open page's session alive.
            if (stopping || (!s.session.empty() && !sessions.Use(s.session, NowMs())))
                return MHD_CONTENT_READER_END_OF_STREAM;
            {
                std::lock_guard lock(cacheMutex);
                // Only the newest line of each kind is copied, and versions in between are
                // skipped, so a slow reader never builds up a backlog.
                if (statusSeq != s.statusSent && !statusLine.empty()) {
                    s.pending += statusLine;
                    s.statusSent = statusSeq;
                }
                if (levelsSeq != s.levelsSent && !levelsLine.empty()) {
                    s.pending += levelsLine;
                    s.levelsSent = levelsSeq;
                }
            }
            const int64_t now = NowMs();
            if (s.pending.empty() && now - s.lastSentMs >= kKeepAliveCommentMs)
                s.pending = ": keep-alive\n\n";
            if (s.pending.empty()) {
                // Nothing new: parked until the poller has news (no busy loop, no time-out).
                std::lock_guard lock(eventsMutex);
                // stopping is tested under eventsMutex, and Stop sets it before ResumeStreams
                // takes this lock. A stream that parks here is therefore resumed by Stop, or it
                // sees stopping and ends.
                if (stopping)
                    return MHD_CONTENT_READER_END_OF_STREAM;
                s.suspended = true;
                MHD_suspend_connection(s.conn);
                suspendedStreams.push_back(&s);
                return 0;
            }
            s.lastSentMs = now;
        }
        // At most max bytes are handed over per call; the rest of pending goes out on later calls
        // before a new batch is built.
        const size_t n = std::min(max, s.pending.size() - s.pendingPos);
        std::memcpy(buf, s.pending.data() + s.pendingPos, n);
        s.pendingPos += n;
        return static_cast<ssize_t>(n);
    }

    // libmicrohttpd calls this when it frees the response. Removing the stream from both lists
    // under the lock keeps ResumeStreams from touching a stream after it is deleted.
    void FreeEvents(EventStream* s) {
        {
            std::lock_guard lock(eventsMutex);
            streams.erase(s);
            std::erase(suspendedStreams, s);
        }
        delete s;
    }

    MHD_Result StartEvents(MHD_Connection* c, const std::string& session) {
        auto* s = new EventStream;
        s->server = this;
        s->conn = c;
        s->session = session;
        s->lastSentMs = NowMs();
        {
            std::lock_guard lock(eventsMutex);
            streams.insert(s);
        }
        MHD_Response* resp = MHD_create_response_from_callback(
            MHD_SIZE_UNKNOWN, 4096,
            [](void* cls, uint64_t, char* buf, size_t max) -> ssize_t {
                auto* stream = static_cast<EventStream*>(cls);
                return stream->server->ReadEvents(*stream, buf, max);
            },
            s,
            [](void* cls) {
                auto* stream = static_cast<EventStream*>(cls);
                stream->server->FreeEvents(stream);
            });
        // Without a response the free callback was never attached, so the stream is freed here.
        if (!resp) {
            FreeEvents(s);
            return MHD_NO;
        }
        AddCommonHeaders(resp, "text/event-stream");
        // The first status goes out at once, not at the next change.
        {
            std::lock_guard lock(cacheMutex);
            // For example, with statusSeq 7 and a cached line, statusSent becomes 6, so the first
            // read sends the cached status. With no line cached yet, statusSent equals statusSeq,
            // and the first status fetched goes out.
            s->statusSent = statusLine.empty() ? statusSeq : statusSeq - 1;
        }
        // A stream gets no deadline and is not marked waiting, so neither Watchdog nor eviction
        // closes it.
        SetDeadline(c, kNoDeadline, false);
        statusWanted = true;
        pollCv.notify_one();
        const MHD_Result ret = MHD_queue_response(c, MHD_HTTP_OK, resp);
        MHD_destroy_response(resp);
        return ret;
    }

    // ---- the requests ----
    static std::string Header(MHD_Connection* c, const char* name) {
        const char* v = MHD_lookup_connection_value(c, MHD_HEADER_KIND, name);
        // A missing header becomes an empty string, which later checks treat as absent.
        return v ? v : "";
    }

    static std::string AddressOf(MHD_Connection* c) {
        const MHD_ConnectionInfo* i =
            MHD_get_connection_info(c, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
        // "?" stands for an address that can not be read; all such clients then share one throttle
        // record.
        if (!i || !i->client_addr)
            return "?";
        char text[INET6_ADDRSTRLEN] = "?";
        if (i->client_addr->sa_family == AF_INET)
            inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(i->client_addr)->sin_addr,
                      text, sizeof text);
        else if (i->client_addr->sa_family == AF_INET6)
            inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(i->client_addr)->sin6_addr,
                      text, sizeof text);
        return text;
    }

    // libmicrohttpd calls this several times per request: first with only the headers (st is
    // null), then once per body chunk, then with no data to answer, and once more after a worker
    // resumes the connection.
    MHD_Result Answer(MHD_Connection* c, const char* url, const char* method,
                      const char* uploadData, size_t* uploadSize, void** reqCls) {
        auto* st = static_cast<RequestState*>(*reqCls);
        if (!st) {
            st = new RequestState;
            st->conn = c;
            st->method = method;
            st->path = url;
            *reqCls = st;
            // From the headers on, the body must arrive within bodySeconds.
            SetDeadline(c, NowMs() + limits.bodySeconds * 1000LL, false);
            if (stopping)
                return Queue(c, ErrorReply(503, "the codec is closing"));
            if (clients.load() >= limits.maxClients)
                return Queue(c, ErrorReply(503, "too many clients"));
            // counted tells Completed to give this client place back.
            st->counted = true;
            ++clients;
            const char* length =
                MHD_lookup_connection_value(c, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
            // A declared Content-Length over the limit is refused before any body is read. A
            // length that is not a number parses as 0 and is left to the per-chunk check.
            if (length && std::strtoull(length, nullptr, 10) > kMaxBodyBytes)
                return Queue(c, ErrorReply(413, "the body is over 64 KiB"));
            return MHD_YES;
        }
        if (*uploadSize > 0) {
            // Once over the limit, the rest of the body is still read but dropped, and the 413
            // goes out when the upload ends.
            if (st->body.size() + *uploadSize > kMaxBodyBytes)
                st->tooLarge = true;
            else
                st->body.append(uploadData, *uploadSize);
            *uploadSize = 0;
            return MHD_YES;
        }
        // A resumed connection: the worker has filled in the reply.
        if (st->done) {
            if (st->startEvents) {
                st->startEvents = false;
                // Only a Basic request reaches this line with events, so the stream gets an empty
                // session and ReadEvents checks no session for it.
                return StartEvents(c, {});
            }
            return Queue(c, st->reply, st->setCookie, st->retryAfter);
        }
        // Handling may go to a worker, so the connection gets no deadline while the reply is
        // prepared.
        SetDeadline(c, kNoDeadline, false);
        if (st->tooLarge)
            return Queue(c, ErrorReply(413, "the body is over 64 KiB"));
        return Handle(*st);
    }

    MHD_Result Handle(RequestState& st) {
        MHD_Connection* c = st.conn;
        const std::string& path = st.path;
        if (path == "/login" || path == "/logout" || path == "/metrics" ||
            path.rfind("/api/", 0) == 0)
            return HandleDynamic(st);
        if (st.method != "GET" && st.method != "HEAD") {
            HttpReply r = ErrorReply(405, "the page takes GET");
            r.allow = "GET, HEAD";
            return Queue(c, r);
        }
        // For example, "/" looks up "index.html", "/app.js" looks up "app.js", and "/a/b" looks up
        // "a/b".
        const std::string name = path == "/" ? "index.html" : path.substr(1);
        if (const WebAsset* a = FindWebAsset(name)) {
            HttpReply r;
            r.body.assign(reinterpret_cast<const char*>(a->data), a->size);
            r.contentType = ContentTypeOf(name);
            return Queue(c, r);
        }
        if (name == "index.html") {
            // A build without the page's files still says what it is.
            HttpReply r;
            r.contentType = "text/html; charset=utf-8";
            r.body =
                "<!DOCTYPE html><title>Tavo Studio</title><p>Tavo Studio: the page is not "
                "built into this program; the API is at /api/.</p>";
            return Queue(c, r);
        }
        return Queue(c, ErrorReply(404, "not found"));
    }

    MHD_Result HandleDynamic(RequestState& st) {
        MHD_Connection* c = st.conn;
        // The address, Origin and Host are stored in st because workers read them after this call
        // returns.
        st.address = AddressOf(c);
        st.origin = Header(c, "Origin");
        st.host = Header(c, MHD_HTTP_HEADER_HOST);
        const char* cookieHeader =
            MHD_lookup_connection_value(c, MHD_HEADER_KIND, MHD_HTTP_HEADER_COOKIE);
        const std::string session = cookieHeader ? CookieValue(cookieHeader, kSessionCookie) : "";
        const int64_t now = NowMs();

        if (st.path == "/login" || st.path == "/logout") {
            if (st.method != "POST") {
                HttpReply r = ErrorReply(405, "this call takes POST");
                r.allow = "POST";
                return Queue(c, r);
            }
            // A page of another site may not log this browser in or out.
            if (!st.origin.empty() && !OriginMatches(st.origin, st.host, tls))
                return Queue(c, ErrorReply(403, "wrong origin"));
            if (st.path == "/logout") {
                if (!session.empty())
                    sessions.End(session);
                HttpReply r;
                r.body = R"({"ok":true})";
                return Queue(c, r, ClearedCookie());
            }
            HttpReply error;
            // ParseLogin fills st.password; the body is wiped next because it holds the password
            // too.
            if (!ParseLogin(st.body, st.password, error))
                return Queue(c, error);
            sodium_memzero(st.body.data(), st.body.size());
            if (CurrentHash().empty())
                return Queue(c, ErrorReply(403, kNoPasswordText));
            // The throttle is checked before a worker is used, so a waiting address costs no
            // Argon2 time.
            if (const int64_t wait = throttle.WaitMs(st.address, now); wait > 0)
                return TooSoon(c, wait);
            return Dispatch(st, Job::kLogin);
        }

        if (CurrentHash().empty())
            return Queue(c, ErrorReply(403, kNoPasswordText));
        st.route = RouteApi(st.method, st.path, st.body);
        // Use also restarts the session's idle time.
        if (!session.empty() && sessions.Use(session, now)) {
            // A session POST needs an Origin equal to the Host; a missing Origin fails
            // OriginMatches.
            if (st.method == "POST" && !OriginMatches(st.origin, st.host, tls))
                return Queue(c, ErrorReply(403, "wrong origin"));
            // Fixed replies and event streams need no codec call, so they are answered on this
            // thread.
            if (st.route.kind == ApiKind::kReply)
                return Queue(c, st.route.reply);
            if (st.route.kind == ApiKind::kEvents)
                return StartEvents(c, session);
            return Dispatch(st, Job::kApi);
        }
        // Without a live session cookie, the request must carry Basic credentials for kBasicUser.
        char* password = nullptr;
        char* user = MHD_basic_auth_get_username_password(c, &password);
        const bool basicGiven = user != nullptr;
        const bool rightUser = user && std::strcmp(user, kBasicUser) == 0;
        if (password) {
            st.password = password;
            // libmicrohttpd's copy of the password is wiped before it is freed.
            sodium_memzero(password, std::strlen(password));
        }
        MHD_free(user);
        MHD_free(password);
        if (!basicGiven)
            return Queue(c, ErrorReply(401, kLoginRequiredText));
        // A wrong user name also counts as a failure and never reaches a worker.
        if (const int64_t wait = throttle.WaitMs(st.address, now); wait > 0)
            return TooSoon(c, wait);
        if (!rightUser) {
            throttle.Failed(st.address, now);
            return Queue(c, ErrorReply(401, kLoginRequiredText));
        }
        st.basic = true;
        return Dispatch(st, Job::kApi);
    }

    MHD_Result TooSoon(MHD_Connection* c, int64_t waitMs) {
        // Rounding up keeps a client from retrying too early: 1001 ms gives "2" and 1000 ms gives
        // "1".
        const std::string seconds = std::to_string((waitMs + 999) / 1000);
        return Queue(c, ErrorReply(429, "too many failed logins: try again in " + seconds + " s"),
                     {}, seconds);
    }

    // Runs when a request ends, including one refused at once, so each counted place is given
    // back. The connection is then marked waiting, which makes it a candidate for eviction until
    // its next request.
    void Completed(MHD_Connection* c, void** reqCls) {
        auto* st = static_cast<RequestState*>(*reqCls);
        if (st) {
            if (st->counted)
                --clients;
            if (!st->password.empty())
                sodium_memzero(st->password.data(), st->password.size());
            delete st;
            *reqCls = nullptr;
        }
        // Kept alive: the next request's line must come within the idle limit.
        SetDeadline(c, NowMs() + limits.keepAliveSeconds * 1000LL, true);
    }

    // Runs when a request line arrives. Taking the minimum can only shorten the deadline: a
    // keep-alive connection's idle limit drops to the header limit when that is smaller.
    void RequestLine(MHD_Connection* c) {
        std::lock_guard lock(connMutex);
        if (ConnInfo* info = InfoOf(c))
            info->deadlineMs =
                std::min<int64_t>(info->deadlineMs, NowMs() + limits.headerSeconds * 1000LL);
    }
};

WebServer::WebServer() : impl_(std::make_unique<Impl>()) {}

WebServer::~WebServer() {
    Stop();
}

uint16_t WebServer::Port() const {
    return impl_->daemon ? impl_->port : 0;
}

namespace {

int OpenListenSocket(const ListenAddress& a, int* error) {
    sockaddr_storage ss{};
    socklen_t len = 0;
    if (a.v6) {
        auto* s6 = reinterpret_cast<sockaddr_in6*>(&ss);
        s6->sin6_family = AF_INET6;
        s6->sin6_port = htons(a.port);
        inet_pton(AF_INET6, a.host.c_str(), &s6->sin6_addr);
        len = sizeof *s6;
    } else {
        auto* s4 = reinterpret_cast<sockaddr_in*>(&ss);
        s4->sin_family = AF_INET;
        s4->sin_port = htons(a.port);
        inet_pton(AF_INET, a.host.c_str(), &s4->sin_addr);
        len = sizeof *s4;
    }
    // Non-blocking, because libmicrohttpd's epoll loop accepts on it.
    const int fd = ::socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        *error = errno;
        return -1;
    }
    // SO_REUSEADDR lets a restart bind the port while earlier connections are still in TIME_WAIT.
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (a.v6) {
        // "[::]" serves IPv4 too.
        const int off = 0;
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0 || ::listen(fd, 64) != 0) {
        *error = errno;
        ::close(fd);
        return -1;
    }
    return fd;
}

int ConnectionLimit(int configured) {
    if (configured > 0)
        return configured;
    // For example, a limit of 1024 descriptors gives (1024 - 64) / 2 = 480, 4096 gives 2016
    // clamped to 1000, and 100 gives 18 raised to 40.
    rlimit rl{};
    int64_t fds = 1024;
    if (::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY)
        fds = static_cast<int64_t>(rl.rlim_cur);
    // Half the descriptors stay with the codec (devices, sockets, files).
    return static_cast<int>(std::clamp<int64_t>((fds - 64) / 2, 40, 1000));
}

}  // namespace

WebServer::Start WebServer::Begin(const std::string& className, const std::string& iniPath,
                                  std::string* problem, const WebLimits& limits) {
    Impl& d = *impl_;
    // A second call while the server runs changes nothing.
    if (d.daemon)
        return Start::kRunning;
    const WebSettings settings = ReadWebSettings(StudioIni::Load(iniPath));
    if (!settings.enabled)
        return Start::kOff;
    if (!settings.listen) {
        *problem = "can not listen on \"" + settings.listenText + "\": not an address";
        return Start::kFailed;
    }
    if (sodium_init() < 0) {
        *problem = "can not start: the password library does not start";
        return Start::kFailed;
    }
    std::string cert, key;
    // Naming either file turns TLS on, and then both must be readable.
    d.tls = !settings.certificate.empty() || !settings.key.empty();
    if (d.tls &&
        (!ReadWholeFile(settings.certificate, cert) || !ReadWholeFile(settings.key, key))) {
        *problem = "can not read the certificate " + settings.certificate + " or the key " +
                   settings.key + "";
        return Start::kFailed;
    }
    d.limits = limits;
    d.className = className;
    d.iniPath = iniPath;
    d.maxConnections = ConnectionLimit(limits.maxConnections);
    d.stopping = false;
    // This first read fills the stat fields and the hash, so the log line below can tell whether a
    // password is set.
    d.CurrentHash();

    int error = 0;
    const int fd = OpenListenSocket(*settings.listen, &error);
    if (fd < 0) {
        *problem = "can not listen on " + settings.listenText + ": " +
                   (error == EADDRINUSE ? std::string("the port is in use") : std::strerror(error));
        // The key's text is wiped on every exit path after it was read.
        sodium_memzero(key.data(), key.size());
        return Start::kFailed;
    }
    sockaddr_storage bound{};
    socklen_t boundLen = sizeof bound;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &boundLen);
    // The port comes from getsockname, so a configured port 0 reports the port the kernel chose.
    d.port = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                               : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);

    // MHD_ALLOW_SUSPEND_RESUME is what lets Enqueue and ReadEvents suspend connections.
    unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME;
    if (d.tls)
        flags |= MHD_USE_TLS;
    using NotifyConnection =
        void (*)(void*, MHD_Connection*, void**, MHD_ConnectionNotificationCode);
    using NotifyCompleted = void (*)(void*, MHD_Connection*, void**, MHD_RequestTerminationCode);
    using UriLog = void* (*)(void*, const char*, MHD_Connection*);
    // These lambdas capture nothing, so they convert to plain function pointers; cls carries the
    // Impl.
    const NotifyConnection onConnection = [](void* cls, MHD_Connection* c, void** sc,
                                             MHD_ConnectionNotificationCode code) {
        static_cast<Impl*>(cls)->OnConnection(c, sc, code);
    };
    const NotifyCompleted onCompleted = [](void* cls, MHD_Connection* c, void** rc,
                                           MHD_RequestTerminationCode) {
        static_cast<Impl*>(cls)->Completed(c, rc);
    };
    const UriLog onUri = [](void* cls, const char*, MHD_Connection* c) -> void* {
        static_cast<Impl*>(cls)->RequestLine(c);
        return nullptr;
    };
    const MHD_AccessHandlerCallback onRequest =
        [](void* cls, MHD_Connection* c, const char* url, const char* method, const char*,
           const char* uploadData, size_t* uploadSize, void** reqCls) -> MHD_Result {
        return static_cast<Impl*>(cls)->Answer(c, url, method, uploadData, uploadSize, reqCls);
    };
    MHD_OptionItem tlsOptions[] = {
        {MHD_OPTION_HTTPS_MEM_CERT, 0, cert.data()},
        {MHD_OPTION_HTTPS_MEM_KEY, 0, key.data()},
        {MHD_OPTION_END, 0, nullptr},
    };
    // Without TLS the array starts with MHD_OPTION_END, so no certificate options are passed.
    if (!d.tls)
        tlsOptions[0].option = MHD_OPTION_END;
    // The daemon allows maxConnections + 16 connections while OnConnection starts evicting at
    // maxConnections - 8, so the hard limit is met only when eviction falls behind. Each
    // connection gets 32 KiB of memory.
    d.daemon = MHD_start_daemon(
        flags, 0, nullptr, nullptr, onRequest, &d,                                  //
        MHD_OPTION_LISTEN_SOCKET, fd,                                               //
        MHD_OPTION_CONNECTION_LIMIT, static_cast<unsigned>(d.maxConnections + 16),  //
        MHD_OPTION_CONNECTION_TIMEOUT, static_cast<unsigned>(limits.keepAliveSeconds),
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<size_t>(32 * 1024),  //
        MHD_OPTION_NOTIFY_CONNECTION, onConnection, &d,                      //
        MHD_OPTION_NOTIFY_COMPLETED, onCompleted, &d,                        //
        MHD_OPTION_URI_LOG_CALLBACK, onUri, &d,                              //
        MHD_OPTION_ARRAY, tlsOptions,                                        //
        MHD_OPTION_END);
    // The key is wiped whether the daemon started or not.
    sodium_memzero(key.data(), key.size());
    if (!d.daemon) {
        ::close(fd);
        *problem = "can not start on " + settings.listenText +
                   (d.tls ? " (is the certificate and key pair valid PEM?)" : "");
        return Start::kFailed;
    }
    // Named, so that a profile (and the web benchmark) tells their share of the processor.
    for (int i = 0; i < 2; ++i)
        d.workers.emplace_back([&d] {
            ::pthread_setname_np(::pthread_self(), "web-worker");
            d.WorkerLoop();
        });
    // Workers and poller start only after the daemon exists; they hold d by reference, and Stop
    // joins them before the daemon stops.
    d.poller = std::thread([&d] {
        ::pthread_setname_np(::pthread_self(), "web-poller");
        d.PollLoop();
    });
    Log("web server: listening on %s://%s%s", d.tls ? "https" : "http", settings.listenText.c_str(),
        d.hash.empty() ? " (no password set yet)" : "");
    return Start::kRunning;
}

void WebServer::Stop() {
    Impl& d = *impl_;
    if (!d.daemon)
        return;
    {
        std::lock_guard lock(d.jobMutex);
        // stopping is set under jobMutex, which pairs with the check in Enqueue.
        d.stopping = true;
    }
    d.jobCv.notify_all();
    // Each worker drains the queue with 503 replies before it returns, resuming every connection
    // it takes.
    for (std::thread& t : d.workers) t.join();
    d.workers.clear();
    { std::lock_guard lock(d.pollMutex); }
    // The empty lock of pollMutex ensures the poller is either waiting or will test stopping
    // before it waits, so this notify is not lost.
    d.pollCv.notify_all();
    d.poller.join();
    // Parked streams wake, see the end and finish.
    d.ResumeStreams();
    // Streams parked before this point are resumed first; stopping the daemon then ends the
    // connections, and each stream's free callback removes it from the lists.
    MHD_stop_daemon(d.daemon);
    d.daemon = nullptr;
    d.sessions.EndAll();
    // Passing a time a minute ahead satisfies FlushLog's once-a-minute test, so failures not yet
    // logged are written before the server stops.
    d.throttle.FlushLog(NowMs() + 60 * 1000);
    Log("web server: stopped");
}

}  // namespace tavo::web
