#include "http/connections.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <tuple>
#include <utility>

namespace tolvana {

namespace {

using std::chrono::milliseconds;

// Time allowed for `bytes` at the slowest acceptable rate.
milliseconds allowance(std::int64_t bytes, std::int64_t minRate)
{
    return milliseconds(minRate > 0 ? bytes * 1000 / minRate : 0);
}

int pollFor(int sock, short events, SteadyClock::time_point deadline)
{
    for (;;) {
        auto left = std::chrono::ceil<milliseconds>(deadline - SteadyClock::now()).count();
        if (left <= 0)
            return 0;
        pollfd p {sock, events, 0};
        int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, INT_MAX)));
        if (r < 0 && errno == EINTR)
            continue;
        if (r > 0 && (p.revents & (POLLERR | POLLNVAL)) && !(p.revents & events))
            return -1;
        return r;
    }
}

void describe(const sockaddr_storage &addr, std::string &ip, int &port)
{
    char host[NI_MAXHOST];
    socklen_t len = addr.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    if (::getnameinfo(reinterpret_cast<const sockaddr *>(&addr), len, host, sizeof host, nullptr, 0, NI_NUMERICHOST)
        == 0)
        ip = host;
    if (addr.ss_family == AF_INET)
        port = ntohs(reinterpret_cast<const sockaddr_in &>(addr).sin_port);
    if (addr.ss_family == AF_INET6)
        port = ntohs(reinterpret_cast<const sockaddr_in6 &>(addr).sin6_port);
}

bool transient(int err) { return err == EAGAIN || err == EWOULDBLOCK || err == EINTR; }

constexpr char kHeadTooLarge[] = "HTTP/1.1 431 Request Header Fields Too Large\r\n"
                                 "Content-Type: application/json; charset=utf-8\r\n"
                                 "Content-Length: 48\r\n"
                                 "Connection: close\r\n\r\n"
                                 "{\"message\":\"The request headers are too large.\"}";
// Ties the body to the Content-Length written by hand above; the 1 taken off is the string's
// closing null.
static_assert(sizeof("{\"message\":\"The request headers are too large.\"}") - 1 == 48);

// After refusing a request, what the client still sends is read and dropped for this long, so
// that closing does not reset the connection before the client has read the refusal.
constexpr milliseconds kDrainTime {2000};

} // namespace

bool takeHeadWithin(int sock, std::chrono::milliseconds wait, std::size_t maxHead, std::string &head,
                    SteadyClock::time_point &firstByte)
{
    static constexpr char kEnd[] = "\r\n\r\n";
    thread_local std::vector<char> buffer;
    buffer.resize(maxHead);
    const auto deadline = SteadyClock::now() + wait;
    // One byte short of the limit at most: a head that is too long leaves bytes on the socket, so
    // the waiting room hears of them at once and refuses it.
    while (head.size() + 1 < maxHead) {
        // The reply has just gone out: the next request is rarely there yet, so wait first.
        if (pollFor(sock, POLLIN, deadline) <= 0)
            return false;
        const ssize_t n = ::recv(sock, buffer.data(), maxHead - 1 - head.size(), MSG_DONTWAIT);
        if (n > 0) {
            if (head.empty())
                firstByte = SteadyClock::now();
            // The end of the head can straddle two reads: search from three bytes before the new ones.
            const std::size_t from = head.size() > 3 ? head.size() - 3 : 0;
            head.append(buffer.data(), static_cast<std::size_t>(n));
            if (std::search(head.begin() + static_cast<std::ptrdiff_t>(from), head.end(), kEnd, kEnd + 4) != head.end())
                return true;
            continue;
        }
        // The client closed, or the socket failed: the waiting room sees that too and closes it.
        if (n == 0 || !transient(errno))
            return false;
    }
    return false;
}

void closeConnection(int sock)
{
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
}

// --- ConnectionStream ----------------------------------------------------------------------

SteadyClock::time_point ConnectionStream::readDeadline() const
{
    return std::min(firstByte_ + limits_.read + allowance(bytesRead_, limits_.minRate), firstByte_ + limits_.request);
}

SteadyClock::time_point ConnectionStream::writeDeadline() const
{
    auto start = firstWrite_ == SteadyClock::time_point {} ? SteadyClock::now() : firstWrite_;
    return std::min(start + limits_.write + allowance(bytesWritten_, limits_.minRate), start + limits_.reply);
}

