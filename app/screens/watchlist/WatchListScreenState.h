#pragma once

#include "models/remotelistmodel.h"
#include "navigation/screenstate.h"
#include "records/listing.h"

namespace tolvana {

// The watched listings, the latest watched first; one no longer for sale says so ("Closed",
// "Expired", "No longer published").
class WatchListModel : public tolvana::RemoteListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Created by screen states")
public:
    enum Role { NameRole = Qt::UserRole + 1, SlugRole, SubtitleRole };
    explicit WatchListModel(QObject *parent = nullptr);

    // What the entry says under the name: the price, or what became of the listing.
    static QString subtitle(const Listing &listing);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override
    {
        return parent.isValid() ? 0 : int(m_rows.size());
    }
    const Listing *at(int row) const { return row >= 0 && row < m_rows.size() ? &m_rows.at(row) : nullptr; }
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

protected:
    QCoro::Task<Outcome> fetch(int generation) override;
    void clearRows() override;

private:
    QList<Listing> m_rows;
};

class WatchListScreenState : public tolvana::ScreenState {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(tolvana::WatchListModel *listings READ listings CONSTANT)
public:
    explicit WatchListScreenState(QObject *parent = nullptr);
    WatchListModel *listings() const { return m_listings; }
    // Opens the watched listing.
    Q_INVOKABLE void activate(int index);

protected:
    bool usesDeferredSignIn() const override { return true; }
    void startRequest() override;

private:
    WatchListModel *m_listings;
};

} // namespace tolvana
