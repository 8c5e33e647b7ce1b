// The route table: every path the server answers, each with the part of the service behind it.
// Endpoints for signed-in users go through authed(), the one place a token is checked.
#pragma once

#include <httplib.h>

#include <map>
#include <string>

#include "domain/service.h"

namespace tolvana {

class Routes {
public:
  Routes(Service &service, httplib::Server &server) : service_(service), server_(server) {}
  Routes(const Routes &) = delete;
  Routes &operator=(const Routes &) = delete;

  // Registers every route with the server.
  void install();

  // The POST route at exactly this path, without its body reading, for a POST sent without any
  // body framing (answered at once as an empty form); null when there is none.
  const httplib::Server::Handler *post(const std::string &path) const;

private:
  // Several instances behind a proxy: the health check and the pictures under /media/.
  void installScaleOut();

  void addPost(const std::string &path, httplib::Server::Handler handler);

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
  std::map<std::string, httplib::Server::Handler> posts_;
};

}  // namespace tolvana