bool ConnectionStream::is_readable() const
{
    return headPos_ < head_.size() || bufferStart_ < bufferEnd_
        || (!broken_ && pollFor(sock_, POLLIN, readDeadline()) > 0);
}

bool ConnectionStream::is_writable() const
{
    // Writes are collected first; the socket is waited for only when they are sent.
    return !broken_;
}

ssize_t ConnectionStream::read(char *ptr, std::size_t size)
{
    if (size == 0)
        return 0;
    // What was written before (an interim "100 Continue") must reach the client before it sends more.
    if (!out_.empty() && !flush())
        return -1;
    if (headPos_ < head_.size()) {
        std::size_t n = std::min(size, head_.size() - headPos_);
        std::memcpy(ptr, head_.data() + headPos_, n);
        headPos_ += n;
        return static_cast<ssize_t>(n);
    }
    if (bufferStart_ < bufferEnd_) {
        std::size_t n = std::min(size, bufferEnd_ - bufferStart_);
        std::memcpy(ptr, buffer_ + bufferStart_, n);
        bufferStart_ += n;
        return static_cast<ssize_t>(n);
    }
    if (ended_)
        return 0;
    // Bytes that have arrived are always taken, however long the request waited for a worker;
    // only waiting for more is bounded by the deadline.
    while (!broken_ && bytesRead_ < limits_.maxRequest) {
        // Large reads (bodies) go straight to the caller; small ones (the head is read a byte at a
        // time) through the buffer.
        const bool direct = size >= sizeof buffer_;
        std::size_t want = std::min<std::size_t>(direct ? size : sizeof buffer_,
                                                 static_cast<std::size_t>(limits_.maxRequest - bytesRead_));
        ssize_t n = ::recv(sock_, direct ? ptr : buffer_, want, MSG_DONTWAIT);
        if (n > 0) {
            bytesRead_ += n;
            if (direct)
                return n;
            bufferStart_ = 0;
            bufferEnd_ = static_cast<std::size_t>(n);
            std::size_t take = std::min(size, bufferEnd_);
            std::memcpy(ptr, buffer_, take);
            bufferStart_ = take;
            return static_cast<ssize_t>(take);
        }
        if (n == 0) {
            ended_ = true; // the client stopped sending; it may still read the reply
            return 0;
        }
        if (!transient(errno))
            break;
        if (pollFor(sock_, POLLIN, readDeadline()) <= 0)
            break; // deadline passed (0) or the socket failed
    }
    broken_ = true;
    return -1;
}

// Replies up to this size leave in one send.
constexpr std::size_t kWriteBuffer = 64 * 1024;

ssize_t ConnectionStream::write(const char *ptr, std::size_t size)
{
    if (broken_)
        return -1;
    if (out_.size() + size > kWriteBuffer && !flush())
        return -1;
    if (size > kWriteBuffer)
        return sendAll(ptr, size) ? static_cast<ssize_t>(size) : -1;
    out_.append(ptr, size);
    return static_cast<ssize_t>(size);
}

bool ConnectionStream::flush()
{
    if (out_.empty())
        return !broken_;
    const bool ok = sendAll(out_.data(), out_.size());
    out_.clear();
    return ok;
}

bool ConnectionStream::sendAll(const char *ptr, std::size_t size)
{
    if (firstWrite_ == SteadyClock::time_point {})
        firstWrite_ = SteadyClock::now();
    // Once part of the reply waits in the budget, the rest follows it there, in order.
    if (!deferred_.empty()) {
        if (defer(ptr, size))
            return true;
        // No room for more: what waits goes out first, sent by this worker after all.
        std::string waiting = std::exchange(deferred_, {});
        budget_->give(std::exchange(deferredTaken_, 0));
        if (!sendWaiting(waiting.data(), waiting.size()))
            return false;
        return sendWaiting(ptr, size);
    }
    while (!broken_ && size > 0) {
        ssize_t n = ::send(sock_, ptr, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) {
            bytesWritten_ += n;
            ptr += n;
            size -= static_cast<std::size_t>(n);
            continue;
        }
        if (!transient(errno))
            break;
        if (budget_ && defer(ptr, size))
            return true;
        if (pollFor(sock_, POLLOUT, writeDeadline()) <= 0)
            break;
    }
    if (size > 0)
        broken_ = true;
    return size == 0;
}

