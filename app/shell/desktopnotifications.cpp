/*
 * Sends desktop notifications over D-Bus and brings the user's choice back as the tag the caller
 * gave. The first notify() has to learn whether the server offers actions, so messages wait in
 * m_waiting until that answer arrives and then go out through send(). The id in each Notify reply
 * is stored with its tag in m_tags, where the two signal slots look it up. Nothing here blocks:
 * each reply is handled by a watcher that deletes itself.
 */
#include "desktopnotifications.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QLoggingCategory>
#include <QVariantMap>

namespace tolvana {

Q_LOGGING_CATEGORY(lcNotify, "tolvana.notifications", QtInfoMsg)

namespace {
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
}

DesktopNotifications::DesktopNotifications(QDBusConnection bus, QObject *parent) : QObject(parent), m_bus(bus)
{
    if (!m_bus.isConnected())
        return;
    // QtDBus finds these slots by name and argument types at run time, so renaming one or changing
    // a parameter still compiles but the signal no longer arrives.
    m_bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                  SLOT(onActionInvoked(uint, QString)));
    m_bus.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this, SLOT(onClosed(uint, uint)));
}

void DesktopNotifications::notify(const QString &summary, const QString &body, const QString &tag)
{
    if (!m_bus.isConnected())
        return;
    // Tests whether the answer is known, not what it is: a server without actions also sends at
    // once.
    if (m_actions) {
        send(summary, body, tag);
        return;
    }
    m_waiting.push_back({summary, body, tag});
    // Three messages before the answer make three entries in the queue but one question on the
    // bus.
    if (m_asking)
        return;
    m_asking = true;
    const QDBusMessage ask =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("GetCapabilities"));
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(ask, 5000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        QDBusPendingReply<QStringList> reply = *w;
        // Cleared on either outcome. After an error m_actions is still unset, so the next notify()
        // asks again.
        m_asking = false;
        if (reply.isError()) {
            // No notification server on this bus: nothing is shown, now or later.
            qCInfo(lcNotify) << "no notification server:" << reply.error().name();
            m_waiting.clear();
            return;
        }
        m_actions = reply.value().contains(QStringLiteral("actions"));
        for (const Waiting &n : std::exchange(m_waiting, {}))
            send(n.summary, n.body, n.tag);
    });
}

void DesktopNotifications::send(const QString &summary, const QString &body, const QString &tag)
{
    QStringList actions;
    // The list holds pairs of key and label; "default" is the key for a click on the notification
    // itself.
    if (m_actions.value_or(false))
        actions = {QStringLiteral("default"), QStringLiteral("Show"), kShowAction, QStringLiteral("Show")};
    const QVariantMap hints = {{QStringLiteral("desktop-entry"), kAppId}};
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    // The order and exact types make up the call's D-Bus signature, hence the casts. Id 0 replaces
    // no earlier notification, and -1 leaves the display time to the server.
    call << kAppName << uint(0) << kAppId << summary << body << actions << hints << int(-1);
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, 5000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, tag](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        QDBusPendingReply<uint> reply = *w;
        if (reply.isError()) {
            qCInfo(lcNotify) << "the notification was not shown:" << reply.error().name();
            return;
        }
        m_tags.insert(reply.value(), tag);
    });
}

void DesktopNotifications::onActionInvoked(uint id, const QString &action)
{
    const auto it = m_tags.constFind(id);
    if (it == m_tags.constEnd())
        return; // another program's notification
    // The entry stays in m_tags after an action; onClosed() removes it.
    if (action == kShowAction || action == QStringLiteral("default"))
        emit showRequested(*it);
}

void DesktopNotifications::onClosed(uint id, uint) { m_tags.remove(id); }

} // namespace tolvana
