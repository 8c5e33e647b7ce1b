#include "session.h"

#include "navigation/router.h"
#include "shell/preferences.h"
#include "wire/apiexception.h"

#include <QCoreApplication>

namespace tolvana {

Session *Session::instance()
{
    static Session *session = [] {
        auto *s = new Session(QCoreApplication::instance());
        // The router opens the login screen over the screen that found the user signed out.
        QObject::connect(s, &Session::signedOut, Router::instance(), &Router::showLoginOver);
        return s;
    }();
    return session;
}

Session *Session::create(QQmlEngine *, QJSEngine *)
{
    auto *s = instance();
    QQmlEngine::setObjectOwnership(s, QQmlEngine::CppOwnership);
    return s;
}

QCoro::Task<std::optional<QString>> Session::storedToken()
{
    SharedPreferences *prefs = co_await SharedPreferences::getInstance();
    if (!prefs)
        co_return std::nullopt;
    co_return prefs->getString(QStringLiteral("token"));
}

QCoro::Task<std::optional<bool>> Session::logged()
{
    SharedPreferences *prefs = co_await SharedPreferences::getInstance();
    if (!prefs)
        co_return std::nullopt;
    co_return prefs->getBool(QStringLiteral("logged"));
}

QCoro::Task<> Session::signIn(std::optional<QString> token)
{
    SharedPreferences *prefs = co_await SharedPreferences::getInstance();
    if (!prefs)
        throw ApiException(ApiException::Kind::Refused, QStringLiteral("The preferences store is gone"));
    prefs->setBool(QStringLiteral("logged"), true);
    if (!token)
        throw ApiException(ApiException::Kind::Decode, QStringLiteral("The reply carries no token"));
    prefs->setString(QStringLiteral("token"), *token);
}

QCoro::Task<> Session::signOut(int routeId)
{
    QPointer<Session> self(this);
    if (SharedPreferences *prefs = co_await SharedPreferences::getInstance())
        prefs->resetSignInState();
    if (self)
        emit self->signedOut(routeId);
}

} // namespace tolvana
