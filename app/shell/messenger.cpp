/*
 * Holds the one message that shows and tells when it goes. show() ends the previous message, takes
 * a new id and starts the timer; the timeout, dismiss() and the next show() all end in close().
 * Its closed signal then runs the work that whenClosed() attached to that id.
 */
#include "messenger.h"

#include <QCoreApplication>
#include <QPointer>

#include <memory>

namespace tolvana {

Messenger *Messenger::instance()
{
    static Messenger *m = new Messenger(QCoreApplication::instance());
    return m;
}

Messenger *Messenger::create(QQmlEngine *, QJSEngine *)
{
    auto *m = instance();
    // C++ code uses the same object, so the QML engine must not delete it.
    QQmlEngine::setObjectOwnership(m, QQmlEngine::CppOwnership);
    return m;
}

Messenger::Messenger(QObject *parent) : QObject(parent)
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &Messenger::close);
}

int Messenger::show(const QString &text, int durationMs, const QColor &color)
{
    // The message that showed gives way to this one.
    close();
    m_text = text;
    m_duration = durationMs;
    m_color = color;
    ++m_count;
    // Ids start at 1, which leaves 0 free to mean that nothing shows.
    m_showing = ++m_lastId;
    m_timer.start(std::max(0, durationMs));
    emit messageRequested(text, durationMs, color);
    emit showingChanged();
    return m_showing;
}

void Messenger::dismiss() { close(); }

void Messenger::close()
{
    if (!m_showing)
        return;
    // The state is cleared before the signals go out, so a slot that calls show() finds no message
    // to close again.
    const int id = m_showing;
    m_showing = 0;
    m_awaited = false;
    m_timer.stop();
    emit showingChanged();
    emit closed(id);
}

void Messenger::whenClosed(int id, QObject *context, std::function<void()> then)
{
    if (id <= 0 || id > m_lastId || (id != m_showing)) {
        // Closed already: act now, as a closed message would have.
        if (context)
            QMetaObject::invokeMethod(context, std::move(then), Qt::QueuedConnection);
        return;
    }
    m_awaited = true;
    emit showingChanged();
    // The slot must disconnect itself, but its handle exists only after connect() returns; the
    // shared pointer lets it read the handle later.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = connect(this, &Messenger::closed, context, [id, connection, then = std::move(then)](int closedId) {
        if (closedId != id)
            return;
        QObject::disconnect(*connection);
        then();
    });
}

void Messenger::resetForTesting()
{
    // The id counter is left as it is, so ids from before the reset are not handed out again.
    close();
    m_text.clear();
    m_duration = 0;
    m_color = QColor();
    m_count = 0;
}

} // namespace tolvana
