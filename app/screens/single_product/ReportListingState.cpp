/*
 * Holds the input of a listing report and hands it to a FormState, which supplies the busy check
 * and shows failures. The setters store a value and tell the form which field was edited; send()
 * checks the reason and calls the form's submit(), and sendReport(), registered as the form's send
 * step, makes the API call. When the form signals submitted, the thanks are shown and sent() goes
 * out.
 */
#include "ReportListingState.h"

#include "api/api.h"
#include "api/session.h"
#include "shell/messenger.h"
#include "wire/apierror.h"

namespace tolvana {

ReportListingState::ReportListingState(QObject *parent) : QObject(parent), m_form(new FormState(this))
{
    m_form->setFields({QStringLiteral("reason"), QStringLiteral("details")});
    m_form->setSend([this] { return sendReport(); });
    connect(m_form, &FormState::submitted, this, [this] {
        Messenger::instance()->show(kThanksText, 3000, Messenger::kGreen);
        emit sent();
    });
}

void ReportListingState::componentComplete()
{
    if (!m_session)
        m_session = Session::of(this);
}

QStringList ReportListingState::reasons()
{
    // Paired by position with reasonLabels(): index 1 is "category" here and "Wrong category"
    // there, so both lists must change together.
    return {QStringLiteral("spam"), QStringLiteral("category"), QStringLiteral("prohibited"), QStringLiteral("contact"),
            QStringLiteral("other")};
}

QStringList ReportListingState::reasonLabels()
{
    return {QStringLiteral("Spam or a scam"), QStringLiteral("Wrong category"), QStringLiteral("Prohibited item"),
            QStringLiteral("Contact details wrong or misused"), QStringLiteral("Something else")};
}

void ReportListingState::setSlug(const QString &v)
{
    if (v == m_slug)
        return;
    m_slug = v;
    emit slugChanged();
}

void ReportListingState::setReason(const QString &v)
{
    if (v == m_reason)
        return;
    m_reason = v;
    m_form->edited(QStringLiteral("reason"));
    emit reasonChanged();
}

void ReportListingState::setDetails(const QString &v)
{
    // The service takes at most this many characters; more is cut here rather than refused there.
    const QString capped = v.left(kMaxDetails);
    if (capped == m_details)
        return;
    m_details = capped;
    m_form->edited(QStringLiteral("details"));
    emit detailsChanged();
}

void ReportListingState::send()
{
    if (m_form->busy())
        return;
    // An unset reason is an empty string, which is not in the list, so it stops here too.
    if (!reasons().contains(m_reason)) {
        m_form->showFailure(QStringLiteral("Please choose a reason."));
        return;
    }
    m_form->submit();
}

void ReportListingState::reset()
{
    setReason(QString());
    setDetails(QString());
    m_form->showFailure(QString());
}

QCoro::Task<QJsonValue> ReportListingState::sendReport()
{
    QPointer<Session> session = m_session;
    // A throw here is kept in the returned task and surfaces where that task is awaited.
    if (!session)
        throw ApiError(ApiError::Kind::Refused, QStringLiteral("No session to ask with"));
    co_return co_await api::reportListing(*session, m_slug, m_reason, m_details, this);
}

} // namespace tolvana
