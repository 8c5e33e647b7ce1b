#include "http/http_server.h"

#include <httplib.h>
#include <malloc.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <deque>
#include <functional>
#include <set>
#include <unordered_map>
#include <string_view>
#include <thread>
#include <utility>

#include "deadline.h"
#include "domain/login_throttle.h"
#include "http/access_log.h"
#include "http/client_address.h"
#include "http/connections.h"
#include "http/routes.h"
#include "http/wire.h"

namespace tolvana {

namespace {

// The connection of the request this thread is answering, for bodies the transport reads itself.
thread_local httplib::Stream *currentStream = nullptr;

// At most one byte range is honoured. cpp-httplib would build a multipart reply with a copy of
// the content for every range asked for (thousands fit in one header), so the ranges are taken
// off the request before any handler runs and a single one is applied to the finished reply.
thread_local std::optional<httplib::Range> wantedRange;

void takeRange(httplib::Request &req)
{
    if (req.ranges.size() == 1)
        wantedRange = req.ranges.front();
    req.ranges.clear();
}

void replaceHeader(httplib::Response &res, const char *name, const std::string &value)
{
    res.headers.erase(name);
    res.set_header(name, value);
}

// A successful reply with a body in memory gets the one range asked for (206), or 416 when the
// range lies beyond it; every other reply goes out whole.
void applyRange(const httplib::Request &req, httplib::Response &res)
{
    const auto range = std::exchange(wantedRange, std::nullopt);
    if (res.status == 206)
        res.status = 200; // nothing has been cut yet: the whole content
    if (!range || res.status != 200 || res.content_provider_ || (req.method != "GET" && req.method != "HEAD"))
        return;
    const std::size_t size = res.body.size();
    auto [first, last] = *range;
    std::size_t from = 0, to = 0; // inclusive
    bool satisfiable = true;
    if (first < 0) {
        if (last < 0)
            return; // "bytes=-" names no bytes: the whole content
        satisfiable = last > 0 && size > 0;
        from = size - std::min(static_cast<std::size_t>(last), size);
        to = size - 1;
    } else {
        satisfiable = static_cast<std::size_t>(first) < size;
        from = static_cast<std::size_t>(first);
        to = last < 0 || static_cast<std::size_t>(last) >= size ? size - 1 : static_cast<std::size_t>(last);
    }
    if (!satisfiable) {
        res.status = 416;
        res.body.clear();
        replaceHeader(res, "Content-Range", "bytes */" + std::to_string(size));
        replaceHeader(res, "Content-Length", "0");
        return;
    }
    res.status = 206;
    replaceHeader(res, "Content-Range",
                  "bytes " + std::to_string(from) + "-" + std::to_string(to) + "/" + std::to_string(size));
    res.body = res.body.substr(from, to - from + 1);
    replaceHeader(res, "Content-Length", std::to_string(res.body.size()));
}

// Bytes of the request and reply bodies of the exchange this worker answers. Building a large
// reply (or reading a large body) leaves the freed memory with the thread's malloc arena, where
// other threads cannot use it and the system cannot have it back: after such an exchange the
// free pages of every arena are handed back. Small exchanges, nearly all of them, never ask.
thread_local std::size_t exchangeBytes = 0;
constexpr std::size_t kHandBackAfter = 128 * 1024;

// Hands free memory back (malloc_trim) on a thread of its own, so that no worker pays for it.
// It walks every arena under its lock, so it runs at most once a second (trimming after every
// page of a busy category cut their rate by more than half), and once more after the last
// request of a burst, so that the memory comes back when the burst is over.
class MemoryHandBack {
public:
    MemoryHandBack() : thread_([this] { run(); }) { }
    ~MemoryHandBack()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    void request()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            wanted_ = true;
        }
        wake_.notify_one();
    }

private:
    void run()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stop_ || wanted_; });
            if (stop_)
                return;
            wanted_ = false;
            lock.unlock();
            ::malloc_trim(0);
            lock.lock();
            if (wake_.wait_for(lock, std::chrono::seconds(1), [this] { return stop_; }))
                return;
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    bool wanted_ = false;
    bool stop_ = false;
    std::thread thread_;
};

void noteExchange(const httplib::Request &req, httplib::Response &res)
{
    applyRange(req, res);
    exchangeBytes = req.body.size() + res.body.size();
}

