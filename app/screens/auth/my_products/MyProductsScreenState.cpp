#include "MyProductsScreenState.h"

#include "arguments/routearguments.h"
#include "global/messenger.h"
#include "global/router.h"
#include "global/product.h"

#include <QJsonArray>

namespace tolvana {

namespace {

// Only true itself means approved; 1, "true" or null still wait.
bool isPublished(const Product &p)
{
    return p.active.isBool() && p.active.toBool();
}

std::optional<QList<Product>> listingsFromJson(const QJsonValue &data)
{
    if (!data.isArray())
        return std::nullopt;
    QList<Product> list;
    for (const QJsonValue &element : data.toArray()) {
        std::optional<Product> p = Product::fromJson(element);
        if (!p)
            return std::nullopt;
        list.append(*p);
    }
    return list;
}

// The listing as this screen shows it. Its own reading of "selling": only the number 1 reads
// "Sell", only the number 0 is green.
QVariantMap entryOf(const Product &p)
{
    const bool sells = p.selling.isDouble() && p.selling.toDouble() == 1.0;
    return {{QStringLiteral("name"), Product::textOf(p.name)},
            {QStringLiteral("kind"), sells ? QStringLiteral("Sell") : QStringLiteral("Buy")},
            {QStringLiteral("kindColor"), p.isBuyRequest() ? Product::kBuyColor : Product::kSellColor},
            {QStringLiteral("currency"), Product::textOf(p.currency)},
            {QStringLiteral("price"), Product::textOf(p.price)},
            {QStringLiteral("published"), isPublished(p)},
            {QStringLiteral("slug"), Product::textOf(p.slug)}};
}

} // namespace

MyProductsScreenState::MyProductsScreenState(QObject *parent)
    : ScreenState(parent)
{
    connect(this, &ScreenState::loadedChanged, this, &MyProductsScreenState::bodyChanged);
}

void MyProductsScreenState::startRequest()
{
    auto *result = new PendingResult(this);
    QPointer<PendingResult> target(result);
    [](QPointer<MyProductsScreenState> self, QPointer<PendingResult> target) -> QCoro::Task<> {
        try {
            const QJsonValue data = co_await self->getMyProducts();
            if (target)
                target->complete(data);
        } catch (const std::exception &e) {
            if (target)
                target->fail(QString::fromUtf8(e.what()));
        }
    }(QPointer<MyProductsScreenState>(this), target);
    if (m_purchases)
        m_purchases->deleteLater();
    m_purchases = result;
    connect(result, &PendingResult::changed, this, &MyProductsScreenState::bodyChanged);
    emit purchasesChanged();
    emit bodyChanged();
}

QCoro::Task<QJsonValue> MyProductsScreenState::getMyProducts()
{
    // No sign-out here: a refused token leaves the spinner.
    ApiReply reply = co_await request(ApiRequest::get(QStringLiteral("products/my-products"), token()), false, true);
    co_return reply.data();
}

MyProductsScreenState::Body MyProductsScreenState::body() const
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
    const auto list = listingsFromJson(data);
    if (!list)
        return Body::Error;
    return list->isEmpty() ? Body::Empty : Body::Entries;
}

QVariantList MyProductsScreenState::entries() const
{
    QVariantList out;
    if (body() != Body::Entries)
        return out;
    // Held in a local: the loop must not run over a temporary's contents.
    const std::optional<QList<Product>> list = listingsFromJson(m_purchases->json());
    for (const Product &p : *list)
        out.append(entryOf(p));
    return out;
}

void MyProductsScreenState::activate(int index)
{
    if (body() != Body::Entries)
        return;
    const auto list = listingsFromJson(m_purchases->json());
    if (index < 0 || index >= list->size())
        return;
    const Product &p = list->at(index);
    if (isPublished(p))
        Router::instance()->push(QStringLiteral("/product"), QVariant::fromValue(ProductArguments{Product::textOf(p.slug)}));
    else
        Messenger::instance()->show(QStringLiteral("You can see your product after its published."), 2000, Messenger::kRed);
}

void MyProductsScreenState::publishNow()
{
    Router::instance()->push(QStringLiteral("/newProduct"));
}

} // namespace tolvana
