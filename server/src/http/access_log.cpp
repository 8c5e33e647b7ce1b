#include "http/access_log.h"

#include "http/client_address.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <ctime>

namespace tolvana {

namespace {

thread_local std::chrono::steady_clock::time_point requestStart;

// Log lines and error lines share standard error: one writer at a time.
std::mutex errorMutex;

}  // namespace

std::string jsonEscape(const std::string &s) {
  return nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void markRequestStart() { requestStart = std::chrono::steady_clock::now(); }

void logError(const std::string &what) {
  std::lock_guard<std::mutex> lock(errorMutex);
  std::fprintf(stderr, "{\"error\":%s}\n", jsonEscape(what).c_str());
}

void logError(const std::string &what, const std::string &path) {
  std::lock_guard<std::mutex> lock(errorMutex);
  std::fprintf(stderr, "{\"error\":%s,\"path\":%s}\n", jsonEscape(what).c_str(), jsonEscape(path).c_str());
}

AccessLog::AccessLog(std::FILE *out) : out_(out), writer_([this] { run(); }) {}

AccessLog::~AccessLog() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  writer_.join();
}

void AccessLog::record(const httplib::Request &req, const httplib::Response &res) {
  const auto now = std::chrono::steady_clock::now();
  double ms = requestStart.time_since_epoch().count() == 0
                  ? 0.0
                  : std::chrono::duration<double, std::milli>(now - requestStart).count();
  requestStart = {};  // a request that never reaches routing must not borrow this start time
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char when[32];
  std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", &tm);
  char tail[96];
  std::snprintf(tail, sizeof tail, ",\"status\":%d,\"bytes\":%zu,\"ms\":%.2f}\n", res.status, res.body.size(), ms);
  // Built as a string: an escaped path can be six times as long as the 300 bytes kept of it.
  std::string line = std::string("{\"time\":\"") + when + "\",\"remote\":" + jsonEscape(clientAddress(req)) +
                     ",\"method\":" + jsonEscape(req.method) +
                     ",\"path\":" + jsonEscape(req.path.size() > 300 ? req.path.substr(0, 300) : req.path) + tail;
  std::lock_guard<std::mutex> lock(mutex_);
  pending_ += line;
}

void AccessLog::run() {
  std::string batch;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait_for(lock, std::chrono::milliseconds(20), [this] { return stopping_; });
    batch.swap(pending_);
    const bool last = stopping_;
    lock.unlock();
    if (!batch.empty()) {
      std::lock_guard<std::mutex> out(errorMutex);
      std::fwrite(batch.data(), 1, batch.size(), out_);
      std::fflush(out_);
      batch.clear();
    }
    if (last) return;
    lock.lock();
  }
}

}  // namespace tolvana
