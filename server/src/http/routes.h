// The route table: every path the server answers, each with the part of the service behind it.
// Endpoints for signed-in users go through authed(), the one place a token is checked.
#pragma once

#include <httplib.h>

#include <map>
#include <optional>
#include <regex>
#include <utility>
#include <vector>
#include <string>

#include "domain/service.h"

namespace tolvana {

class Routes {
public:
    Routes(Service &service, httplib::Server &server) : service_(service), server_(server) { }
    Routes(const Routes &) = delete;
    Routes &operator=(const Routes &) = delete;

    // Registers every route with the server.
    void install();

    // A POST route as the transport judges it before reading any body.
    struct PostRoute {
        httplib::Server::Handler handler; // without body reading: runs on the request's body as it is
        std::size_t limit = 0;            // largest body it takes
        // Its large body is read only for a signed-in caller: the token is judged first.
        bool tokenBeforeBody = false;
        // The body is a file (a picture, a document), not a form.
        bool raw = false;
    };
    // The POST route at exactly this path; null when there is none.
    const PostRoute *post(const std::string &path) const;
    // The reply to give before the body is read (401 for a route that reads its body only for a
    // signed-in caller, when the token is not valid); nothing when the body may be read.
    std::optional<Reply> refuseBeforeBody(const PostRoute &route, const httplib::Request &req) const;

private:
    // Several instances behind a proxy: the health check and the pictures under /media/.
    void installScaleOut();

    void addPost(const std::string &path, httplib::Server::Handler handler);
    // A POST route for every path the pattern matches whole; the handler reads its parts from
    // req.path itself (the transport runs it before the router has matched anything).
    void addPostPattern(const std::string &pattern, httplib::Server::Handler handler);
    // Saved searches, the watch list, the unsubscribe link.
    void installAlerts();
    // A POST route whose body is one file of at most `limit` bytes, read only for a signed-in
    // caller; the handler reads its parts from req.path, as for addPostPattern.
    void addUploadPattern(const std::string &pattern, std::size_t limit, httplib::Server::Handler handler);
    // A listing's pictures and documents.
    void installListingMedia();
    // The staff console at /admin/.
    void installConsole();
    // The buyer's return from PayPal, its cancel, and PayPal's notifications.
    void installPayPal();

    // Runs one endpoint; a fault inside becomes a 500 and a log line, never a crash.
    template <class F> auto guarded(F fn);
    // An endpoint without a form: fn(req) returns the reply.
    template <class F> auto jsonRoute(F fn);
    // An endpoint that takes a form: fn(req, form) returns the reply.
    template <class F> auto formRoute(F fn);
    // An endpoint for signed-in users: fn(req, caller, …) runs only with a valid token.
    template <class F> auto authed(F fn);

    Service &service_;
    httplib::Server &server_;
    // POST routes are exact paths.
    std::map<std::string, PostRoute> posts_;
    std::vector<std::pair<std::regex, PostRoute>> postPatterns_;
};

} // namespace tolvana
