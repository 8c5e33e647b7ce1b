#pragma once

#include "records/userprofile.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QString>

#include <optional>

class QNetworkAccessManager;
class QQmlEngine;

namespace tolvana {

// The account's session, one per App: the client every service call goes out with, the sign-in
// state ("logged", "token") and the one place that signs the user out, and what the service has
// said about the signed-in user (the record and the balance of tokens). The shell makes it at
// start-up and hands it to the screens and their lists; the router reacts to its sign-out. An
// interface, so that tests can hand over a session of their own.
class Session : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariant balance READ balanceValue NOTIFY balanceChanged)
public:
    explicit Session(QObject *parent = nullptr) : QObject(parent) { }

    // The one client of this App. Its connections stay open between calls (and TLS sessions are
    // resumed on them); nothing else in the App sends a request to the service.
    virtual QNetworkAccessManager *network() = 0;

    // The stored token, the empty text included; nothing when nobody has signed in here yet (or
    // the preferences store cannot be reached).
    virtual QCoro::Task<std::optional<QString>> storedToken() = 0;
    // "logged" as stored; nothing when absent.
    virtual QCoro::Task<std::optional<bool>> logged() = 0;

    // A sign-in or registration was accepted: "logged" true, then the token exactly as received.
    // A reply without a token leaves "logged" true and fails.
    virtual QCoro::Task<> signIn(std::optional<QString> token) = 0;

    // Resets the sign-in state ("logged" false, then "token" empty), forgets the user and the
    // balance, and signals it. `routeId` is the screen that found the user signed out; the login
    // screen opens only while that screen is still in the history.
    virtual QCoro::Task<> signOut(int routeId) = 0;

    // The token as this session last read or wrote it; nothing before it was read.
    std::optional<QString> token() const { return m_token; }

    // The signed-in user as the service last described it; nothing before that.
    const std::optional<UserProfile> &user() const { return m_user; }
    void setUser(UserProfile user);
    // The balance of tokens as the service last reported it ("unusedTokens", as received);
    // undefined before any reply carried one.
    QJsonValue balance() const { return m_balance; }
    QVariant balanceValue() const { return m_balance.toVariant(); }
    // Every decoded reply passes here: one that carries "unusedTokens" updates the balance.
    void noteReply(const QJsonObject &reply);
    // A balance the service reported elsewhere in a reply (the Tokens screen's "balance").
    void setBalance(const QJsonValue &balance);
    // The account changed outside the App (a payment settled on the checkout page): the screens
    // that show the balance or what it buys ask the service again.
    void requestRefresh() { emit refreshRequested(); }
    // The user changed, closed, reopened or deleted one of their listings: lists of them that
    // are shown read them again.
    void noteOwnListingsChanged() { emit ownListingsChanged(); }

    // The session of the App whose QML engine runs `object` (what the shell handed to that engine);
    // nullptr when the object is not run by an engine that has one.
    static Session *of(const QObject *object);
    // Hands `session` to `engine`: every screen that engine creates asks with it.
    static void attach(QQmlEngine *engine, Session *session);

signals:
    // Emitted once per sign-out, after the sign-in state has been reset.
    void signedOut(int routeId);
    void userChanged();
    void balanceChanged();
    void refreshRequested();
    void ownListingsChanged();

protected:
    void setTokenKnown(std::optional<QString> token) { m_token = std::move(token); }
    // Signed out: the token is empty, the user and the balance unknown.
    void forgetAccount();

private:
    std::optional<QString> m_token;
    std::optional<UserProfile> m_user;
    QJsonValue m_balance = QJsonValue(QJsonValue::Undefined);
};

// The session of the running App: the sign-in state in the preferences store, and one network
// client with kept connections.
class AppSession final : public Session {
    Q_OBJECT
public:
    explicit AppSession(QObject *parent = nullptr);
    ~AppSession() override;

    QNetworkAccessManager *network() override;
    QCoro::Task<std::optional<QString>> storedToken() override;
    QCoro::Task<std::optional<bool>> logged() override;
    QCoro::Task<> signIn(std::optional<QString> token) override;
    QCoro::Task<> signOut(int routeId) override;

private:
    QNetworkAccessManager *m_network = nullptr; // made at the first call: start-up asks nothing
};

} // namespace tolvana
