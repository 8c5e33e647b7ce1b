/*
 * Keeps what has been typed on the sign-up page until it is sent. The setters pass through set(),
 * which stores a differing value and announces it; signUp() then runs registerApi(), which reads
 * the fields as they stand at that moment, and reports a failure through signUpFailed().
 */
#pragma once

#include "navigation/screenstate.h"

namespace tolvana {

// The sign-up form: six inputs sent as typed to "auth/register"; a success signs the user in and
// opens the dashboard.
class RegisterScreenState : public tolvana::ScreenState {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY formChanged)
    Q_PROPERTY(QString username READ username WRITE setUsername NOTIFY formChanged)
    Q_PROPERTY(QString phone READ phone WRITE setPhone NOTIFY formChanged)
    Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY formChanged)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY formChanged)
    Q_PROPERTY(QString passwordConfirmation READ passwordConfirmation WRITE setPasswordConfirmation NOTIFY formChanged)
    Q_PROPERTY(bool passwordHidden READ passwordHidden NOTIFY passwordHiddenChanged)
public:
    explicit RegisterScreenState(QObject *parent = nullptr) : ScreenState(parent) { }

    QString name() const { return m_name; }
    void setName(const QString &v) { set(m_name, v); }
    QString username() const { return m_username; }
    void setUsername(const QString &v) { set(m_username, v); }
    QString phone() const { return m_phone; }
    void setPhone(const QString &v) { set(m_phone, v); }
    QString email() const { return m_email; }
    void setEmail(const QString &v) { set(m_email, v); }
    QString password() const { return m_password; }
    void setPassword(const QString &v) { set(m_password, v); }
    QString passwordConfirmation() const { return m_passwordConfirmation; }
    void setPasswordConfirmation(const QString &v) { set(m_passwordConfirmation, v); }
    bool passwordHidden() const { return m_passwordHidden; }

    // "Sign Up": registerApi(), then "/" on success; a failure shows nothing and keeps the form.
    Q_INVOKABLE void signUp();
    // One flag for both password inputs.
    Q_INVOKABLE void _toggle();

    // Finishes only after the session has taken the token from the reply, so code that runs after
    // the wait finds the sign-in done. Failures come out as exceptions, which signUp() catches.
    QCoro::Task<QJsonValue> registerApi();
    bool handleBack() override;

signals:
    // Shared by the six inputs, so a change to one makes bindings on the other five read again
    // too.
    void formChanged();
    void passwordHiddenChanged();
    void signUpFailed();

protected:
    void initState() override;

private:
    // Takes the field by reference so that one function serves the six setters. An equal value
    // returns before the signal, which keeps a two-way binding from looping.
    void set(QString &member, const QString &value);

    QString m_name;
    QString m_username;
    QString m_phone;
    QString m_email;
    QString m_password;
    QString m_passwordConfirmation;
    // Starts true, so both passwords are masked until the first _toggle().
    bool m_passwordHidden = true;
};

} // namespace tolvana
