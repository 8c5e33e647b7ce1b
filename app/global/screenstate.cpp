/*
 * Ties a screen to its router entry and runs its start: a check for a stored token, then the
 * screen's request. The steps that wait are coroutines, and the screen may be destroyed during a
 * wait, so they hold it in a QPointer and test that afterwards. request() turns every status but
 * 200 into an exception, and startPending() turns the outcome into a PendingResult object.
 */
#include "screenstate.h"

#include "preferences.h"
#include "router.h"

#include <QTimer>

namespace tolvana {

ScreenState::ScreenState(QObject *parent)
    : QObject(parent)
{
    // The store's entries start loading now so they are in memory when the screen needs them.
    SharedPreferences::getInstance();
    connect(Router::instance(), &Router::historyChanged, this, [this] {
        // The router signals every change of the stack, so the last known answers are compared
        // here and only screens whose own state changed emit.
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
    // The remembered answers are brought up to date before the signals, so the next historyChanged
    // is compared with the new route and not the old one.
    m_wasMounted = mounted();
    m_wasTop = topmost();
    emit routeIdChanged();
    emit mountedChanged();
    emit topmostChanged();
}

QVariant ScreenState::routeArguments() const
{
    return Router::instance()->argumentsOf(m_routeId);
}

bool ScreenState::mounted() const
{
    return m_routeId != 0 && Router::instance()->isMounted(m_routeId);
}

bool ScreenState::topmost() const
{
    return m_routeId != 0 && Router::instance()->isTop(m_routeId);
}

void ScreenState::componentComplete()
{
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
    // The step runs from the event loop, after the current call has returned; with this as context
    // it is dropped if the screen is destroyed first.
    QTimer::singleShot(0, this, [this] { deferredSignInStep(); });
}

QCoro::Task<> ScreenState::deferredSignInStep()
{
    QPointer<ScreenState> self(this);
    SharedPreferences *prefs = co_await SharedPreferences::getInstance();
    if (!self || !prefs)
        co_return;
    const std::optional<QString> stored = prefs->getString(QStringLiteral("token"));
    if (!stored) {
        prefs->resetSignInState();
        pushIfMounted(QStringLiteral("/login"));
        // A screen whose request works without a token goes on to startRequest() even though the
        // login screen was just pushed.
        if (requestNeedsToken())
            co_return;
    } else if (keepsToken()) {
        // The token is set before startRequest(), so the request can already use it.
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

QCoro::Task<ApiReply> ScreenState::request(ApiRequest req, bool signOutOn401, bool marksLoaded)
{
    QPointer<ScreenState> self(this);
    ApiReply reply = co_await Backend::send(std::move(req), this);
    if (reply.status == 401 && signOutOn401) {
        SharedPreferences *prefs = co_await SharedPreferences::getInstance();
        // The sign-in state is cleared even when the screen is gone; only the move to the login
        // screen needs it.
        if (prefs)
            prefs->resetSignInState();
        if (self)
            self->pushIfMounted(QStringLiteral("/login"));
    }
    // A 401 arrives here too, so the caller gets an exception after the sign-out as well.
    if (reply.status != 200)
        throw ApiException::status(reply.status);
    if (marksLoaded && self)
        self->setLoaded();
    co_return reply;
}

PendingResult *ScreenState::startPending(ApiRequest req, bool signOutOn401, bool marksLoaded)
{
    auto *result = new PendingResult(this);
    QPointer<PendingResult> target(result);
    QPointer<ScreenState> self(this);
    // The lambda captures nothing: parameters are copied into the coroutine's frame, while
    // captures would die with the temporary lambda at the end of this statement.
    [](QPointer<ScreenState> self, QPointer<PendingResult> target, ApiRequest req, bool signOut,
       bool marks) -> QCoro::Task<> {
        try {
            ApiReply reply = co_await self->request(std::move(req), signOut, marks);
            if (target)
                target->complete(reply.data());
        } catch (const std::exception &e) {
            if (target)
                target->fail(QString::fromUtf8(e.what()));
        }
    }(self, target, std::move(req), signOutOn401, marksLoaded);
    return result;
}

} // namespace tolvana
