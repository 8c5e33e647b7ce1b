#pragma once

#include <QObject>
#include <QStringList>

namespace tolvana::platform {

// Links handed to the running program from outside (a second start, a click on a tolvana:// link
// in the browser or the launcher) and requests to bring the window forward. The host delivers
// them; the App takes them once it is ready for them. Links that arrive before the App has started
// wait here, in the order they came. Nothing here trusts a link: the App checks each one.
class Q_DECL_EXPORT IncomingLinks : public QObject {
    Q_OBJECT
public:
    static IncomingLinks *instance();

    // Queues `link` and signals it.
    void deliver(const QString &link);
    // The links waiting, oldest first; they are no longer waiting afterwards.
    QStringList takePending();

    // The window was brought forward at the user's request (a second start without a link).
    void noteActivated() { emit activated(); }

    // At most this many links wait; older ones are dropped past it (no one clicks that fast).
    static constexpr int kMaxPending = 16;

signals:
    void arrived();
    void activated();

private:
    using QObject::QObject;
    QStringList m_pending;
};

} // namespace tolvana::platform
