#pragma once

#include "api/api.h"
#include "models/remotelistmodel.h"

namespace tolvana {

// The user's saved searches as GET "saved-searches" lists them: each with its filters in words
// and its count of new listings.
class SavedSearchModel : public tolvana::RemoteListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Created by screen states")
public:
    enum Role { IdRole = Qt::UserRole + 1, NameRole, FiltersRole, NewCountRole, AlertRole, AlertIndexRole };

    // The alert choices, in the order the screens offer them, and their keys on the service.
    static const QStringList &alertLabels();
    static const QStringList &alertKeys();
    // "copper cathode · Sell · EUR · 10 to 99"; "All listings" without words or filters.
    static QString filtersInWords(const api::SearchQuery &query);

    explicit SavedSearchModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override
    {
        return parent.isValid() ? 0 : int(m_rows.size());
    }
    const api::SavedSearch *at(int row) const { return row >= 0 && row < m_rows.size() ? &m_rows.at(row) : nullptr; }
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

protected:
    QCoro::Task<Outcome> fetch(int generation) override;
    void clearRows() override;

private:
    QList<api::SavedSearch> m_rows;
};

} // namespace tolvana
