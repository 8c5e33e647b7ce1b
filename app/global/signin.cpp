/*
 * Connects the stored sign-in state with navigation: one coroutine forwards a user who counts as
 * signed in, another stores what a sign-in reply brings, and a guard refuses the way back with a
 * message.
 */
#include "signin.h"

#include "messenger.h"
#include "preferences.h"
#include "screenstate.h"

#include <QPointer>

namespace tolvana {

QCoro::Task<> checkLoggedUser(ScreenState *screen)
{
    QPointer<ScreenState> self(screen);
    SharedPreferences *prefs = co_await SharedPreferences::getInstance();
    if (!self || !prefs)
        co_return;
    const std::optional<bool> logged = prefs->getBool(QStringLiteral("logged"));
    // The has_value() test also protects the dereference after it.
    if (logged.has_value() && !*logged)
        co_return;
    self->pushIfMounted(QStringLiteral("/"));
}

QCoro::Task<> storeSignIn(const ApiReply &reply)
{
    // The reply is held by reference across this wait, so the caller's object must live until the
    // task has finished.
    SharedPreferences *prefs = co_await SharedPreferences::getInstance();
    if (!prefs)
        throw ApiException(ApiException::Kind::Refused, QStringLiteral("The preferences store is gone"));
    prefs->setBool(QStringLiteral("logged"), true);
    const QJsonValue token = reply.object.value(QLatin1String("token"));
    // toString() would turn a number or null into an empty string, so the type is tested first.
    if (!token.isString())
        throw ApiException(ApiException::Kind::Decode, QStringLiteral("The reply carries no token"));
    prefs->setString(QStringLiteral("token"), token.toString());
}

bool refuseBackMustLogin()
{
    Messenger::instance()->show(QStringLiteral("You must login."), 4000, Messenger::kRed);
    return false;
}

} // namespace tolvana
