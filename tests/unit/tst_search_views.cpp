// The search pages rendered offscreen: how the field, the filter chips and the sort menu read on
// the accessibility tree, and the keyboard: the shortcuts to the field, arrows from the words to
// the tiles, Enter on a tile, Escape in the field; the recent searches offered under the title bar's
// field.

#include "testsupport.h"
#include "views.h"

#include "models/searchmodel.h"
#include "navigation/routearguments.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QQuickItem>

#include <functional>

using namespace tolvana;
using namespace tolvana::testing;

namespace {

// Listings `first` to `first + n - 1` as one page of results, and the cursor of the next.
QByteArray pageFrom(int first, int n, const QString &next)
{
    QJsonArray data;
    for (int i = first; i < first + n; ++i)
        data.append(QJsonObject {{"id", i},
                                 {"slug", QStringLiteral("item-%1").arg(i)},
                                 {"name", QStringLiteral("Item %1").arg(i)},
                                 {"photo", QJsonValue::Null},
                                 {"currency", "USD"},
                                 {"price", 10 + i},
                                 {"unit", "Tons"},
                                 {"selling", 1},
                                 {"active", true}});
    return toBytes({{"data", data}, {"next", next.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(next)}});
}

// One page of `n` results, the last one.
QByteArray page(int n) { return pageFrom(0, n, QString()); }

QQuickItem *only(const QmlWindow &w, const QString &name)
{
    const auto found = w.named(name);
    return found.size() == 1 ? found.constFirst() : nullptr;
}

SearchModel *modelOf(const QmlWindow &w)
{
    QObject *state = w.root->property("screenState").value<QObject *>();
    return state ? state->property("model").value<SearchModel *>() : nullptr;
}

} // namespace

class TestSearchViews : public QObject {
    Q_OBJECT
private slots:
    void controlsReadAsTheirText();
    void keyboardFromTheWordsToAListing();
    void emptyStateOffersToClearFilters();
    void titleBarFieldOpensTheResults();
    void titleBarFieldOffersRecentSearches();
    void scrollingBackUpShowsTheRowsAgain();
    void escapeRightAfterAChoiceInAPopupGoesBack();
};

// A popup that is fading out still holds Escape: a user who picks a sort order or applies a price
// range and presses Escape at once would stay on the results. Both close at once instead.
void TestSearchViews::escapeRightAfterAChoiceInAPopupGoesBack()
{
    AppFixture fx;
    fx.signIn();
    fx.server.on("GET", "/api/categories", ScriptedReply::json(toBytes({{"data", QJsonArray()}})));
    fx.server.on("GET", "/api/search", ScriptedReply::json(page(2)));
    QmlWindow w(QStringLiteral("MyApp {}"));
    const QStringList home {"/login", "/"};
    QTRY_COMPARE(fx.router()->history(), home);
    QQuickItem *stack = w.find(QStringLiteral("routeStack"));

    // How each popup is left with a choice made.
    const QList<QPair<const char *, std::function<void()>>> choices = {
        {"sort menu",
         [&] {
             w.click(only(w, QStringLiteral("sortButton")));
             QObject *menu = w.root->findChild<QObject *>(QStringLiteral("sortMenu"));
             QTRY_VERIFY(menu && menu->property("opened").toBool());
             QQuickItem *newest = nullptr;
             for (QQuickItem *item : w.items()) {
                 if (item->inherits("QQuickMenuItem") && accessibleName(item) == QLatin1String("Newest"))
                     newest = item;
             }
             QVERIFY(newest);
             w.click(newest);
         }},
        {"price range",
         [&] {
             w.click(only(w, QStringLiteral("priceChip")));
             QObject *popup = w.root->findChild<QObject *>(QStringLiteral("pricePopup"));
             QTRY_VERIFY(popup && popup->property("opened").toBool());
             QTRY_VERIFY(only(w, QStringLiteral("minPriceField"))->hasActiveFocus());
             typeKeys(&w.window, QStringLiteral("5"));
             QTest::keyClick(&w.window, Qt::Key_Return);
         }},
    };
    for (const auto &[name, choose] : choices) {
        QTRY_VERIFY2(!stack->property("busy").toBool(), name);
        fx.router()->openSearch(QStringLiteral("item"));
        QTRY_VERIFY2(only(w, QStringLiteral("sortButton")) && only(w, QStringLiteral("sortButton"))->isVisible(), name);
        QTRY_VERIFY2(!stack->property("busy").toBool(), name);
        const auto results = [&] {
            auto *screen = stack->property("currentItem").value<QQuickItem *>();
            QObject *state = screen ? screen->property("screenState").value<QObject *>() : nullptr;
            return state ? state->property("model").value<SearchModel *>() : nullptr;
        };
        QTRY_VERIFY2(results() && !results()->busy(), name);
        choose();
        QTest::keyClick(&w.window, Qt::Key_Escape);
        QTRY_COMPARE_WITH_TIMEOUT(fx.router()->history(), home, 2000);
    }
}

