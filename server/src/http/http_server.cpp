#include "http/http_server.h"

#include <httplib.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>

#include "http/access_log.h"
#include "http/connections.h"
#include "http/routes.h"
#include "http/wire.h"

namespace tolvana {

namespace {

// cpp-httplib with the connection handling of connections.h: an accepted connection is handed
// to `accepted` (the waiting room) instead of a worker, and a worker answers one request at a
// time through serve().
class TunedServer : public httplib::Server {
public:
  // cpp-httplib listens with a backlog of 5; bursts of new connections need far more.
  void raiseBacklog(int backlog) {
    if (svr_sock_ != INVALID_SOCKET) ::listen(svr_sock_, backlog);
  }
  bool serve(httplib::Stream &strm, bool closeConnection, bool &connectionClosed) {
    return process_request(strm, closeConnection, connectionClosed, nullptr);
  }
  std::function<void(int)> accepted;

private:
  bool process_and_close_socket(socket_t sock) override {
    accepted(sock);
    return true;
  }
};

// The accepting thread only hands a new socket to the waiting room, which takes no time: it
// runs that at once instead of through a pool.
class InlineQueue : public httplib::TaskQueue {
public:
  void enqueue(std::function<void()> fn) override { fn(); }
  void shutdown() override {}
};

// Request bytes in memory and the reply collected in memory: one exchange without a socket.
class MemoryStream : public httplib::Stream {
public:
  explicit MemoryStream(std::string_view in) : in_(in) {}
  bool is_readable() const override { return pos_ < in_.size(); }
  bool is_writable() const override { return true; }
  ssize_t read(char *ptr, std::size_t size) override {
    std::size_t n = std::min(size, in_.size() - pos_);
    if (n == 0) return -1;  // the peer sent nothing more: like a closed connection
    std::memcpy(ptr, in_.data() + pos_, n);
    pos_ += n;
    return static_cast<ssize_t>(n);
  }
  ssize_t write(const char *ptr, std::size_t size) override {
    out_.append(ptr, size);
    return static_cast<ssize_t>(size);
  }
  void get_remote_ip_and_port(std::string &ip, int &port) const override {
    ip = "127.0.0.1";
    port = 40000;
  }
  void get_local_ip_and_port(std::string &ip, int &port) const override {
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
constexpr std::chrono::milliseconds kLinger{20};

// How the request says its body is delimited. Conflicting or unreadable lengths are refused:
// two parts of a chain that read them differently would disagree on where the next request
// starts.
struct Framing {
  bool invalid = false;      // 400
  bool unsupported = false;  // a transfer coding other than chunked: 501
  bool chunked = false;
  std::optional<std::uint64_t> length;
  bool hasBody() const { return chunked || length.value_or(0) > 0; }
};

Framing framingOf(const httplib::Request &req) {
  Framing f;
  for (std::size_t i = 0, n = req.get_header_value_count("Content-Length"); i < n; ++i) {
    const std::string v = req.get_header_value("Content-Length", i);
    if (v.empty() || v.size() > 18 || v.find_first_not_of("0123456789") != std::string::npos) {
      f.invalid = true;
      return f;
    }
    const std::uint64_t length = std::stoull(v);
    if (f.length && *f.length != length) f.invalid = true;
    f.length = length;
  }
  if (const std::size_t n = req.get_header_value_count("Transfer-Encoding"); n > 0) {
    if (n > 1 || asciiLower(req.get_header_value("Transfer-Encoding")) != "chunked") f.unsupported = true;
    f.chunked = true;
    if (f.length) f.invalid = true;
  }
  return f;
}

}  // namespace

class HttpServer::Impl {
public:
  Impl(Service &service, const Settings &settings)
      : service(service), settings(settings), limits(limitsOf(settings)),
        routes(service, server), workers(static_cast<std::size_t>(std::max(4, settings.threads))),
        room(limits, [this](int sock, SteadyClock::time_point firstByte, std::size_t served) {
          ++queued;
          workers.enqueue([this, sock, firstByte, served] { serveConnection(sock, firstByte, served); });
        }) {}

  ~Impl() { shutdownConnections(); }

  static ConnectionLimits limitsOf(const Settings &settings) {
    ConnectionLimits l;
    l.idle = std::chrono::milliseconds(std::max(1, settings.idleTimeoutMs));
    l.read = std::chrono::milliseconds(std::max(1, settings.readTimeoutMs));
    l.write = std::chrono::milliseconds(10000);
    l.minRate = std::max<std::int64_t>(1, settings.minReadRate);
    l.maxRequest = static_cast<std::int64_t>(l.maxHead + 4 * kMaxProfileBody);
    return l;
  }

  // One request from a connection whose head has arrived; the connection then waits for the
  // next request in the waiting room, or is closed.
  void serveConnection(int sock, SteadyClock::time_point firstByte, std::size_t served) {
    --queued;
    for (;;) {
      ConnectionStream strm(sock, firstByte, limits);
      const bool last = served + 1 >= limits.keepAliveMax || stopping.load();
      bool connectionClosed = false;
      bool ok = false;
      resetCloseAfterReply();
      try {
        ok = server.serve(strm, last, connectionClosed);
      } catch (const std::exception &e) {
        logError(e.what());
      }
      ++served;
      if (strm.broken()) {
        closeConnection(sock);  // cut off, or the client went away: nothing more to say
        return;
      }
      if (!ok || last || connectionClosed || closeAfterReply() || strm.readAhead() || strm.ended() || stopping.load()) {
        room.drain(sock);
        return;
      }
      // A client that sends its next request right away (a busy page, a benchmark) is answered
      // by the same worker while no other request waits for one; the round trip through the
      // waiting room would cost more than the request.
      if (queued.load() > 0 || !headArrivesWithin(sock, kLinger, limits.maxHead)) {
        room.add(sock, served);
        return;
      }
      firstByte = SteadyClock::now();
    }
  }

