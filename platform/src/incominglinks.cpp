/*
 * Keeps links from outside in one process-wide queue: deliver() appends, drops the oldest past the
 * cap and signals, and takePending() empties the queue as it reads it.
 */
#include "tolvana/platform/incominglinks.h"

#include <QCoreApplication>

namespace tolvana::platform {

IncomingLinks *IncomingLinks::instance()
{
    static IncomingLinks *links = new IncomingLinks(QCoreApplication::instance());
    return links;
}

void IncomingLinks::deliver(const QString &link)
{
    m_pending.append(link);
    while (m_pending.size() > kMaxPending)
        m_pending.removeFirst();
    emit arrived();
}

QStringList IncomingLinks::takePending() { return std::exchange(m_pending, {}); }

} // namespace tolvana::platform
