#include "searchmodel.h"

#include "global/apiexception.h"

namespace tolvana {

namespace {
QList<ListingTile> tilesOf(const QList<Product> &listings)
{
    QList<ListingTile> tiles;
    tiles.reserve(listings.size());
    for (const Product &p : listings)
        tiles.append(ListingTile::fromProduct(p));
    return tiles;
}
} // namespace

SearchModel::SearchModel(QObject *parent) : RemoteListModel(parent)
{
    // A failed search shows its failure at once; a new search starts from an empty list.
    setWaitsForFirstReply(false);
    m_typing.setSingleShot(true);
    m_typing.setInterval(kTypingPauseMs);
    connect(&m_typing, &QTimer::timeout, this, &SearchModel::restart);
    connect(this, &RemoteListModel::statusChanged, this, &SearchModel::moreChanged);
}

QVariant SearchModel::data(const QModelIndex &index, int role) const
{
    const ListingTile *p = at(index.row());
    if (!index.isValid() || !p)
        return {};
    switch (role) {
    case SlugRole:
        return p->slug;
    case NameRole:
        return p->name;
    case PhotoRole:
        return p->photo;
    case KindRole:
        return p->kindLabel();
    case KindColorRole:
        return p->kindColor();
    case BuyRole:
        return p->buy;
    case PriceLineRole:
        return p->priceLine;
    case ActiveRole:
        return p->active;
    default:
        return {};
    }
}

QHash<int, QByteArray> SearchModel::roleNames() const
{
    return {
        {SlugRole, "slug"},           {NameRole, "name"}, {PhotoRole, "photo"},         {KindRole, "kind"},
        {KindColorRole, "kindColor"}, {BuyRole, "buy"},   {PriceLineRole, "priceLine"}, {ActiveRole, "active"},
    };
}

void SearchModel::setWords(const QString &words)
{
    if (words == m_words)
        return;
    const bool wasActive = active();
    m_words = words;
    emit wordsChanged();
    if (wasActive != active())
        emit activeChanged();
    if (!active()) {
        // Nothing to search: what the earlier words found goes at once.
        m_typing.stop();
        restart();
        return;
    }
    m_typing.start();
}

void SearchModel::setKind(const QString &kind)
{
    if (kind == m_kind)
        return;
    m_kind = kind;
    emit filtersChanged();
    restart();
}

void SearchModel::setCurrency(const QString &currency)
{
    if (currency == m_currency)
        return;
    m_currency = currency;
    emit filtersChanged();
    restart();
}

void SearchModel::setPriceRange(const QString &minPrice, const QString &maxPrice)
{
    const QString low = minPrice.trimmed();
    const QString high = maxPrice.trimmed();
    if (low == m_minPrice && high == m_maxPrice)
        return;
    m_minPrice = low;
    m_maxPrice = high;
    emit filtersChanged();
    restart();
}

void SearchModel::setSort(const QString &sort)
{
    if (sort == m_sort)
        return;
    m_sort = sort;
    emit filtersChanged();
    restart();
}

void SearchModel::clearFilters()
{
    if (!filtered())
        return;
    m_kind.clear();
    m_currency.clear();
    m_minPrice.clear();
    m_maxPrice.clear();
    emit filtersChanged();
    restart();
}

void SearchModel::searchNow()
{
    m_typing.stop();
    restart();
}

api::SearchQuery SearchModel::query() const
{
    api::SearchQuery q;
    q.words = m_words.trimmed();
    q.selling = m_kind == QLatin1String("sell") ? QStringLiteral("1")
        : m_kind == QLatin1String("buy")        ? QStringLiteral("0")
                                                : QString();
    q.currency = m_currency;
    q.minPrice = m_minPrice;
    q.maxPrice = m_maxPrice;
    q.sort = m_sort;
    q.limit = m_pageSize;
    return q;
}

void SearchModel::abandonRequests()
{
    // The abort itself resumes the requests from the event loop, where they find that they are
    // no longer the current search.
    delete m_requests.data();
    m_requests = new QObject(this);
    m_next.reset();
    setMoreState(false, QString());
}

void SearchModel::restart()
{
    m_typing.stop();
    if (active()) {
        reload();
        return;
    }
    abandonRequests();
    clearRows();
}

QCoro::Task<RemoteListModel::Outcome> SearchModel::fetch(int generation)
{
    abandonRequests();
    m_generation = generation;
    QPointer<SearchModel> self(this);
    QObject *requests = m_requests.data();
    api::SearchPage page = co_await api::searchListings(query(), api::Caller {requests, 0});
    if (!self || self->m_requests.data() != requests)
        co_return Outcome::Missing;
    const Outcome outcome =
        self->install(generation, std::move(page.listings), [&](auto rows) { self->m_rows = tilesOf(rows); });
    if (outcome == Outcome::Installed)
        self->m_next = page.next;
    co_return outcome;
}

void SearchModel::loadMore()
{
    if (!canLoadMore())
        return;
    fetchMore(m_generation);
}

void SearchModel::retryMore()
{
    if (m_moreErrorText.isEmpty())
        return;
    m_moreErrorText.clear();
    loadMore();
    if (!m_loadingMore)
        emit moreChanged();
}

QCoro::Task<> SearchModel::fetchMore(int generation)
{
    QPointer<SearchModel> self(this);
    QObject *requests = m_requests.data();
    api::SearchQuery q = query();
    q.cursor = *m_next;
    setMoreState(true, QString());
    try {
        api::SearchPage page = co_await api::searchListings(std::move(q), api::Caller {requests, 0});
        if (!self || self->m_requests.data() != requests || !self->isCurrent(generation))
            co_return;
        if (page.listings.shape != api::ListData<Product>::Shape::List) {
            self->setMoreState(false, QStringLiteral("The list in the reply cannot be read"));
            co_return;
        }
        if (!page.listings.items.isEmpty()) {
            const int first = int(self->m_rows.size());
            self->beginInsertRows(QModelIndex(), first, first + int(page.listings.items.size()) - 1);
            self->m_rows.append(tilesOf(page.listings.items));
            self->endInsertRows();
            emit self->countChanged();
        }
        self->m_next = page.next;
        self->setMoreState(false, QString());
    } catch (const std::exception &e) {
        if (!self || self->m_requests.data() != requests || !self->isCurrent(generation))
            co_return;
        self->setMoreState(false, QString::fromUtf8(e.what()));
    }
}

void SearchModel::setMoreState(bool loading, const QString &errorText)
{
    m_loadingMore = loading;
    m_moreErrorText = errorText;
    emit moreChanged();
}

void SearchModel::clearRows()
{
    if (!m_rows.isEmpty())
        resetRows([this] { m_rows.clear(); });
}

} // namespace tolvana
