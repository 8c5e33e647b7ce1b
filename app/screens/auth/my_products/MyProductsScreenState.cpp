#include "MyProductsScreenState.h"

#include "arguments/routearguments.h"
#include "global/messenger.h"
#include "global/router.h"
#include "global/userprofile.h"

#include <QColor>
#include <QJsonArray>
#include <QJsonObject>

namespace tolvana {

namespace {

const QColor kSellRed(0xE5, 0x39, 0x35);
const QColor kBuyGreen(0x43, 0xA0, 0x47);

// The few members of a listing that this screen shows.
struct OwnListing {
    QString name;
    QJsonValue selling;
    QString currency;
    QString price;
    bool published = false;
    QString slug;

    static std::optional<OwnListing> fromJson(const QJsonValue &value)
    {
        if (!value.isObject())
            return std::nullopt;
        const QJsonObject o = value.toObject();
        OwnListing l;
        l.name = jsonTextForm(o.value(QLatin1String("name")));
        l.selling = o.value(QLatin1String("selling"));
        l.currency = jsonTextForm(o.value(QLatin1String("currency")));
        l.price = jsonTextForm(o.value(QLatin1String("price")));
        // Only true itself means approved; 1, "true" or null still wait.
        const QJsonValue active = o.value(QLatin1String("active"));
        l.published = active.isBool() && active.toBool();
        l.slug = jsonTextForm(o.value(QLatin1String("slug")));
        return l;
    }

    bool sells() const { return selling.isDouble() && selling.toDouble() == 1.0; }
    bool buysGreen() const { return selling.isDouble() && selling.toDouble() == 0.0; }

    QVariantMap toVariant() const
    {
        return {{QStringLiteral("name"), name},
                {QStringLiteral("kind"), sells() ? QStringLiteral("Sell") : QStringLiteral("Buy")},
                {QStringLiteral("kindColor"), buysGreen() ? kBuyGreen : kSellRed},
                {QStringLiteral("currency"), currency},
                {QStringLiteral("price"), price},
                {QStringLiteral("published"), published},
                {QStringLiteral("slug"), slug}};
    }
};

std::optional<QList<OwnListing>> listingsFromJson(const QJsonValue &data)
{
    if (!data.isArray())
        return std::nullopt;
    QList<OwnListing> list;
    for (const QJsonValue &element : data.toArray()) {
        std::optional<OwnListing> l = OwnListing::fromJson(element);
        if (!l)
            return std::nullopt;
        list.append(*l);
    }
    return list;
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
    const std::optional<QList<OwnListing>> list = listingsFromJson(m_purchases->json());
    for (const OwnListing &l : *list)
        out.append(l.toVariant());
    return out;
}

void MyProductsScreenState::activate(int index)
{
    if (body() != Body::Entries)
        return;
    const auto list = listingsFromJson(m_purchases->json());
    if (index < 0 || index >= list->size())
        return;
    const OwnListing &l = list->at(index);
    if (l.published)
        Router::instance()->push(QStringLiteral("/product"), QVariant::fromValue(ProductArguments{l.slug}));
    else
        Messenger::instance()->show(QStringLiteral("You can see your product after its published."), 2000, Messenger::kRed);
}

void MyProductsScreenState::publishNow()
{
    Router::instance()->push(QStringLiteral("/newProduct"));
}

} // namespace tolvana
