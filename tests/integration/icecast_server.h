#pragma once
// Debian's icecast2 for a test: a generated configuration on a free loopback port pair (the
// port and the one above for ICY sources through <shoutcast-mount>), its logs in the test's
// folder, started and ended by the test. icecast refuses to run as root: under root it drops
// to nobody/nogroup, so its folder is open to that user.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "integration/process.h"

namespace tavo::test {

constexpr const char* kIcecastBin = "/usr/bin/icecast2";
constexpr const char* kSourcePassword = "src-pw-7";
constexpr const char* kAdminPassword = "adm-pw-7";

// True when a TCP connect to 127.0.0.1:port succeeds.
inline bool PortAnswers(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

inline bool PortFree(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

// A port p with p and p + 1 free, drawn from a range away from 8000.
inline int FreePortPair() {
    const int base = 30000 + static_cast<int>(::getpid() % 500) * 20;
    for (int p = base; p < 60000; p += 2)
        if (PortFree(p) && PortFree(p + 1))
            return p;
    return 0;
}

// One HTTP GET on loopback; the whole answer (bounded by size and time).
inline std::string HttpGet(int port, const std::string& pathAndQuery, const std::string& auth = "",
                           std::chrono::milliseconds bound = std::chrono::seconds(3)) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    std::string got;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        std::string req = "GET " + pathAndQuery + " HTTP/1.0\r\nHost: 127.0.0.1\r\n";
        if (!auth.empty())
            req += "Authorization: Basic " + auth + "\r\n";
        req += "\r\n";
        ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
        const auto end = std::chrono::steady_clock::now() + bound;
        while (std::chrono::steady_clock::now() < end && got.size() < (1u << 20)) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            char buf[4096];
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            got.append(buf, static_cast<size_t>(n));
        }
    }
    ::close(fd);
    return got;
}

class IcecastServer {
  public:
    // `folder` must exist; the server's files go into folder + "icecast/".
    explicit IcecastServer(const std::string& folder) : dir_(folder + "icecast/") {
        ::mkdir(dir_.c_str(), 0777);
        ::chmod(dir_.c_str(), 0777);
        // nobody must reach the folder through its parents.
        ::chmod(folder.c_str(), 0711);
        port_ = FreePortPair();
        std::ofstream(dir_ + "icecast.xml")
            << "<icecast>\n"
               "  <limits><sources>4</sources><clients>20</clients>"
               "<source-timeout>5</source-timeout></limits>\n"
               "  <authentication><source-password>"
            << kSourcePassword << "</source-password><admin-user>admin</admin-user><admin-password>"
            << kAdminPassword
            << "</admin-password></authentication>\n"
               "  <hostname>127.0.0.1</hostname>\n"
               "  <listen-socket><port>"
            << port_
            << "</port><bind-address>127.0.0.1</bind-address>"
               "<shoutcast-mount>/live</shoutcast-mount></listen-socket>\n"
               "  <paths><basedir>/usr/share/icecast2</basedir><logdir>"
            << dir_
            << "</logdir><webroot>/usr/share/icecast2/web</webroot>"
               "<adminroot>/usr/share/icecast2/admin</adminroot></paths>\n"
               "  <logging><accesslog>access.log</accesslog><errorlog>error.log</errorlog>"
               "<loglevel>3</loglevel></logging>\n"
               "  <security><chroot>0</chroot>"
            << (::geteuid() == 0 ? "<changeowner><user>nobody</user><group>nogroup</group>"
                                   "</changeowner>"
                                 : "")
            << "</security>\n"
               "</icecast>\n";
        Start();
    }

    // Starts (again); true once it answers on its port.
    bool Start() {
        process_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{kIcecastBin, "-c", dir_ + "icecast.xml"},
            std::map<std::string, std::string>{}, dir_ + "stderr.txt");
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < end) {
            if (PortAnswers(port_))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    void Kill() { process_.reset(); }
    void Signal(int sig) { process_->Signal(sig); }

    int port() const { return port_; }
    const std::string& dir() const { return dir_; }
    // /admin/stats with the admin credentials ("admin:adm-pw-7" in Base64).
    std::string Stats() const { return HttpGet(port_, "/admin/stats", "YWRtaW46YWRtLXB3LTc="); }

  private:
    std::string dir_;
    int port_ = 0;
    std::unique_ptr<ChildProcess> process_;
};

}  // namespace tavo::test
