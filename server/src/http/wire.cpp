#include "http/wire.h"

#include <string>

#include "http/http_server.h"

namespace tolvana {

namespace {
thread_local bool closeRequested = false;
}

void send(httplib::Response &res, const Reply &reply) {
  res.status = reply.status;
  res.set_content(reply.body, kJson);
  if (reply.retryAfter > 0) res.set_header("Retry-After", std::to_string(reply.retryAfter));
}

void endConnection(const httplib::Request &req) {
  closeRequested = true;
  // The reply then says "Connection: close" too.
  auto &headers = const_cast<httplib::Request &>(req).headers;
  headers.erase("Connection");
  headers.emplace("Connection", "close");
}

bool closeAfterReply() { return closeRequested; }
void resetCloseAfterReply() { closeRequested = false; }

httplib::Server::HandlerWithContentReader readBody(std::size_t limit, httplib::Server::Handler handler) {
  return [handler, limit](const httplib::Request &req, httplib::Response &res, const httplib::ContentReader &reader) {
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
  };
}

}  // namespace tolvana