bool ConnectionStream::sendWaiting(const char *ptr, std::size_t size)
{
    while (!broken_ && size > 0) {
        ssize_t n = ::send(sock_, ptr, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) {
            bytesWritten_ += n;
            ptr += n;
            size -= static_cast<std::size_t>(n);
            continue;
        }
        if (!transient(errno) || pollFor(sock_, POLLOUT, writeDeadline()) <= 0)
            break;
    }
    if (size > 0)
        broken_ = true;
    return size == 0;
}

bool ConnectionStream::defer(const char *ptr, std::size_t size)
{
    if (!budget_->take(static_cast<std::int64_t>(size)))
        return false;
    deferredTaken_ += static_cast<std::int64_t>(size);
    deferred_.append(ptr, size);
    return true;
}

std::string ConnectionStream::takeDeferred(std::shared_ptr<void> &held)
{
    const std::int64_t taken = std::exchange(deferredTaken_, 0);
    ReplyBudget *budget = budget_;
    held = std::shared_ptr<void>(nullptr, [budget, taken](void *) { budget->give(taken); });
    return std::exchange(deferred_, {});
}

void Endpoints::lookUp(int sock)
{
    known = true;
    sockaddr_storage addr {};
    socklen_t len = sizeof addr;
    if (::getpeername(sock, reinterpret_cast<sockaddr *>(&addr), &len) == 0)
        describe(addr, remoteIp, remotePort);
    addr = {};
    len = sizeof addr;
    if (::getsockname(sock, reinterpret_cast<sockaddr *>(&addr), &len) == 0)
        describe(addr, localIp, localPort);
}

const Endpoints &ConnectionStream::endpoints() const
{
    Endpoints &e = endpoints_ ? *endpoints_ : ownEndpoints_;
    if (!e.known)
        e.lookUp(sock_);
    return e;
}

void ConnectionStream::get_remote_ip_and_port(std::string &ip, int &port) const
{
    const Endpoints &e = endpoints();
    ip = e.remoteIp;
    port = e.remotePort;
}

void ConnectionStream::get_local_ip_and_port(std::string &ip, int &port) const
{
    const Endpoints &e = endpoints();
    ip = e.localIp;
    port = e.localPort;
}

// --- BodyScan ------------------------------------------------------------------------------

namespace {

bool sameLower(std::string_view text, std::string_view lower)
{
    return text.size() == lower.size() && std::equal(text.begin(), text.end(), lower.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == b;
           });
}

std::string_view trimmedValue(std::string_view v)
{
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t'))
        v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t'))
        v.remove_suffix(1);
    return v;
}

// A chunk-size line is a few hex digits and perhaps an extension; the worker reads the same
// framing by the same rules (wire.cpp), so what is refused there goes there.
constexpr std::size_t kChunkLine = 16;
constexpr std::size_t kTrailerLine = 8192;
constexpr int kTrailerLines = 16;

} // namespace

void BodyScan::start(std::string_view bytes, std::size_t headEnd, std::size_t limit)
{
    *this = BodyScan {};
    headEnd_ = end_ = pos_ = headEnd;
    limit_ = limit;
    bool lengthSeen = false, chunked = false, odd = false;
    std::size_t at = bytes.find("\r\n");
    const std::size_t stop = headEnd >= 4 ? headEnd - 2 : 0; // the blank line
    while (at != std::string_view::npos && at + 2 < stop) {
        const std::size_t from = at + 2;
        const std::size_t eol = bytes.find("\r\n", from);
        if (eol == std::string_view::npos || eol > stop)
            break;
        const std::string_view line = bytes.substr(from, eol - from);
        at = eol;
        const std::size_t colon = line.find(':');
        if (line.empty() || line.front() == ' ' || line.front() == '\t' || colon == std::string_view::npos) {
            odd = true; // folded or broken lines: the worker's parser decides
            continue;
        }
        const std::string_view name = line.substr(0, colon), value = trimmedValue(line.substr(colon + 1));
        if (sameLower(name, "content-length")) {
            std::size_t n = 0;
            const bool digits =
                !value.empty() && value.size() <= 18 && value.find_first_not_of("0123456789") == std::string_view::npos;
            if (digits)
                n = static_cast<std::size_t>(std::stoull(std::string(value)));
            if (!digits || (lengthSeen && n != length_))
                odd = true;
            lengthSeen = true;
            length_ = n;
        } else if (sameLower(name, "transfer-encoding")) {
            if (chunked || !sameLower(value, "chunked"))
                odd = true;
            chunked = true;
        } else if (sameLower(name, "expect") && sameLower(value, "100-continue")) {
            expectFrom_ = from;
            expectTo_ = eol + 2;
        }
    }
    if (odd || (lengthSeen && chunked))
        kind_ = Kind::Worker;
    else if (chunked)
        kind_ = limit > 0 ? Kind::Chunked : Kind::Worker;
    else if (lengthSeen && length_ > 0)
        kind_ = length_ <= limit ? Kind::Length : Kind::Worker;
    else
        kind_ = Kind::None;
    if (kind_ != Kind::Length && kind_ != Kind::Chunked)
        expectFrom_ = expectTo_ = 0;
}

