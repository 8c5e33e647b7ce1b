// The access log and the error lines: one JSON line per request (or fault) on standard error,
// never the query string, headers or bodies, which carry tokens and passwords.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace tolvana {

// Paths and messages come from the network and need not be UTF-8: bytes that are not become
// U+FFFD instead of an exception (which, thrown while logging, used to end the process).
std::string jsonEscape(const std::string &s);

// Marks the start of the request this thread handles, for the log line's "ms".
void markRequestStart();

// A fault, as {"error": …} or {"error": …, "path": …}, on standard error.
void logError(const std::string &what);
void logError(const std::string &what, const std::string &path);

// Lines are collected in memory and written by a background thread every few milliseconds, so
// that requests never wait for the terminal or the log file. When the output blocks (a full
// pipe nobody reads), at most `maxPending` bytes wait; further lines are dropped and counted,
// and the count is written in a line of its own once the output takes lines again, or at exit.
class AccessLog {
public:
    explicit AccessLog(std::FILE *out, std::size_t maxPending = 1024 * 1024);
    ~AccessLog();
    AccessLog(const AccessLog &) = delete;
    AccessLog &operator=(const AccessLog &) = delete;

    void record(const httplib::Request &req, const httplib::Response &res);
    // The same line for a reply of `bytes` bytes of content that took `ms` milliseconds, given
    // without a Response (the body need not be copied into one).
    void record(const httplib::Request &req, int status, std::size_t bytes, double ms);
    // Lines dropped so far and not yet reported.
    std::size_t dropped() const;

private:
    void run();
    // Writes as much as the output takes by `deadline` without blocking; returns the bytes written.
    std::size_t writeSome(const std::string &data, std::chrono::steady_clock::time_point deadline);

    std::FILE *out_;
    std::size_t maxPending_;
    std::size_t dropped_ = 0;
    std::size_t writing_ = 0; // bytes taken by the writer and not yet written
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::string pending_;
    bool stopping_ = false;
    std::thread writer_;
};

} // namespace tolvana
