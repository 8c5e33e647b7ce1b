// What the tests use to reach the server from outside: a raw TCP client that sends exactly the
// bytes it is given and reads what comes back with deadlines, and the real tolvana-server program
// started as a child process.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "util.h"

namespace tolvana::test {

// A raw TCP connection to the server on the loopback address, closed with the object.
// `receiveBuffer` (when given) is set before connecting, to make a client that reads slowly;
// `from` (when given) is the loopback address it connects from (127.0.0.2, say), to stand for
// another client.
class Peer {
public:
    using Clock = std::chrono::steady_clock;
    using milliseconds = std::chrono::milliseconds;

    explicit Peer(int port, int receiveBuffer = 0, const char *from = nullptr)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0)
            throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
        if (receiveBuffer > 0)
            ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        if (from) {
            sockaddr_in local {};
            local.sin_family = AF_INET;
            ::inet_pton(AF_INET, from, &local.sin_addr);
            if (::bind(fd_, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0) {
                const int error = errno;
                ::close(fd_);
                throw std::runtime_error(std::string("bind: ") + std::strerror(error));
            }
        }
        sockaddr_in addr {};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<std::uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
            const int error = errno;
            ::close(fd_);
            throw std::runtime_error(std::string("connect: ") + std::strerror(error));
        }
    }
    ~Peer() { ::close(fd_); }
    Peer(const Peer &) = delete;
    Peer &operator=(const Peer &) = delete;

    // False once the server has closed the connection.
    bool send(std::string_view bytes)
    {
        while (!bytes.empty()) {
            const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }
    void finishSending() { ::shutdown(fd_, SHUT_WR); }

    // Waits up to `limit` for the server to close its end; what it sent meanwhile is kept.
    bool closedWithin(milliseconds limit)
    {
        const auto deadline = Clock::now() + limit;
        while (!closed_ && receiveSome(deadline)) { }
        return closed_;
    }
    bool open() { return !closedWithin(milliseconds(0)); }

    // Waits up to `limit` for one whole reply (head and a Content-Length body) and takes it;
    // nothing when the server closed first or the time ran out.
    std::optional<std::string> reply(milliseconds limit)
    {
        const auto deadline = Clock::now() + limit;
        for (;;) {
            if (auto head = received_.find("\r\n\r\n"); head != std::string::npos) {
                std::size_t length = 0;
                if (auto at = asciiLower(received_.substr(0, head)).find("content-length:"); at != std::string::npos)
                    length = std::stoul(received_.substr(at + 15));
                if (received_.size() >= head + 4 + length) {
                    std::string one = received_.substr(0, head + 4 + length);
                    received_.erase(0, one.size());
                    return one;
                }
            }
            if (closed_ || !receiveSome(deadline))
                return std::nullopt;
        }
    }

    // Waits up to `limit` until a whole reply head has arrived; it stays in received().
    bool headWithin(milliseconds limit)
    {
        const auto deadline = Clock::now() + limit;
        for (;;) {
            if (received_.find("\r\n\r\n") != std::string::npos)
                return true;
            if (closed_ || !receiveSome(deadline))
                return false;
        }
    }

    const std::string &received() const { return received_; }

    // Reads at most `max` bytes, waiting up to `limit` for them, and drops them (a client that
    // reads a large reply slowly): how many came, 0 once the server has closed, -1 when nothing
    // came in time.
    long readAndDrop(std::size_t max, milliseconds limit)
    {
        pollfd p {fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0)
            return -1;
        std::vector<char> sink(max);
        const ssize_t n = ::recv(fd_, sink.data(), max, 0);
        if (n <= 0) {
            closed_ = true;
            return 0;
        }
        return static_cast<long>(n);
    }

    // Bytes that arrived and were not read.
    int unread() const
    {
        int n = 0;
        ::ioctl(fd_, FIONREAD, &n);
        return n;
    }
    // Waits up to `limit` until more than `than` bytes wait unread.
    bool unreadGrowsWithin(int than, milliseconds limit) const
    {
        const auto deadline = Clock::now() + limit;
        while (unread() <= than) {
            const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
            if (left <= 0)
                return false;
            pollfd p {fd_, POLLIN, 0};
            ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 5)));
        }
        return true;
    }

