/*
 * Runs two separate jobs over one session. Deletion goes through a FormState, which calls back
 * into sendDeletion() for the request and whose submitted signal is passed on as deleted. The
 * export is a coroutine of its own that reports through exportChanged. Without a session, both end
 * in a Refused error.
 */
#include "AccountDataState.h"

#include "api/api.h"
#include "api/session.h"
#include "wire/apierror.h"

#include <QDir>
#include <QSaveFile>

namespace tolvana {

AccountDataState::AccountDataState(QObject *parent) : QObject(parent), m_deletion(new FormState(this))
{
    m_deletion->setFields({QStringLiteral("password")});
    m_deletion->setSend([this] { return sendDeletion(); });
    connect(m_deletion, &FormState::submitted, this, &AccountDataState::deleted);
}

void AccountDataState::componentComplete()
{
    // A session handed over through setSession() before completion wins over the lookup.
    if (!m_session)
        m_session = Session::of(this);
}

void AccountDataState::setRouteId(int id)
{
    if (id == m_routeId)
        return;
    m_routeId = id;
    emit routeIdChanged();
}

void AccountDataState::setPassword(const QString &v)
{
    if (v == m_password)
        return;
    m_password = v;
    m_deletion->edited(QStringLiteral("password"));
    emit passwordChanged();
}

QCoro::Task<QJsonValue> AccountDataState::sendDeletion()
{
    QPointer<AccountDataState> self(this);
    QPointer<Session> session = m_session;
    if (!session)
        throw ApiError(ApiError::Kind::Refused, QStringLiteral("No session to ask with"));
    // Copied before the await, because this object may be destroyed by the time the reply arrives;
    // after it only locals are used.
    const int routeId = m_routeId;
    const QJsonValue data = co_await api::deleteAccount(*session, m_password, this);
    // The account is gone: so is its sign-in here, and the login screen opens.
    if (session)
        co_await session->signOut(routeId);
    co_return data;
}

void AccountDataState::exportTo(const QUrl &file)
{
    if (m_exporting)
        return;
    runExport(file);
}

// All three values are set before the one signal they share, so a reader never sees a new message
// with an old flag.
void AccountDataState::finishExport(QString message, bool failed)
{
    m_exporting = false;
    m_exportMessage = std::move(message);
    m_exportFailed = failed;
    emit exportChanged();
}

QCoro::Task<> AccountDataState::runExport(QUrl file)
{
    QPointer<AccountDataState> self(this);
    const QString path = file.toLocalFile();
    if (path.isEmpty()) {
        finishExport(QStringLiteral("Please choose a file on this computer."), true);
        co_return;
    }
    // Set before the first await, so a second exportTo() during the request returns at once.
    m_exporting = true;
    m_exportMessage.clear();
    m_exportFailed = false;
    emit exportChanged();
    QByteArray json;
    QString failure;
    try {
        if (!m_session)
            throw ApiError(ApiError::Kind::Refused, QStringLiteral("No session to ask with"));
        json = co_await api::exportAccount(*m_session, this);
    } catch (const ApiError &e) {
        // A lost connection has its own text; otherwise the service's words are shown, or the
        // general text when it sent none.
        failure = e.kind() == ApiError::Kind::Network ? FormState::kNoConnectionText
            : e.serverMessage().isEmpty()             ? FormState::kFailedText
                                                      : e.serverMessage();
    } catch (const std::exception &) {
        failure = FormState::kFailedText;
    }
    // The screen may have closed during the request; then nothing is written and no member is
    // touched.
    if (!self)
        co_return;
    if (!failure.isEmpty()) {
        finishExport(failure, true);
        co_return;
    }
    // Everything about the user: readable by the user alone, and a file that was there before is
    // replaced only by the whole export.
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly)) {
        finishExport(
            QStringLiteral("%1 could not be written: %2").arg(QDir::toNativeSeparators(path), out.errorString()), true);
        co_return;
    }
    out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // A short write skips commit(), and an uncommitted QSaveFile drops its temporary file, leaving
    // the earlier file untouched.
    if (out.write(json) != json.size() || !out.commit()) {
        finishExport(
            QStringLiteral("%1 could not be written: %2").arg(QDir::toNativeSeparators(path), out.errorString()), true);
        co_return;
    }
    finishExport(QStringLiteral("Your data was saved to %1.").arg(QDir::toNativeSeparators(path)), false);
}

} // namespace tolvana