void TestSearchViews::scrollingBackUpShowsTheRowsAgain()
{
    AppFixture fx;
    fx.server.enqueue("GET", "/api/search", ScriptedReply::json(pageFrom(0, 20, "c1")));
    fx.server.enqueue("GET", "/api/search", ScriptedReply::json(pageFrom(20, 20, "c2")));
    fx.server.enqueue("GET", "/api/search", ScriptedReply::json(pageFrom(40, 20, QString())));
    fx.server.enqueue("GET", "/api/search", ScriptedReply::json(pageFrom(0, 20, "c1")));
    const int id = fx.router()->openSearch(QString());
    QmlWindow w(QmlWindow::page(QStringLiteral("SearchScreen"), id));
    SearchModel *m = modelOf(w);
    // The page in view and one on each side are held. With only the page in view, a page that comes
    // in while the view still reads the one above would be let go before it is read.
    m->setKeptPages(1);
    m->setWords(QStringLiteral("item"));
    m->searchNow();
    QQuickItem *grid = only(w, QStringLiteral("searchGrid"));
    QTRY_COMPARE(m->rowCount(), 20);

    // Down to the end: the grid asks for each page as its end comes into view.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            QMetaObject::invokeMethod(grid, "positionViewAtEnd");
            return m->rowCount() == 60;
        }(),
        10000);
    QMetaObject::invokeMethod(grid, "positionViewAtEnd");
    QTRY_COMPARE(m->heldPages(), 2);
    QVERIFY(m->at(59) && m->at(39) && !m->at(19));
    QCOMPARE(fx.server.requests().size(), 3);

    // Back up: the first page is asked for once more, and the tiles in view read as their listings.
    auto shownNames = [&] {
        QStringList names;
        for (QQuickItem *tile : w.named(QStringLiteral("searchTile")))
            if (reallyVisible(tile))
                names.append(accessibleName(tile));
        names.sort();
        return names;
    };
    QMetaObject::invokeMethod(grid, "positionViewAtBeginning");
    QTRY_VERIFY(shownNames().contains(QStringLiteral("Item 1")));
    QVERIFY(shownNames().contains(QStringLiteral("Item 0")));
    QVERIFY(!shownNames().contains(QString()));
    QCOMPARE(fx.server.requests().size(), 4);
    QCOMPARE(fx.server.requests().constLast().target, QByteArray("/api/search?q=item"));
    QCOMPARE(m->rowCount(), 60);
}

