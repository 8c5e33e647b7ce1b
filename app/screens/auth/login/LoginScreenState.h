/*
 * Holds the email, the password and the hidden flag that QML binds to, and offers the sign-in as
 * an invokable. The setters notify only on a real change, so a two-way binding settles. signIn()
 * returns at once; its outcome arrives later as a route change or signInFailed.
 */
#pragma once

#include "navigation/screenstate.h"

namespace tolvana {

class LoginScreenState : public tolvana::ScreenState {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY emailChanged)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY passwordChanged)
    Q_PROPERTY(bool passwordHidden READ passwordHidden NOTIFY passwordHiddenChanged)
public:
    explicit LoginScreenState(QObject *parent = nullptr) : ScreenState(parent) { }

    QString email() const { return m_email; }
    void setEmail(const QString &v);
    QString password() const { return m_password; }
    void setPassword(const QString &v);
    bool passwordHidden() const { return m_passwordHidden; }

    // "Sign In": loginApi(), then "/" on success; a failure shows nothing.
    Q_INVOKABLE void signIn();
    Q_INVOKABLE void _toggle();

    // Also signs the session in; a failure leaves as an exception, which signIn() catches.
    QCoro::Task<QJsonValue> loginApi();
    bool handleBack() override;

signals:
    void emailChanged();
    void passwordChanged();
    void passwordHiddenChanged();
    void signInFailed();

protected:
    void initState() override;

private:
    QString m_email;
    QString m_password;
    bool m_passwordHidden = true;
};

} // namespace tolvana
