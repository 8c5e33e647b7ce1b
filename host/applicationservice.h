#pragma once

#include <QDBusAbstractAdaptor>
#include <QDBusVariant>
#include <QObject>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <functional>

class QWindow;

// One window per user session. The first `tolvana` of a session owns the application id's name on
// the session bus and answers org.freedesktop.Application there (what the launcher calls for a
// D-Bus activatable program, and what a second `tolvana` calls before it exits): Activate brings
// the window forward, Open also hands the links over to the App.
namespace single_instance {

inline constexpr const char *kBusName = "com.tolvana.Tolvana";
inline constexpr const char *kObjectPath = "/com/tolvana/Tolvana";
inline constexpr const char *kInterface = "org.freedesktop.Application";

// What the start-up found on the session bus.
enum class Role {
    Primary,    // this process owns the name: it shows the window and answers the others
    HandedOver, // the running window was activated and got the links: this process ends
    Alone,      // no session bus, or nobody answering on it: start as a program on its own
};

// Claims the name, or hands `links` to its owner. A primary's requests are passed to `open` and
// `activate` (from the event loop, once it runs).
Role claimOrHandOver(const QStringList &links, std::function<void(const QStringList &)> open,
                     std::function<void()> activate);

} // namespace single_instance

// The org.freedesktop.Application interface of the running program.
class ApplicationAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")
public:
    ApplicationAdaptor(QObject *parent, std::function<void(const QStringList &)> open, std::function<void()> activate);

public slots:
    void Activate(const QVariantMap &platformData);
    void Open(const QStringList &uris, const QVariantMap &platformData);
    void ActivateAction(const QString &actionName, const QVariantList &parameter, const QVariantMap &platformData);

private:
    std::function<void(const QStringList &)> m_open;
    std::function<void()> m_activate;
};
