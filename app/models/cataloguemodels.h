#pragma once

#include "models/listingtileroles.h"
#include "models/remotelistmodel.h"
#include "records/category.h"
#include "records/listing.h"

namespace tolvana {

// Every category, for the dashboard's strip, the category list and the new-listing chooser.
class CategoryListModel : public tolvana::RemoteListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Created by screen states")
public:
    // IdRole: the category's id in its text form, the value a new listing is filed under.
    enum Role { NameRole = Qt::UserRole + 1, SlugRole, PhotoRole, HasPhotoRole, IdRole };

    explicit CategoryListModel(QObject *parent = nullptr) : RemoteListModel(parent) { }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override
    {
        return parent.isValid() ? 0 : int(m_rows.size());
    }
    // The record of `row`; nothing when there is no such row.
    const Category *at(int row) const { return row >= 0 && row < m_rows.size() ? &m_rows.at(row) : nullptr; }

    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

protected:
    QCoro::Task<Outcome> fetch(int generation) override;
    void clearRows() override;

private:
    QList<Category> m_rows;
};

// The listings of one category, and the category's name as the service gives it. Large
// categories hold thousands of listings, so the views read them through roles.
class CategoryListingsModel : public tolvana::RemoteListModel, public ListingTileRoles {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Created by screen states")
    Q_PROPERTY(QString categoryName READ categoryName NOTIFY categoryNameChanged)
public:
    explicit CategoryListingsModel(QObject *parent = nullptr) : RemoteListModel(parent) { }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override
    {
        return parent.isValid() ? 0 : int(m_rows.size());
    }
    // The tile of `row`; nothing when there is no such row.
    const ListingTile *at(int row) const { return row >= 0 && row < m_rows.size() ? &m_rows.at(row) : nullptr; }

    // The category to ask for.
    void setSlug(const QString &slug) { m_slug = slug; }
    QString slug() const { return m_slug; }
    // The name from the latest reply that carried one; "Category" until then.
    QString categoryName() const { return m_categoryName; }
    void setCategoryName(const QString &name);

    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    // One listing's tile by its role names (slug, name, photo, kind, kindColor, buy, priceLine,
    // active); empty for no such row.
    Q_INVOKABLE QVariantMap get(int row) const;

signals:
    void categoryNameChanged();

protected:
    QCoro::Task<Outcome> fetch(int generation) override;
    void clearRows() override;

private:
    QList<ListingTile> m_rows;
    QString m_slug;
    QString m_categoryName = QStringLiteral("Category");
};

} // namespace tolvana
