#pragma once

#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QString>

namespace tolvana {

class Session;

// The listing screen's "Watch" toggle ("Watching" while on): whether the listing is on the
// user's watch list (asked once the slug is known), and adding or removing it.
class WatchToggleState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString slug READ slug WRITE setSlug NOTIFY slugChanged)
    Q_PROPERTY(bool watching READ watching NOTIFY watchingChanged)
    Q_PROPERTY(bool known READ known NOTIFY watchingChanged)
    Q_PROPERTY(QString label READ label NOTIFY watchingChanged)
public:
    explicit WatchToggleState(QObject *parent = nullptr) : QObject(parent) { }

    QString slug() const { return m_slug; }
    void setSlug(const QString &slug);
    bool watching() const { return m_watching; }
    bool known() const { return m_known; }
    QString label() const { return m_watching ? QStringLiteral("Watching") : QStringLiteral("Watch"); }
    // The session to ask with (tests); in the App, the one of the engine that runs the page.
    void setSession(Session *session) { m_session = session; }

    Q_INVOKABLE void refresh();
    Q_INVOKABLE void toggle();

signals:
    void slugChanged();
    void watchingChanged();

private:
    Session *session();

    QString m_slug;
    bool m_watching = false;
    bool m_known = false;
    bool m_busy = false;
    QPointer<Session> m_session;
};

} // namespace tolvana
