#pragma once

#include "api/formstate.h"
#include "navigation/screenstate.h"

namespace tolvana {

// A new password by a code sent to the account's address, in two steps: the address, which asks
// the service to send a code ("Send code"); then the code with the new password and its
// confirmation ("Set password"), which signs the user in as the login does and opens the
// dashboard. Each step is a form of its own, with the service's messages under its fields.
class ForgotPasswordScreenState : public tolvana::ScreenState {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY formChanged)
    Q_PROPERTY(QString code READ code WRITE setCode NOTIFY formChanged)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY formChanged)
    Q_PROPERTY(QString passwordConfirmation READ passwordConfirmation WRITE setPasswordConfirmation NOTIFY formChanged)
    Q_PROPERTY(bool passwordHidden READ passwordHidden NOTIFY passwordHiddenChanged)
    // A code was asked for: the second step shows.
    Q_PROPERTY(bool codeSent READ codeSent NOTIFY codeSentChanged)
    // The address the last code went to, as typed then.
    Q_PROPERTY(QString sentTo READ sentTo NOTIFY codeSentChanged)
    Q_PROPERTY(tolvana::FormState *request READ request CONSTANT)
    Q_PROPERTY(tolvana::FormState *reset READ reset CONSTANT)
public:
    explicit ForgotPasswordScreenState(QObject *parent = nullptr);

    QString email() const { return m_email; }
    void setEmail(const QString &v);
    QString code() const { return m_code; }
    void setCode(const QString &v) { set(m_code, v, QStringLiteral("code")); }
    QString password() const { return m_password; }
    void setPassword(const QString &v) { set(m_password, v, QStringLiteral("password")); }
    QString passwordConfirmation() const { return m_passwordConfirmation; }
    void setPasswordConfirmation(const QString &v)
    {
        set(m_passwordConfirmation, v, QStringLiteral("password_confirmation"));
    }
    bool passwordHidden() const { return m_passwordHidden; }
    bool codeSent() const { return m_codeSent; }
    QString sentTo() const { return m_sentTo; }
    FormState *request() const { return m_request; }
    FormState *reset() const { return m_reset; }

    // "Send code" (again): POST "auth/forgot" with the address as typed.
    Q_INVOKABLE void sendCode() { m_request->submit(); }
    // "Set password": POST "auth/reset"; a success signs in and opens the dashboard.
    Q_INVOKABLE void setNewPassword() { m_reset->submit(); }
    // One flag for both password inputs.
    Q_INVOKABLE void togglePasswordHidden();

signals:
    void formChanged();
    void passwordHiddenChanged();
    void codeSentChanged();
    // Signed in with the new password (before the dashboard opens).
    void signedIn();

private:
    void set(QString &member, const QString &value, const QString &field);
    QCoro::Task<QJsonValue> sendRequest();
    QCoro::Task<QJsonValue> sendReset();

    QString m_email;
    QString m_code;
    QString m_password;
    QString m_passwordConfirmation;
    bool m_passwordHidden = true;
    bool m_codeSent = false;
    QString m_sentTo;
    FormState *m_request;
    FormState *m_reset;
};

} // namespace tolvana