void TestSearchViews::controlsReadAsTheirText()
{
    AppFixture fx;
    fx.server.on("GET", "/api/search", ScriptedReply::json(page(2)));
    const int id = fx.router()->openSearch(QStringLiteral("item"));
    QmlWindow w(QmlWindow::page(QStringLiteral("SearchScreen"), id));

    QQuickItem *field = only(w, QStringLiteral("searchField"));
    QVERIFY(field);
    QCOMPARE(accessibleName(field), QStringLiteral("Search listings"));
    QCOMPARE(field->property("placeholderText").toString(), QStringLiteral("Search listings"));
    QCOMPARE(field->property("text").toString(), QStringLiteral("item"));

    const QList<QPair<QString, QString>> controls = {
        {"sellChip", "Sell"},       {"buyChip", "Buy"},         {"currencyChipUSD", "USD"}, {"currencyChipEUR", "EUR"},
        {"currencyChipGBP", "GBP"}, {"currencyChipCHF", "CHF"}, {"priceChip", "Price"},     {"sortButton", "Sort"},
    };
    for (const auto &[name, text] : controls) {
        QQuickItem *item = only(w, name);
        QVERIFY2(item, qPrintable(name));
        QCOMPARE(item->property("text").toString(), text);
        QCOMPARE(accessibleName(item), text);
    }

    // The tiles read as their listings' names.
    QTRY_COMPARE(w.named(QStringLiteral("searchTile")).size(), 2);
    QStringList tileNames;
    for (QQuickItem *tile : w.named(QStringLiteral("searchTile")))
        tileNames.append(accessibleName(tile));
    tileNames.sort();
    QCOMPARE(tileNames, QStringList({"Item 0", "Item 1"}));

    // The sort menu's entries read as their text; an entry changes the order on the wire.
    w.click(only(w, QStringLiteral("sortButton")));
    QObject *menu = w.root->findChild<QObject *>(QStringLiteral("sortMenu"));
    QVERIFY(menu);
    QTRY_VERIFY(menu->property("opened").toBool());
    QStringList entries;
    QQuickItem *lowest = nullptr;
    for (QQuickItem *item : w.items()) {
        if (item->inherits("QQuickMenuItem")) {
            entries.append(accessibleName(item));
            if (accessibleName(item) == QLatin1String("Lowest price first"))
                lowest = item;
        }
    }
    QCOMPARE(entries, QStringList({"Best match", "Newest", "Lowest price first", "Highest price first"}));
    QVERIFY(lowest);
    const int before = fx.server.requests().size();
    w.click(lowest);
    QVERIFY(fx.server.waitForRequests(before + 1));
    QCOMPARE(fx.server.requests().constLast().target, QByteArray("/api/search?q=item&sort=price_asc"));

    // "Price" asks for the range; Enter applies it.
    QTRY_VERIFY(!modelOf(w)->busy());
    w.click(only(w, QStringLiteral("priceChip")));
    QObject *popup = w.root->findChild<QObject *>(QStringLiteral("pricePopup"));
    QTRY_VERIFY(popup->property("opened").toBool());
    QQuickItem *low = only(w, QStringLiteral("minPriceField"));
    QCOMPARE(accessibleName(low), QStringLiteral("Lowest price"));
    QCOMPARE(accessibleName(only(w, QStringLiteral("maxPriceField"))), QStringLiteral("Highest price"));
    QTRY_VERIFY(low->hasActiveFocus());
    typeKeys(&w.window, QStringLiteral("10x.5")); // only a plain decimal number is taken
    QTest::keyClick(&w.window, Qt::Key_Return);
    QVERIFY(fx.server.waitForRequests(before + 2));
    QCOMPARE(fx.server.requests().constLast().target, QByteArray("/api/search?q=item&min_price=10.5&sort=price_asc"));
    QTRY_VERIFY(!popup->property("visible").toBool());
    modelOf(w)->setPriceRange(QString(), QString());
    QVERIFY(fx.server.waitForRequests(before + 3));

    // A chip toggles its filter on the wire, and toggles it off again.
    QTRY_VERIFY(!modelOf(w)->busy());
    w.click(only(w, QStringLiteral("sellChip")));
    QVERIFY(fx.server.waitForRequests(before + 4));
    QCOMPARE(fx.server.requests().constLast().target, QByteArray("/api/search?q=item&selling=1&sort=price_asc"));
    QVERIFY(only(w, QStringLiteral("sellChip"))->property("checked").toBool());
    QTRY_VERIFY(!modelOf(w)->busy());
    w.click(only(w, QStringLiteral("sellChip")));
    QVERIFY(fx.server.waitForRequests(before + 5));
    QCOMPARE(fx.server.requests().constLast().target, QByteArray("/api/search?q=item&sort=price_asc"));
}