// cpp-httplib with the connection handling of connections.h: an accepted connection is handed
// to `accepted` (the waiting room) instead of a worker, and a worker answers one request at a
// time through serve().
class TunedServer : public httplib::Server {
public:
    // cpp-httplib listens with a backlog of 5; bursts of new connections need far more.
    void raiseBacklog(int backlog)
    {
        if (svr_sock_ != INVALID_SOCKET)
            ::listen(svr_sock_, backlog);
    }
    bool serve(httplib::Stream &strm, bool closeConnection, bool &connectionClosed)
    {
        currentStream = &strm;
        wantedRange.reset();
        exchangeBytes = 0;
        bool ok =
            process_request(strm, closeConnection, connectionClosed, [](httplib::Request &req) { takeRange(req); });
        currentStream = nullptr;
        // The request and the reply are gone by now.
        if (exchangeBytes >= kHandBackAfter)
            handBack_.request();
        return ok;
    }
    std::function<void(int)> accepted;

private:
    MemoryHandBack handBack_;

    bool process_and_close_socket(socket_t sock) override
    {
        accepted(sock);
        return true;
    }
};

// The accepting thread only hands a new socket to the waiting room, which takes no time: it
// runs that at once instead of through a pool.
class InlineQueue : public httplib::TaskQueue {
public:
    void enqueue(std::function<void()> fn) override { fn(); }
    void shutdown() override { }
};

// Request bytes in memory and the reply collected in memory: one exchange without a socket.
class MemoryStream : public httplib::Stream {
public:
    explicit MemoryStream(std::string_view in) : in_(in) { }
    bool is_readable() const override { return pos_ < in_.size(); }
    bool is_writable() const override { return true; }
    ssize_t read(char *ptr, std::size_t size) override
    {
        std::size_t n = std::min(size, in_.size() - pos_);
        if (n == 0)
            return -1; // the peer sent nothing more: like a closed connection
        std::memcpy(ptr, in_.data() + pos_, n);
        pos_ += n;
        return static_cast<ssize_t>(n);
    }
    ssize_t write(const char *ptr, std::size_t size) override
    {
        out_.append(ptr, size);
        return static_cast<ssize_t>(size);
    }
    void get_remote_ip_and_port(std::string &ip, int &port) const override
    {
        ip = "127.0.0.1";
        port = 40000;
    }
    void get_local_ip_and_port(std::string &ip, int &port) const override
    {
        ip = "127.0.0.1";
        port = 8080;
    }
    socket_t socket() const override { return INVALID_SOCKET; }
    std::string take() { return std::move(out_); }

private:
    std::string_view in_;
    std::size_t pos_ = 0;
    std::string out_;
};

// How long a worker waits for the next request on the connection it just answered.
constexpr std::chrono::milliseconds kLinger {20};

// How the request says its body is delimited. Conflicting or unreadable lengths are refused:
// two parts of a chain that read them differently would disagree on where the next request
// starts.
struct Framing {
    bool invalid = false;     // 400
    bool unsupported = false; // a transfer coding other than chunked: 501
    bool chunked = false;
    std::optional<std::uint64_t> length;
    bool hasBody() const { return chunked || length.value_or(0) > 0; }
};

Framing framingOf(const httplib::Request &req)
{
    Framing f;
    for (std::size_t i = 0, n = req.get_header_value_count("Content-Length"); i < n; ++i) {
        const std::string v = req.get_header_value("Content-Length", i);
        if (v.empty() || v.size() > 18 || v.find_first_not_of("0123456789") != std::string::npos) {
            f.invalid = true;
            return f;
        }
        const std::uint64_t length = std::stoull(v);
        if (f.length && *f.length != length)
            f.invalid = true;
        f.length = length;
    }
    if (const std::size_t n = req.get_header_value_count("Transfer-Encoding"); n > 0) {
        if (n > 1 || asciiLower(req.get_header_value("Transfer-Encoding")) != "chunked")
            f.unsupported = true;
        f.chunked = true;
        if (f.length)
            f.invalid = true;
    }
    return f;
}

// How long a kept-alive connection may stay idle, as the Keep-Alive header of replies says.
time_t keepAliveSeconds(const Settings &settings) { return std::max<time_t>(1, settings.idleTimeoutMs / 1000); }

// Connections wait in this many rooms, each with its own thread: the category list is answered
// on those threads, and one of them alone would be the limit under load. Two answer a little more
// a second than four, but a thread the machine keeps waiting holds up every connection in its
// room: with four, the slowest replies stay under a millisecond or so on a busy machine.
constexpr std::size_t kRooms = 4;

// The request the waiting room answers itself: the category list, asked plainly.
constexpr std::string_view kQuickRequestLine = "GET /api/categories HTTP/1.1\r\n";

