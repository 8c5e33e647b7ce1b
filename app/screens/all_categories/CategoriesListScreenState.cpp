#include "CategoriesListScreenState.h"

#include "arguments/routearguments.h"
#include "global/category.h"
#include "global/router.h"

namespace tolvana {

CategoriesListScreenState::CategoriesListScreenState(QObject *parent)
    : ScreenState(parent)
{
    connect(this, &ScreenState::loadedChanged, this, &CategoriesListScreenState::bodyChanged);
}

void CategoriesListScreenState::startRequest()
{
    // The list is asked for once per screen: coming back from a category keeps what is shown.
    if (m_cats)
        return;
    auto *result = new PendingResult(this);
    m_cats = result;
    [](QPointer<CategoriesListScreenState> self, QPointer<PendingResult> target) -> QCoro::Task<> {
        try {
            const QJsonValue data = co_await self->categoriesApi();
            if (target)
                target->complete(data);
        } catch (const std::exception &e) {
            if (target)
                target->fail(QString::fromUtf8(e.what()));
        }
    }(QPointer<CategoriesListScreenState>(this), QPointer<PendingResult>(result));
    connect(result, &PendingResult::changed, this, &CategoriesListScreenState::bodyChanged);
    emit catsChanged();
    emit bodyChanged();
}

QCoro::Task<QJsonValue> CategoriesListScreenState::categoriesApi()
{
    // No status leads to "/login" here, 401 included.
    ApiReply reply = co_await request(ApiRequest::get(QStringLiteral("categories")), false, true);
    co_return reply.data();
}

void CategoriesListScreenState::openCategory(const QString &slug)
{
    Router::instance()->push(QStringLiteral("/category"), QVariant::fromValue(CategoryArguments{slug}));
}

CategoriesListScreenState::Body CategoriesListScreenState::body() const
{
    if (!loaded() || !m_cats || m_cats->isPending())
        return Body::Spinner;
    if (m_cats->isFailed())
        return Body::Error;
    const QJsonValue data = m_cats->json();
    if (data.isNull() || data.isUndefined())
        return Body::Spinner;
    return categoriesFromJson(data) ? Body::List : Body::Error;
}

QVariantList CategoriesListScreenState::categories() const
{
    QVariantList list;
    if (body() != Body::List)
        return list;
    // Held in a local: a range-for over the dereferenced temporary would read freed memory.
    const std::optional<QList<Category>> cats = categoriesFromJson(m_cats->json());
    for (const Category &c : *cats)
        list.append(c.toVariant());
    return list;
}

} // namespace tolvana