void TestSearchViews::keyboardFromTheWordsToAListing()
{
    AppFixture fx;
    fx.server.on("GET", "/api/search", ScriptedReply::json(page(3)));
    const int id = fx.router()->openSearch(QString());
    QmlWindow w(QmlWindow::page(QStringLiteral("SearchScreen"), id));
    QQuickItem *field = only(w, QStringLiteral("searchField"));
    QTRY_VERIFY(field->hasActiveFocus());

    typeKeys(&w.window, QStringLiteral("item"));
    QCOMPARE(modelOf(w)->words(), QStringLiteral("item"));
    QTest::keyClick(&w.window, Qt::Key_Return);
    QVERIFY(fx.server.waitForRequests(1));
    QCOMPARE(fx.server.requests().constLast().target, QByteArray("/api/search?q=item"));
    QTRY_COMPARE(w.named(QStringLiteral("searchTile")).size(), 3);

    // Down to the tiles, Right to the second, Enter opens it.
    QTest::keyClick(&w.window, Qt::Key_Down);
    QTRY_VERIFY(only(w, QStringLiteral("searchGrid"))->hasActiveFocus());
    QTest::keyClick(&w.window, Qt::Key_Right);
    QTest::keyClick(&w.window, Qt::Key_Return);
    QTRY_COMPARE(fx.router()->history().constLast(), QStringLiteral("/product"));
    QCOMPARE(fx.router()->argumentsOf(fx.router()->topId()).value<ProductArguments>().slug, QStringLiteral("item-1"));
    fx.router()->pop();

    // Up from the first row goes back to the words; Escape there empties them and the recent
    // searches show, without going back.
    QTest::keyClick(&w.window, Qt::Key_Left);
    QTest::keyClick(&w.window, Qt::Key_Up);
    QTRY_VERIFY(field->hasActiveFocus());
    QSignalSpy back(fx.router(), &Router::backRequested);
    QTest::keyClick(&w.window, Qt::Key_Escape);
    QCOMPARE(field->property("text").toString(), QString());
    QVERIFY(!modelOf(w)->active());
    QCOMPARE(back.size(), 0);
    QTRY_VERIFY(reallyVisible(only(w, QStringLiteral("historyList"))));

    // The words searched with Enter are offered again, and choosing them searches them.
    auto entries = [&] {
        QStringList names;
        for (QQuickItem *i : itemsUnder(only(w, QStringLiteral("historyList"))))
            if (i->inherits("QQuickItemDelegate") && reallyVisible(i))
                names.append(accessibleName(i));
        return names;
    };
    QTRY_COMPARE(entries(), QStringList({"item"}));
    QQuickItem *entry = nullptr;
    for (QQuickItem *i : itemsUnder(only(w, QStringLiteral("historyList"))))
        if (i->inherits("QQuickItemDelegate"))
            entry = i;
    const int before = fx.server.requests().size();
    w.click(entry);
    QVERIFY(fx.server.waitForRequests(before + 1));
    QCOMPARE(fx.server.requests().constLast().target, QByteArray("/api/search?q=item"));
    QCOMPARE(field->property("text").toString(), QStringLiteral("item"));

    // "Clear history" forgets them.
    field->forceActiveFocus();
    QTest::keyClick(&w.window, Qt::Key_Escape);
    QTRY_VERIFY(reallyVisible(only(w, QStringLiteral("clearHistoryButton"))));
    QCOMPARE(accessibleName(only(w, QStringLiteral("clearHistoryButton"))), QStringLiteral("Clear history"));
    w.click(only(w, QStringLiteral("clearHistoryButton")));
    QTRY_COMPARE(entries(), QStringList());
}