bool isTokenChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
        || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// A header name against one in lower case.
bool sameName(std::string_view name, std::string_view lower)
{
    return name.size() == lower.size() && std::equal(name.begin(), name.end(), lower.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == b;
           });
}

// Headers that change nothing in the category list's reply or in how the connection goes on.
// Anything else (Connection, Range, Expect, a body's framing, an unknown header) and anything
// unusual in how the head is written sends the request the normal way.
bool harmlessHeader(std::string_view name)
{
    static constexpr std::string_view kHarmless[] = {
        "host",          "user-agent", "accept",  "accept-language", "accept-encoding",   "authorization",
        "cache-control", "pragma",     "referer", "x-forwarded-for", "x-forwarded-proto", "x-forwarded-host",
        "x-real-ip",
    };
    return std::any_of(std::begin(kHarmless), std::end(kHarmless),
                       [name](std::string_view known) { return sameName(name, known); });
}

// The header lines of `head` (after the request line, up to the blank line that ends it) when
// every one is a plain "Name: value" with a harmless name; the X-Forwarded-For values are
// collected for the access log.
bool plainHeaders(std::string_view lines, std::vector<std::string> &forwardedFor)
{
    while (!lines.empty()) {
        const std::size_t eol = lines.find("\r\n");
        if (eol == std::string_view::npos)
            return false;
        const std::string_view line = lines.substr(0, eol);
        lines.remove_prefix(eol + 2);
        if (line.empty())
            return lines.empty();
        const std::size_t colon = line.find(':');
        if (colon == 0 || colon == std::string_view::npos)
            return false;
        const std::string_view name = line.substr(0, colon);
        if (!std::all_of(name.begin(), name.end(), isTokenChar) || !harmlessHeader(name))
            return false;
        std::string_view value = line.substr(colon + 1);
        for (const char ch : value) {
            const auto c = static_cast<unsigned char>(ch);
            if ((c < 0x20 && c != '\t') || c == 0x7f)
                return false;
        }
        if (sameName(name, "x-forwarded-for")) {
            const auto first = value.find_first_not_of(" \t");
            const auto last = value.find_last_not_of(" \t");
            forwardedFor.emplace_back(first == std::string_view::npos ? std::string_view {}
                                                                      : value.substr(first, last - first + 1));
        }
    }
    return false;
}

// Exactly one head (nothing after it) of a request the waiting room may answer itself; its
// X-Forwarded-For values go to `forwardedFor` when given.
bool isQuickRequest(std::string_view head, std::vector<std::string> *forwardedFor = nullptr)
{
    if (!head.starts_with(kQuickRequestLine))
        return false;
    std::vector<std::string> unused;
    std::vector<std::string> &values = forwardedFor ? *forwardedFor : unused;
    values.clear();
    return plainHeaders(head.substr(kQuickRequestLine.size()), values);
}

// Sign-ins and registrations check a password, which takes a hashing slot for a while: they are
// answered by threads of their own, as many as there are slots, so that sign-ins waiting for a
// slot hold no worker and the catalogue is answered meanwhile.
bool isSignIn(std::string_view head)
{
    for (std::string_view line :
         {std::string_view("POST /api/auth/login"), std::string_view("POST /api/auth/register")})
        if (head.starts_with(line) && head.size() > line.size()
            && (head[line.size()] == ' ' || head[line.size()] == '?'))
            return true;
    return false;
}

// The X-Forwarded-For values of a request head, joined with commas (as clientAddress() takes them).
std::string forwardedForOf(std::string_view head)
{
    std::string joined;
    std::size_t at = head.find("\r\n");
    while (at != std::string_view::npos) {
        const std::size_t from = at + 2, eol = head.find("\r\n", from);
        if (eol == std::string_view::npos || eol == from)
            break;
        const std::string_view line = head.substr(from, eol - from);
        at = eol;
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos || !sameName(line.substr(0, colon), "x-forwarded-for"))
            continue;
        if (!joined.empty())
            joined += ',';
        joined += line.substr(colon + 1);
    }
    return joined;
}

// The path of a request head's request line, without its query.
std::string_view pathOf(std::string_view head)
{
    const std::size_t start = head.find(' ');
    if (start == std::string_view::npos)
        return {};
    const std::size_t end = head.find_first_of(" ?\r", start + 1);
    return head.substr(start + 1, end == std::string_view::npos ? 0 : end - start - 1);
}

