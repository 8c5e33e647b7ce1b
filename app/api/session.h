#pragma once

#include <QCoroTask>
#include <QObject>
#include <QQmlEngine>
#include <QString>

#include <optional>

namespace tolvana {

// The account's session: the stored token and the sign-in state ("logged", "token") in the
// preferences store, and the one place that signs the user out. Screens ask it; the router
// reacts to its sign-out signal.
class Session : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    static Session *instance();
    static Session *create(QQmlEngine *, QJSEngine *);

    // The stored token, the empty text included; nothing when nobody has signed in here yet (or
    // the preferences store cannot be reached).
    QCoro::Task<std::optional<QString>> storedToken();
    // "logged" as stored; nothing when absent.
    QCoro::Task<std::optional<bool>> logged();

    // A sign-in or registration was accepted: "logged" true, then the token exactly as received.
    // A reply without a token leaves "logged" true and fails.
    QCoro::Task<> signIn(std::optional<QString> token);

    // Resets the sign-in state ("logged" false, then "token" empty) and signals it. `routeId` is
    // the screen that found the user signed out; the login screen opens only while that screen
    // is still in the history.
    QCoro::Task<> signOut(int routeId);

signals:
    // Emitted once per sign-out, after the sign-in state has been reset.
    void signedOut(int routeId);

private:
    explicit Session(QObject *parent = nullptr) : QObject(parent) { }
};

} // namespace tolvana
