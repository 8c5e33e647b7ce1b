#pragma once

#include "api/api.h"
#include "models/listingtileroles.h"
#include "models/remotelistmodel.h"
#include "records/listing.h"

#include <QPointer>
#include <QTimer>

namespace tolvana {

// The listings that match the user's words and filters, a page at a time. Typing restarts a
// short pause, and only a pause with no new key sends a request; a new search aborts the one
// before it, and a reply to an older search never replaces a newer one's rows. Without words
// nothing is asked for.
class SearchModel : public tolvana::RemoteListModel, public ListingTileRoles {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Created by screen states")
    Q_PROPERTY(QString words READ words WRITE setWords NOTIFY wordsChanged)
    // "" (both), "sell" (offers) or "buy" (requests).
    Q_PROPERTY(QString kind READ kind WRITE setKind NOTIFY filtersChanged)
    // "" (any) or a currency code.
    Q_PROPERTY(QString currency READ currency WRITE setCurrency NOTIFY filtersChanged)
    Q_PROPERTY(QString minPrice READ minPrice NOTIFY filtersChanged)
    Q_PROPERTY(QString maxPrice READ maxPrice NOTIFY filtersChanged)
    // "" (every category) or the slug of the one category searched, and that category's name.
    Q_PROPERTY(QString category READ category NOTIFY filtersChanged)
    Q_PROPERTY(QString categoryName READ categoryName NOTIFY filtersChanged)
    // "" (the service's own order: relevance for words), "newest", "price_asc" or "price_desc".
    Q_PROPERTY(QString sort READ sort WRITE setSort NOTIFY filtersChanged)
    // What the Price and Sort chips read: "Price", "Price: 100–500", "Sort: Lowest price first".
    Q_PROPERTY(QString priceLabel READ priceLabel NOTIFY filtersChanged)
    Q_PROPERTY(QString sortLabel READ sortLabel NOTIFY filtersChanged)
    Q_PROPERTY(bool filtered READ filtered NOTIFY filtersChanged)
    // Words are given: the rows and the status belong to them.
    Q_PROPERTY(bool active READ active NOTIFY activeChanged)
    Q_PROPERTY(bool canLoadMore READ canLoadMore NOTIFY moreChanged)
    Q_PROPERTY(bool loadingMore READ loadingMore NOTIFY moreChanged)
    // Why the latest request for more failed; empty otherwise.
    Q_PROPERTY(QString moreErrorText READ moreErrorText NOTIFY moreChanged)
public:
    enum SearchRole {
        // The row's page was let go and is on its way again: the tile shows nothing yet.
        LoadingRole = FirstOwnRole,
    };

    // The pause after the last key before the words are searched.
    static constexpr int kTypingPauseMs = 250;

    explicit SearchModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override { return parent.isValid() ? 0 : m_rowCount; }
    // The tile of `row`; nothing when there is no such row or its page is not held.
    const ListingTile *at(int row) const;
    // Reading a row marks its page as the one in view: pages far from it are let go (their rows
    // keep their places and show as loading), and a let-go page read again is asked for again.
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    QString words() const { return m_words; }
    // New words are searched after the typing pause.
    void setWords(const QString &words);
    QString kind() const { return m_kind; }
    QString currency() const { return m_currency; }
    QString minPrice() const { return m_minPrice; }
    QString maxPrice() const { return m_maxPrice; }
    QString sort() const { return m_sort; }
    QString category() const { return m_category; }
    QString categoryName() const { return m_categoryName; }
    // Keeps the search to one category (empty slug: every category); searched at once when it
    // changed.
    void setCategory(const QString &slug, const QString &name);
    Q_INVOKABLE void clearCategory() { setCategory(QString(), QString()); }
    // A changed filter or order is searched at once.
    void setKind(const QString &kind);
    void setCurrency(const QString &currency);
    // False (and nothing searched) for a range whose lowest price is above its highest.
    Q_INVOKABLE bool setPriceRange(const QString &minPrice, const QString &maxPrice);
    // Why a range cannot be searched ("" when it can).
    Q_INVOKABLE static QString priceRangeError(const QString &minPrice, const QString &maxPrice);
    static inline const QString kUpsideDownRange = QStringLiteral("The lowest price must not be above the highest.");
    QString priceLabel() const;
    QString sortLabel() const;
    // The name of an order as the sort menu shows it ("Best match" for the service's own).
    static QString sortName(const QString &sort);
    void setSort(const QString &sort);
    bool filtered() const
    {
        return !m_kind.isEmpty() || !m_currency.isEmpty() || !m_minPrice.isEmpty() || !m_maxPrice.isEmpty()
            || !m_category.isEmpty();
    }
    Q_INVOKABLE void clearFilters();