// A request turned away before any worker took it: busy, try again in a moment.
constexpr std::string_view kBusyHead = "HTTP/1.1 503 Service Unavailable\r\n"
                                       "Content-Type: application/json; charset=utf-8\r\n"
                                       "Retry-After: 1\r\nContent-Length: ";
constexpr std::string_view kBusyBody = R"({"message":"The server is busy. Please try again in a moment."})";

// Requests of each client address being answered, so that one address cannot take every worker:
// beyond its share, its requests wait here in turn (holding no worker) and start as its own
// requests finish; beyond a long queue they are turned away.
class ClientShares {
public:
    enum class Outcome { Started, Waiting, Refused };
    ClientShares(int share, std::size_t queue) : share_(share), queue_(queue) { }
    Outcome enter(const std::string &client, std::function<void()> start)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            Client &c = clients_[client];
            if (c.running >= share_) {
                if (c.waiting.size() >= queue_)
                    return Outcome::Refused;
                c.waiting.push_back(std::move(start));
                return Outcome::Waiting;
            }
            ++c.running;
        }
        start();
        return Outcome::Started;
    }
    // One of `client`'s requests is over: the next of its waiting ones starts.
    void leave(const std::string &client)
    {
        std::function<void()> next;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            auto it = clients_.find(client);
            if (it == clients_.end())
                return;
            if (!it->second.waiting.empty()) {
                next = std::move(it->second.waiting.front());
                it->second.waiting.pop_front();
            } else if (--it->second.running <= 0) {
                clients_.erase(it);
            }
        }
        if (next)
            next();
    }

private:
    struct Client {
        int running = 0;
        std::deque<std::function<void()>> waiting;
    };
    int share_;
    std::size_t queue_;
    std::mutex mutex_;
    std::unordered_map<std::string, Client> clients_;
};

// Bytes of replies the waiting rooms hold for slow readers at most (a few dozen large pictures).
constexpr std::int64_t kReplyBudget = 256 * 1024 * 1024;

// A quarter of the workers for one client address, at least four (the App opens a few
// connections at once).
int clientRequestsOf(const Settings &settings)
{
    return settings.clientRequests > 0 ? settings.clientRequests : std::max(4, settings.threads / 4);
}

} // namespace

class HttpServer::Impl {
public:
    Impl(Service &service, const Settings &settings)
        : service(service), settings(settings), limits(limitsOf(settings)), routes(service, server),
          workers(static_cast<std::size_t>(std::max(4, settings.threads))),
          signInThreads(static_cast<std::size_t>(std::max(1, hashingLimits().running))),
          signInQueue(4 * std::max(1, hashingLimits().running)), signIns(signInThreads),
          clients(clientRequestsOf(settings), 32 * static_cast<std::size_t>(clientRequestsOf(settings)))
    {
        auto dispatch = [this](int sock, SteadyClock::time_point firstByte, std::size_t served, std::string head) {
            admit(sock, firstByte, served, std::move(head));
        };
        auto quick = [this](int sock, std::string_view head, std::size_t served, Endpoints &endpoints) {
            return quickReply(sock, head, served, endpoints);
        };
        auto bodyLimit = [this](std::string_view head) { return roomBodyLimit(head); };
        for (std::size_t i = 0; i < kRooms; ++i)
            rooms.push_back(std::make_unique<WaitingRoom>(limits, dispatch, quick, bodyLimit));
    }

    // The body the waiting room reads before a worker takes the request: a form's, up to its
    // route's limit. A large upload (a profile update, for signed-in users only) is the worker's,
    // which judges the token before reading a byte of it; a body nothing reads (a GET's, an
    // unknown path's) is left for the worker to refuse or skip.
    std::size_t roomBodyLimit(std::string_view head) const
    {
        if (!head.starts_with("POST "))
            return 0;
        const Routes::PostRoute *route = routes.post(std::string(pathOf(head)));
        if (!route || route->tokenBeforeBody)
            return 0;
        return std::min(route->limit, kMaxFormBody);
    }

    // The client a request head comes from, as the routes would see it: an IPv6 one by its /64,
    // the block one subscriber holds whole, as the sign-in limits count it.
    static std::string clientOf(int sock, std::string_view head)
    {
        Endpoints e;
        e.lookUp(sock);
        return throttledAddress(clientAddress(e.remoteIp, forwardedForOf(head)));
    }

