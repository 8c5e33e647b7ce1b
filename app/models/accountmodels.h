#pragma once

#include "models/remotelistmodel.h"
#include "records/listing.h"
#include "records/purchase.h"

#include <optional>

namespace tolvana {

// The signed-in user's own listings with their approval state.
class MyListingsModel : public tolvana::RemoteListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Created by screen states")
public:
    enum Role {
        NameRole = Qt::UserRole + 1,
        KindRole,
        KindColorRole,
        CurrencyRole,
        PriceRole,
        PublishedRole,
        RejectedRole,
        ClosedRole,
        ExpiredRole,
        SlugRole
    };

    explicit MyListingsModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override
    {
        return parent.isValid() ? 0 : int(m_rows.size());
    }
    // The record of `row`; nothing when there is no such row.
    const Listing *at(int row) const { return row >= 0 && row < m_rows.size() ? &m_rows.at(row) : nullptr; }

    // Only true itself means approved; 1, "true" or null still wait. A listing the moderators
    // turned down or took down, or one closed or expired, is not published, whatever its "active".
    static bool isPublished(const Listing &p);
    // What the owner reads when asking why a turned-down listing is not shown.
    static QString rejectionReason(const Listing &p);

    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    // One entry as the views read it: name, kind, kindColor, currency, price, published, rejected,
    // closed, expired, slug.
    Q_INVOKABLE QVariantMap get(int row) const;

protected:
    QCoro::Task<Outcome> fetch(int generation) override;
    void clearRows() override;

private:
    QList<Listing> m_rows;
};

// The contacts the signed-in user has bought, each with its expiry.
class PurchasesModel : public tolvana::RemoteListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Created by screen states")
public:
    enum Role { NameRole = Qt::UserRole + 1, SlugRole, SubtitleRole };

    explicit PurchasesModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override
    {
        return parent.isValid() ? 0 : int(m_rows.size());
    }
    // The record of `row`; nothing when there is no such row.
    const Purchase *at(int row) const { return row >= 0 && row < m_rows.size() ? &m_rows.at(row) : nullptr; }

    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    // One entry as the views read it: name, slug, subtitle.
    Q_INVOKABLE QVariantMap get(int row) const;

protected:
    QCoro::Task<Outcome> fetch(int generation) override;
    void clearRows() override;

private:
    QList<Purchase> m_rows;
};

// What moved the signed-in user's balance, newest first: token purchases, refunds, grants and
// contacts bought.
class TokenHistoryModel : public tolvana::RemoteListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Created by screen states")
public:
    enum Role { TitleRole = Qt::UserRole + 1, SubtitleRole, ChangeRole, SlugRole };

    explicit TokenHistoryModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override
    {
        return parent.isValid() ? 0 : int(m_rows.size());
    }
    const TokenEntry *at(int row) const { return row >= 0 && row < m_rows.size() ? &m_rows.at(row) : nullptr; }

    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

protected:
    QCoro::Task<Outcome> fetch(int generation) override;
    void clearRows() override;

private:
    QList<TokenEntry> m_rows;
};

} // namespace tolvana
