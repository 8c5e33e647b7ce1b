/*
 * Runs the sign-in from the typed fields to the home route. signIn() starts a coroutine that
 * awaits loginApi(), which gets a token and hands it to the session; only then is home pushed. An
 * exception on the way ends in signInFailed.
 */
#include "LoginScreenState.h"

#include "api/session.h"
#include "navigation/router.h"
#include "navigation/signin.h"

namespace tolvana {

void LoginScreenState::setEmail(const QString &v)
{
    if (v == m_email)
        return;
    m_email = v;
    emit emailChanged();
}

void LoginScreenState::setPassword(const QString &v)
{
    if (v == m_password)
        return;
    m_password = v;
    emit passwordChanged();
}

void LoginScreenState::_toggle()
{
    m_passwordHidden = !m_passwordHidden;
    emit passwordHiddenChanged();
}

void LoginScreenState::initState() { checkLoggedUser(this); }

bool LoginScreenState::handleBack() { return refuseBackMustLogin(); }

QCoro::Task<QJsonValue> LoginScreenState::loginApi()
{
    // Sent exactly as typed: no trimming, empty fields included.
    const FormFields fields = {{QStringLiteral("email"), m_email}, {QStringLiteral("password"), m_password}};
    Session &session = askingSession();
    const api::SignInReply reply = co_await api::login(session, fields, caller());
    co_await session.signIn(reply.token);
    co_return reply.data;
}

void LoginScreenState::signIn()
{
    // The screen is a parameter, not a capture: parameters live in the coroutine's frame, while
    // captures would die with this temporary lambda. If the screen goes meanwhile, the QPointer is
    // null and nothing is pushed or emitted.
    [](QPointer<LoginScreenState> self) -> QCoro::Task<> {
        try {
            co_await self->loginApi();
            if (self)
                Router::instance()->push(Routes::kHome);
        } catch (const std::exception &) {
            // Wrong credentials, no connection, a reply without a token: nothing is shown.
            if (self)
                emit self->signInFailed();
        }
    }(QPointer<LoginScreenState>(this));
}

} // namespace tolvana
