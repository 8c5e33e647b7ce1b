// What the App benchmarks share: the process's CPU time, and running the event loop until a
// condition holds.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>

#include <functional>
#include <sys/resource.h>

namespace tolvana::bench {

// User and system CPU time of this process so far, in milliseconds.
inline double cpuMs()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return (double(usage.ru_utime.tv_sec) + double(usage.ru_stime.tv_sec)) * 1000.0
        + (double(usage.ru_utime.tv_usec) + double(usage.ru_stime.tv_usec)) / 1000.0;
}

// Runs the event loop until `condition` holds; false when `timeoutMs` passed first. With
// `deleteDeferred`, what was handed to deleteLater goes at once, as under the application's own
// event loop.
inline bool waitFor(const std::function<bool()> &condition, int timeoutMs, bool deleteDeferred = false)
{
    QElapsedTimer t;
    t.start();
    while (!condition()) {
        if (t.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (deleteDeferred)
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

} // namespace tolvana::bench
