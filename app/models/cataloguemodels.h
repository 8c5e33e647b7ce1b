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
// categories hold thousands of listings, so the views read them through roles. The service sends
// them a page at a time: reload() asks for the first page, loadMore() for the one after the rows
// shown, which are appended. Asked for again, the first page's rows change in place and the pages
// after them stay (the grid keeps its place).
class CategoryListingsModel : public tolvana::RemoteListModel, public ListingTileRoles {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Created by screen states")
    Q_PROPERTY(QString categoryName READ categoryName NOTIFY categoryNameChanged)
    Q_PROPERTY(bool canLoadMore READ canLoadMore NOTIFY moreChanged)
    Q_PROPERTY(bool loadingMore READ loadingMore NOTIFY moreChanged)
    // Why the latest request for more failed; empty otherwise.
    Q_PROPERTY(QString moreErrorText READ moreErrorText NOTIFY moreChanged)
public:
    explicit CategoryListingsModel(QObject *parent = nullptr) : RemoteListModel(parent)
    {
        // Whether more may be asked for depends on the first page's request too.
        connect(this, &RemoteListModel::statusChanged, this, &CategoryListingsModel::moreChanged);
    }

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

    // A page follows the rows shown and nothing is on its way. Not after a page failed to come:
    // that waits for the user's "Try again" (retryMore).
    bool canLoadMore() const { return m_next.has_value() && !busy() && !m_loadingMore && m_moreErrorText.isEmpty(); }
    bool loadingMore() const { return m_loadingMore; }
    QString moreErrorText() const { return m_moreErrorText; }
    // Asks for the page after the rows shown; does nothing while a request runs or on the last page.
    Q_INVOKABLE void loadMore();
    // Asks again for the page that failed to come.
    Q_INVOKABLE void retryMore();

signals:
    void categoryNameChanged();
    void moreChanged();

protected:
    QCoro::Task<Outcome> fetch(int generation) override;
    void clearRows() override;

private:
    QCoro::Task<> fetchMore(int generation);
    void setMoreState(bool loading, const QString &errorText);
    // Installs the first page of a reply: all the rows the first time, and over the first
    // page's rows (the later pages kept) when the category is asked for again.
    void refreshFirstPage(QList<ListingTile> fresh, std::optional<QString> next);

    QList<ListingTile> m_rows;
    // How many of the rows came with the first page.
    int m_firstPageRows = 0;
    QString m_slug;
    QString m_categoryName = QStringLiteral("Category");
    // The cursor of the page after the rows shown; nothing on the last page.
    std::optional<QString> m_next;
    bool m_loadingMore = false;
    QString m_moreErrorText;
    // The request of the first page the rows belong to; the base's generation.
    int m_generation = 0;
};

} // namespace tolvana
