#include "CategoryScreenState.h"

#include "arguments/routearguments.h"
#include "global/router.h"

namespace tolvana {

CategoryScreenState::CategoryScreenState(QObject *parent)
    : ScreenState(parent)
    , m_model(new ProductListModel(this))
{
    connect(this, &ScreenState::topmostChanged, this, &CategoryScreenState::onTopmostChanged);
}

void CategoryScreenState::initState()
{
    // Asked for at once, without the sign-in step: the listings are public.
    m_complete = true;
    m_wasTop = topmost();
    startRequest();
}

void CategoryScreenState::onTopmostChanged()
{
    if (!m_complete)
        return;
    const bool top = topmost();
    if (top == m_wasTop)
        return;
    m_wasTop = top;
    // A screen opened over this one, or this one shown again: the listings are asked for anew.
    startRequest();
}

void CategoryScreenState::startRequest()
{
    const QString slug = routeArguments().value<CategoryArguments>().slug;
    auto *result = new PendingResult(this);
    QPointer<PendingResult> target(result);
    [](QPointer<CategoryScreenState> self, QPointer<PendingResult> target, QString slug) -> QCoro::Task<> {
        try {
            const QJsonValue data = co_await self->categoryProductsApi(slug);
            if (target)
                target->complete(data);
        } catch (const std::exception &e) {
            if (target)
                target->fail(QString::fromUtf8(e.what()));
        }
    }(QPointer<CategoryScreenState>(this), target, slug);
    PendingResult *previous = m_latest;
    m_latest = result;
    // Only the latest request's outcome is shown; meanwhile the previous outcome stays.
    connect(result, &PendingResult::changed, this, [this, target] {
        if (target && target == m_latest)
            show(target);
    });
    // What the previous request brought is already on display; a reply still on its way only
    // updates the title.
    if (previous)
        previous->deleteLater();
    emit productsChanged();
}

void CategoryScreenState::show(PendingResult *result)
{
    Body body = Body::Error;
    if (result->isDone()) {
        const QJsonValue data = result->json();
        if (data.isNull() || data.isUndefined()) {
            body = Body::Spinner;
        } else if (auto list = productsFromJson(data)) {
            body = list->isEmpty() ? Body::Empty : Body::Grid;
            m_model->setProducts(std::move(*list));
        }
    }
    if (body != Body::Grid && body != Body::Empty)
        m_model->setProducts({});
    m_body = body;
    emit bodyChanged();
}

QCoro::Task<QJsonValue> CategoryScreenState::categoryProductsApi(QString slug)
{
    QPointer<CategoryScreenState> self(this);
    ApiReply reply = co_await request(
        ApiRequest::get(QStringLiteral("categories/") + Backend::pathSegment(slug)), false, false);
    const QJsonValue data = reply.data();
    const QJsonValue name = data.toObject().value(QLatin1String("name"));
    if (!data.isObject() || !name.isString())
        throw ApiException(ApiException::Kind::Decode, QStringLiteral("The category has no name"));
    if (self && self->m_categoryName != name.toString()) {
        self->m_categoryName = name.toString();
        emit self->categoryNameChanged();
    }
    co_return data.toObject().value(QLatin1String("products"));
}

void CategoryScreenState::openProduct(const QString &slug)
{
    Router::instance()->push(QStringLiteral("/product"), QVariant::fromValue(ProductArguments{slug}));
}

} // namespace tolvana
