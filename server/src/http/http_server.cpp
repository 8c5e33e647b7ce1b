#include "http/http_server.h"

#include <httplib.h>
#include <sys/socket.h>

#include "http/connections.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace tolvana {

namespace {

constexpr const char *kJson = "application/json; charset=utf-8";
constexpr const char *kHtml = "text/html; charset=utf-8";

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

thread_local std::chrono::steady_clock::time_point requestStart;

// How long a worker waits for the next request on the connection it just answered.
constexpr std::chrono::milliseconds kLinger{20};

std::mutex errorMutex;

// Set while a request is handled when the connection must close after the reply: the request's
// body was left unread (or only partly read), so what follows on the connection is not a request.
thread_local bool closeAfterReply = false;

void endConnection(const httplib::Request &req) {
  closeAfterReply = true;
  // The reply then says "Connection: close" too.
  auto &headers = const_cast<httplib::Request &>(req).headers;
  headers.erase("Connection");
  headers.emplace("Connection", "close");
}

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

// Paths and messages come from the network and need not be UTF-8: bytes that are not become
// U+FFFD instead of an exception (which, thrown while logging, used to end the process).
std::string jsonEscape(const std::string &s) {
  return nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The access log: one JSON line per request on standard error, never the query string,
// headers or bodies, which carry tokens and passwords. Lines are collected in memory and
// written by a background thread every few milliseconds, so that requests never wait for
// the terminal or the log file.
class AccessLog {
public:
  explicit AccessLog(std::FILE *out) : out_(out), writer_([this] { run(); }) {}
  ~AccessLog() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_one();
    writer_.join();
  }

  void record(const httplib::Request &req, const httplib::Response &res) {
    const auto now = std::chrono::steady_clock::now();
    double ms = requestStart.time_since_epoch().count() == 0
                    ? 0.0
                    : std::chrono::duration<double, std::milli>(now - requestStart).count();
    requestStart = {};  // a request that never reaches routing must not borrow this start time
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char when[32];
    std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", &tm);
    char tail[96];
    std::snprintf(tail, sizeof tail, ",\"status\":%d,\"bytes\":%zu,\"ms\":%.2f}\n", res.status, res.body.size(), ms);
    // Built as a string: an escaped path can be six times as long as the 300 bytes kept of it.
    std::string line = std::string("{\"time\":\"") + when + "\",\"remote\":" + jsonEscape(req.remote_addr) +
                       ",\"method\":" + jsonEscape(req.method) +
                       ",\"path\":" + jsonEscape(req.path.size() > 300 ? req.path.substr(0, 300) : req.path) + tail;
    std::lock_guard<std::mutex> lock(mutex_);
    pending_ += line;
  }

private:
  void run() {
    std::string batch;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait_for(lock, std::chrono::milliseconds(20), [this] { return stopping_; });
      batch.swap(pending_);
      const bool last = stopping_;
      lock.unlock();
      if (!batch.empty()) {
        std::lock_guard<std::mutex> out(errorMutex);
        std::fwrite(batch.data(), 1, batch.size(), out_);
        std::fflush(out_);
        batch.clear();
      }
      if (last) return;
      lock.lock();
    }
  }

  std::FILE *out_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::string pending_;
  bool stopping_ = false;
  std::thread writer_;
};

void send(httplib::Response &res, const Reply &reply) {
  res.status = reply.status;
  res.set_content(reply.body, kJson);
}

std::string page(const std::string &title, const std::string &content) {
  return "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
         "<title>" + htmlEscape(title) + "</title><style>"
         "body{font-family:sans-serif;background:#f2f4f7;margin:0;padding:2em}"
         "main{max-width:28em;margin:auto;background:#fff;padding:2em;border-radius:12px;"
         "box-shadow:0 2px 8px rgba(0,0,0,.15)}"
         ".amount{font-size:2em;font-weight:bold}"
         "form{display:inline-block;margin-right:1em}"
         "button{font-size:1.1em;padding:.6em 2em;border-radius:24px;border:0;cursor:pointer}"
         ".pay{background:#53677d;color:#fff}.cancel{background:#ddd}"
         "</style></head><body><main>" + content + "</main></body></html>\n";
}

