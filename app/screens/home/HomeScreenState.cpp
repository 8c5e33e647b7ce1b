#include "HomeScreenState.h"

#include "navigation/router.h"
#include "records/purchase.h"

#include <QCoreApplication>

namespace tolvana {

HomeScreenState::HomeScreenState(QObject *parent) : ScreenState(parent), m_categories(new CategoryListModel(this))
{
    connect(m_categories, &RemoteListModel::replied, this, [this] { setLoaded(); });
    // The strip comes first: the balance is asked for once its request has settled.
    connect(m_categories, &RemoteListModel::statusChanged, this, [this] {
        if (m_balanceWanted && !m_categories->busy())
            refreshBalance();
    });
}

void HomeScreenState::initState()
{
    if (Session *s = session())
        connect(s, &Session::balanceChanged, this, &HomeScreenState::balanceChanged);
    // Back on the dashboard (from the Tokens screen, a listing), the balance may have moved.
    connect(this, &ScreenState::topmostChanged, this, [this] {
        if (topmost())
            refreshBalance();
    });
    ScreenState::initState();
}

void HomeScreenState::startRequest()
{
    // Every run asks anew; the strip follows the latest request.
    m_categories->reload();
    refreshBalance();
}

QString HomeScreenState::balanceText() const { return session() ? tokensText(session()->balance()) : QString(); }

void HomeScreenState::refreshBalance()
{
    if (!session() || !token() || token()->isEmpty())
        return;
    m_balanceWanted = m_categories->busy();
    if (m_balanceWanted)
        return;
    [](QPointer<HomeScreenState> self) -> QCoro::Task<> {
        try {
            // The dashboard does not sign out on a refused token: the screens that need it do.
            co_await api::tokenWallet(self->askingSession(), self->token(), self->caller(), false);
        } catch (const std::exception &) {
            // The balance stays as last reported.
        }
    }(QPointer<HomeScreenState>(this));
}

QCoro::Task<QJsonValue> HomeScreenState::logout()
{
    if (!token())
        throw ApiError(ApiError::Kind::Refused, QStringLiteral("No token to sign out with"));
    co_return co_await api::logout(askingSession(), token(), caller());
}

void HomeScreenState::startLogout()
{
    [](QPointer<HomeScreenState> self) -> QCoro::Task<> {
        try {
            co_await self->logout();
        } catch (const std::exception &) {
            // Not caught by the screen: nothing is shown and nothing changes.
        }
    }(QPointer<HomeScreenState>(this));
}

void HomeScreenState::openCategory(const QString &slug) { Router::instance()->openCategory(slug); }

void HomeScreenState::open(const QString &route) { Router::instance()->push(route); }

bool HomeScreenState::handleBack()
{
#if defined(Q_OS_ANDROID)
    QCoreApplication::quit();
    // quit() asks the event loop to end and then returns, so a value is still needed here, unlike
    // after std::exit().
    return true;
#elif defined(Q_OS_IOS)
    std::exit(0);
#else
    return true;
#endif
}

} // namespace tolvana
