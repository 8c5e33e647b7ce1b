/*
 * Fetches the user's watched listings and presents them as rows of name, slug and subtitle. The
 * screen state passes its session to the model and calls reload(); fetch() awaits the list and
 * gives it to install() with the generation it was started for, and the model's replied signal
 * marks the screen as loaded.
 */
#include "WatchListScreenState.h"

#include "api/api.h"
#include "navigation/router.h"

#include <QPointer>

namespace tolvana {

WatchListModel::WatchListModel(QObject *parent) : RemoteListModel(parent) { setNotAnObjectIsAReply(true); }

QString WatchListModel::subtitle(const Listing &l)
{
    // The first match wins: a listing both closed and expired reads "Closed", and an open one
    // without a state goes on to its price.
    if (l.isClosed())
        return QStringLiteral("Closed");
    if (l.isExpired())
        return QStringLiteral("Expired");
    if (l.state && *l.state != QLatin1String("published"))
        return QStringLiteral("No longer published");
    return ListingTile::fromListing(l).priceLine;
}

QVariant WatchListModel::data(const QModelIndex &index, int role) const
{
    const Listing *l = at(index.row());
    if (!index.isValid() || !l)
        return {};
    switch (role) {
    case NameRole:
        return l->name;
    case SlugRole:
        return l->slug;
    case SubtitleRole:
        return subtitle(*l);
    default:
        return {};
    }
}

QHash<int, QByteArray> WatchListModel::roleNames() const
{
    return {{NameRole, "name"}, {SlugRole, "slug"}, {SubtitleRole, "subtitle"}};
}

void WatchListModel::clearRows()
{
    if (!m_rows.isEmpty())
        resetRows([this] { m_rows.clear(); });
}

QCoro::Task<RemoteListModel::Outcome> WatchListModel::fetch(int generation)
{
    QPointer<WatchListModel> self(this);
    api::ListData<Listing> list = co_await api::watchlist(session(), this);
    // The model may be destroyed during the wait, so no member is touched before this check.
    if (!self)
        co_return Outcome::Missing;
    co_return self->install(generation, std::move(list), [&](auto rows) { self->m_rows = std::move(rows); });
}

WatchListScreenState::WatchListScreenState(QObject *parent) : ScreenState(parent), m_listings(new WatchListModel(this))
{
    connect(m_listings, &RemoteListModel::replied, this, [this] { setLoaded(); });
}

void WatchListScreenState::startRequest()
{
    // Must come before reload(), since fetch() asks with the model's session.
    m_listings->setSession(session());
    m_listings->reload();
}

void WatchListScreenState::activate(int index)
{
    if (const Listing *l = m_listings->at(index))
        Router::instance()->openListing(l->slug);
}

} // namespace tolvana
