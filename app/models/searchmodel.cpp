#include "searchmodel.h"

#include "shell/theme.h"
#include "wire/apierror.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace tolvana {

namespace {
QList<ListingTile> tilesOf(const QList<Listing> &listings)
{
    QList<ListingTile> tiles;
    tiles.reserve(listings.size());
    for (const Listing &p : listings) {
        ListingTile tile = ListingTile::fromListing(p);
        // A result is small: the first picture's thumbnail where the service lists one.
        if (!p.pictures.isEmpty() && !p.pictures.constFirst().thumb.isEmpty())
            tile.photo = p.pictures.constFirst().thumb;
        tiles.append(std::move(tile));
    }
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
    // Settling waits until the view has read every row it is about to show.
    m_settle.setSingleShot(true);
    m_settle.setInterval(0);
    connect(&m_settle, &QTimer::timeout, this, &SearchModel::settlePages);
}

int SearchModel::pageOf(int row) const
{
    if (row < 0 || row >= m_rowCount)
        return -1;
    // The last page that starts at or before the row.
    auto it =
        std::upper_bound(m_pages.cbegin(), m_pages.cend(), row, [](int r, const Page &page) { return r < page.first; });
    return int(it - m_pages.cbegin()) - 1;
}

const ListingTile *SearchModel::at(int row) const
{
    const int page = pageOf(row);
    if (page < 0 || !m_pages.at(page).held)
        return nullptr;
    return &m_pages.at(page).rows.at(row - m_pages.at(page).first);
}

int SearchModel::heldPages() const
{
    return int(std::count_if(m_pages.cbegin(), m_pages.cend(), [](const Page &p) { return p.held; }));
}

int SearchModel::fetchingPages() const
{
    return int(std::count_if(m_pages.cbegin(), m_pages.cend(), [](const Page &p) { return p.fetching; }));
}

QVariant SearchModel::data(const QModelIndex &index, int role) const
{
    const int page = index.isValid() ? pageOf(index.row()) : -1;
    if (page < 0)
        return {};
    if (page != m_viewedPage) {
        m_viewedPage = page;
        m_settle.start();
    }
    const Page &held = m_pages.at(page);
    if (!held.held) {
        if (!held.fetching && !held.failed && !m_wanted.contains(page)) {
            m_wanted.append(page);
            m_settle.start();
        }
        // Until its page is back, the row shows as loading, with values of the types the tile reads;
        // its name says so, on screen and to a screen reader alike.
        switch (role) {
        case NameRole:
            return QStringLiteral("Loading...");
        case SlugRole:
        case KindRole:
        case PriceLineRole:
            return QString();
        case PhotoRole:
            return Theme::kLogoAsset;
        case KindColorRole:
            return QColor(Qt::transparent);
        case BuyRole:
        case ActiveRole:
            return false;
        case LoadingRole:
            return true;
        default:
            return {};
        }
    }
    const ListingTile &tile = held.rows.at(index.row() - held.first);
    return role == LoadingRole ? QVariant(false) : tileData(tile, role);
}

void SearchModel::settlePages()
{
    if (m_viewedPage < 0 || m_viewedPage >= m_pages.size())
        return;
    for (int i = 0; i < m_pages.size(); ++i) {
        Page &page = m_pages[i];
        if (std::abs(i - m_viewedPage) <= m_keptPages)
            continue;
        // Out of view: a failed page may be asked for again when it comes back.
        page.failed = false;
        if (!page.held || page.count == 0)
            continue;
        // No change is signalled: a let-go row still stands for the same listing, and a view that
        // keeps its tile (the grid keeps its current one, out of view too) shows it rightly. Had
        // it read the row anew, the page would come again at once, for nobody to see.
        page.held = false;
        page.rows = QList<ListingTile>();
    }
    const QList<int> wanted = std::exchange(m_wanted, {});
    for (int i : wanted) {
        if (i < m_pages.size() && !m_pages.at(i).held && !m_pages.at(i).fetching && !m_pages.at(i).failed)
            refetch(m_generation, i);
    }
}

QHash<int, QByteArray> SearchModel::roleNames() const
{
    QHash<int, QByteArray> names = tileRoleNames();
    names.insert(LoadingRole, "loading");
    return names;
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

void SearchModel::setKind(const QString &kind) { changeFilter(m_kind, kind); }

void SearchModel::setCurrency(const QString &currency) { changeFilter(m_currency, currency); }

void SearchModel::changeFilter(QString &filter, const QString &value)
{
    if (value == filter)
        return;
    filter = value;
    emit filtersChanged();
    restart();
}

bool SearchModel::setPriceRange(const QString &minPrice, const QString &maxPrice)
{
    const QString low = minPrice.trimmed();
    const QString high = maxPrice.trimmed();
    if (!priceRangeError(low, high).isEmpty())
        return false;
    if (low == m_minPrice && high == m_maxPrice)
        return true;
    m_minPrice = low;
    m_maxPrice = high;
    emit filtersChanged();
    restart();
    return true;
}

QString SearchModel::priceRangeError(const QString &minPrice, const QString &maxPrice)
{
    bool lowOk = false;
    bool highOk = false;
    const double low = minPrice.trimmed().toDouble(&lowOk);
    const double high = maxPrice.trimmed().toDouble(&highOk);
    return lowOk && highOk && low > high ? kUpsideDownRange : QString();
}

QString SearchModel::priceLabel() const
{
    if (m_minPrice.isEmpty() && m_maxPrice.isEmpty())
        return QStringLiteral("Price");
    if (m_maxPrice.isEmpty())
        return QStringLiteral("Price: from ") + m_minPrice;
    if (m_minPrice.isEmpty())
        return QStringLiteral("Price: up to ") + m_maxPrice;
    return QStringLiteral("Price: ") + m_minPrice + QChar(0x2013) + m_maxPrice;
}

QString SearchModel::sortName(const QString &sort)
{
    if (sort == QLatin1String("newest"))
        return QStringLiteral("Newest");
    if (sort == QLatin1String("price_asc"))
        return QStringLiteral("Lowest price first");
    if (sort == QLatin1String("price_desc"))
        return QStringLiteral("Highest price first");
    return QStringLiteral("Best match");
}

QString SearchModel::sortLabel() const
{
    // The service's own order is what a search gets anyway: the chip then reads plain "Sort".
    return m_sort.isEmpty() ? QStringLiteral("Sort") : QStringLiteral("Sort: ") + sortName(m_sort);
}

void SearchModel::setSort(const QString &sort) { changeFilter(m_sort, sort); }

void SearchModel::setCategory(const QString &slug, const QString &name)
{
    if (slug == m_category && name == m_categoryName)
        return;
    const bool changed = slug != m_category;
    m_category = slug;
    m_categoryName = slug.isEmpty() ? QString() : name;
    emit filtersChanged();
    if (changed)
        restart();
}

void SearchModel::clearFilters()
{
    if (!filtered())
        return;
    m_category.clear();
    m_categoryName.clear();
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
    q.category = m_category;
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
    m_wanted.clear();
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
    m_searched = query();
    api::SearchPage page = co_await api::searchListings(session(), m_searched, requests);
    if (!self || self->m_requests.data() != requests)
        co_return Outcome::Missing;
    const Outcome outcome = self->install(generation, std::move(page.listings), [&](auto rows) {
        self->m_pages.clear();
        self->m_viewedPage = -1;
        Page first;
        first.rows = tilesOf(rows);
        first.count = int(first.rows.size());
        self->m_rowCount = first.count;
        self->m_pages.append(std::move(first));
    });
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
    // Kept with the page, to ask for it again once it was let go.
    const QString cursor = q.cursor;
    setMoreState(true, QString());
    try {
        api::SearchPage page = co_await api::searchListings(session(), std::move(q), requests);
        if (!self || self->m_requests.data() != requests || !self->isCurrent(generation))
            co_return;
        if (page.listings.shape != api::ListData<Listing>::Shape::List) {
            self->setMoreState(false, QStringLiteral("The list in the reply cannot be read"));
            co_return;
        }
        if (!page.listings.items.isEmpty()) {
            Page more;
            more.cursor = cursor;
            more.first = self->m_rowCount;
            more.rows = tilesOf(page.listings.items);
            more.count = int(more.rows.size());
            self->beginInsertRows(QModelIndex(), more.first, more.first + more.count - 1);
            self->m_rowCount += more.count;
            self->m_pages.append(std::move(more));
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

QCoro::Task<> SearchModel::refetch(int generation, int index)
{
    QPointer<SearchModel> self(this);
    QObject *requests = m_requests.data();
    api::SearchQuery q = m_searched;
    q.cursor = m_pages.at(index).cursor;
    m_pages[index].fetching = true;
    // Only the search the page belongs to may touch it again: a new one aborts this request, and
    // a reply that still comes finds another search current.
    const auto current = [&] { return self && self->m_requests.data() == requests && self->isCurrent(generation); };
    try {
        api::SearchPage page = co_await api::searchListings(session(), std::move(q), requests);
        if (!current() || index >= self->m_pages.size())
            co_return;
        self->m_pages[index].fetching = false;
        if (page.listings.shape != api::ListData<Listing>::Shape::List) {
            self->m_pages[index].failed = true;
            co_return;
        }
        self->replacePage(index, tilesOf(page.listings.items));
    } catch (const std::exception &) {
        if (!current() || index >= self->m_pages.size())
            co_return;
        // The rows stay as loading; the page is asked for again once it has been out of view.
        self->m_pages[index].fetching = false;
        self->m_pages[index].failed = true;
    }
}

void SearchModel::replacePage(int index, QList<ListingTile> rows)
{
    Page &page = m_pages[index];
    const int before = page.count;
    const int after = int(rows.size());
    // The service's results may have changed since: rows it no longer sends go, new ones are
    // added at the page's end, and the pages below move with them.
    const auto shiftBelow = [&](int by) {
        for (int i = index + 1; i < m_pages.size(); ++i)
            m_pages[i].first += by;
        m_rowCount += by;
    };
    if (after < before) {
        beginRemoveRows(QModelIndex(), page.first + after, page.first + before - 1);
        page.rows = std::move(rows);
        page.count = after;
        page.held = true;
        shiftBelow(after - before);
        endRemoveRows();
        emit countChanged();
    } else if (after > before) {
        beginInsertRows(QModelIndex(), page.first + before, page.first + after - 1);
        page.rows = std::move(rows);
        page.count = after;
        page.held = true;
        shiftBelow(after - before);
        endInsertRows();
        emit countChanged();
    } else {
        page.rows = std::move(rows);
        page.held = true;
    }
    const int changed = qMin(before, after);
    if (changed > 0)
        emit dataChanged(this->index(page.first), this->index(page.first + changed - 1));
}

void SearchModel::setMoreState(bool loading, const QString &errorText)
{
    m_loadingMore = loading;
    m_moreErrorText = errorText;
    emit moreChanged();
}

void SearchModel::clearRows()
{
    m_wanted.clear();
    m_viewedPage = -1;
    if (!m_pages.isEmpty())
        resetRows([this] {
            m_pages.clear();
            m_rowCount = 0;
        });
}

} // namespace tolvana
