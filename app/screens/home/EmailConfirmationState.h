#pragma once

#include "api/formstate.h"

#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQmlParserStatus>

namespace tolvana {

class Session;

// The dashboard's reminder to confirm the e-mail address: shown while the signed-in user's record
// says the address is not confirmed (hidden when it says nothing, as older services do). The code
// from the message confirms it ("Confirm"); "Send again" asks for a new code. The user's record
// comes from the session; when the session knows none yet, it is asked for once.
class EmailConfirmationState : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(bool shown READ shown NOTIFY shownChanged)
    Q_PROPERTY(QString code READ code WRITE setCode NOTIFY codeChanged)
    // Said once a new code was sent.
    Q_PROPERTY(QString notice READ notice NOTIFY noticeChanged)
    Q_PROPERTY(tolvana::FormState *confirm READ confirm CONSTANT)
    Q_PROPERTY(tolvana::FormState *resend READ resend CONSTANT)
public:
    static inline const QString kSentText = QStringLiteral("A new code is on its way to your e-mail address.");

    explicit EmailConfirmationState(QObject *parent = nullptr);

    bool shown() const { return m_shown; }
    QString code() const { return m_code; }
    void setCode(const QString &v);
    QString notice() const { return m_notice; }
    FormState *confirm() const { return m_confirm; }
    FormState *resend() const { return m_resend; }

    Q_INVOKABLE void confirmCode() { m_confirm->submit(); }
    Q_INVOKABLE void sendAgain() { m_resend->submit(); }

    // The session to ask with; the engine's unless one was given before (tests).
    void setSession(Session *session);

    void classBegin() override { }
    void componentComplete() override;

signals:
    void shownChanged();
    void codeChanged();
    void noticeChanged();

private:
    void update();
    QCoro::Task<> askForUser();
    Session &session() const;

    QPointer<Session> m_session;
    bool m_shown = false;
    QString m_code;
    QString m_notice;
    FormState *m_confirm;
    FormState *m_resend;
};

} // namespace tolvana
