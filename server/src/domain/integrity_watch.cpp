/*
 * Answers from the last finished check of the database and starts the next on a background thread
 * once the interval has passed. One mutex guards the finding, the running flag and the thread
 * handle; the atomic stop flag cuts a check short.
 */
#include "domain/integrity_watch.h"

namespace tolvana {

IntegrityWatch::IntegrityWatch(db::Database &db, std::chrono::milliseconds every)
    : db_(db), every_(every), lastStart_(std::chrono::steady_clock::now())
{ }

IntegrityWatch::~IntegrityWatch()
{
    // Set before the lock is taken, so that problem() starts no further check once the thread has
    // been moved out.
    stop_ = true;
    std::thread running;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        running = std::move(thread_);
    }
    // Outside the lock: the check takes it once more as it ends.
    if (running.joinable())
        running.join();
}

std::optional<std::string> IntegrityWatch::problem()
{
    std::lock_guard<std::mutex> lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    if (!running_ && !stop_ && now - lastStart_ >= every_) {
        if (thread_.joinable())
            thread_.join(); // the last check has ended: it cleared running_ as its last step
        running_ = true;
        lastStart_ = now;
        ++checks_;
        thread_ = std::thread([this] {
            std::optional<std::string> found;
            try {
                found = db_.quickCheck(&stop_);
            } catch (const std::exception &e) {
                found = e.what();
            }
            std::lock_guard<std::mutex> done(mutex_);
            // A check that was told to stop leaves the earlier finding as it was.
            if (!stop_)
                problem_ = std::move(found);
            running_ = false;
        });
    }
    return problem_;
}

int IntegrityWatch::checks()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return checks_;
}

} // namespace tolvana
