/*
 * Keeps the stack of open screens as a list of entries, each with an id, a route name and its
 * arguments. The typed openers and the login prompt all go through push(), which accepts only
 * names found in the route table, and pop() takes entries off the end again. Both change the list
 * first and then signal, so listeners can follow the history and look entries up by id.
 */
#include "router.h"

#include "navigation/routearguments.h"

#include <QCoreApplication>
#include <QLoggingCategory>

namespace tolvana {

namespace {
// The threshold is info, so the debug lines in push() and pop() stay silent until a logging rule
// turns them on.
Q_LOGGING_CATEGORY(lcRouter, "tolvana.router", QtInfoMsg)
}

Router *Router::instance()
{
    // The application object becomes the parent, so the first call has to come after it is
    // constructed.
    static Router *router = new Router(QCoreApplication::instance());
    return router;
}

Router *Router::create(QQmlEngine *, QJSEngine *)
{
    auto *r = instance();
    // Without this the QML engine would own the singleton and delete it, while C++ callers still
    // hold the same pointer.
    QQmlEngine::setObjectOwnership(r, QQmlEngine::CppOwnership);
    return r;
}

namespace {
struct RouteEntry {
    const QString &name;
    const char *page;
};

// The route table: every route the App knows and the page it shows.
const RouteEntry kRouteTable[] = {
    {Routes::kHome, "screens/home/HomeScreen.qml"},
    {Routes::kLogin, "screens/auth/login/LoginScreen.qml"},
    {Routes::kRegister, "screens/auth/register/RegisterScreen.qml"},
    {Routes::kForgotPassword, "screens/auth/forgot_password/ForgotPasswordScreen.qml"},
    {Routes::kProfile, "screens/auth/profile/ProfileScreen.qml"},
    {Routes::kCategory, "screens/single_category/CategoryScreen.qml"},
    {Routes::kListing, "screens/single_product/ProductScreen.qml"},
    {Routes::kMyListings, "screens/auth/my_products/MyProductsScreen.qml"},
    {Routes::kMyOrders, "screens/auth/my_orders/MyOrdersScreen.qml"},
    {Routes::kNewListing, "screens/auth/new_product/NewProductScreen.qml"},
    {Routes::kEditListing, "screens/auth/edit_product/EditProductScreen.qml"},
    {Routes::kTerms, "screens/terms/TermsScreen.qml"},
    {Routes::kFaq, "screens/faq/FaqScreen.qml"},
    {Routes::kCategories, "screens/all_categories/CategoriesListScreen.qml"},
    {Routes::kSearch, "screens/search/SearchScreen.qml"},
    {Routes::kTokens, "screens/tokens/TokensScreen.qml"},
    {Routes::kSavedSearches, "screens/saved_searches/SavedSearchesScreen.qml"},
    {Routes::kWatchList, "screens/watchlist/WatchListScreen.qml"},
};
} // namespace

const QStringList &Router::routeNames()
{
    static const QStringList names = [] {
        QStringList list;
        for (const RouteEntry &e : kRouteTable)
            list.append(e.name);
        return list;
    }();
    return names;
}

QString Router::pageOf(const QString &name)
{
    for (const RouteEntry &e : kRouteTable) {
        if (e.name == name)
            return QString::fromLatin1(e.page);
    }
    return {};
}

int Router::openCategory(const QString &slug)
{
    return push(Routes::kCategory, QVariant::fromValue(CategoryArguments {slug}));
}

int Router::openListing(const QString &slug)
{
    return push(Routes::kListing, QVariant::fromValue(ProductArguments {slug}));
}

int Router::openListingEditor(const QString &slug)
{
    return push(Routes::kEditListing, QVariant::fromValue(ProductArguments {slug}));
}

int Router::openSearch(const QString &words)
{
    return push(Routes::kSearch, QVariant::fromValue(SearchArguments {words}));
}

int Router::openSearchInCategory(const QString &slug, const QString &name)
{
    // The fields are filled by position and are all strings: reordering SearchArguments would
    // still compile but mix up words, slug and name.
    return push(Routes::kSearch, QVariant::fromValue(SearchArguments {QString(), slug, name}));
}

void Router::showLoginOver(int routeId)
{
    // A refused reply can arrive after the user has left the screen; its id is then gone from the
    // history and no login opens.
    if (!isMounted(routeId))
        return;
    // Several requests of a screen may find the token refused at once: one login screen is enough.
    if (!m_entries.isEmpty() && m_entries.constLast().name == Routes::kLogin)
        return;
    push(Routes::kLogin);
}

int Router::push(const QString &name, const QVariant &arguments)
{
    if (!routeNames().contains(name)) {
        qCWarning(lcRouter) << "no such route" << name;
        return 0;
    }
    // Ids start at 1 and are not reused after a pop: push, pop, push gives 1, then 2. That leaves
    // 0 free to mean no entry.
    const int id = m_nextId++;
    m_entries.append({id, name, arguments});
    qCDebug(lcRouter) << "push" << name << "->" << history();
    emit pushed(name, arguments, id);
    emit historyChanged();
    emit topChanged();
    return id;
}

void Router::pop()
{
    if (m_entries.isEmpty())
        return;
    // The entry is gone before popped() is emitted, so a listener that passes this id to
    // argumentsOf() gets an invalid QVariant.
    const int id = m_entries.takeLast().id;
    qCDebug(lcRouter) << "pop ->" << history();
    emit popped(id);
    emit historyChanged();
    emit topChanged();
}

QStringList Router::history() const
{
    QStringList names;
    for (const auto &e : m_entries)
        names.append(e.name);
    return names;
}

bool Router::isMounted(int id) const
{
    for (const auto &e : m_entries) {
        if (e.id == id)
            return true;
    }
    return false;
}

bool Router::isTop(int id) const { return !m_entries.isEmpty() && m_entries.constLast().id == id; }

// An invalid QVariant means either an unknown id or a route pushed without arguments; isMounted()
// tells the two apart.
QVariant Router::argumentsOf(int id) const
{
    for (const auto &e : m_entries) {
        if (e.id == id)
            return e.arguments;
    }
    return {};
}

void Router::resetForTesting()
{
    // The id counter runs on, so an id kept from before the reset matches no later entry.
    m_entries.clear();
    emit historyChanged();
}

} // namespace tolvana