    bool active() const { return !m_words.trimmed().isEmpty(); }
    // Not after a page failed to come: that waits for the user's "Try again" (retryMore).
    bool canLoadMore() const
    {
        return active() && m_next.has_value() && !busy() && !m_loadingMore && m_moreErrorText.isEmpty();
    }
    bool loadingMore() const { return m_loadingMore; }
    QString moreErrorText() const { return m_moreErrorText; }

    // Searches the words now, without waiting for the typing pause.
    Q_INVOKABLE void searchNow();
    // Asks for the page after the rows shown; does nothing while a request runs or on the last page.
    Q_INVOKABLE void loadMore();
    // Asks again for the page that failed to come.
    Q_INVOKABLE void retryMore();

    // Listings per page (the service's default when 0).
    void setPageSize(int size) { m_pageSize = size; }
    // Pages on either side of the one in view that stay held.
    void setKeptPages(int pages) { m_keptPages = pages; }
    // Pages whose rows are held now (the others keep only where they start).
    int heldPages() const;
    // Let-go pages being asked for again now.
    int fetchingPages() const;
    void setTypingPause(int ms) { m_typing.setInterval(ms); }
    bool typingPauseRunning() const { return m_typing.isActive(); }
    int typingPauseRemaining() const { return m_typing.remainingTime(); }

signals:
    void wordsChanged();
    void filtersChanged();
    void activeChanged();
    void moreChanged();

public:
    // The words and filters as the service is asked for them (a saved search keeps them).
    api::SearchQuery query() const;

protected:
    QCoro::Task<Outcome> fetch(int generation) override;
    void clearRows() override;

private:
    // Starts a search of the current words and filters, or, without words, drops what is shown.
    void restart();
    // Sets one filter (kind, currency or order) and searches again when it changed.
    void changeFilter(QString &filter, const QString &value);
    // Aborts every request of the search before (its pages included).
    void abandonRequests();
    QCoro::Task<> fetchMore(int generation);
    // Asks again for a page that was let go, with the cursor it first came with.
    QCoro::Task<> refetch(int generation, int page);
    void setMoreState(bool loading, const QString &errorText);
    int pageOf(int row) const;
    // Lets go of the pages far from the one in view and asks again for those in view.
    void settlePages();
    // A page's rows came again, perhaps more or fewer than before.
    void replacePage(int page, QList<ListingTile> rows);

    // Scrolling on can gather a hundred thousand results: each is kept as the few values its tile
    // shows (the listing's screen asks the service for the rest), and only while its page is near
    // the rows in view. Every page keeps the cursor it was asked for with (empty for the first),
    // so that it can be asked for again.
    struct Page {
        QString cursor;
        int first = 0; // its first row
        int count = 0; // its rows, held or not
        QList<ListingTile> rows;
        bool held = true;
        bool fetching = false;
        // Asking again failed: not asked again until the page has been out of view.
        bool failed = false;
    };
    QList<Page> m_pages;
    // What the rows' search asked for: a page comes again for these words and filters, though
    // the words in the field may have changed since.
    api::SearchQuery m_searched;
    int m_rowCount = 0;
    int m_keptPages = 2;
    // Written while the view reads rows (data() is const): the page read last, and the let-go
    // pages read since the last settling.
    mutable int m_viewedPage = -1;
    mutable QList<int> m_wanted;
    mutable QTimer m_settle;
    QString m_words;
    QString m_kind;
    QString m_currency;
    QString m_minPrice;
    QString m_maxPrice;
    QString m_sort;
    QString m_category;
    QString m_categoryName;
    int m_pageSize = 0;
    QTimer m_typing;
    // The requests of one search ask with this object: deleting it aborts them.
    QPointer<QObject> m_requests;
    // The search the rows belong to; the base's generation of its first page.
    int m_generation = 0;
    std::optional<QString> m_next;
    bool m_loadingMore = false;
    QString m_moreErrorText;
};

} // namespace tolvana
