#include "http/access_log.h"

#include "http/client_address.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>

namespace tolvana {

namespace {

thread_local std::chrono::steady_clock::time_point requestStart;

// The time of a line to the second, as the log writes it. A busy server logs thousands of lines
// a second: each thread formats a second once and reuses it for the lines after.
const char *formattedNow()
{
    thread_local std::time_t cachedSecond = -1;
    thread_local char when[32];
    const std::time_t t = std::time(nullptr);
    if (t != cachedSecond) {
        std::tm tm {};
        gmtime_r(&t, &tm);
        std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", &tm);
        cachedSecond = t;
    }
    return when;
}

// Log lines and error lines share standard error: one writer at a time.
std::mutex errorMutex;

} // namespace

std::string jsonEscape(const std::string &s)
{
    // Addresses, methods and most paths are printable ASCII with nothing to escape: quoted as
    // they are. Anything else goes through the JSON library (escapes, invalid UTF-8 replaced).
    bool plain = true;
    for (const char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c > 0x7e || c == '"' || c == '\\') {
            plain = false;
            break;
        }
    }
    if (plain) {
        std::string quoted;
        quoted.reserve(s.size() + 2);
        quoted += '"';
        quoted += s;
        quoted += '"';
        return quoted;
    }
    return nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void markRequestStart() { requestStart = std::chrono::steady_clock::now(); }

void logError(const std::string &what)
{
    std::lock_guard<std::mutex> lock(errorMutex);
    std::fprintf(stderr, "{\"error\":%s}\n", jsonEscape(what).c_str());
}

void logError(const std::string &what, const std::string &path)
{
    std::lock_guard<std::mutex> lock(errorMutex);
    std::fprintf(stderr, "{\"error\":%s,\"path\":%s}\n", jsonEscape(what).c_str(), jsonEscape(path).c_str());
}

AccessLog::AccessLog(std::FILE *out, std::size_t maxPending)
    : out_(out), maxPending_(maxPending), writer_([this] { run(); })
{ }

AccessLog::~AccessLog()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    writer_.join();
}

void AccessLog::record(const httplib::Request &req, const httplib::Response &res)
{
    const auto now = std::chrono::steady_clock::now();
    double ms = requestStart.time_since_epoch().count() == 0
        ? 0.0
        : std::chrono::duration<double, std::milli>(now - requestStart).count();
    requestStart = {}; // a request that never reaches routing must not borrow this start time
    record(req, res.status, res.body.size(), ms);
}

void AccessLog::record(const httplib::Request &req, int status, std::size_t bytes, double ms)
{
    const char *when = formattedNow();
    char tail[96];
    std::snprintf(tail, sizeof tail, ",\"status\":%d,\"bytes\":%zu,\"ms\":%.2f}\n", status, bytes, ms);
    // Built as a string: an escaped path can be six times as long as the 300 bytes kept of it.
    std::string line = std::string("{\"time\":\"") + when + "\",\"remote\":" + jsonEscape(clientAddress(req))
        + ",\"method\":" + jsonEscape(req.method)
        + ",\"path\":" + jsonEscape(req.path.size() > 300 ? req.path.substr(0, 300) : req.path) + tail;
    std::lock_guard<std::mutex> lock(mutex_);
    if (writing_ + pending_.size() + line.size() > maxPending_) {
        ++dropped_;
        return;
    }
    pending_ += line;
}

std::size_t AccessLog::dropped() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return dropped_;
}

std::size_t AccessLog::writeSome(const std::string &data, std::chrono::steady_clock::time_point deadline)
{
    const int fd = ::fileno(out_);
    std::size_t written = 0;
    while (written < data.size()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p {fd, POLLOUT, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(std::max<long long>(0, left.count())));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0 || !(p.revents & POLLOUT))
            break;
        // At most a pipe's atomic size at a time: with room for it announced, the write cannot block.
        const ssize_t n = ::write(fd, data.data() + written, std::min<std::size_t>(data.size() - written, PIPE_BUF));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        written += static_cast<std::size_t>(n);
    }
    return written;
}

void AccessLog::run()
{
    using Clock = std::chrono::steady_clock;
    std::string batch;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait_for(lock, std::chrono::milliseconds(20), [this] { return stopping_; });
        const bool last = stopping_;
        // Lines that did not go out last time stay first; the rest follow in order. Together they
        // stay within the limit: record() counts both.
        batch += pending_;
        pending_.clear();
        writing_ = batch.size();
        const std::size_t dropped = dropped_;
        bool noted = false;
        lock.unlock();
        if (!batch.empty() || dropped > 0) {
            // The output gets a moment at exit; before that, whatever it does not take waits for the
            // next round (and counts against the limit of what may wait).
            const auto deadline =
                Clock::now() + (last ? std::chrono::milliseconds(1000) : std::chrono::milliseconds(50));
            std::lock_guard<std::mutex> out(errorMutex);
            std::fflush(out_);
            batch.erase(0, writeSome(batch, deadline));
            if (batch.empty() && dropped > 0) {
                const std::string note =
                    "{\"event\":\"access_log_dropped\",\"lines\":" + std::to_string(dropped) + "}\n";
                noted = writeSome(note, deadline) == note.size();
            }
        }
        if (last)
            return;
        lock.lock();
        if (noted)
            dropped_ -= dropped;
        // The unsent rest goes out first next time; until then it counts against the limit.
        writing_ = batch.size();
    }
}

} // namespace tolvana