private:
    // Waits until something arrives or the server closes, up to the deadline; false when neither.
    bool receiveSome(Clock::time_point deadline)
    {
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
        pollfd p {fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(std::max<long long>(left, 0))) <= 0)
            return false;
        char buf[65536];
        const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n > 0)
            received_.append(buf, static_cast<std::size_t>(n));
        else if (n == 0 || errno != EINTR) // an end of stream, a reset or any other failure ends it
            closed_ = true;
        return true;
    }

    int fd_ = -1;
    bool closed_ = false;
    std::string received_;
};

// The status code of a raw HTTP/1.1 reply, or -1 when it does not start with a status line.
inline int statusOf(const std::string &reply)
{
    if (reply.rfind("HTTP/1.1 ", 0) != 0 || reply.size() < 12)
        return -1;
    return std::stoi(reply.substr(9, 3));
}

// The head of a raw reply in lower case, for finding a header in it.
inline std::string headerBlock(const std::string &reply) { return asciiLower(reply.substr(0, reply.find("\r\n\r\n"))); }

// A tolvana-server child process with its output in `log`; killed and reaped at the end of the
// test whatever happens. It runs with the umask given (022 unless told), not whatever the test
// runner was started with, so that the modes of what it creates do not depend on the shell.
class Child {
public:
    using Clock = std::chrono::steady_clock;
    using milliseconds = std::chrono::milliseconds;

    Child(const std::vector<std::string> &args, const std::filesystem::path &log, mode_t mask = 022) : log_(log)
    {
        std::vector<std::string> argv = {TOLVANA_SERVER_BINARY};
        argv.insert(argv.end(), args.begin(), args.end());
        pid_ = fork();
        if (pid_ == 0) {
            ::umask(mask);
            int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(fd, 1);
            dup2(fd, 2);
            std::vector<char *> cargs;
            for (auto &a : argv)
                cargs.push_back(a.data());
            cargs.push_back(nullptr);
            execv(cargs[0], cargs.data());
            _exit(127);
        }
        if (pid_ < 0)
            throw std::runtime_error("fork failed");
    }
    ~Child()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    // -1 once the process has ended and was reaped.
    pid_t pid() const { return pid_; }
    void kill(int sig)
    {
        if (pid_ > 0)
            ::kill(pid_, sig);
    }

    // The port from the "listening" line, once it appears; throws with the log when the process
    // ends first or the time runs out.
    int waitForPort(milliseconds limit = std::chrono::seconds(30))
    {
        const auto deadline = Clock::now() + limit;
        const std::regex listening(R"re("event":"listening","address":"[^"]*:(\d+)")re");
        while (Clock::now() < deadline) {
            std::smatch m;
            const std::string text = logText();
            if (std::regex_search(text, m, listening))
                return std::stoi(m[1]);
            if (waitExit(milliseconds(10)))
                break;
        }
        throw std::runtime_error("server did not report listening: " + logText());
    }

    // The exit status once the process ended within the limit (128 + the signal when a signal
    // ended it), or nothing.
    std::optional<int> waitExit(milliseconds limit)
    {
        const auto deadline = Clock::now() + limit;
        for (;;) {
            if (pid_ <= 0)
                return status_;
            int st = 0;
            if (waitpid(pid_, &st, WNOHANG) == pid_) {
                status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
                pid_ = -1;
                return status_;
            }
            if (Clock::now() >= deadline)
                return std::nullopt;
            std::this_thread::sleep_for(milliseconds(10));
        }
    }

    // Peak resident memory (VmHWM) in KiB, or -1 when it cannot be read.
    long peakMemoryKiB() const
    {
        std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
        std::string line;
        while (std::getline(in, line))
            if (line.rfind("VmHWM:", 0) == 0)
                return std::stol(line.substr(6));
        return -1;
    }

    std::string logText() const
    {
        std::ifstream in(log_);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    pid_t pid_ = -1;
    int status_ = -1;
    std::filesystem::path log_;
};

} // namespace tolvana::test
