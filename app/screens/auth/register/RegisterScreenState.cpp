#include "RegisterScreenState.h"

#include "api/session.h"
#include "navigation/router.h"
#include "navigation/signin.h"

namespace tolvana {

void RegisterScreenState::set(QString &member, const QString &value)
{
    if (member == value)
        return;
    member = value;
    emit formChanged();
}

void RegisterScreenState::_toggle()
{
    m_passwordHidden = !m_passwordHidden;
    emit passwordHiddenChanged();
}

void RegisterScreenState::initState()
{
    // Someone who counts as signed in goes straight on to the dashboard, as on the login screen.
    checkLoggedUser(this);
}

bool RegisterScreenState::handleBack() { return refuseBackMustLogin(); }

QCoro::Task<QJsonValue> RegisterScreenState::registerApi()
{
    // Nothing is checked here: empty inputs and a differing confirmation go out as typed and the
    // service decides.
    const FormFields fields = {
        {QStringLiteral("name"), m_name},         {QStringLiteral("username"), m_username},
        {QStringLiteral("phone"), m_phone},       {QStringLiteral("email"), m_email},
        {QStringLiteral("password"), m_password}, {QStringLiteral("password_confirmation"), m_passwordConfirmation},
    };
    Session &session = askingSession();
    const api::SignInReply reply = co_await api::registerAccount(session, fields, caller());
    co_await session.signIn(reply.token);
    co_return reply.data;
}

void RegisterScreenState::signUp()
{
    [](QPointer<RegisterScreenState> self) -> QCoro::Task<> {
        try {
            co_await self->registerApi();
            if (self)
                Router::instance()->push(Routes::kHome);
        } catch (const std::exception &) {
            // Refused, unreachable, or a reply without a token: the form stays as typed.
            if (self)
                emit self->signUpFailed();
        }
    }(QPointer<RegisterScreenState>(this));
}

} // namespace tolvana