  // Idle connections are closed; requests already in a worker's queue are answered first.
  void shutdownConnections() {
    std::call_once(shutdownOnce, [this] {
      stopping = true;
      room.stop();
      workers.shutdown();
    });
  }

  Service &service;
  Settings settings;
  ConnectionLimits limits;
  std::unique_ptr<AccessLog> log;
  TunedServer server;
  Routes routes;
  std::atomic<bool> stopping{false};
  std::atomic<int> queued{0};  // connections handed to the workers and not yet picked up
  std::once_flag shutdownOnce;
  httplib::ThreadPool workers;
  WaitingRoom room;
};

HttpServer::HttpServer(Service &service, const Settings &settings, std::FILE *accessLog)
    : impl_(std::make_unique<Impl>(service, settings)) {
  auto &s = impl_->server;
  // Without TCP_NODELAY every kept-alive reply waits for the peer's delayed ACK (~40 ms).
  s.set_tcp_nodelay(true);
  s.new_task_queue = [] { return new InlineQueue; };
  // Only for the Keep-Alive header of replies: the waiting room applies these.
  s.set_keep_alive_max_count(impl_->limits.keepAliveMax);
  s.set_keep_alive_timeout(std::max<time_t>(1, settings.idleTimeoutMs / 1000));
  s.accepted = [impl = impl_.get()](int sock) { impl->room.add(sock, 0); };
  s.set_payload_max_length(kMaxProfileBody);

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
    if (framing.invalid) return refuse(400, R"({"message":"The request body framing is not valid."})");
    if (framing.unsupported) return refuse(501, R"({"message":"Send the body unencoded or chunked."})");
    if (req.method != "GET" && req.method != "HEAD" && req.method != "POST") {
      res.set_header("Allow", "GET, HEAD, POST");
      return refuse(405, R"({"message":"Method not allowed."})");
    }
    if (req.method != "POST") {
      // Pages and pictures take no body: one sent along is never read.
      if (framing.hasBody()) endConnection(req);
      return Outcome::Unhandled;
    }
    const httplib::Server::Handler *route = impl->routes.post(req.path);
    if (!route) {
      res.status = 404;
      res.set_content(R"({"message":"Not found."})", kJson);
      if (framing.hasBody()) endConnection(req);
      return Outcome::Handled;
    }
    if (framing.length && *framing.length > kMaxProfileBody)
      return refuse(413, R"({"message":"The request body is too large."})");
    if (!framing.chunked && !framing.length) {
      // No body framing at all: an empty form, answered at once instead of waiting for the
      // connection to close.
      (*route)(req, res);
      return Outcome::Handled;
    }
    return Outcome::Unhandled;
  });
  // A fault outside the endpoints' own guard: a plain 500, never the exception's text.
  s.set_exception_handler([](const httplib::Request &req, httplib::Response &res, std::exception_ptr ep) {
    std::string what = "unknown";
    try {
      if (ep) std::rethrow_exception(ep);
    } catch (const std::exception &e) {
      what = e.what();
    } catch (...) {
    }
    logError(what, req.path);
    res.status = 500;
    res.set_content(R"({"message":"Server error."})", kJson);
  });
  s.set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request &, httplib::Response &res) {
    if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
    const char *message = res.status == 404   ? R"({"message":"Not found."})"
                          : res.status == 413 ? R"({"message":"The request body is too large."})"
                                              : R"({"message":"The request could not be handled."})";
    res.set_content(message, kJson);
    return httplib::Server::HandlerResponse::Handled;
  }));
  if (settings.accessLog) {
    impl_->log = std::make_unique<AccessLog>(accessLog ? accessLog : stderr);
    s.set_logger([log = impl_->log.get()](const httplib::Request &req, const httplib::Response &res) {
      log->record(req, res);
    });
  }

  impl_->routes.install();
}

HttpServer::~HttpServer() { stop(); }

bool HttpServer::bind(const std::string &host, int port) {
  auto &s = impl_->server;
  if (port == 0) {
    port_ = s.bind_to_any_port(host);
    if (port_ <= 0) return false;
  } else {
    if (!s.bind_to_port(host, port)) return false;
    port_ = port;
  }
  s.raiseBacklog(1024);
  return true;
}

bool HttpServer::run() {
  bool ok = impl_->server.listen_after_bind();
  impl_->shutdownConnections();
  return ok;
}

std::string HttpServer::respond(std::string_view request) {
  MemoryStream strm(request);
  bool connectionClosed = false;
  impl_->server.serve(strm, true, connectionClosed);
  return strm.take();
}

void HttpServer::stop() {
  if (impl_ && impl_->server.is_running()) impl_->server.stop();
}

bool HttpServer::running() const { return impl_->server.is_running(); }

}  // namespace tolvana
