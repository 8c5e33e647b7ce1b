// Whether the SQLite file under the service is still sound, for the health check. SQLite's quick
// check reads every page of the file (seconds on a large database), so it runs on a thread of its
// own at most once per interval and the health check answers from its last finding at once.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "store/db.h"

namespace tolvana {

class IntegrityWatch {
public:
    // The first check starts `every` after this, on the first question: the server checked the
    // file as it started.
    IntegrityWatch(db::Database &db, std::chrono::milliseconds every);
    ~IntegrityWatch(); // a check under way is stopped
    IntegrityWatch(const IntegrityWatch &) = delete;
    IntegrityWatch &operator=(const IntegrityWatch &) = delete;

    // What the last finished check found wrong, or nothing. Starts the next check in the
    // background when the last one started `every` ago or more.
    std::optional<std::string> problem();
    // Checks started so far.
    int checks();

private:
    db::Database &db_;
    const std::chrono::milliseconds every_;
    std::mutex mutex_;
    std::optional<std::string> problem_;
    std::chrono::steady_clock::time_point lastStart_;
    bool running_ = false;
    int checks_ = 0;
    std::atomic<bool> stop_ {false};
    std::thread thread_;
};

} // namespace tolvana
