#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace tolvana {

// Notifications on the desktop through org.freedesktop.Notifications on a session bus: the App's
// name and icon, its desktop entry as a hint, and a "Show" action where the notification server
// offers actions (GetCapabilities). Every call is asynchronous, so a slow or missing server never
// holds the window; without a bus nothing is shown and nothing else changes.
class DesktopNotifications : public QObject {
    Q_OBJECT
public:
    static inline const QString kService = QStringLiteral("org.freedesktop.Notifications");
    static inline const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
    static inline const QString kAppId = QStringLiteral("com.tolvana.Tolvana");
    static inline const QString kAppName = QStringLiteral("Tolvana");
    static inline const QString kShowAction = QStringLiteral("show");

    // `bus` is the user's session bus in the App, a private one in tests.
    explicit DesktopNotifications(QDBusConnection bus, QObject *parent = nullptr);

    bool available() const { return m_bus.isConnected(); }

    // Shows a notification; `tag` comes back with showRequested() when its "Show" action (or the
    // notification itself) is chosen.
    void notify(const QString &summary, const QString &body, const QString &tag);

signals:
    void showRequested(const QString &tag);

private slots:
    void onActionInvoked(uint id, const QString &action);
    void onClosed(uint id, uint reason);

private:
    void send(const QString &summary, const QString &body, const QString &tag);

    QDBusConnection m_bus;
    std::optional<bool> m_actions; // whether the server offers actions; asked once
    bool m_asking = false;
    struct Waiting {
        QString summary, body, tag;
    };
    QList<Waiting> m_waiting;    // until the capabilities are known
    QHash<uint, QString> m_tags; // notification id -> tag, while it is shown
};

} // namespace tolvana