std::size_t BodyScan::wanted(std::size_t have) const
{
    switch (kind_) {
    case Kind::Length:
        return headEnd_ + length_;
    case Kind::Chunked:
        // Room for framing around the content, tiny chunks included; past it the worker takes over.
        return headEnd_ + 8 * limit_ + kTrailerLine;
    default:
        return have;
    }
}

BodyScan::State BodyScan::scan(std::string_view bytes)
{
    switch (kind_) {
    case Kind::None:
        end_ = headEnd_;
        return State::Whole;
    case Kind::Worker:
        return State::Worker;
    case Kind::Length:
        if (bytes.size() < headEnd_ + length_)
            return State::More;
        end_ = headEnd_ + length_;
        return State::Whole;
    case Kind::Chunked:
        break;
    }
    if (bytes.size() > wanted(0))
        return State::Worker;
    for (;;) {
        const std::size_t most = trailers_ < 0 ? kChunkLine + 2 : kTrailerLine;
        const std::size_t eol = bytes.substr(pos_, most).find('\n');
        if (eol == std::string_view::npos)
            return bytes.size() - pos_ >= most ? State::Worker : State::More;
        std::string_view line = bytes.substr(pos_, eol);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        const std::size_t next = pos_ + eol + 1;
        if (trailers_ >= 0) {
            pos_ = next;
            if (line.empty()) {
                end_ = pos_;
                return State::Whole;
            }
            if (++trailers_ > kTrailerLines)
                return State::Worker;
            continue;
        }
        std::string_view digits = line.substr(0, line.find(';'));
        while (!digits.empty() && (digits.back() == ' ' || digits.back() == '\t'))
            digits.remove_suffix(1);
        if (digits.empty() || digits.size() > 8
            || digits.find_first_not_of("0123456789abcdefABCDEF") != std::string_view::npos)
            return State::Worker;
        const std::size_t size = std::stoul(std::string(digits), nullptr, 16);
        if (size == 0) {
            pos_ = next;
            trailers_ = 0;
            continue;
        }
        if (size > limit_ - content_)
            return State::Worker;
        // The chunk and the line end after it.
        const std::size_t after = next + size;
        if (bytes.size() <= after)
            return State::More;
        std::size_t resume = 0;
        if (bytes[after] == '\n') {
            resume = after + 1;
        } else if (bytes[after] == '\r') {
            if (bytes.size() <= after + 1)
                return State::More;
            if (bytes[after + 1] != '\n')
                return State::Worker;
            resume = after + 2;
        } else {
            return State::Worker;
        }
        content_ += size;
        pos_ = resume;
    }
}

// --- WaitingRoom ---------------------------------------------------------------------------

WaitingRoom::WaitingRoom(const ConnectionLimits &limits, Dispatch dispatch, Quick quick, BodyLimit bodyLimit)
    : limits_(limits), dispatch_(std::move(dispatch)), quick_(std::move(quick)), bodyLimit_(std::move(bodyLimit)),
      buffer_(limits.maxHead)
{
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (epoll_ < 0 || wake_ < 0)
        throw std::system_error(errno, std::generic_category(), "waiting room");
    epoll_event ev {};
    ev.events = EPOLLIN;
    ev.data.fd = wake_;
    ::epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &ev);
    thread_ = std::thread([this] { run(); });
}

WaitingRoom::~WaitingRoom()
{
    stop();
    ::close(epoll_);
    ::close(wake_);
}

