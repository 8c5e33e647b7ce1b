/*
 * Keeps a screen in step with the router's history and runs the deferred step that leads to its
 * request. A history change is signalled only if it alters the remembered mounted or topmost
 * value. Completion and changed dependencies both queue the step, which awaits the session's
 * stored token and starts the request unless the screen has left meanwhile.
 */
#include "screenstate.h"

#include "api/session.h"
#include "models/remotelistmodel.h"
#include "navigation/router.h"
#include "shell/preferences.h"
#include "wire/apierror.h"

#include <QLoggingCategory>
#include <QTimer>

namespace tolvana {

namespace {
Q_LOGGING_CATEGORY(lcScreens, "tolvana.screens", QtInfoMsg)
}

ScreenState::ScreenState(QObject *parent) : QObject(parent)
{
    // The store's entries start loading now so they are in memory when the screen needs them.
    SharedPreferences::getInstance();
    connect(Router::instance(), &Router::historyChanged, this, [this] {
        const bool m = mounted();
        if (m != m_wasMounted) {
            m_wasMounted = m;
            emit mountedChanged();
        }
        const bool t = topmost();
        if (t != m_wasTop) {
            m_wasTop = t;
            emit topmostChanged();
        }
    });
}

ScreenState::~ScreenState() = default;

void ScreenState::setRouteId(int id)
{
    if (id == m_routeId)
        return;
    m_routeId = id;
    // Remembered before the signals go out, so the next history change is compared with this
    // route's state, not the former one's.
    m_wasMounted = mounted();
    m_wasTop = topmost();
    emit routeIdChanged();
    emit mountedChanged();
    emit topmostChanged();
}

QVariant ScreenState::routeArguments() const { return Router::instance()->argumentsOf(m_routeId); }

bool ScreenState::mounted() const { return m_routeId != 0 && Router::instance()->isMounted(m_routeId); }

bool ScreenState::topmost() const { return m_routeId != 0 && Router::instance()->isTop(m_routeId); }

// The search covers children at every depth, but only lists that exist at this call receive the
// session.
void ScreenState::setSession(Session *session)
{
    m_session = session;
    // The lists of the screen ask with the screen's session.
    for (RemoteListModel *list : findChildren<RemoteListModel *>())
        list->setSession(session);
}

Session &ScreenState::askingSession() const
{
    if (!m_session)
        throw ApiError(ApiError::Kind::Refused, QStringLiteral("The screen has no session to ask with"));
    return *m_session;
}

void ScreenState::classBegin()
{
    if (!m_session)
        setSession(Session::of(this));
}

void ScreenState::componentComplete()
{
    // Second try, for a state that found no session in classBegin(); one already set is kept.
    if (!m_session)
        setSession(Session::of(this));
    if (!m_session)
        qCWarning(lcScreens) << metaObject()->className() << "has no session: it asks the service nothing";
    initState();
}

void ScreenState::initState()
{
    if (usesDeferredSignIn())
        scheduleDeferredSignIn();
}

void ScreenState::dependenciesChanged()
{
    if (usesDeferredSignIn())
        scheduleDeferredSignIn();
}

void ScreenState::pushIfMounted(const QString &route, const QVariant &arguments)
{
    if (mounted())
        Router::instance()->push(route, arguments);
}

void ScreenState::scheduleDeferredSignIn()
{
    // Runs from the event loop after the current call has returned; with this as context, a
    // destroyed screen's step never fires.
    QTimer::singleShot(0, this, [this] { deferredSignInStep(); });
}

QCoro::Task<> ScreenState::deferredSignInStep()
{
    // The screen can be destroyed while the coroutine waits, so self is tested after each co_await
    // before members are used.
    QPointer<ScreenState> self(this);
    // Route id 0 does not count as having left, so a screen without a route passes.
    if (hasLeft())
        co_return;
    if (!m_session)
        co_return;
    QPointer<Session> session(m_session);
    const std::optional<QString> stored = co_await session->storedToken();
    // Gone from the history meanwhile (the user went back): nothing is asked for any more.
    if (!self || self->hasLeft())
        co_return;
    // Without a token the session is signed out, and only a screen whose requestNeedsToken() is
    // false goes on. With one, keepsToken() decides whether it is stored here; the request starts
    // either way.
    if (!stored) {
        if (session)
            co_await session->signOut(m_routeId);
        if (!self || requestNeedsToken())
            co_return;
    } else if (keepsToken()) {
        setToken(*stored);
    }
    startRequest();
}

void ScreenState::setLoaded()
{
    if (m_loaded)
        return;
    m_loaded = true;
    emit loadedChanged();
}

void ScreenState::setToken(const QString &token)
{
    m_token = token;
    emit tokenChanged();
}

} // namespace tolvana
