#include "session.h"

#include "shell/picturecache.h"
#include "shell/preferences.h"
#include "wire/apierror.h"
#include "wire/backend.h"

#include <QNetworkAccessManager>
#include <QNetworkDiskCache>
#include <QNetworkReply>
#include <QPointer>
#include <QQmlEngine>

namespace tolvana {

namespace {
// The engine property that holds the App's session.
constexpr const char *kSessionProperty = "tolvanaSession";
} // namespace

void Session::setUser(UserProfile user)
{
    m_user = std::move(user);
    emit userChanged();
}

void Session::noteReply(const QJsonObject &reply)
{
    const auto it = reply.constFind(QLatin1String("unusedTokens"));
    if (it != reply.constEnd())
        setBalance(*it);
}

void Session::setBalance(const QJsonValue &balance)
{
    if (balance == m_balance)
        return;
    m_balance = balance;
    emit balanceChanged();
}

void Session::forgetAccount()
{
    m_token = QString();
    if (m_user) {
        m_user.reset();
        emit userChanged();
    }
    if (!m_balance.isUndefined()) {
        m_balance = QJsonValue(QJsonValue::Undefined);
        emit balanceChanged();
    }
}

Session *Session::of(const QObject *object)
{
    auto *engine = qobject_cast<QQmlEngine *>(const_cast<QObject *>(object));
    if (!engine && object)
        engine = qmlEngine(object);
    return engine ? engine->property(kSessionProperty).value<Session *>() : nullptr;
}

void Session::attach(QQmlEngine *engine, Session *session)
{
    if (engine)
        engine->setProperty(kSessionProperty, QVariant::fromValue(session));
}

AppSession::AppSession(QObject *parent) : Session(parent) { }

QNetworkAccessManager *AppSession::network()
{
    if (!m_network) {
        m_network = Backend::makeNetwork(this);
        // Pictures only: every call of the service asks not to be stored.
        m_network->setCache(PictureCache::make(m_network));
    }
    return m_network;
}

AppSession::~AppSession()
{
    // Calls still on their way end now, cancelled: their askers have gone or go with the App, and
    // each finds that out as it resumes (nothing after a call's wait trusts its asker or this
    // session to be there). Left for later, they would never end once the client has gone.
    if (!m_network)
        return;
    for (QNetworkReply *reply : m_network->findChildren<QNetworkReply *>())
        reply->abort();
}

QCoro::Task<std::optional<QString>> AppSession::storedToken()
{
    QPointer<AppSession> self(this);
    SharedPreferences *prefs = co_await SharedPreferences::getInstance();
    if (!prefs)
        co_return std::nullopt;
    std::optional<QString> token = prefs->getString(QStringLiteral("token"));
    if (self)
        self->setTokenKnown(token);
    co_return token;
}

QCoro::Task<std::optional<bool>> AppSession::logged()
{
    SharedPreferences *prefs = co_await SharedPreferences::getInstance();
    if (!prefs)
        co_return std::nullopt;
    co_return prefs->getBool(QStringLiteral("logged"));
}

QCoro::Task<> AppSession::signIn(std::optional<QString> token)
{
    QPointer<AppSession> self(this);
    SharedPreferences *prefs = co_await SharedPreferences::getInstance();
    if (!prefs)
        throw ApiError(ApiError::Kind::Refused, QStringLiteral("The preferences store is gone"));
    prefs->setBool(QStringLiteral("logged"), true);
    if (!token)
        throw ApiError(ApiError::Kind::Decoding, QStringLiteral("The reply carries no token"));
    prefs->setString(QStringLiteral("token"), *token);
    if (self)
        self->setTokenKnown(token);
}

QCoro::Task<> AppSession::signOut(int routeId)
{
    QPointer<AppSession> self(this);
    if (SharedPreferences *prefs = co_await SharedPreferences::getInstance())
        prefs->resetSignInState();
    if (!self)
        co_return;
    self->forgetAccount();
    emit self->signedOut(routeId);
}

} // namespace tolvana