void TestSearchViews::emptyStateOffersToClearFilters()
{
    AppFixture fx;
    fx.server.on("GET", "/api/search", ScriptedReply::json(page(0)));
    const int id = fx.router()->openSearch(QStringLiteral("nothing"));
    QmlWindow w(QmlWindow::page(QStringLiteral("SearchScreen"), id));
    QTRY_VERIFY(reallyVisible(only(w, QStringLiteral("noMatchText"))));
    QVERIFY(!reallyVisible(only(w, QStringLiteral("clearFiltersButton"))));
    modelOf(w)->setCurrency(QStringLiteral("CHF"));
    QTRY_VERIFY(!modelOf(w)->busy());
    QQuickItem *clear = only(w, QStringLiteral("clearFiltersButton"));
    QTRY_VERIFY(reallyVisible(clear));
    QCOMPARE(accessibleName(clear), QStringLiteral("Clear filters"));
    w.click(clear);
    QVERIFY(fx.server.waitForRequests(3));
    QCOMPARE(fx.server.requests().constLast().target, QByteArray("/api/search?q=nothing"));

    // A failure shows its text and "Try again", which asks again.
    fx.server.on("GET", "/api/search", ScriptedReply::json(R"({"message":"no"})", 500));
    modelOf(w)->searchNow();
    QQuickItem *again = only(w, QStringLiteral("tryAgainButton"));
    QTRY_VERIFY(reallyVisible(again));
    QCOMPARE(accessibleName(again), QStringLiteral("Try again"));
    QVERIFY(!drawnText(only(w, QStringLiteral("searchError"))).isEmpty());
    QCOMPARE(drawnText(only(w, QStringLiteral("searchError"))), modelOf(w)->errorText());
    const int before = fx.server.requests().size();
    w.click(again);
    QVERIFY(fx.server.waitForRequests(before + 1));
}

void TestSearchViews::titleBarFieldOpensTheResults()
{
    AppFixture fx;
    QmlWindow w(QStringLiteral(
        "Column { SearchField {} TextField { objectName: \"other\" } Button { objectName: \"plain\"; text: \"x\" } }"));
    QQuickItem *field = only(w, QStringLiteral("searchField"));
    QQuickItem *other = only(w, QStringLiteral("other"));
    QCOMPARE(accessibleName(field), QStringLiteral("Search listings"));

    // Ctrl+F (from a text field too) and "/" put the cursor in the field; "/" typed in another
    // text field stays text there.
    QQuickItem *plain = only(w, QStringLiteral("plain"));
    const struct {
        QQuickItem *from;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    } shortcuts[] = {{other, Qt::Key_F, Qt::ControlModifier}, {plain, Qt::Key_Slash, Qt::NoModifier}};
    for (const auto &s : shortcuts) {
        s.from->forceActiveFocus();
        QVERIFY(!field->hasActiveFocus());
        QTest::keyClick(&w.window, s.key, s.modifiers);
        QTRY_VERIFY(field->hasActiveFocus());
    }
    QCOMPARE(field->property("text").toString(), QString());
    other->forceActiveFocus();
    other->setProperty("text", QString());
    typeKeys(&w.window, QStringLiteral("a/b"));
    QCOMPARE(other->property("text").toString(), QStringLiteral("a/b"));

    // Once typing pauses the results open with the words; the field is ready for the next time.
    field->forceActiveFocus();
    typeKeys(&w.window, QStringLiteral("cop"));
    QCOMPARE(fx.router()->depth(), 0);
    QTRY_COMPARE(fx.router()->history(), QStringList({"/search"}));
    QCOMPARE(fx.router()->argumentsOf(fx.router()->topId()).value<SearchArguments>().words, QStringLiteral("cop"));
    QCOMPARE(field->property("text").toString(), QString());
    // Enter on the empty field opens the results too, where the recent searches are offered.
    QTest::keyClick(&w.window, Qt::Key_Return);
    QCOMPARE(fx.router()->depth(), 2);
    QCOMPARE(fx.router()->argumentsOf(fx.router()->topId()).value<SearchArguments>().words, QString());
}