    // Answers 503 with Retry-After on a connection no worker holds. When all of the request is
    // here (its body read by the waiting room, nothing after it) the connection stays open for
    // the client's next try, so that a client retrying does not connect again each time; else
    // it closes.
    void refuseBusy(int sock, std::size_t served, bool whole)
    {
        const bool keep = whole && served + 1 < limits.keepAliveMax && !stopping.load();
        const std::string reply = std::string(kBusyHead) + std::to_string(kBusyBody.size())
            + (keep ? "\r\n\r\n" : "\r\nConnection: close\r\n\r\n") + std::string(kBusyBody);
        const ssize_t sent = ::send(sock, reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (keep && sent == static_cast<ssize_t>(reply.size()))
            roomFor(sock).add(sock, served + 1);
        else
            roomFor(sock).drain(sock);
    }

    // All of a request is in `bytes`, and nothing after it.
    bool exactlyOneRequest(std::string_view bytes) const
    {
        const std::size_t end = bytes.find("\r\n\r\n");
        if (end == std::string_view::npos)
            return false;
        BodyScan body;
        body.start(bytes, end + 4, roomBodyLimit(bytes.substr(0, end + 4)));
        return !body.expectsContinue() && body.scan(bytes) == BodyScan::State::Whole && body.end() == bytes.size();
    }

    // A whole request (or one whose body a worker reads) leaves the waiting room: sign-ins to
    // their own threads while there is room in their queue, everything else to the workers while
    // its client address has fewer than its share of requests being answered.
    void admit(int sock, SteadyClock::time_point firstByte, std::size_t served, std::string head)
    {
        if (isSignIn(head) && !stopping.load()) {
            if (signInsQueued.fetch_add(1) >= signInQueue) {
                --signInsQueued;
                refuseBusy(sock, served, exactlyOneRequest(head));
                return;
            }
            track(sock, true);
            signIns.enqueue([this, sock, firstByte, served, head = std::move(head)]() mutable {
                --signInsQueued;
                serveRequests(sock, firstByte, served, std::move(head), Lane::SignIns, {});
            });
            return;
        }
        std::string client = clientOf(sock, head);
        const bool whole = exactlyOneRequest(head);
        track(sock, true);
        auto start = [this, sock, firstByte, served, head = std::move(head), client]() mutable {
            ++queued;
            workers.enqueue(
                [this, sock, firstByte, served, head = std::move(head), client = std::move(client)]() mutable {
                    --queued;
                    serveRequests(sock, firstByte, served, std::move(head), Lane::Workers, std::move(client));
                });
        };
        if (clients.enter(client, std::move(start)) == ClientShares::Outcome::Refused) {
            track(sock, false);
            refuseBusy(sock, served, whole);
        }
    }

    WaitingRoom &roomFor(int sock) { return *rooms[static_cast<std::size_t>(sock) % rooms.size()]; }

    // The category list while the catalogue holds it in memory, answered on the waiting room's
    // thread: the same bytes a worker would send, built once for each new content of the list.
    std::shared_ptr<const std::string> quickReply(int sock, std::string_view head, std::size_t served,
                                                  Endpoints &endpoints)
    {
        const auto start = SteadyClock::now();
        // The last request a connection may make says "Connection: close": a worker's.
        thread_local std::vector<std::string> forwardedFor;
        if (stopping.load() || served + 1 >= limits.keepAliveMax || !isQuickRequest(head, &forwardedFor))
            return nullptr;
        // Due to be read again from the database: a worker does that, for no client in particular,
        // while the list read last is still served.
        bool refreshDue = false;
        auto body = service.catalogue().cachedCategories(refreshDue);
        if (refreshDue)
            workers.enqueue([this] {
                try {
                    service.catalogue().categories();
                } catch (const std::exception &e) {
                    logError(e.what());
                }
            });
        if (!body)
            return nullptr;
        std::shared_ptr<const std::string> reply;
        {
            std::lock_guard<std::mutex> lock(quickMutex);
            if (body != quickBody) {
                quickBytes = std::make_shared<const std::string>(
                    "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body->size()) + "\r\nContent-Type: " + kJson
                    + "\r\nKeep-Alive: timeout=" + std::to_string(keepAliveSeconds(settings))
                    + ", max=" + std::to_string(limits.keepAliveMax) + "\r\n\r\n" + *body);
                quickBody = body;
            }
            reply = quickBytes;
        }
        if (log) {
            if (!endpoints.known)
                endpoints.lookUp(sock);
            httplib::Request req;
            req.method = "GET";
            req.path = "/api/categories";
            req.remote_addr = endpoints.remoteIp;
            for (auto &value : forwardedFor)
                req.headers.emplace("X-Forwarded-For", std::move(value));
            log->record(req, 200, body->size(),
                        std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count());
        }
        return reply;
    }

    ~Impl() { shutdownConnections(); }

    static ConnectionLimits limitsOf(const Settings &settings)
    {
        ConnectionLimits l;
        l.idle = std::chrono::milliseconds(std::max(1, settings.idleTimeoutMs));
        l.read = std::chrono::milliseconds(std::max(1, settings.readTimeoutMs));
        l.request = std::chrono::milliseconds(std::max(1, settings.requestTimeoutMs));
        l.write = std::chrono::milliseconds(10000);
        l.reply = std::chrono::milliseconds(std::max(1, settings.replyTimeoutMs));
        l.minRate = std::max<std::int64_t>(1, settings.minReadRate);
        l.maxRequest = static_cast<std::int64_t>(l.maxHead + 4 * kMaxBody);
        return l;
    }

    // Connections a worker holds (or is about to), so that a shutdown can wait for them and then
    // cut off the ones that take too long.
    void track(int sock, bool busy)
    {
        std::lock_guard<std::mutex> lock(busyMutex);
        if (busy) {
            busySockets.insert(sock);
        } else {
            busySockets.erase(sock);
            if (busySockets.empty())
                idle.notify_all();
        }
    }

    enum class Lane { Workers, SignIns };

    // Requests from a connection whose request has arrived (its head, and its body when the
    // waiting room reads that); the connection then waits for the next request in the waiting
    // room, or is closed. On the workers, `client` holds one of its client address's requests.
    void serveRequests(int sock, SteadyClock::time_point firstByte, std::size_t served, std::string head, Lane lane,
                       std::string client)
    {
        UnderDeadline bound(shutdownDeadline);
        Endpoints endpoints;
        auto leave = [&] {
            if (lane == Lane::Workers)
                clients.leave(client);
            track(sock, false);
        };
        for (;;) {
            const bool quickKind = isQuickRequest(head);
            ConnectionStream strm(sock, firstByte, limits, std::move(head), &endpoints);
            strm.handOffTo(&replyBudget);
            head.clear();
            const bool last = served + 1 >= limits.keepAliveMax || stopping.load();
            bool connectionClosed = false;
            bool ok = false;
            resetCloseAfterReply();
            try {
                ok = server.serve(strm, last, connectionClosed);
            } catch (const std::exception &e) {
                logError(e.what());
            }
            strm.flush();
            ++served;
            if (strm.broken()) {
                leave();
                closeConnection(sock); // cut off, or the client went away: nothing more to say
                return;
            }
            const bool closing = !ok || last || connectionClosed || closeAfterReply() || strm.readAhead()
                || strm.ended() || stopping.load();
            if (strm.handingOff()) {
                // A client reading its reply slowly: the waiting room sends the rest as it reads,
                // and the worker is free.
                std::shared_ptr<void> held;
                std::string rest = strm.takeDeferred(held);
                leave();
                roomFor(sock).handOver(sock, served, std::move(rest), strm.firstWrite(), closing, std::move(held));
                return;
            }
            if (closing) {
                leave();
                roomFor(sock).drain(sock);
                return;
            }
            // A client that sends its next request right away (a busy page, a benchmark) is answered
            // by the same worker while no other request waits for one; the round trip through the
            // waiting room would cost more than the request.
            // The category list came here only to be read again from the database: the next one is
            // the waiting room's to answer, and a client asking for it again and again stays there.
            // The sign-in threads are few: they wait for no next request.
            if (lane == Lane::SignIns || queued.load() > 0 || quickKind) {
                leave();
                roomFor(sock).add(sock, served);
                return;
            }
            if (!takeHeadWithin(sock, kLinger, limits.maxHead, head, firstByte) || !wholeHere(head)) {
                // Part of a request, or one whose body is still to come: the waiting room reads it.
                leave();
                roomFor(sock).add(sock, served, std::move(head), firstByte);
                return;
            }
            // Behind a proxy, the next request on its connection may come from another client: it
            // takes its turn as any other.
            if (clientOf(sock, head) != client) {
                leave();
                roomFor(sock).add(sock, served, std::move(head), firstByte);
                return;
            }
        }
    }

    // A request taken on a worker's own connection is served there only when all of it is here
    // and it belongs on the workers.
    bool wholeHere(std::string_view bytes) const
    {
        if (isSignIn(bytes))
            return false;
        const std::size_t end = bytes.find("\r\n\r\n");
        if (end == std::string_view::npos)
            return false;
        BodyScan body;
        body.start(bytes, end + 4, roomBodyLimit(bytes.substr(0, end + 4)));
        // A body no worker waits for is refused or skipped by the worker as before.
        return !body.expectsContinue() && body.scan(bytes) != BodyScan::State::More;
    }

    // Idle connections are closed at once. Requests in flight (bodies still arriving included)
    // may finish within the shutdown timeout; the connections still busy then are cut off.
    void shutdownConnections()
    {
        std::call_once(shutdownOnce, [this] {
            stopping = true;
            const auto until = SteadyClock::now() + std::chrono::milliseconds(std::max(0, settings.shutdownTimeoutMs));
            // Past it a request still at work stops (a picture decode) and commits nothing: its
            // connection is cut off then, so its client never learns what became of it.
            shutdownDeadline.set(until);
            // Quick replies still going out to their clients are replies in flight too.
            for (auto &room : rooms)
                room->finish(until);
            for (auto &room : rooms)
                room->stop();
            {
                std::unique_lock<std::mutex> lock(busyMutex);
                if (!idle.wait_until(lock, until, [this] { return busySockets.empty(); }))
                    for (int sock : busySockets)
                        ::shutdown(sock, SHUT_RDWR);
            }
            workers.shutdown();
            signIns.shutdown();
        });
    }

    Service &service;
    Settings settings;
    ConnectionLimits limits;
    std::unique_ptr<AccessLog> log;
    TunedServer server;
    Routes routes;
    std::atomic<bool> stopping {false};
    ShutdownDeadline shutdownDeadline;
    std::atomic<int> queued {0}; // connections handed to the workers and not yet picked up
    std::once_flag shutdownOnce;
    std::mutex busyMutex;
    std::condition_variable idle;
    std::set<int> busySockets;
    httplib::ThreadPool workers;
    // Sign-ins and registrations: threads of their own and a bounded queue in front of them.
    std::size_t signInThreads;
    int signInQueue;
    std::atomic<int> signInsQueued {0};
    httplib::ThreadPool signIns;
    ClientShares clients;
    ReplyBudget replyBudget {kReplyBudget};
    std::vector<std::unique_ptr<WaitingRoom>> rooms;
    std::mutex quickMutex;
    std::shared_ptr<const std::string> quickBody, quickBytes;
};

HttpServer::HttpServer(Service &service, const Settings &settings, std::FILE *accessLog)
    : impl_(std::make_unique<Impl>(service, settings))
{
    auto &s = impl_->server;
    // Without TCP_NODELAY every kept-alive reply waits for the peer's delayed ACK (~40 ms).
    s.set_tcp_nodelay(true);
    s.new_task_queue = [] { return new InlineQueue; };
    // Only for the Keep-Alive header of replies: the waiting room applies these.
    s.set_keep_alive_max_count(impl_->limits.keepAliveMax);
    s.set_keep_alive_timeout(keepAliveSeconds(settings));
    s.accepted = [impl = impl_.get()](int sock) { impl->roomFor(sock).add(sock, 0); };
    s.set_payload_max_length(kMaxBody);

    // Runs before any body is read: requests whose body would not be read at all, or must not
    // be, are answered here.
    s.set_pre_routing_handler([impl = impl_.get()](const httplib::Request &req, httplib::Response &res) {
        using Outcome = httplib::Server::HandlerResponse;
        markRequestStart();
        auto refuse = [&](int status, const char *message) {
            res.status = status;
            res.set_content(message, kJson);
            endConnection(req);
            return Outcome::Handled;
        };
        const Framing framing = framingOf(req);
        if (framing.invalid)
            return refuse(400, R"({"message":"The request body framing is not valid."})");
        if (framing.unsupported)
            return refuse(501, R"({"message":"Send the body unencoded or chunked."})");
        if (req.method != "GET" && req.method != "HEAD" && req.method != "POST") {
            res.set_header("Allow", "GET, HEAD, POST");
            return refuse(405, R"({"message":"Method not allowed."})");
        }
        if (req.method != "POST") {
            // Pages and pictures take no body: one sent along is never read.
            if (framing.hasBody())
                endConnection(req);
            return Outcome::Unhandled;
        }
        const Routes::PostRoute *route = impl->routes.post(req.path);
        if (!route) {
            res.status = 404;
            res.set_content(R"({"message":"Not found."})", kJson);
            if (framing.hasBody())
                endConnection(req);
            return Outcome::Handled;
        }
        // Judged before a byte of the body is read: the caller (where only a signed-in user may send
        // a large body), then the declared length against the route's own limit.
        if (auto refused = impl->routes.refuseBeforeBody(*route, req)) {
            send(res, *refused);
            if (framing.hasBody())
                endConnection(req);
            return Outcome::Handled;
        }
        if (framing.length && *framing.length > route->limit)
            return refuse(413, R"({"message":"The request body is too large."})");
        if (framing.hasBody() && req.is_multipart_form_data())
            return refuse(415, R"({"message":"Send the form as application/x-www-form-urlencoded."})");
        if (!framing.chunked && !framing.length) {
            // No body framing at all: an empty form, answered at once instead of waiting for the
            // connection to close.
            route->handler(req, res);
            return Outcome::Handled;
        }
        if (framing.chunked) {
            // Chunked bodies are read here, with strict framing: a size line longer than a few bytes
            // or a body past the route's limit ends the connection.
            std::string body;
            switch (currentStream ? readChunkedBody(*currentStream, route->limit, body) : BodyRead::Malformed) {
            case BodyRead::TooLarge:
                return refuse(413, R"({"message":"The request body is too large."})");
            case BodyRead::Malformed:
                return refuse(400, R"({"message":"The request body could not be read."})");
            case BodyRead::Complete:
                break;
            }
            const_cast<httplib::Request &>(req).body = std::move(body);
            answerForm(req, res, route->handler, route->raw);
            return Outcome::Handled;
        }
        return Outcome::Unhandled;
    });
    // A client that waits for "100 Continue" before sending its body learns at once when the
    // body would be refused.
    s.set_expect_100_continue_handler([impl = impl_.get()](const httplib::Request &req, httplib::Response &res) {
        const Routes::PostRoute *route = req.method == "POST" ? impl->routes.post(req.path) : nullptr;
        if (!route)
            return 100;
        if (auto refused = impl->routes.refuseBeforeBody(*route, req)) {
            send(res, *refused);
            endConnection(req);
            return res.status;
        }
        const Framing framing = framingOf(req);
        if (framing.length && *framing.length > route->limit) {
            res.status = 413;
            res.set_content(R"({"message":"The request body is too large."})", kJson);
            endConnection(req);
            return 413;
        }
        return 100;
    });
    // A fault outside the endpoints' own guard: a plain 500, never the exception's text.
    s.set_exception_handler([](const httplib::Request &req, httplib::Response &res, std::exception_ptr ep) {
        std::string what = "unknown";
        try {
            if (ep)
                std::rethrow_exception(ep);
        } catch (const std::exception &e) {
            what = e.what();
        } catch (...) { }
        logError(what, req.path);
        res.status = 500;
        res.set_content(R"({"message":"Server error."})", kJson);
    });
    s.set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request &req, httplib::Response &res) {
        // An error reply goes out whole, whatever ranges a refused request asked for.
        const_cast<httplib::Request &>(req).ranges.clear();
        if (!res.body.empty())
            return httplib::Server::HandlerResponse::Unhandled;
        const char *message = res.status == 404 ? R"({"message":"Not found."})"
            : res.status == 413                 ? R"({"message":"The request body is too large."})"
            : res.status == 416                 ? R"({"message":"The range asked for cannot be served."})"
                                                : R"({"message":"The request could not be handled."})";
        res.set_content(message, kJson);
        return httplib::Server::HandlerResponse::Handled;
    }));
    s.set_post_routing_handler(noteExchange);
    if (settings.accessLog) {
        impl_->log = std::make_unique<AccessLog>(accessLog ? accessLog : stderr);
        s.set_logger([log = impl_->log.get()](const httplib::Request &req, const httplib::Response &res) {
            log->record(req, res);
        });
    }

    impl_->routes.install();
}

HttpServer::~HttpServer() { stop(); }

bool HttpServer::bind(const std::string &host, int port)
{
    auto &s = impl_->server;
    if (port == 0) {
        port_ = s.bind_to_any_port(host);
        if (port_ <= 0)
            return false;
    } else {
        if (!s.bind_to_port(host, port))
            return false;
        port_ = port;
    }
    s.raiseBacklog(1024);
    return true;
}

bool HttpServer::run()
{
    bool ok = impl_->server.listen_after_bind();
    impl_->shutdownConnections();
    return ok;
}

std::string HttpServer::respond(std::string_view request)
{
    MemoryStream strm(request);
    bool connectionClosed = false;
    impl_->server.serve(strm, true, connectionClosed);
    return strm.take();
}

void HttpServer::stop()
{
    if (impl_ && impl_->server.is_running())
        impl_->server.stop();
}

bool HttpServer::running() const { return impl_->server.is_running(); }

} // namespace tolvana
