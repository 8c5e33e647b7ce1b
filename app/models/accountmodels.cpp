/*
 * Fills three lists of the signed-in user's account from the service and serves them to views by
 * role. Each fetch() waits for its api call, checks that the model still exists, and passes the
 * rows to the base class's install() with a lambda that moves them into m_rows. Reading goes
 * through at(), which gives null outside the list, so data() and get() answer an unknown row with
 * an empty value.
 */
#include "accountmodels.h"

#include "api/api.h"
#include "shell/theme.h"

#include <QPointer>

namespace tolvana {

MyListingsModel::MyListingsModel(QObject *parent) : RemoteListModel(parent)
{
    // A reply that is JSON but not an object is a reply all the same: the list shows its failure.
    setNotAnObjectIsAReply(true);
}

bool MyListingsModel::isPublished(const Listing &p)
{
    return p.active && !p.isRejected() && !p.isClosed() && !p.isExpired();
}

QString MyListingsModel::rejectionReason(const Listing &p)
{
    // A note of blanks alone counts as none and gets the standard sentence; a real note is
    // returned with its own spacing, since trimming serves only the test.
    if (p.reviewNote && !p.reviewNote->trimmed().isEmpty())
        return *p.reviewNote;
    return QStringLiteral("This listing was turned down.");
}

QVariantMap MyListingsModel::get(int row) const
{
    const Listing *p = at(row);
    if (!p)
        return {};
    // This list's own reading of "selling": only the number 1 reads "Sell", only the number 0 is green.
    const bool sells = p->selling == 1.0;
    // These keys must be spelled as in roleNames(), because data() finds a role's value by its
    // name in this map.
    return {{QStringLiteral("name"), p->name},
            {QStringLiteral("kind"), sells ? QStringLiteral("Sell") : QStringLiteral("Buy")},
            {QStringLiteral("kindColor"), Theme::kindColor(p->isBuyRequest())},
            {QStringLiteral("currency"), p->currency},
            {QStringLiteral("price"), p->price},
            {QStringLiteral("published"), isPublished(*p)},
            {QStringLiteral("rejected"), p->isRejected()},
            {QStringLiteral("closed"), p->isClosed()},
            {QStringLiteral("expired"), p->isExpired()},
            {QStringLiteral("slug"), p->slug}};
}

QVariant MyListingsModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || !at(index.row()))
        return {};
    // An unknown role has no name and gives an invalid QVariant. For a known one the whole map of
    // the row is built and one value taken, so SlugRole becomes "slug" and then get(row)["slug"];
    // a new role needs an entry in both places.
    const QByteArray name = roleNames().value(role);
    return name.isEmpty() ? QVariant() : get(index.row()).value(QString::fromLatin1(name));
}

QHash<int, QByteArray> MyListingsModel::roleNames() const
{
    return {{NameRole, "name"},         {KindRole, "kind"},     {KindColorRole, "kindColor"},
            {CurrencyRole, "currency"}, {PriceRole, "price"},   {PublishedRole, "published"},
            {RejectedRole, "rejected"}, {ClosedRole, "closed"}, {ExpiredRole, "expired"},
            {SlugRole, "slug"}};
}

void MyListingsModel::clearRows()
{
    // An empty list is left alone, which spares the views a model reset that changes nothing.
    if (!m_rows.isEmpty())
        resetRows([this] { m_rows.clear(); });
}

QCoro::Task<RemoteListModel::Outcome> MyListingsModel::fetch(int generation)
{
    QPointer<MyListingsModel> self(this);
    api::ListData<Listing> list = co_await api::myListings(session(), this);
    // The model can be deleted while the reply is on its way, and install() is a member call, so
    // the pointer is tested before anything of the model is touched.
    if (!self)
        co_return Outcome::Missing;
    // The lambda borrows self from this coroutine's frame. The generation goes along to install()
    // so that the rows stay tied to the request that brought them.
    co_return self->install(generation, std::move(list), [&](auto rows) { self->m_rows = std::move(rows); });
}

PurchasesModel::PurchasesModel(QObject *parent) : RemoteListModel(parent) { setNotAnObjectIsAReply(true); }

QVariant PurchasesModel::data(const QModelIndex &index, int role) const
{
    // An invalid index has row -1, for which at() gives null, so asking for the record ahead of
    // the isValid() test does no harm.
    const Purchase *p = at(index.row());
    if (!index.isValid() || !p)
        return {};
    switch (role) {
    case NameRole:
        return p->productName;
    case SlugRole:
        return p->productSlug;
    case SubtitleRole:
        // Taken from the same map that get() returns, so a delegate and a caller of get() read the
        // same subtitle.
        return p->toVariant().value(QStringLiteral("subtitle"));
    default:
        return {};
    }
}

QHash<int, QByteArray> PurchasesModel::roleNames() const
{
    return {{NameRole, "name"}, {SlugRole, "slug"}, {SubtitleRole, "subtitle"}};
}

QVariantMap PurchasesModel::get(int row) const
{
    const Purchase *p = at(row);
    // A row outside the list gives an empty map, so QML reads its fields as undefined.
    return p ? p->toVariant() : QVariantMap();
}

void PurchasesModel::clearRows()
{
    if (!m_rows.isEmpty())
        resetRows([this] { m_rows.clear(); });
}

QCoro::Task<RemoteListModel::Outcome> PurchasesModel::fetch(int generation)
{
    QPointer<PurchasesModel> self(this);
    api::ListData<Purchase> list = co_await api::purchases(session(), this);
    if (!self)
        co_return Outcome::Missing;
    co_return self->install(generation, std::move(list), [&](auto rows) { self->m_rows = std::move(rows); });
}

TokenHistoryModel::TokenHistoryModel(QObject *parent) : RemoteListModel(parent) { setNotAnObjectIsAReply(true); }

QVariant TokenHistoryModel::data(const QModelIndex &index, int role) const
{
    const TokenEntry *e = at(index.row());
    if (!index.isValid() || !e)
        return {};
    switch (role) {
    case TitleRole:
        return e->title();
    case SubtitleRole:
        return e->subtitle();
    case ChangeRole:
        // Title, subtitle and change are worked out by the entry on each call; the model keeps no
        // formatted text of its own.
        return e->change();
    case SlugRole:
        return e->listingSlug;
    default:
        return {};
    }
}

QHash<int, QByteArray> TokenHistoryModel::roleNames() const
{
    return {{TitleRole, "title"}, {SubtitleRole, "subtitle"}, {ChangeRole, "change"}, {SlugRole, "slug"}};
}

void TokenHistoryModel::clearRows()
{
    if (!m_rows.isEmpty())
        resetRows([this] { m_rows.clear(); });
}

QCoro::Task<RemoteListModel::Outcome> TokenHistoryModel::fetch(int generation)
{
    QPointer<TokenHistoryModel> self(this);
    // The reply is a whole wallet, of which this model keeps only the history. The token is passed
    // explicitly here, unlike in the other two fetches.
    api::TokenWallet wallet = co_await api::tokenWallet(session(), session().token(), this, false);
    if (!self)
        co_return Outcome::Missing;
    co_return self->install(generation, std::move(wallet.history), [&](auto rows) { self->m_rows = std::move(rows); });
}

} // namespace tolvana
