#pragma once

#include <QObject>
#include <QQmlEngine>
#include <QStringList>
#include <QUrl>
#include <QVariant>

namespace tolvana {

// The route names: the one list of the App's screens, with the page each one shows.
namespace Routes {
inline const QString kHome = QStringLiteral("/");
inline const QString kLogin = QStringLiteral("/login");
inline const QString kRegister = QStringLiteral("/register");
inline const QString kForgotPassword = QStringLiteral("/forgot-password");
inline const QString kProfile = QStringLiteral("/profile");
inline const QString kCategory = QStringLiteral("/category");
inline const QString kListing = QStringLiteral("/product");
inline const QString kMyListings = QStringLiteral("/myProducts");
inline const QString kMyOrders = QStringLiteral("/myOrders");
inline const QString kNewListing = QStringLiteral("/newProduct");
inline const QString kEditListing = QStringLiteral("/editProduct");
inline const QString kTerms = QStringLiteral("/terms");
inline const QString kFaq = QStringLiteral("/faq");
inline const QString kCategories = QStringLiteral("/categories");
inline const QString kSearch = QStringLiteral("/search");
inline const QString kTokens = QStringLiteral("/tokens");
inline const QString kSavedSearches = QStringLiteral("/savedSearches");
inline const QString kWatchList = QStringLiteral("/watchList");
} // namespace Routes

// The route history. Every change of screen pushes a named route; nothing replaces or removes a
// route except going back from the top one. The root's StackView mirrors this history.
class Router : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QStringList history READ history NOTIFY historyChanged)
    Q_PROPERTY(int depth READ depth NOTIFY historyChanged)
    // The route names for QML, read from the one list above: pages open routes by these.
    Q_PROPERTY(QString homeRoute READ homeRoute CONSTANT)
    Q_PROPERTY(QString loginRoute READ loginRoute CONSTANT)
    Q_PROPERTY(QString registerRoute READ registerRoute CONSTANT)
    Q_PROPERTY(QString forgotPasswordRoute READ forgotPasswordRoute CONSTANT)
    Q_PROPERTY(QString profileRoute READ profileRoute CONSTANT)
    Q_PROPERTY(QString categoryRoute READ categoryRoute CONSTANT)
    Q_PROPERTY(QString listingRoute READ listingRoute CONSTANT)
    Q_PROPERTY(QString myListingsRoute READ myListingsRoute CONSTANT)
    Q_PROPERTY(QString myOrdersRoute READ myOrdersRoute CONSTANT)
    Q_PROPERTY(QString newListingRoute READ newListingRoute CONSTANT)
    Q_PROPERTY(QString editListingRoute READ editListingRoute CONSTANT)
    Q_PROPERTY(QString termsRoute READ termsRoute CONSTANT)
    Q_PROPERTY(QString faqRoute READ faqRoute CONSTANT)
    Q_PROPERTY(QString categoriesRoute READ categoriesRoute CONSTANT)
    Q_PROPERTY(QString searchRoute READ searchRoute CONSTANT)
    Q_PROPERTY(QString tokensRoute READ tokensRoute CONSTANT)
    Q_PROPERTY(QString savedSearchesRoute READ savedSearchesRoute CONSTANT)
    Q_PROPERTY(QString watchListRoute READ watchListRoute CONSTANT)
public:
    static Router *instance();
    static Router *create(QQmlEngine *, QJSEngine *);

    static const QStringList &routeNames();

    QString homeRoute() const { return Routes::kHome; }
    QString loginRoute() const { return Routes::kLogin; }
    QString registerRoute() const { return Routes::kRegister; }
    QString forgotPasswordRoute() const { return Routes::kForgotPassword; }
    QString profileRoute() const { return Routes::kProfile; }
    QString categoryRoute() const { return Routes::kCategory; }
    QString listingRoute() const { return Routes::kListing; }
    QString myListingsRoute() const { return Routes::kMyListings; }
    QString myOrdersRoute() const { return Routes::kMyOrders; }
    QString newListingRoute() const { return Routes::kNewListing; }
    QString editListingRoute() const { return Routes::kEditListing; }
    QString termsRoute() const { return Routes::kTerms; }
    QString faqRoute() const { return Routes::kFaq; }
    QString categoriesRoute() const { return Routes::kCategories; }
    QString searchRoute() const { return Routes::kSearch; }
    QString tokensRoute() const { return Routes::kTokens; }
    QString savedSearchesRoute() const { return Routes::kSavedSearches; }
    QString watchListRoute() const { return Routes::kWatchList; }
    // The page a route shows, relative to the module's root ("screens/home/HomeScreen.qml");
    // empty for an unknown route.
    Q_INVOKABLE static QString pageOf(const QString &name);

    // Pushes `name` with its argument record; returns the id of the new entry (0 for an unknown
    // route, which is not pushed).
    Q_INVOKABLE int push(const QString &name, const QVariant &arguments = QVariant());
    // Removes the top entry (the root's back handling calls it once the screen allowed it).
    Q_INVOKABLE void pop();
    // A back request (Escape, Alt+Left, the mouse's back button, a title bar's arrow): the root
    // asks the top screen's guard and pops when it allows.
    Q_INVOKABLE void requestBack() { emit backRequested(); }

    // Typed ways to open a category's listings and one listing.
    Q_INVOKABLE int openCategory(const QString &slug);
    Q_INVOKABLE int openListing(const QString &slug);
    // The owner's editor of one of their listings.
    Q_INVOKABLE int openListingEditor(const QString &slug);
    // Opens the search results with the words typed so far.
    Q_INVOKABLE int openSearch(const QString &words);
    // Opens the search kept to one category (by its slug; its name for the filter's chip).
    Q_INVOKABLE int openSearchInCategory(const QString &slug, const QString &name);

    // The user was signed out while the screen of `routeId` asked for something: the login screen
    // opens over it while that screen is still in the history, and only one login screen at a time.
    void showLoginOver(int routeId);

    QStringList history() const;
    int depth() const { return int(m_entries.size()); }
    Q_INVOKABLE bool isMounted(int id) const;
    Q_INVOKABLE bool isTop(int id) const;
    Q_INVOKABLE QVariant argumentsOf(int id) const;
    int topId() const { return m_entries.isEmpty() ? 0 : m_entries.constLast().id; }

    void resetForTesting();

signals:
    void pushed(const QString &name, const QVariant &arguments, int id);
    void popped(int id);
    void backRequested();
    void historyChanged();
    void topChanged();

private:
    explicit Router(QObject *parent = nullptr) : QObject(parent) { }
    struct Entry {
        int id;
        QString name;
        QVariant arguments;
    };
    QList<Entry> m_entries;
    int m_nextId = 1;
};

} // namespace tolvana
