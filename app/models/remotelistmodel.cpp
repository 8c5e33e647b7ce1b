/*
 * Runs a request for each reload() as a coroutine and turns its end, a reply or an exception, into
 * status, error text and rows. reload() raises the generation and starts run(), which awaits the
 * subclass's fetch() and finishes in settle(). An answer from an older generation is dropped, so
 * of overlapping requests only the latest settles.
 */
#include "remotelistmodel.h"

#include "api/session.h"
#include "wire/apierror.h"
#include "wire/backend.h"

#include <QPointer>

namespace tolvana {

RemoteListModel::RemoteListModel(QObject *parent) : QAbstractListModel(parent) { }

void RemoteListModel::setSession(Session *session) { m_session = session; }

Session &RemoteListModel::session() const
{
    if (!m_session)
        throw ApiError(ApiError::Kind::Refused, QStringLiteral("The list has no session to ask with"));
    return *m_session;
}

void RemoteListModel::reload()
{
    const int generation = ++m_generation;
    m_busy = true;
    if (!m_keepsRows)
        m_status = Loading;
    emit statusChanged();
    run(generation);
}

QCoro::Task<> RemoteListModel::run(int generation)
{
    // The model can be destroyed during the co_await or by a slot of replied(), so self is tested
    // after both before a member is touched.
    QPointer<RemoteListModel> self(this);
    try {
        const Outcome outcome = co_await fetch(generation);
        if (!self || !self->isCurrent(generation))
            co_return;
        self->m_loaded = true;
        emit self->replied();
        if (!self)
            co_return;
        switch (outcome) {
        case Outcome::Missing:
            self->clearRows();
            self->settle(Loading);
            break;
        case Outcome::Malformed:
            self->clearRows();
            self->settle(Error, QStringLiteral("The list in the reply cannot be read"));
            break;
        case Outcome::Installed:
            self->settle(self->rowCount() > 0 ? Ready : Empty);
            break;
        }
    } catch (const std::exception &e) {
        if (!self || !self->isCurrent(generation))
            co_return;
        const auto *failure = dynamic_cast<const ApiError *>(&e);
        if (failure && failure->isNotAnObject() && self->m_notAnObjectIsAReply) {
            // Has to be set before settle(), which would otherwise show this Error as Loading in a
            // list that waits for its first reply.
            self->m_loaded = true;
            emit self->replied();
            if (!self)
                co_return;
        }
        // A failure clears the rows even in a list that keeps them while loading.
        self->clearRows();
        self->settle(Error, QString::fromUtf8(e.what()));
    }
}

void RemoteListModel::settle(Status status, const QString &errorText)
{
    m_busy = false;
    // Until the service has answered once, a failure leaves the spinner where the screen waits
    // for its first reply.
    m_status = status == Error && m_waitsForFirstReply && !m_loaded ? Loading : status;
    m_errorText = errorText;
    emit statusChanged();
}

void RemoteListModel::resetRows(const std::function<void()> &change)
{
    const int before = rowCount();
    beginResetModel();
    change();
    endResetModel();
    if (rowCount() != before)
        emit countChanged();
}

} // namespace tolvana
