/*
 * Turns POST bodies into replies and decides when a connection can't carry another request. A
 * wrapped handler gathers the body under a limit, stores it in the request and passes through the
 * field count before the route runs. A separate reader decodes chunked framing straight from the
 * stream and reports an outcome instead of writing a reply. A per-thread flag carries the wish to
 * close from the body reading to whoever asks after the reply.
 */
#include "http/wire.h"

#include <algorithm>
#include <string>

#include "http/http_server.h"

namespace tolvana {

namespace {
// Stays set until resetCloseAfterReply() on the same thread; without that reset, a later request
// served by the thread would also appear to ask for a close.
thread_local bool closeRequested = false;
}

void send(httplib::Response &res, const Reply &reply)
{
    res.status = reply.status;
    res.set_content(reply.body, kJson);
    if (reply.retryAfter > 0)
        res.set_header("Retry-After", std::to_string(reply.retryAfter));
}

void endConnection(const httplib::Request &req)
{
    closeRequested = true;
    // The reply then says "Connection: close" too.
    auto &headers = const_cast<httplib::Request &>(req).headers;
    // Headers are a multimap, so emplace alone would leave the client's own Connection value
    // beside the new one.
    headers.erase("Connection");
    headers.emplace("Connection", "close");
}

bool closeAfterReply() { return closeRequested; }
void resetCloseAfterReply() { closeRequested = false; }

httplib::Server::HandlerWithContentReader readBody(std::size_t limit, httplib::Server::Handler handler, bool raw)
{
    return [handler, limit, raw](const httplib::Request &req, httplib::Response &res,
                                 const httplib::ContentReader &reader) {
        std::string body;
        bool tooLarge = false;
        // A declared length over the limit is refused before this runs; past the limit nothing more
        // is read and the connection closes after the 413.
        auto receive = [&](const char *data, std::size_t n) {
            // A body of exactly `limit` bytes passes: with a limit of 10 and 8 bytes held, 2 more
            // fit and 3 give the 413.
            if (body.size() + n > limit) {
                tooLarge = true;
                body.clear();
                endConnection(req);
                return false;
            }
            body.append(data, n);
            return true;
        };
        if (req.is_multipart_form_data()) {
            reader([](const httplib::MultipartFormData &) { return true; },
                   [](const char *, std::size_t) { return true; });
            res.status = 415;
            res.set_content(R"({"message":"Send the form as application/x-www-form-urlencoded."})", kJson);
            return;
        }
        bool complete = reader(receive);
        // Tested before `complete`, because stopping the receiver also makes the reader report
        // failure, which would turn the 413 into a 400.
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
        // Must come before answerForm(), which counts the fields in req.body.
        const_cast<httplib::Request &>(req).body = std::move(body);
        answerForm(req, res, handler, raw);
    };
}

void answerForm(const httplib::Request &req, httplib::Response &res, const httplib::Server::Handler &handler, bool raw)
{
    if (!raw && tooManyFields(req.body)) {
        res.status = 413;
        res.set_content(R"({"message":"The form has too many fields."})", kJson);
        return;
    }
    handler(req, res);
}

bool tooManyFields(std::string_view body)
{
    std::size_t fields = 0;
    std::size_t start = 0;
    while (start <= body.size()) {
        std::size_t end = std::min(body.find('&', start), body.size());
        // Empty pieces don't count, so "a&&b" has two fields; the 1000th field passes and the
        // 1001st ends the scan.
        if (end > start && ++fields > kMaxFormFields)
            return true;
        start = end + 1;
    }
    return false;
}

namespace {

// One line of chunked framing, without its line end; false when it is longer than `max`
// or the connection ends first.
bool readFramingLine(httplib::Stream &strm, std::size_t max, std::string &line)
{
    line.clear();
    char c = 0;
    for (;;) {
        if (strm.read(&c, 1) != 1)
            return false;
        if (c == '\n')
            break;
        // `max` includes a CR but not the LF, which is why callers add one to a content limit.
        if (line.size() >= max)
            return false;
        line.push_back(c);
    }
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return true;
}

} // namespace

BodyRead readChunkedBody(httplib::Stream &strm, std::size_t limit, std::string &body)
{
    std::string line;
    for (;;) {
        // The size line with its CR: a few hex digits, perhaps an extension.
        if (!readFramingLine(strm, kMaxChunkLine + 1, line))
            return BodyRead::Malformed;
        std::string_view digits = std::string_view(line).substr(0, line.find(';'));
        while (!digits.empty() && (digits.back() == ' ' || digits.back() == '\t'))
            digits.remove_suffix(1);
        // At most eight hex digits keep the value within 32 bits, so stoul can't overflow.
        // "1000;x=1" gives "1000", which is 4096 bytes.
        if (digits.empty() || digits.size() > 8
            || digits.find_first_not_of("0123456789abcdefABCDEF") != std::string_view::npos)
            return BodyRead::Malformed;
        const std::size_t size = std::stoul(std::string(digits), nullptr, 16);
        if (size == 0)
            break;
        // Subtracting avoids overflow but needs `body` to be no longer than `limit` on entry. With
        // a limit of 100 and 60 bytes held, a chunk of 28 (40 bytes) fits and 29 doesn't. Checking
        // before the resize keeps a declared size from growing the buffer past the limit.
        if (size > limit - body.size())
            return BodyRead::TooLarge;
        const std::size_t at = body.size();
        body.resize(at + size);
        // One read may return only part of the chunk, so it repeats until `size` bytes have
        // arrived.
        for (std::size_t got = 0; got < size;) {
            const ssize_t n = strm.read(body.data() + at + got, size - got);
            if (n <= 0)
                return BodyRead::Malformed;
            got += static_cast<std::size_t>(n);
        }
        // Only a line end may follow the data; anything else means the chunk didn't match its
        // declared size.
        if (!readFramingLine(strm, 1, line) || !line.empty())
            return BodyRead::Malformed;
    }
    // Trailer fields, which nothing here uses: a few short lines at most, then the empty line.
    for (int i = 0;; ++i) {
        // Allows 16 trailer lines plus the closing empty one.
        if (i > 16 || !readFramingLine(strm, 8192, line))
            return BodyRead::Malformed;
        if (line.empty())
            return BodyRead::Complete;
    }
}

} // namespace tolvana
