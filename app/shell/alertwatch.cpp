/*
 * Asks the service about saved searches and turns listings not yet told of into one desktop
 * notification per search. The timer, the window's return and the first screen past the sign-in
 * all lead to check(), which runs as a coroutine and reports its end through checked(). A
 * notification carries the search's id as its tag; choosing "Show" brings the tag back to open(),
 * which emits showRequested, and followRouter() turns that into a search screen. What was told and
 * each search's words are kept in memory until sign-out.
 */
#include "alertwatch.h"

#include "api/api.h"
#include "api/session.h"
#include "shell/desktopnotifications.h"
#include "navigation/router.h"
#include "shell/windowreturn.h"

#include <QLoggingCategory>

namespace tolvana {

Q_LOGGING_CATEGORY(lcAlerts, "tolvana.alerts", QtInfoMsg)

namespace {
bool beforeSignIn(const QString &route)
{
    return route == Routes::kLogin || route == Routes::kRegister || route == Routes::kForgotPassword;
}
} // namespace

AlertWatch::AlertWatch(Session *session, DesktopNotifications *notifications, QObject *parent)
    : QObject(parent), m_session(session), m_notifications(notifications)
{
    m_timer.setInterval(kIntervalMs);
    connect(&m_timer, &QTimer::timeout, this, &AlertWatch::check);
    m_timer.start();
    connect(WindowReturn::instance(), &WindowReturn::returned, this, &AlertWatch::check);
    if (m_notifications)
        connect(m_notifications, &DesktopNotifications::showRequested, this, &AlertWatch::open);
    if (m_session)
        connect(m_session, &Session::signedOut, this, [this] {
            // Another account may sign in next: what this one was told is no business of it.
            m_told.clear();
            m_words.clear();
            m_checkedSinceSignIn = false;
        });
}

QString AlertWatch::summary(qint64 count, const QString &name)
{
    return (count == 1 ? QStringLiteral("1 new listing") : QStringLiteral("%1 new listings").arg(count))
        + QStringLiteral(" for \u201c%1\u201d").arg(name);
}

void AlertWatch::check()
{
    if (m_running || !m_session)
        return;
    // Set before the coroutine starts, so a timer tick or window return during a slow request does
    // not start a second check that counts the same listings.
    m_running = true;
    // The pointer is a parameter, not a capture: parameters live in the coroutine's frame, while
    // captures would go with the temporary lambda at the first suspension. Since the object can be
    // destroyed during an await, it is tested again after each one.
    [](QPointer<AlertWatch> self) -> QCoro::Task<> {
        try {
            // As stored now: a sign-in since the last check counts.
            const std::optional<QString> token = co_await self->m_session->storedToken();
            if (!self || !self->m_session || !token || token->isEmpty()) {
                // Signed out: nothing to check.
                if (self) {
                    self->m_running = false;
                    emit self->checked();
                }
                co_return;
            }
            const api::ListData<api::SavedSearch> searches =
                co_await api::savedSearches(*self->m_session, token, self.data());
            for (const api::SavedSearch &s : searches.items) {
                if (!self || !self->m_session)
                    co_return;
                if (s.alert != QStringLiteral("app") || s.newCount <= 0 || s.id == self->m_viewing)
                    continue;
                const api::ListData<ListingTile> found =
                    co_await api::newMatches(*self->m_session, s.id, token, self.data());
                if (!self)
                    co_return;
                // The reference points into the hash and holds only while nothing else changes
                // m_told; there is no co_await between here and its last use.
                QSet<QString> &told = self->m_told[s.id];
                qint64 fresh = 0;
                for (const ListingTile &t : found.items)
                    if (!told.contains(t.slug)) {
                        told.insert(t.slug);
                        ++fresh;
                    }
                // Looked at meanwhile: what it shows counts as told.
                if (fresh == 0 || s.id == self->m_viewing)
                    continue;
                // Kept for open(), which gets only the id back from the notification.
                self->m_words[s.id] = s.query.words;
                if (self->m_notifications)
                    self->m_notifications->notify(summary(fresh, s.name), QString(), QString::number(s.id));
            }
        } catch (const std::exception &e) {
            // Offline, or the service is away: the next check tries again.
            qCInfo(lcAlerts) << "saved searches not checked:" << e.what();
        }
        // Reached after a failure as well, so an offline check does not block the next one.
        if (self) {
            self->m_running = false;
            emit self->checked();
        }
    }(QPointer<AlertWatch>(this));
}

void AlertWatch::followRouter()
{
    Router *router = Router::instance();
    connect(router, &Router::topChanged, this, [this, router] {
        const QStringList history = router->history();
        const bool pastSignIn = history.contains(Routes::kHome) && !beforeSignIn(history.value(history.size() - 1));
        if (pastSignIn && !m_checkedSinceSignIn) {
            m_checkedSinceSignIn = true;
            check();
        }
        // Only a search opened through "Show" has a route here; with m_viewingRoute at 0, an id
        // given to setViewing is left alone.
        if (m_viewingRoute && !router->isTop(m_viewingRoute)) {
            m_viewingRoute = 0;
            m_viewing = 0;
        }
    });
    connect(this, &AlertWatch::showRequested, this, [this, router](qint64 id, const QString &words) {
        // Both fields are set once the search is open, so a topChanged during the opening can
        // clear only the previous search's values.
        m_viewingRoute = router->openSearch(words);
        m_viewing = id;
    });
}

void AlertWatch::open(const QString &tag)
{
    bool ok = false;
    // A tag that is not a number is ignored.
    const qint64 id = tag.toLongLong(&ok);
    if (ok)
        emit showRequested(id, m_words.value(id));
}

} // namespace tolvana
