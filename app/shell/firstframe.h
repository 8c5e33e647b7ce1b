#pragma once

#include <QCoroTask>
#include <QObject>

#include <functional>

class QQuickItem;

namespace tolvana {

// The window's first frame comes before any talk with the desktop's services (the credential
// storage, the desktop's appearance settings): each of those is a round trip over the session bus,
// and loading their client libraries alone costs more than drawing the login screen. From the
// moment the App mounts its root until that root's window has shown a frame, such work waits
// here; at any other time (no window yet asked for, as in tests, or the frame already shown) it
// runs at once. The wait never outlasts kMaxWaitMs, should the window never draw.
class FirstFrame : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxWaitMs = 2000;

    static FirstFrame *instance();

    // Work waits from now until the first frame of `root`'s window (once it has one).
    void watch(QQuickItem *root);
    bool pending() const { return m_pending; }

    // Returns once the first frame has been shown (at once when nothing waits for it).
    QCoro::Task<> shown();
    // Runs `work` once the first frame has been shown (at once when nothing waits for it),
    // unless `context` is gone by then.
    void whenShown(QObject *context, std::function<void()> work);

signals:
    void released();

private:
    explicit FirstFrame(QObject *parent) : QObject(parent) { }
    void release();
    bool m_pending = false;
};

} // namespace tolvana
