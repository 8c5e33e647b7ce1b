/*
 * Serves the categories as a plain list and one category's listings as a list that grows page by
 * page. For the listings, fetch() loads or refreshes the first page and loadMore() appends the
 * page that the cursor m_next points to. m_firstPageRows marks where the first page ends, so a
 * refresh can replace those rows and leave later pages standing. Replies are matched by
 * generation, because a refresh can overtake a page still being loaded.
 */
#include "cataloguemodels.h"

#include "api/api.h"

#include <QPointer>
#include <QSet>

namespace tolvana {

QVariant CategoryListModel::data(const QModelIndex &index, int role) const
{
    const Category *c = at(index.row());
    if (!index.isValid() || !c)
        return {};
    switch (role) {
    case NameRole:
        return c->name;
    case SlugRole:
        return c->slug;
    case PhotoRole:
        return c->photo;
    case HasPhotoRole:
        return c->hasPhoto;
    case IdRole:
        return c->id;
    default:
        return {};
    }
}

QHash<int, QByteArray> CategoryListModel::roleNames() const
{
    return {{NameRole, "name"}, {SlugRole, "slug"}, {PhotoRole, "photo"}, {HasPhotoRole, "hasPhoto"}, {IdRole, "id"}};
}

void CategoryListModel::clearRows()
{
    if (!m_rows.isEmpty())
        resetRows([this] { m_rows.clear(); });
}

QCoro::Task<RemoteListModel::Outcome> CategoryListModel::fetch(int generation)
{
    QPointer<CategoryListModel> self(this);
    api::ListData<Category> list = co_await api::categories(session(), this);
    if (!self)
        co_return Outcome::Missing;
    // install() gets the lambda that moves the new rows in, so this method never assigns m_rows
    // directly.
    co_return self->install(generation, std::move(list), [&](auto rows) { self->m_rows = std::move(rows); });
}

void CategoryListingsModel::setCategoryName(const QString &name)
{
    if (name == m_categoryName)
        return;
    m_categoryName = name;
    emit categoryNameChanged();
}

QVariant CategoryListingsModel::data(const QModelIndex &index, int role) const
{
    const ListingTile *t = at(index.row());
    return index.isValid() && t ? tileData(*t, role) : QVariant();
}

QHash<int, QByteArray> CategoryListingsModel::roleNames() const { return tileRoleNames(); }

QVariantMap CategoryListingsModel::get(int row) const
{
    QVariantMap out;
    if (row < 0 || row >= m_rows.size())
        return out;
    // The map is built from the role table, so a role added to the tiles appears here without a
    // change.
    const QHash<int, QByteArray> roles = roleNames();
    const QModelIndex i = index(row);
    for (auto it = roles.cbegin(); it != roles.cend(); ++it)
        out.insert(QString::fromLatin1(it.value()), data(i, it.key()));
    return out;
}

void CategoryListingsModel::clearRows()
{
    // The cursor and the page mark go before the rows, so a view that reacts to the reset finds no
    // paging state of the old list.
    m_next.reset();
    m_firstPageRows = 0;
    if (!m_rows.isEmpty())
        resetRows([this] { m_rows.clear(); });
    setMoreState(false, QString());
}

QCoro::Task<RemoteListModel::Outcome> CategoryListingsModel::fetch(int generation)
{
    QPointer<CategoryListingsModel> self(this);
    // From the first page again: a page of the rows before is no longer wanted.
    m_generation = generation;
    // This also ends the loading state of a page request still under way: its late reply is
    // dropped by fetchMore() and would not clear it.
    setMoreState(false, QString());
    api::CategoryPage page = co_await api::category(session(), m_slug, this);
    if (!self)
        co_return Outcome::Missing;
    // The title follows every reply that names the category, an earlier request's too and
    // whatever its listings look like.
    self->setCategoryName(page.name);
    // Of two overlapping requests, only the current one may touch the rows.
    if (!self->isCurrent(generation))
        co_return Outcome::Missing;
    switch (page.listings.shape) {
    case api::ListData<ListingTile>::Shape::Missing:
        // The rows already shown stay as they are here and in the malformed case, since nothing
        // has been changed yet.
        co_return Outcome::Missing;
    case api::ListData<ListingTile>::Shape::Malformed:
        co_return Outcome::Malformed;
    case api::ListData<ListingTile>::Shape::List:
        break;
    }
    self->refreshFirstPage(std::move(page.listings.items), std::move(page.next));
    // refreshFirstPage() may replace m_next without a signal, so the change is announced here.
    emit self->moreChanged();
    co_return Outcome::Installed;
}

// Puts a fresh first page in place with the smallest row changes. Take 40 rows shown, 20 of them
// from the first page, and 22 fresh ones: rows 0 to 19 are overwritten, 20 and 21 inserted, and
// the later page moves to rows 22 to 41. If one of those has a slug that is also in the fresh page
// it is removed, which leaves 41 rows.
void CategoryListingsModel::refreshFirstPage(QList<ListingTile> fresh, std::optional<QString> next)
{
    const int shownBefore = int(m_rows.size());
    if (shownBefore == 0) {
        resetRows([&] { m_rows = std::move(fresh); });
        m_firstPageRows = int(m_rows.size());
        m_next = std::move(next);
        return;
    }
    // The category asked for again (on coming back from a listing): the rows of its first page
    // change where they stand and the pages after them stay, so that the grid keeps its place
    // however far it had been scrolled.
    const bool laterPagesShown = shownBefore > m_firstPageRows;
    const int before = m_firstPageRows, after = int(fresh.size()), same = std::min(before, after);
    QSet<QString> freshSlugs;
    for (const ListingTile &t : fresh)
        freshSlugs.insert(t.slug);
    for (int i = 0; i < same; ++i)
        m_rows[i] = fresh[i];
    // With no rows in common, index(same - 1) would be invalid, hence the test.
    if (same > 0)
        emit dataChanged(index(0), index(same - 1));
    if (after > before) {
        beginInsertRows(QModelIndex(), before, after - 1);
        for (int i = before; i < after; ++i)
            m_rows.insert(i, fresh[i]);
        endInsertRows();
    } else if (after < before) {
        // With 20 rows before and 18 after, rows 18 and 19 go; the first row of the next page then
        // stands at 18.
        beginRemoveRows(QModelIndex(), after, before - 1);
        m_rows.remove(after, before - after);
        endRemoveRows();
    }
    m_firstPageRows = after;
    // A listing that moved up into the first page shows once.
    for (int i = int(m_rows.size()) - 1; i >= after; --i) {
        if (!freshSlugs.contains(m_rows[i].slug))
            continue;
        // Going from the end, a removal shifts only rows already checked. Each row gets its own
        // signals because the repeats need not be neighbours.
        beginRemoveRows(QModelIndex(), i, i);
        m_rows.remove(i);
        endRemoveRows();
    }
    // With later pages on screen the old cursor still points past the last of them; the fresh one
    // would load the second page again.
    if (!laterPagesShown)
        m_next = std::move(next);
    if (int(m_rows.size()) != shownBefore)
        emit countChanged();
}

void CategoryListingsModel::loadMore()
{
    if (!canLoadMore())
        return;
    // fetchMore() dereferences m_next without a test, so canLoadMore() has to be asked first.
    fetchMore(m_generation);
}

void CategoryListingsModel::retryMore()
{
    if (m_moreErrorText.isEmpty())
        return;
    m_moreErrorText.clear();
    loadMore();
    // When loadMore() starts a request, setMoreState() announces the change. If it starts none,
    // the cleared error still has to reach the views.
    if (!m_loadingMore)
        emit moreChanged();
}

QCoro::Task<> CategoryListingsModel::fetchMore(int generation)
{
    QPointer<CategoryListingsModel> self(this);
    // Copied, because a clear or refresh during the wait may reset or replace m_next.
    const QString cursor = *m_next;
    setMoreState(true, QString());
    // A reply for rows that were replaced meanwhile (the first page asked for again) is dropped.
    const auto current = [&] { return self && self->isCurrent(generation) && self->m_generation == generation; };
    try {
        api::CategoryPage page = co_await api::category(session(), m_slug, this, cursor);
        // The loading state is left alone for a dropped reply, since it may by now belong to a
        // newer request.
        if (!current())
            co_return;
        if (page.listings.shape != api::ListData<ListingTile>::Shape::List) {
            // m_next keeps its value on this path and on an exception, so a retry asks for the
            // same page.
            self->setMoreState(false, QStringLiteral("The list in the reply cannot be read"));
            co_return;
        }
        // An empty page would give beginInsertRows() a last row before its first. With 40 rows and
        // 20 new ones the range is 40 to 59.
        if (!page.listings.items.isEmpty()) {
            const int first = int(self->m_rows.size());
            self->beginInsertRows(QModelIndex(), first, first + int(page.listings.items.size()) - 1);
            self->m_rows.append(std::move(page.listings.items));
            self->endInsertRows();
            emit self->countChanged();
        }
        // Set before setMoreState(), whose signal makes views ask again whether there is more; on
        // the last page it becomes empty.
        self->m_next = std::move(page.next);
        self->setMoreState(false, QString());
    } catch (const std::exception &e) {
        if (!current())
            co_return;
        self->setMoreState(false, QString::fromUtf8(e.what()));
    }
}

void CategoryListingsModel::setMoreState(bool loading, const QString &errorText)
{
    // Both values are compared, so resetting an idle list emits nothing.
    if (loading == m_loadingMore && errorText == m_moreErrorText)
        return;
    m_loadingMore = loading;
    m_moreErrorText = errorText;
    emit moreChanged();
}

} // namespace tolvana