void sendPage(httplib::Response &res, int status, const std::string &title, const std::string &content) {
  res.status = status;
  // The pay button must not be framed by another site or talk to anyone but this server.
  res.set_header("Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'");
  res.set_header("X-Frame-Options", "DENY");
  res.set_header("Cache-Control", "no-store");
  res.set_content(page(title, content), kHtml);
}

std::string tokenField(const std::string &token) {
  return "<input type=\"hidden\" name=\"token\" value=\"" + htmlEscape(token) + "\">";
}

}  // namespace

class HttpServer::Impl {
public:
  Impl(Service &service, const Settings &settings)
      : service(service), settings(settings), limits(limitsOf(settings)),
        workers(static_cast<std::size_t>(std::max(4, settings.threads))),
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
      closeAfterReply = false;
      try {
        ok = server.serve(strm, last, connectionClosed);
      } catch (const std::exception &e) {
        std::lock_guard<std::mutex> lock(errorMutex);
        std::fprintf(stderr, "{\"error\":%s}\n", jsonEscape(e.what()).c_str());
      }
      ++served;
      if (strm.broken()) {
        closeConnection(sock);  // cut off, or the client went away: nothing more to say
        return;
      }
      if (!ok || last || connectionClosed || closeAfterReply || strm.readAhead() || strm.ended() || stopping.load()) {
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
  std::atomic<bool> stopping{false};
  std::atomic<int> queued{0};  // connections handed to the workers and not yet picked up
  std::once_flag shutdownOnce;
  httplib::ThreadPool workers;
  WaitingRoom room;

  // POST routes are exact paths; they are also kept here so that a POST sent without any
  // body framing (no Content-Length, not chunked) is answered at once as an empty form
  // instead of waiting for the connection to close.
  std::map<std::string, httplib::Server::Handler> posts;
  void post(const std::string &path, httplib::Server::Handler handler) {
    posts[path] = handler;
    const std::size_t limit = path == "/api/auth/update" ? kMaxProfileBody : kMaxFormBody;
    // The body is read here, up to the route's limit; anything beyond is read and dropped so
    // that the kept-alive connection stays in step, and the request gets a 413. Past the
    // largest body any route takes, reading stops and the connection closes after the 413.
    server.Post(path, [handler, limit](const httplib::Request &req, httplib::Response &res,
                                       const httplib::ContentReader &reader) {
      std::string body;
      bool tooLarge = false;
      std::size_t received = 0;
      auto receive = [&](const char *data, std::size_t n) {
        received += n;
        if (!tooLarge && body.size() + n <= limit) {
          body.append(data, n);
        } else {
          tooLarge = true;
          body.clear();
        }
        if (received > kMaxProfileBody) {
          endConnection(req);
          return false;
        }
        return true;
      };
      if (req.is_multipart_form_data()) {
        reader([](const httplib::MultipartFormData &) { return true; }, [](const char *, std::size_t) { return true; });
        res.status = 415;
        res.set_content(R"({"message":"Send the form as application/x-www-form-urlencoded."})", kJson);
        return;
      }
      bool complete = reader(receive);
      if (tooLarge) {
        res.status = 413;
        res.set_content(R"({"message":"The request body is too large."})", kJson);
        return;
      }
      if (!complete) {
        endConnection(req);
        res.status = 400;
        res.set_content(R"({"message":"The request body could not be read."})", kJson);
        return;
      }
      const_cast<httplib::Request &>(req).body = std::move(body);
      handler(req, res);
    });
  }

  void routes();

  // An endpoint that takes a form. The client sends UTF-8 text; other bytes would be stored and
  // then shown in replies, so a form with them is refused like any other invalid input.
  template <class F> auto formRoute(F fn) {
    return guarded([fn](const httplib::Request &req, httplib::Response &res) {
      Form form = Form::parse(req.body);
      FieldErrors errors;
      for (const auto &[name, value] : form.fields())
        if (isValidUtf8(name) && !isValidUtf8(value)) errors.add(name, "The " + name + " must be UTF-8 text.");
      send(res, errors.empty() ? fn(req, form) : errors.reply());
    });
  }
  // An endpoint for signed-in users: the one place a token is checked. The caller is resolved
  // once, from the raw "authorization" header, and handed to `fn`; without a valid token the
  // answer is 401 and `fn` does not run.
  template <class F> auto authed(F fn) {
    return [this, fn](const httplib::Request &req, const auto &...rest) -> Reply {
      auto caller = service.accounts().authenticate(req.get_header_value("authorization"));
      if (!caller) return unauthenticated();
      return fn(req, *caller, rest...);
    };
  }
  // An endpoint without a form.
  template <class F> auto jsonRoute(F fn) {
    return guarded([fn](const httplib::Request &req, httplib::Response &res) { send(res, fn(req)); });
  }

  // Runs one endpoint; a fault inside becomes a 500 and a log line, never a crash.
  template <class F> auto guarded(F fn) {
    return [fn](const httplib::Request &req, httplib::Response &res) {
      try {
        fn(req, res);
      } catch (const std::exception &e) {
        std::lock_guard<std::mutex> lock(errorMutex);
        std::fprintf(stderr, "{\"error\":%s,\"path\":%s}\n", jsonEscape(e.what()).c_str(), jsonEscape(req.path).c_str());
        res.status = 500;
        res.set_content(R"({"message":"Server error."})", kJson);
      }
    };
  }
};

void HttpServer::Impl::routes() {
  auto &s = server;

  // The parts outlive the routes: they belong to the service.
  Accounts *accounts = &service.accounts();
  Catalogue *catalogue = &service.catalogue();
  Purchases *purchases = &service.purchases();
  Payments *payments = &service.payments();
  using Req = httplib::Request;

  post("/api/auth/login", formRoute([accounts](const Req &, const Form &f) { return accounts->login(f); }));
  post("/api/auth/register", formRoute([accounts](const Req &, const Form &f) { return accounts->registerUser(f); }));
  s.Get("/api/auth/logout", jsonRoute(authed([accounts](const Req &, const Caller &c) { return accounts->logout(c); })));
  post("/api/auth/user",
       jsonRoute(authed([accounts](const Req &, const Caller &c) { return accounts->currentUser(c); })));
  post("/api/auth/update", formRoute(authed([accounts](const Req &, const Caller &c, const Form &f) {
         return accounts->updateUser(c, f);
       })));
  s.Get("/api/categories", jsonRoute([catalogue](const Req &) { return catalogue->categories(); }));
  s.Get(R"(/api/categories/([^/]+))",
        jsonRoute([catalogue](const Req &req) { return catalogue->category(req.matches[1].str()); }));
  // Registered before the slug route so that it wins.
  s.Get("/api/products/my-products",
        jsonRoute(authed([catalogue](const Req &, const Caller &c) { return catalogue->myProducts(c); })));
  s.Get(R"(/api/products/([^/]+))", jsonRoute(authed([catalogue](const Req &req, const Caller &c) {
          return catalogue->product(c, req.matches[1].str());
        })));
  post("/api/products/new", formRoute(authed([catalogue](const Req &, const Caller &c, const Form &f) {
         return catalogue->newProduct(c, f);
       })));
  s.Get("/api/purchases", jsonRoute(authed([purchases](const Req &, const Caller &c) { return purchases->list(c); })));
  post("/api/purchases/buy-info", formRoute(authed([purchases](const Req &, const Caller &c, const Form &f) {
         return purchases->buyInfo(c, f);
       })));
  post("/api/payment/process-transaction",
       formRoute(authed([payments](const Req &, const Caller &c, const Form &f) {
         return payments->processTransaction(c, f);
       })));
  s.Get("/healthz", [](const auto &, auto &res) { res.set_content(R"({"status":"ok"})", kJson); });

  // The local checkout page: the stand-in for the payment provider's page during development.
  s.Get("/checkoutnow", guarded([payments](const httplib::Request &req, httplib::Response &res) {
          std::string t = req.get_param_value("token");
          auto view = t.empty() ? std::nullopt : payments->checkout(t);
          if (!view) {
            sendPage(res, 404, "Tolvana checkout", "<h1>Unknown payment</h1><p>This checkout link is not valid.</p>");
            return;
          }
          std::string content = "<h1>Tolvana checkout</h1><p>" + htmlEscape(view->title) + "</p><p>" +
                                std::to_string(view->tokens) + " tokens</p><p class=\"amount\">" +
                                htmlEscape(view->amount) + " " + htmlEscape(view->currency) + "</p>";
          if (view->status == "pending") {
            content += "<form method=\"post\" action=\"/checkoutnow/pay\">" + tokenField(t) +
                       "<button class=\"pay\" type=\"submit\">Pay</button></form>"
                       "<form method=\"post\" action=\"/checkoutnow/cancel\">" + tokenField(t) +
                       "<button class=\"cancel\" type=\"submit\">Cancel</button></form>";
          } else if (view->status == "completed") {
            content += "<p>This payment is complete.</p>";
          } else {
            content += "<p>This payment was cancelled.</p>";
          }
          sendPage(res, 200, "Tolvana checkout", content);
        }));
  post("/checkoutnow/pay", guarded([payments](const httplib::Request &req, httplib::Response &res) {
           std::string t = Form::parse(req.body).get("token");
           switch (t.empty() ? CheckoutOutcome::Unknown : payments->confirmCheckout(t)) {
             case CheckoutOutcome::Credited:
               sendPage(res, 200, "Payment complete",
                        "<h1>Payment complete</h1><p>Your tokens were added to your balance. "
                        "You can close this page and return to Tolvana.</p>");
               break;
             case CheckoutOutcome::AlreadyCompleted:
               sendPage(res, 200, "Payment complete",
                        "<h1>Payment complete</h1><p>This payment was already completed.</p>");
               break;
             case CheckoutOutcome::Cancelled:
               sendPage(res, 409, "Payment cancelled", "<h1>Payment cancelled</h1><p>This payment was cancelled.</p>");
               break;
             case CheckoutOutcome::Unknown:
               sendPage(res, 404, "Tolvana checkout", "<h1>Unknown payment</h1><p>This checkout link is not valid.</p>");
               break;
           }
         }));
  post("/checkoutnow/cancel", guarded([payments](const httplib::Request &req, httplib::Response &res) {
           std::string t = Form::parse(req.body).get("token");
           switch (t.empty() ? CheckoutOutcome::Unknown : payments->cancelCheckout(t)) {
             case CheckoutOutcome::Cancelled:
               sendPage(res, 200, "Payment cancelled",
                        "<h1>Payment cancelled</h1><p>No tokens were bought. You can close this page.</p>");
               break;
             case CheckoutOutcome::AlreadyCompleted:
               sendPage(res, 409, "Payment complete",
                        "<h1>Payment complete</h1><p>This payment was already completed and cannot be cancelled.</p>");
               break;
             default:
               sendPage(res, 404, "Tolvana checkout", "<h1>Unknown payment</h1><p>This checkout link is not valid.</p>");
           }
         }));
}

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
    requestStart = std::chrono::steady_clock::now();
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
    auto route = impl->posts.find(req.path);
    if (route == impl->posts.end()) {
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
      route->second(req, res);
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
    {
      std::lock_guard<std::mutex> lock(errorMutex);
      std::fprintf(stderr, "{\"error\":%s,\"path\":%s}\n", jsonEscape(what).c_str(), jsonEscape(req.path).c_str());
    }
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

  std::error_code ec;
  std::filesystem::create_directories(settings.mediaDir(), ec);
  s.set_mount_point("/media", settings.mediaDir());
  impl_->routes();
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
