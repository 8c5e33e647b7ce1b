#include "applicationservice.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QLoggingCategory>

namespace {
Q_LOGGING_CATEGORY(lcInstance, "tolvana.instance", QtInfoMsg)

// How long a second start waits for the running window to answer before it opens a window of its
// own: a window that is alive answers at once.
constexpr int kHandOverTimeoutMs = 5000;

// The desktop's activation token, so the window manager lets the running window take the focus.
QVariantMap platformData()
{
    QVariantMap data;
    for (const char *name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
        const QString value = qEnvironmentVariable(name);
        if (!value.isEmpty())
            data.insert(QString::fromLatin1(qstrcmp(name, "XDG_ACTIVATION_TOKEN") == 0 ? "activation-token"
                                                                                       : "desktop-startup-id"),
                        value);
    }
    return data;
}

// A token the caller passed on, for the window's request to be brought forward.
void adoptActivationToken(const QVariantMap &data)
{
    const QString wayland = data.value(QStringLiteral("activation-token")).toString();
    if (!wayland.isEmpty())
        qputenv("XDG_ACTIVATION_TOKEN", wayland.toUtf8());
    const QString x11 = data.value(QStringLiteral("desktop-startup-id")).toString();
    if (!x11.isEmpty())
        qputenv("DESKTOP_STARTUP_ID", x11.toUtf8());
}

} // namespace

ApplicationAdaptor::ApplicationAdaptor(QObject *parent, std::function<void(const QStringList &)> open,
                                       std::function<void()> activate)
    : QDBusAbstractAdaptor(parent), m_open(std::move(open)), m_activate(std::move(activate))
{ }

void ApplicationAdaptor::Activate(const QVariantMap &platformData)
{
    adoptActivationToken(platformData);
    m_activate();
}

void ApplicationAdaptor::Open(const QStringList &uris, const QVariantMap &platformData)
{
    adoptActivationToken(platformData);
    m_open(uris);
}

void ApplicationAdaptor::ActivateAction(const QString &actionName, const QVariantList &,
                                        const QVariantMap &platformData)
{
    // The desktop entry names no actions; an unknown one still brings the window forward.
    qCInfo(lcInstance) << "no such action:" << actionName;
    adoptActivationToken(platformData);
    m_activate();
}

namespace single_instance {

Role claimOrHandOver(const QStringList &links, std::function<void(const QStringList &)> open,
                     std::function<void()> activate)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        qCInfo(lcInstance) << "no session bus; starting on its own";
        return Role::Alone;
    }
    const QString name = QString::fromLatin1(kBusName);
    // The object answers before the name is claimed, so that a launcher's call queued for the name
    // finds it at once.
    auto *service = new QObject(QCoreApplication::instance());
    new ApplicationAdaptor(service, std::move(open), std::move(activate));
    if (!bus.registerObject(QString::fromLatin1(kObjectPath), service, QDBusConnection::ExportAdaptors)) {
        qCWarning(lcInstance) << "cannot export" << kObjectPath << "on the session bus; starting on its own";
        delete service;
        return Role::Alone;
    }
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> claimed = bus.interface()->registerService(
        name, QDBusConnectionInterface::DontQueueService, QDBusConnectionInterface::DontAllowReplacement);
    if (claimed.isValid() && claimed.value() == QDBusConnectionInterface::ServiceRegistered)
        return Role::Primary;

    // Another window of this user runs: it gets the links (or is only brought forward).
    bus.unregisterObject(QString::fromLatin1(kObjectPath));
    delete service;
    QDBusMessage call = links.isEmpty()
        ? QDBusMessage::createMethodCall(name, QString::fromLatin1(kObjectPath), QString::fromLatin1(kInterface),
                                         QStringLiteral("Activate"))
        : QDBusMessage::createMethodCall(name, QString::fromLatin1(kObjectPath), QString::fromLatin1(kInterface),
                                         QStringLiteral("Open"));
    if (links.isEmpty())
        call << platformData();
    else
        call << links << platformData();
    const QDBusMessage answer = bus.call(call, QDBus::Block, kHandOverTimeoutMs);
    if (answer.type() == QDBusMessage::ReplyMessage)
        return Role::HandedOver;
    qCWarning(lcInstance) << "the running window did not answer:" << answer.errorMessage() << "- starting on its own";
    return Role::Alone;
}

} // namespace single_instance
