/*
 * Checks a Firebase options record field by field and keeps an accepted one in memory as the
 * default app, which defaultApp() then reports.
 */
#include "firebase_plugins.h"

#include <QRegularExpression>

namespace tolvana::plugins {

QString DesktopFirebaseCore::invalidField(const platform::FirebaseOptions &o)
{
    static const QRegularExpression apiKey(QStringLiteral("^[A-Za-z0-9_-]{39}$"));
    static const QRegularExpression sender(QStringLiteral("^[0-9]{12}$"));
    static const QRegularExpression appId(QStringLiteral("^1:([0-9]{12}):(android|ios|web):[0-9a-f]{22}$"));
    static const QRegularExpression project(QStringLiteral("^[a-z0-9-]{19}$"));
    if (!apiKey.match(o.apiKey).hasMatch())
        return QStringLiteral("apiKey");
    if (!sender.match(o.messagingSenderId).hasMatch())
        return QStringLiteral("messagingSenderId");
    const auto app = appId.match(o.appId);
    // The app id carries the sender number: 1:123456789012:web: and 22 hex digits passes only when
    // messagingSenderId is 123456789012 as well.
    if (!app.hasMatch() || app.captured(1) != o.messagingSenderId)
        return QStringLiteral("appId");
    if (!project.match(o.projectId).hasMatch())
        return QStringLiteral("projectId");
    if (o.storageBucket != o.projectId + QStringLiteral(".appspot.com"))
        return QStringLiteral("storageBucket");
    return {};
}

QCoro::Task<void> DesktopFirebaseCore::initializeApp(platform::FirebaseOptions options)
{
    const QString bad = invalidField(options);
    // In a coroutine these exceptions are kept in the task and reach the caller when it awaits.
    if (!bad.isEmpty())
        throw std::runtime_error(QStringLiteral("Firebase options are invalid: %1").arg(bad).toStdString());
    // Repeating the call with equal options is harmless; different ones throw and leave the first
    // record in place.
    if (m_default && !(*m_default == options))
        throw std::runtime_error("The default Firebase app already exists with other options");
    m_default = std::move(options);
    co_return;
}

} // namespace tolvana::plugins
