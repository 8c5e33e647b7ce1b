// What the transport and the routes share about one exchange: content types, sending a rule's
// reply, reading a POST body within its limit, and closing the connection after the reply.
#pragma once

#include <httplib.h>

#include <cstddef>
#include <string>
#include <string_view>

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

// A POST route's body reading (a body with a Content-Length; chunked ones the transport reads
// itself): the body is read into the request up to `limit` and `handler` runs. A body over the
// limit gets a 413, and the connection closes without reading the rest. Multipart bodies get a
// 415.
// With `raw`, the body is a file and is given to the handler as it is.
httplib::Server::HandlerWithContentReader readBody(std::size_t limit, httplib::Server::Handler handler,
                                                   bool raw = false);

// Runs a POST route's handler on a body that has been read whole: a form with too many fields
// gets a 413 instead (with `raw`, the body is a file and is not looked at).
void answerForm(const httplib::Request &req, httplib::Response &res, const httplib::Server::Handler &handler,
                bool raw = false);

// A form has at most this many fields; a body with more (`a&a&a…`) gets a 413 before it is parsed.
constexpr std::size_t kMaxFormFields = 1000;
bool tooManyFields(std::string_view body);

// A chunk-size line (size and extensions) is at most this long; anything longer ends the connection.
constexpr std::size_t kMaxChunkLine = 16;

enum class BodyRead { Complete, TooLarge, Malformed };
// Reads a chunked body from the connection into `body`, up to `limit` bytes of content. Reading
// stops at the first chunk that would pass the limit, at a malformed or overlong line, and when
// the connection fails.
BodyRead readChunkedBody(httplib::Stream &strm, std::size_t limit, std::string &body);

} // namespace tolvana