void TestSearchViews::titleBarFieldOffersRecentSearches()
{
    AppFixture fx;
    fx.server.on("GET", "/api/search", ScriptedReply::json(page(1)));
    fx.prefs->stored.insert(QStringLiteral("searchHistory"), QStringLiteral(R"(["Steel & Metals","copper"])"));
    QmlWindow w(QStringLiteral("Column { Button { objectName: \"before\"; text: \"a\" } SearchField {} "
                               "Button { objectName: \"after\"; text: \"b\" } "
                               "Shortcut { sequence: \"Esc\"; onActivated: Router.requestBack() } }"));
    QQuickItem *field = only(w, QStringLiteral("searchField"));
    QQuickItem *before = only(w, QStringLiteral("before"));
    QQuickItem *after = only(w, QStringLiteral("after"));
    QObject *dropDown = field->findChild<QObject *>(QStringLiteral("recentSearches"));
    QVERIFY(dropDown);
    auto shown = [&] { return dropDown->property("visible").toBool(); };
    auto entries = [&] {
        QList<QQuickItem *> found;
        for (QQuickItem *i : w.items())
            if (i->inherits("QQuickMenuItem") && reallyVisible(i))
                found.append(i);
        return found;
    };
    auto entry = [&](int i) -> QQuickItem * {
        const auto found = entries();
        return i < found.size() ? found.at(i) : nullptr;
    };
    auto names = [&] {
        QStringList list;
        for (QQuickItem *i : entries())
            list.append(accessibleName(i));
        return list;
    };
    auto enter = [&] {
        before->forceActiveFocus();
        QTRY_VERIFY(!shown());
        field->forceActiveFocus();
    };
    QVERIFY(!shown());

    // Entered while empty: the recent searches read and show exactly as written, then "Clear history".
    enter();
    QTRY_VERIFY(shown());
    QTRY_COMPARE(names(), QStringList({"Steel & Metals", "copper", "Clear history"}));
    QCOMPARE(drawnText(entry(0)->property("contentItem").value<QQuickItem *>()), QStringLiteral("Steel & Metals"));
    QVERIFY(field->hasActiveFocus());

    // Escape closes the list only; a second Escape goes back as it does anywhere.
    QSignalSpy back(fx.router(), &Router::backRequested);
    QTest::keyClick(&w.window, Qt::Key_Escape);
    QTRY_VERIFY(!shown());
    QVERIFY(field->hasActiveFocus());
    QCOMPARE(back.size(), 0);
    QTest::keyClick(&w.window, Qt::Key_Escape);
    QCOMPARE(back.size(), 1);

    // The list is no Tab stop: Tab goes from the field to the next control, from the list too.
    enter();
    QTRY_VERIFY(shown());
    QTest::keyClick(&w.window, Qt::Key_Tab);
    QTRY_VERIFY(after->hasActiveFocus());
    QTRY_VERIFY(!shown());
    enter();
    QTRY_VERIFY(shown());
    QTest::keyClick(&w.window, Qt::Key_Down);
    QTRY_VERIFY(entry(0) && entry(0)->hasActiveFocus());
    QTest::keyClick(&w.window, Qt::Key_Tab);
    QTRY_VERIFY(after->hasActiveFocus());
    QTRY_VERIFY(!shown());

    // Up from the first entry goes back to the field with the list open; Escape in the list
    // closes it and leaves the cursor in the field.
    enter();
    QTRY_VERIFY(shown());
    QTest::keyClick(&w.window, Qt::Key_Down);
    QTRY_VERIFY(entry(0) && entry(0)->hasActiveFocus());
    QTest::keyClick(&w.window, Qt::Key_Up);
    QTRY_VERIFY(field->hasActiveFocus());
    QVERIFY(shown());
    QTest::keyClick(&w.window, Qt::Key_Down);
    QTRY_VERIFY(entry(0) && entry(0)->hasActiveFocus());
    QTest::keyClick(&w.window, Qt::Key_Escape);
    QTRY_VERIFY(field->hasActiveFocus());
    QVERIFY(!shown());
    QCOMPARE(back.size(), 1);

    // Typing closes it and searches as you type.
    enter();
    QTRY_VERIFY(shown());
    typeKeys(&w.window, QStringLiteral("zi"));
    QVERIFY(!shown());
    QTRY_COMPARE(fx.router()->history(), QStringList({"/search"}));
    QCOMPARE(fx.router()->argumentsOf(fx.router()->topId()).value<SearchArguments>().words, QStringLiteral("zi"));

    // Down, Down, Enter: "copper" is searched at once, and comes first next time.
    enter();
    QTRY_VERIFY(shown());
    QTest::keyClick(&w.window, Qt::Key_Down);
    QTest::keyClick(&w.window, Qt::Key_Down);
    QTRY_VERIFY(entry(1) && entry(1)->hasActiveFocus());
    QTest::keyClick(&w.window, Qt::Key_Return);
    QTRY_COMPARE(fx.router()->depth(), 2);
    QVERIFY(!shown());
    QCOMPARE(field->property("text").toString(), QString());
    const int results = fx.router()->topId();
    QCOMPARE(fx.router()->argumentsOf(results).value<SearchArguments>().words, QStringLiteral("copper"));
    QCOMPARE(
        fx.prefs->writes.constLast(),
        (QPair<QString, QVariant>(QStringLiteral("searchHistory"), QStringLiteral(R"(["copper","Steel & Metals"])"))));
    {
        QmlWindow screen(QmlWindow::page(QStringLiteral("SearchScreen"), results));
        QVERIFY(fx.server.waitForRequests(1));
        QCOMPARE(fx.server.requests().constLast().target, QByteArray("/api/search?q=copper"));
    }

    // A click searches an entry too, "&" and all.
    enter();
    QTRY_COMPARE(names(), QStringList({"copper", "Steel & Metals", "Clear history"}));
    QVERIFY(entry(1));
    w.click(entry(1));
    QTRY_COMPARE(fx.router()->depth(), 3);
    QCOMPARE(fx.router()->argumentsOf(fx.router()->topId()).value<SearchArguments>().words,
             QStringLiteral("Steel & Metals"));

    // "Clear history", last in the list, empties the preference; an empty history offers nothing.
    enter();
    QTRY_VERIFY(shown());
    for (int i = 0; i < 3; ++i)
        QTest::keyClick(&w.window, Qt::Key_Down);
    QTRY_VERIFY(entry(2) && entry(2)->hasActiveFocus());
    QCOMPARE(accessibleName(entry(2)), QStringLiteral("Clear history"));
    QTest::keyClick(&w.window, Qt::Key_Return);
    QTRY_VERIFY(!shown());
    QCOMPARE(fx.prefs->writes.constLast(),
             (QPair<QString, QVariant>(QStringLiteral("searchHistory"), QStringLiteral("[]"))));
    QVERIFY(field->hasActiveFocus());
    enter();
    QTest::keyClick(&w.window, Qt::Key_Down);
    QVERIFY(field->hasActiveFocus());
    QVERIFY(!shown());
    QCOMPARE(names(), QStringList());
}

QTEST_MAIN(TestSearchViews)
#include "tst_search_views.moc"
