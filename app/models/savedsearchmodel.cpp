/*
 * Holds saved searches and turns each into what a screen shows: filters in words, a count of new
 * listings and an alert choice. The base's reload() leads to fetch(), which waits for the stored
 * token, then for the list, and hands the records to install() to fill m_rows. data() builds the
 * words from the row at each call.
 */
#include "savedsearchmodel.h"

#include <QPointer>

namespace tolvana {

const QStringList &SavedSearchModel::alertLabels()
{
    // Label and key are paired by position, so both lists have to change together: "daily" is
    // index 1, as is "Daily e-mail".
    static const QStringList labels = {QStringLiteral("In Tolvana"), QStringLiteral("Daily e-mail"),
                                       QStringLiteral("Every new match by e-mail"), QStringLiteral("Off")};
    return labels;
}

const QStringList &SavedSearchModel::alertKeys()
{
    static const QStringList keys = {QStringLiteral("app"), QStringLiteral("daily"), QStringLiteral("instant"),
                                     QStringLiteral("off")};
    return keys;
}

QString SavedSearchModel::filtersInWords(const api::SearchQuery &q)
{
    QStringList parts;
    if (!q.words.trimmed().isEmpty())
        parts << q.words.trimmed();
    if (!q.category.isEmpty())
        parts << QStringLiteral("in %1").arg(q.category);
    // The side is text with three cases: "1", "0", and anything else, which adds no word.
    if (q.selling == QStringLiteral("1"))
        parts << QStringLiteral("Sell");
    else if (q.selling == QStringLiteral("0"))
        parts << QStringLiteral("Buy");
    if (!q.currency.isEmpty())
        parts << q.currency;
    if (!q.minPrice.isEmpty() && !q.maxPrice.isEmpty())
        parts << QStringLiteral("%1 to %2").arg(q.minPrice, q.maxPrice);
    else if (!q.minPrice.isEmpty())
        parts << QStringLiteral("from %1").arg(q.minPrice);
    else if (!q.maxPrice.isEmpty())
        parts << QStringLiteral("up to %1").arg(q.maxPrice);
    // Parts join in the order tested above: words "copper", selling "1" and a minimum of 10 give
    // "copper · Sell · from 10".
    return parts.isEmpty() ? QStringLiteral("All listings") : parts.join(QStringLiteral(" \u00b7 "));
}

SavedSearchModel::SavedSearchModel(QObject *parent) : RemoteListModel(parent)
{
    setNotAnObjectIsAReply(true);
    setKeepsRowsWhileLoading(true);
}

QVariant SavedSearchModel::data(const QModelIndex &index, int role) const
{
    // An invalid index has row -1, for which at() gives null, so looking up before the check reads
    // no row.
    const api::SavedSearch *s = at(index.row());
    if (!index.isValid() || !s)
        return {};
    switch (role) {
    case IdRole:
        return s->id;
    case NameRole:
        return s->name;
    case FiltersRole:
        return filtersInWords(s->query);
    case NewCountRole:
        return s->newCount;
    case AlertRole:
        return alertLabels().value(alertKeys().indexOf(s->alert), alertLabels().constLast());
    case AlertIndexRole:
        return std::max(0, int(alertKeys().indexOf(s->alert)));
    default:
        return {};
    }
}

QHash<int, QByteArray> SavedSearchModel::roleNames() const
{
    return {{IdRole, "searchId"},       {NameRole, "name"},   {FiltersRole, "filters"},
            {NewCountRole, "newCount"}, {AlertRole, "alert"}, {AlertIndexRole, "alertIndex"}};
}

void SavedSearchModel::clearRows()
{
    // The test spares the views a reset when there is nothing to clear.
    if (!m_rows.isEmpty())
        resetRows([this] { m_rows.clear(); });
}

QCoro::Task<RemoteListModel::Outcome> SavedSearchModel::fetch(int generation)
{
    // The model may go away during either wait, so self is tested before members are used again.
    // The Missing returned then is not acted on, since run() stops when its own pointer is null.
    QPointer<SavedSearchModel> self(this);
    const std::optional<QString> token = co_await session().storedToken();
    if (!self)
        co_return Outcome::Missing;
    api::ListData<api::SavedSearch> list = co_await api::savedSearches(session(), token, this);
    if (!self)
        co_return Outcome::Missing;
    // The lambda runs inside resetRows(), and only for a current generation, so a late reply
    // leaves m_rows alone.
    co_return self->install(generation, std::move(list), [&](auto rows) { self->m_rows = std::move(rows); });
}

} // namespace tolvana
