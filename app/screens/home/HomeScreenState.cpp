#include "HomeScreenState.h"

#include "arguments/routearguments.h"
#include "global/category.h"
#include "global/preferences.h"
#include "global/router.h"

#include <QCoreApplication>

namespace tolvana {

HomeScreenState::HomeScreenState(QObject *parent)
    : ScreenState(parent)
{
    connect(this, &ScreenState::loadedChanged, this, &HomeScreenState::stripChanged);
}

void HomeScreenState::startRequest()
{
    // A new pending result replaces the old one; the strip follows the latest.
    auto *result = new PendingResult(this);
    QPointer<PendingResult> target(result);
    [](QPointer<HomeScreenState> self, QPointer<PendingResult> target) -> QCoro::Task<> {
        try {
            const QJsonValue data = co_await self->categoriesApi();
            if (target)
                target->complete(data);
        } catch (const std::exception &e) {
            if (target)
                target->fail(QString::fromUtf8(e.what()));
        }
    }(QPointer<HomeScreenState>(this), target);
    if (m_cats)
        m_cats->deleteLater();
    m_cats = result;
    connect(result, &PendingResult::changed, this, &HomeScreenState::stripChanged);
    emit catsChanged();
    emit stripChanged();
}

QCoro::Task<QJsonValue> HomeScreenState::categoriesApi()
{
    ApiReply reply = co_await request(ApiRequest::get(QStringLiteral("categories")), false, true);
    co_return reply.data();
}

QCoro::Task<QJsonValue> HomeScreenState::logout()
{
    if (!token())
        throw ApiException(ApiException::Kind::Refused, QStringLiteral("No token to sign out with"));
    QPointer<HomeScreenState> self(this);
    ApiReply reply = co_await Backend::send(ApiRequest::get(QStringLiteral("auth/logout"), token()), this);
    if (reply.status == 401) {
        // The service no longer knows the token. The sign-in state is reset too, so the login
        // screen stays instead of forwarding straight back to a dashboard with a dead token.
        if (SharedPreferences *prefs = co_await SharedPreferences::getInstance())
            prefs->resetSignInState();
        if (self)
            self->pushIfMounted(QStringLiteral("/login"));
        throw ApiException::status(401);
    }
    if (reply.status != 200)
        throw ApiException::status(reply.status);
    SharedPreferences *prefs = co_await SharedPreferences::getInstance();
    if (prefs)
        prefs->resetSignInState();
    if (self)
        self->pushIfMounted(QStringLiteral("/login"));
    co_return reply.data();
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

void HomeScreenState::openCategory(const QString &slug)
{
    Router::instance()->push(QStringLiteral("/category"), QVariant::fromValue(CategoryArguments{slug}));
}

void HomeScreenState::open(const QString &route)
{
    Router::instance()->push(route);
}

HomeScreenState::Body HomeScreenState::stripBody() const
{
    if (!loaded() || !m_cats || m_cats->isPending())
        return Body::Spinner;
    if (m_cats->isFailed())
        return Body::Error;
    const QJsonValue data = m_cats->json();
    if (data.isNull() || data.isUndefined())
        return Body::Spinner;
    return categoriesFromJson(data) ? Body::Tiles : Body::Error;
}

QVariantList HomeScreenState::categories() const
{
    QVariantList list;
    if (stripBody() != Body::Tiles)
        return list;
    const auto categories = categoriesFromJson(m_cats->json());
    for (const Category &c : *categories)
        list.append(c.toVariant());
    return list;
}

bool HomeScreenState::handleBack()
{
#if defined(Q_OS_ANDROID)
    QCoreApplication::quit();
    return true;
#elif defined(Q_OS_IOS)
    std::exit(0);
#else
    return true;
#endif
}

} // namespace tolvana
