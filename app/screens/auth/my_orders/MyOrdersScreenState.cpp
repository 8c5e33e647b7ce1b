#include "MyOrdersScreenState.h"

#include "arguments/routearguments.h"
#include "global/purchase.h"
#include "global/router.h"

namespace tolvana {

MyOrdersScreenState::MyOrdersScreenState(QObject *parent)
    : ScreenState(parent)
{
    connect(this, &ScreenState::loadedChanged, this, &MyOrdersScreenState::bodyChanged);
}

void MyOrdersScreenState::startRequest()
{
    auto *result = new PendingResult(this);
    QPointer<PendingResult> target(result);
    [](QPointer<MyOrdersScreenState> self, QPointer<PendingResult> target) -> QCoro::Task<> {
        try {
            const QJsonValue data = co_await self->getPurchases();
            if (target)
                target->complete(data);
        } catch (const std::exception &e) {
            if (target)
                target->fail(QString::fromUtf8(e.what()));
        }
    }(QPointer<MyOrdersScreenState>(this), target);
    if (m_purchases)
        m_purchases->deleteLater();
    m_purchases = result;
    connect(result, &PendingResult::changed, this, &MyOrdersScreenState::bodyChanged);
    emit purchasesChanged();
    emit bodyChanged();
}

QCoro::Task<QJsonValue> MyOrdersScreenState::getPurchases()
{
    // No sign-out here: a refused token leaves the spinner.
    ApiReply reply = co_await request(ApiRequest::get(QStringLiteral("purchases"), token()), false, true);
    co_return reply.data();
}

MyOrdersScreenState::Body MyOrdersScreenState::body() const
{
    if (!loaded())
        return Body::Spinner;
    if (!m_purchases || m_purchases->isPending())
        return Body::LoadingText;
    if (m_purchases->isFailed())
        return Body::Error;
    const QJsonValue data = m_purchases->json();
    if (data.isNull() || data.isUndefined())
        return Body::Spinner;
    const auto list = purchasesFromJson(data);
    if (!list)
        return Body::Error;
    return list->isEmpty() ? Body::Empty : Body::Entries;
}

QVariantList MyOrdersScreenState::entries() const
{
    QVariantList out;
    if (body() != Body::Entries)
        return out;
    // Held in a local: the loop must not run over a temporary's contents.
    const std::optional<QList<Purchase>> list = purchasesFromJson(m_purchases->json());
    for (const Purchase &p : *list)
        out.append(p.toVariant());
    return out;
}

void MyOrdersScreenState::activate(int index)
{
    if (body() != Body::Entries)
        return;
    const auto list = purchasesFromJson(m_purchases->json());
    if (index < 0 || index >= list->size())
        return;
    Router::instance()->push(QStringLiteral("/product"), QVariant::fromValue(ProductArguments{list->at(index).productSlug}));
}

void MyOrdersScreenState::browseCategories()
{
    Router::instance()->push(QStringLiteral("/categories"));
}

} // namespace tolvana
