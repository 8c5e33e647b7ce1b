/*
 * Works out whether the confirmation bar shows and connects its two forms to the service. Once the
 * component is complete it settles on a session and, if that has no user yet, asks for one; the
 * session's userChanged signal then leads to update(), which decides again. Both forms reach the
 * service through session(), which throws when there is none.
 */
#include "EmailConfirmationState.h"

#include "api/api.h"
#include "api/session.h"
#include "wire/apierror.h"

namespace tolvana {

EmailConfirmationState::EmailConfirmationState(QObject *parent)
    : QObject(parent), m_confirm(new FormState(this)), m_resend(new FormState(this))
{
    m_confirm->setFields({QStringLiteral("code")});
    // The code is read when the form is sent, not when this is set up, so the last typed value
    // goes out.
    m_confirm->setSend(
        [this]() -> QCoro::Task<QJsonValue> { co_return co_await api::verifyEmail(session(), m_code, this); });
    m_resend->setSend(
        [this]() -> QCoro::Task<QJsonValue> { co_return co_await api::resendVerification(session(), this); });
    // Takes down the notice of an earlier send as soon as another is under way, so the old success
    // is not read as the answer to the new request.
    connect(m_resend, &FormState::changed, this, [this] {
        if (m_resend->busy() && !m_notice.isEmpty()) {
            m_notice.clear();
            emit noticeChanged();
        }
    });
    connect(m_resend, &FormState::submitted, this, [this] {
        m_notice = kSentText;
        emit noticeChanged();
    });
}

// The QPointer turns null when the session is destroyed, so it is tested at each use.
Session &EmailConfirmationState::session() const
{
    if (!m_session)
        throw ApiError(ApiError::Kind::Refused, QStringLiteral("No session to ask with"));
    return *m_session;
}

void EmailConfirmationState::setCode(const QString &v)
{
    if (v == m_code)
        return;
    m_code = v;
    m_confirm->edited(QStringLiteral("code"));
    emit codeChanged();
}

void EmailConfirmationState::setSession(Session *session)
{
    if (m_session == session)
        return;
    // Without this, changes of user in the former session would still call update().
    if (m_session)
        disconnect(m_session, nullptr, this, nullptr);
    m_session = session;
    if (m_session)
        connect(m_session, &Session::userChanged, this, &EmailConfirmationState::update);
    update();
}

void EmailConfirmationState::componentComplete()
{
    if (!m_session)
        setSession(Session::of(this));
    if (m_session && !m_session->user())
        askForUser();
}

void EmailConfirmationState::update()
{
    // Only a record that says "not confirmed" shows the bar.
    const bool shown = m_session && m_session->user() && m_session->user()->emailVerified == false;
    if (shown == m_shown)
        return;
    m_shown = shown;
    emit shownChanged();
}

QCoro::Task<> EmailConfirmationState::askForUser()
{
    // Either object may be destroyed during the wait for the token, so both are held weakly and
    // tested afterwards. The caller must have checked m_session, as the first use relies on it.
    QPointer<EmailConfirmationState> self(this);
    QPointer<Session> session = m_session;
    const std::optional<QString> token = co_await session->storedToken();
    if (!self || !session || !token || token->isEmpty())
        co_return;
    try {
        // The session keeps the record; the bar follows it.
        co_await api::currentUser(*session, self);
    } catch (const std::exception &) {
        // Unknown: the bar stays hidden, and the dashboard carries on as before.
    }
}

} // namespace tolvana
