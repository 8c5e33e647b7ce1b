#include "firstframe.h"

#include <QCoreApplication>
#include <QCoroSignal>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>

namespace tolvana {

FirstFrame *FirstFrame::instance()
{
    static FirstFrame *gate = new FirstFrame(QCoreApplication::instance());
    return gate;
}

void FirstFrame::watch(QQuickItem *root)
{
    if (!root || m_pending)
        return;
    m_pending = true;
    QTimer::singleShot(kMaxWaitMs, this, &FirstFrame::release);
    // The root is mounted into its window once created; the window swaps its frames on the render
    // thread, so the news comes back to this thread queued.
    auto follow = [this](QQuickWindow *window) {
        if (window)
            connect(window, &QQuickWindow::frameSwapped, this, &FirstFrame::release,
                    Qt::ConnectionType(Qt::QueuedConnection | Qt::SingleShotConnection));
    };
    if (QQuickWindow *window = root->window())
        follow(window);
    else
        connect(root, &QQuickItem::windowChanged, this, follow, Qt::SingleShotConnection);
}

void FirstFrame::release()
{
    if (!m_pending)
        return;
    m_pending = false;
    emit released();
}

QCoro::Task<> FirstFrame::shown()
{
    if (m_pending)
        co_await qCoro(this, &FirstFrame::released);
}

void FirstFrame::whenShown(QObject *context, std::function<void()> work)
{
    if (!m_pending) {
        work();
        return;
    }
    connect(this, &FirstFrame::released, context, std::move(work), Qt::SingleShotConnection);
}

} // namespace tolvana
