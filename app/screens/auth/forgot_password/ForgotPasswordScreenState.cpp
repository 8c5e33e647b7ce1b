/*
 * Keeps one set of typed fields for two forms, each given its sending coroutine with setSend. A
 * setter stores the value and reports the edit to the form or forms that send it. The first form's
 * success reveals the second step; the second's coroutine signs the session in and sets its user
 * before the home route is pushed.
 */
#include "ForgotPasswordScreenState.h"

#include "api/session.h"
#include "navigation/router.h"
#include "records/userprofile.h"

namespace tolvana {

ForgotPasswordScreenState::ForgotPasswordScreenState(QObject *parent)
    : ScreenState(parent), m_request(new FormState(this)), m_reset(new FormState(this))
{
    m_request->setFields({QStringLiteral("email")});
    m_request->setSend([this] { return sendRequest(); });
    m_reset->setFields({QStringLiteral("email"), QStringLiteral("code"), QStringLiteral("password"),
                        QStringLiteral("password_confirmation")});
    m_reset->setSend([this] { return sendReset(); });

    connect(m_request, &FormState::submitted, this, [this] {
        m_codeSent = true;
        // A copy, so editing the address afterwards leaves sentTo as it was.
        m_sentTo = m_email;
        emit codeSentChanged();
    });
    connect(m_reset, &FormState::submitted, this, [this] {
        emit signedIn();
        pushIfMounted(Routes::kHome);
    });
}

void ForgotPasswordScreenState::setEmail(const QString &v)
{
    if (v == m_email)
        return;
    m_email = v;
    m_request->edited(QStringLiteral("email"));
    // Both forms send the address, so both are told.
    m_reset->edited(QStringLiteral("email"));
    emit formChanged();
}

// Shared by the setters of the fields that only the reset form sends; setting an equal value emits
// nothing.
void ForgotPasswordScreenState::set(QString &member, const QString &value, const QString &field)
{
    if (member == value)
        return;
    member = value;
    m_reset->edited(field);
    emit formChanged();
}

void ForgotPasswordScreenState::togglePasswordHidden()
{
    m_passwordHidden = !m_passwordHidden;
    emit passwordHiddenChanged();
}

QCoro::Task<QJsonValue> ForgotPasswordScreenState::sendRequest()
{
    // Sent as typed, like the login: the service decides what an address is.
    const FormFields fields = {{QStringLiteral("email"), m_email}};
    co_return co_await api::forgotPassword(askingSession(), fields, caller());
}

QCoro::Task<QJsonValue> ForgotPasswordScreenState::sendReset()
{
    const FormFields fields = {
        {QStringLiteral("email"), m_email},
        {QStringLiteral("code"), m_code},
        {QStringLiteral("password"), m_password},
        {QStringLiteral("password_confirmation"), m_passwordConfirmation},
    };
    // The session may be destroyed during an await, so it is checked again after each one.
    QPointer<Session> session(&askingSession());
    const api::SignInReply reply = co_await api::resetPassword(*session, fields, caller());
    if (!session)
        throw std::runtime_error("signed-in state gone");
    // Signed in exactly as the login signs in; the record is the user's too.
    co_await session->signIn(reply.token);
    if (session)
        session->setUser(UserProfile::fromJson(reply.data));
    co_return reply.data;
}

} // namespace tolvana
