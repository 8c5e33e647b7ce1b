// When the work of a request must end. A server that is stopping gives its requests in flight
// until its shutdown timeout; past that their clients are cut off, so what a request still does
// then (a picture decode, a transaction) is stopped and nothing of it is committed.
#pragma once

#include <atomic>
#include <chrono>
#include <stdexcept>

namespace tolvana {

using SteadyClock = std::chrono::steady_clock;

// The time by which one server's requests must be done: never, until it begins to stop.
class ShutdownDeadline {
public:
    void set(SteadyClock::time_point at) { at_.store(at.time_since_epoch().count()); }
    SteadyClock::time_point at() const { return SteadyClock::time_point(SteadyClock::duration(at_.load())); }
    bool passed() const { return SteadyClock::now() >= at(); }
    // One that never passes: for work that must be done all the same (undoing what was stored).
    static const ShutdownDeadline &never();

private:
    std::atomic<SteadyClock::rep> at_ {SteadyClock::time_point::max().time_since_epoch().count()};
};

// While it lives, the work on this thread answers to `deadline` (the server whose request it is).
class UnderDeadline {
public:
    explicit UnderDeadline(const ShutdownDeadline &deadline);
    ~UnderDeadline();
    UnderDeadline(const UnderDeadline &) = delete;
    UnderDeadline &operator=(const UnderDeadline &) = delete;

private:
    const ShutdownDeadline *outer_;
};

// The deadline of the work on this thread; time_point::max() when there is none.
SteadyClock::time_point workDeadline();
inline bool pastWorkDeadline() { return SteadyClock::now() >= workDeadline(); }

// Thrown where work stops because its deadline passed; a transaction it ends is rolled back.
class DeadlinePassed : public std::runtime_error {
public:
    DeadlinePassed() : std::runtime_error("the request ran past the server's shutdown deadline") { }
};

} // namespace tolvana
