// What the transport and the routes share about one exchange: content types, sending a rule's
// reply, reading a POST body within its limit, and closing the connection after the reply.
#pragma once

#include <httplib.h>

#include <cstddef>

#include "domain/reply.h"

namespace tolvana {

constexpr const char *kJson = "application/json; charset=utf-8";
constexpr const char *kHtml = "text/html; charset=utf-8";

void send(httplib::Response &res, const Reply &reply);

// The connection closes after this request's reply (which says "Connection: close"): its body
// was left unread, or only partly read, so what follows on the connection is not a request.
void endConnection(const httplib::Request &req);
// Asked and reset by the worker around each request it serves.
bool closeAfterReply();
void resetCloseAfterReply();

// A POST route's body reading: the body is read into the request up to `limit` and `handler`
// runs; anything beyond is read and dropped so that a kept-alive connection stays in step, and
// the request gets a 413. Past the largest body any route takes, reading stops and the
// connection closes after the 413. Multipart bodies get a 415.
httplib::Server::HandlerWithContentReader readBody(std::size_t limit, httplib::Server::Handler handler);

}  // namespace tolvana
