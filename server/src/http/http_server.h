// The HTTP face of the service: the transport (connections, framing, the waiting room) in front
// of the route table (routes.h): the /api/ endpoints the client calls, the local checkout page
// and the pictures under /media/.
#pragma once

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "domain/service.h"

namespace tolvana {

class HttpServer {
public:
    // The access log (when settings.accessLog is on) goes to `accessLog`, standard error by default.
    HttpServer(Service &service, const Settings &settings, std::FILE *accessLog = nullptr);
    ~HttpServer();

    // Binds the listening socket; port 0 picks a free one. Returns false when the address is taken.
    bool bind(const std::string &host, int port);
    int port() const { return port_; }
    // Serves until stop(); returns false when serving failed.
    bool run();
    void stop();
    bool running() const;

    // Answers raw request bytes as one exchange on a connection would, without a socket, and
    // returns the bytes of the reply. Tests and fuzzing drive the request handling through it.
    std::string respond(std::string_view request);

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
    int port_ = 0;
};

// Largest request bodies: a profile update carries two pictures, everything else is a short form.
constexpr std::size_t kMaxFormBody = 64 * 1024;
constexpr std::size_t kMaxProfileBody = 16 * 1024 * 1024;
// A listing's picture or document is sent as the body itself.
constexpr std::size_t kMaxPictureBody = 10 * 1024 * 1024;
constexpr std::size_t kMaxDocumentBody = 20 * 1024 * 1024;
constexpr std::size_t kMaxBody = std::max({kMaxProfileBody, kMaxPictureBody, kMaxDocumentBody});

} // namespace tolvana