void WaitingRoom::add(int sock, std::size_t served, std::string head, SteadyClock::time_point firstByte)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_ || finishing_) {
        closeConnection(sock);
        return;
    }
    if (head.empty())
        firstByte = {};
    // What came already has been searched for the end of the head.
    const std::size_t scanned = head.size();
    const bool some = !head.empty();
    Entry &e = entries_[sock] = Entry {};
    e.since = SteadyClock::now();
    e.firstByte = firstByte;
    e.head = std::move(head);
    e.scanned = scanned;
    e.served = served;
    epoll_event ev {};
    // Edge-triggered: every look reads until nothing more is there, and every new arrival
    // raises an event.
    ev.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
    ev.data.fd = sock;
    if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, sock, &ev) != 0) {
        entries_.erase(sock);
        closeConnection(sock);
        return;
    }
    if (some) {
        // A whole head whose body is still to come: the client may be waiting for "100 Continue".
        if (const auto end = e.head.find("\r\n\r\n"); end != std::string::npos)
            headArrived(sock, e, end + 4);
        pending_.push_back(sock);
        std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(wake_, &one, sizeof one);
    }
}

void WaitingRoom::handOver(int sock, std::size_t served, std::string rest, SteadyClock::time_point start, bool close,
                           std::shared_ptr<void> held)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) {
        closeConnection(sock);
        return;
    }
    Entry &e = entries_[sock] = Entry {};
    e.since = SteadyClock::now();
    e.served = served;
    e.reply = std::make_shared<const std::string>(std::move(rest));
    e.replyStart = start;
    e.writing = true;
    e.closeAfterReply = close;
    e.held = std::move(held);
    epoll_event ev {};
    // Told when the socket takes more (and, edge-triggered, at once if it does already).
    ev.events = EPOLLIN | EPOLLRDHUP | EPOLLET | EPOLLOUT;
    ev.data.fd = sock;
    if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, sock, &ev) != 0) {
        entries_.erase(sock);
        closeConnection(sock);
    }
}

void WaitingRoom::drain(int sock)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_ || finishing_) {
        closeConnection(sock);
        return;
    }
    ::shutdown(sock, SHUT_WR);
    const auto now = SteadyClock::now();
    Entry &e = entries_[sock] = Entry {};
    e.since = now;
    e.drainUntil = now + kDrainTime;
    epoll_event ev {};
    ev.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
    ev.data.fd = sock;
    if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, sock, &ev) != 0) {
        entries_.erase(sock);
        closeConnection(sock);
    }
}

void WaitingRoom::finish(SteadyClock::time_point until)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_)
            return;
        finishing_ = true;
    }
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wake_, &one, sizeof one);
    std::unique_lock<std::mutex> lock(mutex_);
    settled_.wait_until(lock, until, [this] { return stopping_ || entries_.empty(); });
}

void WaitingRoom::settleLocked()
{
    if (!finishing_)
        return;
    for (auto it = entries_.begin(); it != entries_.end();) {
        // A reply going out, or a body arriving: both are a request in flight.
        if (it->second.reply || it->second.headEnd > 0) {
            ++it;
        } else {
            closeLocked(it->first);
            it = entries_.erase(it);
        }
    }
    if (entries_.empty())
        settled_.notify_all();
}

void WaitingRoom::stop()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_ && !thread_.joinable())
            return;
        stopping_ = true;
    }
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wake_, &one, sizeof one);
    if (thread_.joinable())
        thread_.join();
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto &[sock, entry] : entries_)
        closeLocked(sock);
    entries_.clear();
}

std::size_t WaitingRoom::size() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_.size();
}

void WaitingRoom::closeLocked(int sock)
{
    ::epoll_ctl(epoll_, EPOLL_CTL_DEL, sock, nullptr);
    closeConnection(sock);
}

SteadyClock::time_point WaitingRoom::deadline(const Entry &e) const
{
    if (e.drainUntil != SteadyClock::time_point {})
        return e.drainUntil;
    if (e.reply)
        return std::min(e.replyStart + limits_.write
                            + allowance(static_cast<std::int64_t>(e.reply->size()), limits_.minRate),
                        e.replyStart + limits_.reply);
    if (e.firstByte == SteadyClock::time_point {})
        return e.since + limits_.idle;
    return std::min(e.firstByte + limits_.read + allowance(static_cast<std::int64_t>(e.head.size()), limits_.minRate),
                    e.firstByte + limits_.request);
}

