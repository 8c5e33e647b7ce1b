/*
 * Settles a request's result: value or error first, then the status, then one signal.
 */
#include "pendingresult.h"

namespace tolvana {

void PendingResult::complete(const QJsonValue &data)
{
    m_json = data;
    m_status = Done;
    emit changed();
}

void PendingResult::fail(const QString &error)
{
    m_error = error;
    m_status = Failed;
    emit changed();
}

} // namespace tolvana
