/*
 * Tracks whether one listing is on the user's watch list. A new slug triggers refresh(), which
 * fetches the list and looks for the slug in it; toggle() asks the service to add or remove the
 * listing and flips the flag only after the call succeeds. Both run as detached coroutines that
 * hold the object through a QPointer and check it after waiting.
 */
#include "WatchToggleState.h"

#include "api/api.h"
#include "api/session.h"
#include "shell/messenger.h"
#include "wire/apierror.h"

namespace tolvana {

void WatchToggleState::setSlug(const QString &slug)
{
    if (slug == m_slug)
        return;
    m_slug = slug;
    emit slugChanged();
    refresh();
}

Session *WatchToggleState::session()
{
    if (!m_session)
        m_session = Session::of(this);
    return m_session;
}

void WatchToggleState::refresh()
{
    if (m_slug.isEmpty() || !session())
        return;
    // The object comes in as a parameter, not a capture: the lambda itself is gone after this
    // statement, while parameters live on in the coroutine frame.
    [](QPointer<WatchToggleState> self) -> QCoro::Task<> {
        try {
            const api::ListData<Listing> list = co_await api::watchlist(*self->session(), self.data());
            if (!self)
                co_return;
            bool on = false;
            for (const Listing &l : list.items)
                on = on || l.slug == self->m_slug;
            self->m_watching = on;
            self->m_known = true;
            emit self->watchingChanged();
        } catch (const ApiError &) {
            // Unknown for now: the toggle stays "Watch" and asks again when pressed.
        }
    }(QPointer<WatchToggleState>(this));
}

void WatchToggleState::toggle()
{
    if (m_slug.isEmpty() || m_busy || !session())
        return;
    m_busy = true;
    // Fixed before the call, so a successful reply stores the state that was asked for.
    const bool on = !m_watching;
    [](QPointer<WatchToggleState> self, bool on) -> QCoro::Task<> {
        try {
            if (on)
                co_await api::watch(*self->session(), self->m_slug, self.data());
            else
                co_await api::unwatch(*self->session(), self->m_slug, self.data());
            if (!self)
                co_return;
            self->m_watching = on;
            self->m_known = true;
            emit self->watchingChanged();
        } catch (const ApiError &e) {
            if (self)
                Messenger::instance()->show(e.serverMessage().isEmpty() ? e.message() : e.serverMessage(), 3000,
                                            Messenger::kRed);
        }
        if (self)
            self->m_busy = false;
    }(QPointer<WatchToggleState>(this), on);
}

} // namespace tolvana
