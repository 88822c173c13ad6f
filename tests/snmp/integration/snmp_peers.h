/*
 * Starts the outside peers a monitoring test talks to, each bound to a loopback port and
 * configured inside the test's temporary folder, which the daemon classes reference and which must
 * outlive them. FreeLoopbackPort picks the port numbers. Snmpd and Snmptrapd each write a
 * configuration file in their constructor, then Start launches the daemon as a ChildProcess and
 * polls until it is ready: up to 250 checks 20 ms apart, about 5 s. Snmpd's Get and Walk run the
 * net-snmp command-line tools with the same environment as the daemon. TextServer answers HTTP on
 * its own thread with whatever text Set last stored.
 */
#pragma once
// Peers of the fleet-monitoring tests, each on loopback with a temporary configuration: snmpd
// as AgentX master, snmptrapd writing the notifications to a file, a UDP sink for the codecs'
// streams, and a small HTTP server that hands Prometheus a text.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "integration/process.h"
#include "integration/udp_sink.h"
#include "support/temp_dir.h"

namespace tavo::test {

// Binds port 0 of the given socket type on loopback and closes the socket, returning the kernel's
// choice, or 0 when bind or getsockname fails.
inline int FreeLoopbackPort(int type) {
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

// snmpd as AgentX master on a socket of the test's folder, answering v2c "public" on a UDP port
// of 127.0.0.1 and sending notifications to trapPort.
class Snmpd {
  public:
    Snmpd(const TempDir& tmp, int trapPort) : tmp_(tmp) {
        ::mkdir((tmp / "agentx").c_str(), 0700);
        ::mkdir((tmp / "snmp-persist").c_str(), 0700);
        ::mkdir((tmp / "mibs").c_str(), 0700);
        port_ = FreeLoopbackPort(SOCK_DGRAM);
        socket_ = tmp / "agentx/master";
        WriteFileBytes(tmp / "snmpd.conf",
                       "master agentx\nagentXSocket " + socket_ +
                           "\nrocommunity public 127.0.0.1\ntrap2sink 127.0.0.1:" +
                           std::to_string(trapPort) + " public\n");
        // Its own state folder, and no MIB files to read: the tests speak in numbers.
        env_ = {
            {"SNMP_PERSISTENT_DIR", tmp / "snmp-persist"}, {"MIBDIRS", tmp / "mibs"}, {"MIBS", ""}};
    }
    bool Start() {
        // Start may run again on the same object. The old process is dropped first, and a leftover
        // socket file is removed so the readiness check sees only the new daemon's socket.
        process_.reset();
        ::unlink(socket_.c_str());
        // Each start logs to its own file, snmpd1.log, snmpd2.log and so on, through the ++starts_
        // count.
        process_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{"/usr/sbin/snmpd", "-f", "-Le", "-C", "-c",
                                     tmp_ / "snmpd.conf", "udp:127.0.0.1:" + std::to_string(port_)},
            env_, tmp_ / ("snmpd" + std::to_string(++starts_) + ".log"));
        for (int i = 0; i < 250; ++i) {
            struct stat st {};
            // The daemon is ready once the AgentX socket exists and a get of a fixed OID answers
            // with a Timeticks value.
            if (::stat(socket_.c_str(), &st) == 0 &&
                Get(".1.3.6.1.2.1.1.3.0").find("Timeticks") != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    ChildProcess& process() { return *process_; }
    const std::string& socket() const { return socket_; }

    std::string Get(const std::string& oid) const {
        // One try with a 1 s timeout and numeric OIDs; only the command's output text (.second) is
        // returned.
        return RunCommand({"snmpget", "-v2c", "-c", "public", "-On", "-t", "1", "-r", "0",
                           "127.0.0.1:" + std::to_string(port_), oid},
                          env_)
            .second;
    }
    // The tree under oid as "numeric oid" -> value ("STRING: \"x\"" becomes x).
    std::map<std::string, std::string> Walk(const std::string& oid) const {
        const std::string out =
            RunCommand({"snmpwalk", "-v2c", "-c", "public", "-On", "-Oq", "-t", "2", "-r", "0",
                        "127.0.0.1:" + std::to_string(port_), oid},
                       env_)
                .second;
        // With -Oq each line is the numeric OID, a space and the value. A line ".1.2.3 \"x\""
        // becomes {".1.2.3": "x"}, with one pair of surrounding quotes removed.
        std::map<std::string, std::string> values;
        size_t start = 0;
        while (start < out.size()) {
            size_t end = out.find('\n', start);
            if (end == std::string::npos)
                end = out.size();
            const std::string line = out.substr(start, end - start);
            start = end + 1;
            // Lines that do not start with a dot, such as error messages, are skipped.
            if (line.empty() || line[0] != '.')
                continue;
            const size_t space = line.find(' ');
            // A line without a space is stored whole as the key, with an empty value.
            std::string value = space == std::string::npos ? "" : line.substr(space + 1);
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
                value = value.substr(1, value.size() - 2);
            values[line.substr(0, space)] = value;
        }
        return values;
    }

  private:
    // A reference, so the TempDir must outlive this object.
    const TempDir& tmp_;
    int port_ = 0;
    int starts_ = 0;
    std::string socket_;
    std::map<std::string, std::string> env_;
    std::unique_ptr<ChildProcess> process_;
};

// snmptrapd writing every notification (numeric names) to a file.
class Snmptrapd {
  public:
    explicit Snmptrapd(const TempDir& tmp) : tmp_(tmp) {
        // The port is chosen here, so it can be given to Snmpd's constructor before either daemon
        // starts.
        port_ = FreeLoopbackPort(SOCK_DGRAM);
        // With authorization disabled, snmptrapd logs every notification it receives, whatever its
        // community.
        WriteFileBytes(tmp / "snmptrapd.conf", "disableAuthorization yes\n");
        log_ = tmp / "traps.log";
    }
    bool Start() {
        // It shares the state and MIB environment of Snmpd, so it reads no MIB files. With -On the
        // names are written as numeric OIDs, and the log goes to log_ through -Lf.
        process_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{"/usr/sbin/snmptrapd", "-f", "-Lf", log_, "-C", "-c",
                                     tmp_ / "snmptrapd.conf", "-On",
                                     "udp:127.0.0.1:" + std::to_string(port_)},
            std::map<std::string, std::string>{{"SNMP_PERSISTENT_DIR", tmp_ / "snmp-persist"},
                                               {"MIBDIRS", tmp_ / "mibs"},
                                               {"MIBS", ""}},
            tmp_ / "snmptrapd.stderr");
        for (int i = 0; i < 250; ++i) {
            // Ready once the startup line naming the NET-SNMP version appears in the log file.
            if (ReadFileBytes(log_).find("NET-SNMP version") != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    int port() const { return port_; }
    // Reads the file again on each call, so it includes notifications logged since the last call.
    std::string Log() const { return ReadFileBytes(log_); }

  private:
    const TempDir& tmp_;
    int port_ = 0;
    std::string log_;
    std::unique_ptr<ChildProcess> process_;
};

// GET of any path answers the current text (one thread, every wait bounded).
class TextServer {
  public:
    TextServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        // port_ stays 0 when bind, listen or getsockname fails; the accept thread is started
        // either way.
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 8) == 0 &&
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { Run(); });
    }
    ~TextServer() {
        // Run notices stop_ within one 100 ms poll, so join returns soon.
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    int port() const { return port_; }
    // Swapped under the lock; the next request is answered with the new text.
    void Set(std::string text) {
        std::lock_guard<std::mutex> lock(mutex_);
        text_ = std::move(text);
    }

  private:
    // Serves one connection at a time. It reads until the end of the headers, until 2 s pass
    // without data, or until the peer closes, and ignores the path and method.
    void Run() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 100) != 1)
                continue;
            const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0)
                continue;
            std::string request;
            char buf[2048];
            pollfd q{c, POLLIN, 0};
            while (request.find("\r\n\r\n") == std::string::npos && ::poll(&q, 1, 2000) == 1) {
                const ssize_t n = ::recv(c, buf, sizeof buf, 0);
                if (n <= 0)
                    break;
                request.append(buf, static_cast<size_t>(n));
            }
            std::string body;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                // Takes a copy under the lock, so Set can run while the answer is being sent.
                body = text_;
            }
            // The content type is the Prometheus text exposition format. With Connection: close
            // and an exact Content-Length, the client reads the body to its end.
            const std::string answer =
                "HTTP/1.1 200 OK\r\nContent-Type: text/plain; version=0.0.4; charset=utf-8\r\n"
                "Content-Length: " +
                std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
            (void)::send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
            ::close(c);
        }
    }

    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    // Guards only text_.
    std::mutex mutex_;
    std::string text_;
    std::thread thread_;
};

}  // namespace tavo::test
