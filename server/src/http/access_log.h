// The access log and the error lines: one JSON line per request (or fault) on standard error,
// never the query string, headers or bodies, which carry tokens and passwords.
#pragma once

#include <httplib.h>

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
// that requests never wait for the terminal or the log file.
class AccessLog {
public:
  explicit AccessLog(std::FILE *out);
  ~AccessLog();
  AccessLog(const AccessLog &) = delete;
  AccessLog &operator=(const AccessLog &) = delete;

  void record(const httplib::Request &req, const httplib::Response &res);

private:
  void run();

  std::FILE *out_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::string pending_;
  bool stopping_ = false;
  std::thread writer_;
};

}  // namespace tolvana
