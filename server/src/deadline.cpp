/*
 * Keeps one deadline pointer per thread: each guard saves the outer pointer and restores it, so
 * guards must nest and the deadline must outlive them.
 */
#include "deadline.h"

namespace tolvana {

namespace {
thread_local const ShutdownDeadline *current = nullptr;
}

const ShutdownDeadline &ShutdownDeadline::never()
{
    static const ShutdownDeadline none;
    return none;
}

UnderDeadline::UnderDeadline(const ShutdownDeadline &deadline) : outer_(current) { current = &deadline; }
UnderDeadline::~UnderDeadline() { current = outer_; }

SteadyClock::time_point workDeadline() { return current ? current->at() : SteadyClock::time_point::max(); }

} // namespace tolvana