WaitingRoom::Outcome WaitingRoom::examine(int sock, Entry &e, bool hangUp)
{
    if (e.drainUntil != SteadyClock::time_point {}) {
        char sink[4096];
        for (;;) {
            ssize_t n = ::recv(sock, sink, sizeof sink, MSG_DONTWAIT);
            if (n > 0)
                continue;
            return n < 0 && transient(errno) ? Outcome::Keep : Outcome::Close;
        }
    }
    for (;;) {
        const Outcome outcome = look(sock, e, hangUp);
        // A quick reply went out whole: the next request may be there already.
        if (outcome != Outcome::Answered)
            return outcome;
    }
}

void WaitingRoom::headArrived(int sock, Entry &e, std::size_t headEnd)
{
    const std::size_t limit = bodyLimit_ ? bodyLimit_(std::string_view(e.head).substr(0, headEnd)) : 0;
    e.body.start(e.head, headEnd, limit);
    if (e.body.expectsContinue()) {
        // Said once, before any of the body: the Expect line goes, and the head is judged again.
        static constexpr char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
        [[maybe_unused]] auto sent = ::send(sock, kContinue, sizeof kContinue - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        const std::size_t from = e.body.expectFrom(), to = e.body.expectTo();
        e.head.erase(from, to - from);
        headEnd -= to - from;
        e.body.start(e.head, headEnd, limit);
    }
    e.headEnd = headEnd;
}

WaitingRoom::Outcome WaitingRoom::look(int sock, Entry &e, bool hangUp)
{
    bool ended = false;
    for (bool again = true; again;) {
        again = false;
        // Until the head is whole, at most the longest head; then what the body needs.
        const std::size_t cap = e.headEnd > 0 ? e.body.wanted(e.head.size()) : limits_.maxHead;
        while (!ended && e.head.size() < cap) {
            ssize_t n = ::recv(sock, buffer_.data(), std::min(buffer_.size(), cap - e.head.size()), MSG_DONTWAIT);
            if (n > 0) {
                e.head.append(buffer_.data(), static_cast<std::size_t>(n));
                continue;
            }
            if (n == 0) {
                ended = true;
                break;
            }
            if (transient(errno))
                break;
            return Outcome::Close;
        }
        if (e.head.empty())
            return ended || hangUp ? Outcome::Close : Outcome::Keep; // gone before sending a request
        if (e.firstByte == SteadyClock::time_point {})
            e.firstByte = SteadyClock::now();
        if (e.headEnd > 0)
            break;
        // The end of the head can straddle the previous look: start three bytes before what is new.
        static constexpr char kEnd[] = "\r\n\r\n";
        const auto from = e.head.begin() + static_cast<std::ptrdiff_t>(e.scanned > 3 ? e.scanned - 3 : 0);
        if (const auto end = std::search(from, e.head.end(), kEnd, kEnd + 4); end != e.head.end()) {
            headArrived(sock, e, static_cast<std::size_t>(end - e.head.begin()) + 4);
            // The body may be there already, beyond what the head allowed to read.
            again = e.body.hasBody();
            continue;
        }
        e.scanned = e.head.size();
        if (e.head.size() >= limits_.maxHead) {
            [[maybe_unused]] auto sent =
                ::send(sock, kHeadTooLarge, sizeof kHeadTooLarge - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            ::shutdown(sock, SHUT_WR);
            e.head.clear();
            e.drainUntil = SteadyClock::now() + kDrainTime;
            return examine(sock, e, hangUp);
        }
        // A peer that stopped sending half-way through the head will never complete it.
        return hangUp || ended ? Outcome::Close : Outcome::Keep;
    }
    switch (e.body.scan(e.head)) {
    case BodyScan::State::More:
        // A peer that stopped sending half-way through the body: the worker reads to the end of
        // what came and says the body could not be read.
        return hangUp || ended ? Outcome::Dispatch : Outcome::Keep;
    case BodyScan::State::Worker:
        return Outcome::Dispatch;
    case BodyScan::State::Whole:
        break;
    }
    // Only a head with nothing after it: what follows (a body, a pipelined request) is the
    // workers' to read, in order.
    if (!quick_ || ended || hangUp || e.body.hasBody() || e.headEnd != e.head.size())
        return Outcome::Dispatch;
    auto reply = quick_(sock, e.head, e.served, e.endpoints);
    if (!reply)
        return Outcome::Dispatch;
    const auto now = SteadyClock::now();
    e.head.clear();
    e.scanned = 0;
    e.headEnd = 0;
    e.firstByte = {};
    e.since = now;
    ++e.served;
    e.reply = std::move(reply);
    e.sent = 0;
    e.replyStart = now;
    const Outcome sent = sendReply(sock, e);
    return sent == Outcome::Keep && !e.reply ? Outcome::Answered : sent;
}

WaitingRoom::Outcome WaitingRoom::sendReply(int sock, Entry &e)
{
    const std::string &reply = *e.reply;
    while (e.sent < reply.size()) {
        const ssize_t n = ::send(sock, reply.data() + e.sent, reply.size() - e.sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            e.sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && transient(errno)) {
            // A client that reads slowly: the rest goes out as it reads, within the write deadline.
            if (!e.writing)
                watch(sock, e.writing = true);
            return Outcome::Keep;
        }
        return Outcome::Close;
    }
    e.reply.reset();
    e.held.reset();
    e.sent = 0;
    if (e.writing)
        watch(sock, e.writing = false);
    return Outcome::Keep;
}

void WaitingRoom::watch(int sock, bool writing)
{
    epoll_event ev {};
    ev.events = EPOLLIN | EPOLLRDHUP | EPOLLET | (writing ? EPOLLOUT : 0u);
    ev.data.fd = sock;
    ::epoll_ctl(epoll_, EPOLL_CTL_MOD, sock, &ev);
}

void WaitingRoom::run()
{
    std::vector<epoll_event> events(256);
    std::vector<std::tuple<int, SteadyClock::time_point, std::size_t, std::string>> ready;
    for (;;) {
        int timeout = 1000;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopping_)
                return;
            settleLocked();
            const auto now = SteadyClock::now();
            for (const auto &[sock, e] : entries_) {
                auto left = std::chrono::ceil<milliseconds>(deadline(e) - now).count();
                timeout = static_cast<int>(std::clamp<long long>(left, 0, timeout));
            }
        }
        int n = ::epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), timeout);
        if (n < 0 && errno != EINTR)
            return;
        n = std::max(n, 0);
        ready.clear();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopping_)
                return;
            // Connections added with part of a request: looked at as if bytes had arrived.
            std::vector<int> added;
            added.swap(pending_);
            const int total = n + static_cast<int>(added.size());
            for (int i = 0; i < total; ++i) {
                const int sock = i < n ? events[i].data.fd : added[static_cast<std::size_t>(i - n)];
                if (i < n && sock == wake_) {
                    std::uint64_t count;
                    [[maybe_unused]] auto r = ::read(wake_, &count, sizeof count);
                    continue;
                }
                auto it = entries_.find(sock);
                if (it == entries_.end())
                    continue;
                const bool hangUp = i < n && (events[i].events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR));
                Outcome outcome = Outcome::Keep;
                if (it->second.reply) {
                    // The client must take the reply before its next request is read.
                    outcome = sendReply(sock, it->second);
                    // Shutting down, no request is read after it; a reply that ends its
                    // connection is followed by a moment of reading and dropping.
                    if (outcome == Outcome::Keep && !it->second.reply) {
                        if (it->second.closeAfterReply && !finishing_) {
                            ::shutdown(sock, SHUT_WR);
                            it->second.closeAfterReply = false;
                            it->second.drainUntil = SteadyClock::now() + kDrainTime;
                        }
                        outcome = finishing_ ? Outcome::Close : examine(sock, it->second, hangUp);
                    }
                } else {
                    outcome = examine(sock, it->second, hangUp);
                }
                switch (outcome) {
                case Outcome::Answered:
                case Outcome::Keep:
                    break;
                case Outcome::Close:
                    closeLocked(sock);
                    entries_.erase(it);
                    break;
                case Outcome::Dispatch:
                    ::epoll_ctl(epoll_, EPOLL_CTL_DEL, sock, nullptr);
                    ready.emplace_back(sock, it->second.firstByte, it->second.served, std::move(it->second.head));
                    entries_.erase(it);
                    break;
                }
            }
            const auto now = SteadyClock::now();
            for (auto it = entries_.begin(); it != entries_.end();) {
                if (now >= deadline(it->second)) {
                    closeLocked(it->first);
                    it = entries_.erase(it);
                } else {
                    ++it;
                }
            }
            settleLocked();
        }
        for (auto &[sock, firstByte, served, head] : ready)
            dispatch_(sock, firstByte, served, std::move(head));
    }
}

} // namespace tolvana
