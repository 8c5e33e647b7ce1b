#pragma once

#include "api/formstate.h"

#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQmlParserStatus>
#include <QUrl>

namespace tolvana {

class Session;

// The profile's account actions: "Download my data" writes everything the service stores about
// the user (auth/export) to a file the user chose; "Delete account" deletes the account with its
// password (auth/delete), then resets the sign-in state, which opens the login screen.
class AccountDataState : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    // The route of the screen it stands on: the login screen opens over it.
    Q_PROPERTY(int routeId READ routeId WRITE setRouteId NOTIFY routeIdChanged)
    Q_PROPERTY(bool exporting READ exporting NOTIFY exportChanged)
    // What the last download did: where it went, or what went wrong.
    Q_PROPERTY(QString exportMessage READ exportMessage NOTIFY exportChanged)
    Q_PROPERTY(bool exportFailed READ exportFailed NOTIFY exportChanged)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY passwordChanged)
    Q_PROPERTY(tolvana::FormState *deletion READ deletion CONSTANT)
public:
    explicit AccountDataState(QObject *parent = nullptr);

    int routeId() const { return m_routeId; }
    void setRouteId(int id);
    bool exporting() const { return m_exporting; }
    QString exportMessage() const { return m_exportMessage; }
    bool exportFailed() const { return m_exportFailed; }
    QString password() const { return m_password; }
    void setPassword(const QString &v);
    FormState *deletion() const { return m_deletion; }

    // Writes the export to `file` (a local file URL), replacing it only once all of it is written.
    Q_INVOKABLE void exportTo(const QUrl &file);
    Q_INVOKABLE void deleteAccount() { m_deletion->submit(); }

    void setSession(Session *session) { m_session = session; }
    void classBegin() override { }
    void componentComplete() override;

signals:
    void routeIdChanged();
    void exportChanged();
    void passwordChanged();
    // The account is gone and the sign-in state reset.
    void deleted();

private:
    QCoro::Task<> runExport(QUrl file);
    QCoro::Task<QJsonValue> sendDeletion();
    void finishExport(QString message, bool failed);

    QPointer<Session> m_session;
    int m_routeId = 0;
    bool m_exporting = false;
    QString m_exportMessage;
    bool m_exportFailed = false;
    QString m_password;
    FormState *m_deletion;
};

} // namespace tolvana
