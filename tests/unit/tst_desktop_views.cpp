// The screens in desktop windows, rendered offscreen: the listing grids' columns and tile sizes
// at a phone's width and wider, titles that stay readable, the scroll bar beside the tiles, the
// place in a long category kept on coming back from a listing, and the keyboard: PageUp,
// PageDown, Home and End in the grids, lists and pages, and Tab bringing the focused control
// into view.

#include "testsupport.h"
#include "views.h"

#include "navigation/routearguments.h"

#include <QJsonArray>
#include <QJSValue>
#include <QJsonObject>
#include <QQuickItem>

using namespace tolvana;
using namespace tolvana::testing;

namespace {

QJsonObject tile(int i, const QString &name = QString())
{
    return QJsonObject {{"id", i},
                        {"slug", QStringLiteral("item-%1").arg(i)},
                        {"name", name.isEmpty() ? QStringLiteral("Item %1").arg(i) : name},
                        {"photo", QJsonValue::Null},
                        {"currency", "USD"},
                        {"price", 120 + i},
                        {"unit", "Tons"},
                        {"selling", i % 2},
                        {"active", true}};
}

// Listings `first` to `first + n - 1` of a category, and the cursor of the next page.
QByteArray categoryPage(int first, int n, const QJsonValue &next = QJsonValue::Null, const QString &firstName = {})
{
    QJsonArray products;
    for (int i = first; i < first + n; ++i)
        products.append(tile(i, i == first ? firstName : QString()));
    return toBytes({{"data", QJsonObject {{"name", "Steel"}, {"products", products}, {"next", next}}}});
}

QByteArray searchPage(int n)
{
    QJsonArray data;
    for (int i = 0; i < n; ++i)
        data.append(tile(i));
    return toBytes({{"data", data}, {"next", QJsonValue::Null}});
}

QList<QQuickItem *> shownNamed(const QmlWindow &w, const QString &name)
{
    QList<QQuickItem *> found;
    for (QQuickItem *item : w.named(name))
        if (reallyVisible(item))
            found.append(item);
    return found;
}

QRectF sceneRect(const QQuickItem *item) { return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())); }

// The category screen of route "/category" (slug "steel") in a window of `size`.
std::unique_ptr<QmlWindow> categoryWindow(AppFixture &fx, QSize size)
{
    const int id = fx.router()->push(QStringLiteral("/category"), QVariant::fromValue(CategoryArguments {"steel"}));
    return std::make_unique<QmlWindow>(QmlWindow::page(QStringLiteral("CategoryScreen"), id), size);
}

std::unique_ptr<QmlWindow> searchWindow(AppFixture &fx, QSize size)
{
    const int id = fx.router()->push(QStringLiteral("/search"), QVariant::fromValue(SearchArguments {"steel"}));
    return std::make_unique<QmlWindow>(QmlWindow::page(QStringLiteral("SearchScreen"), id), size);
}

} // namespace

class TestDesktopViews : public QObject {
    Q_OBJECT
private slots:
    void gridFitsTheWindow_data();
    void gridFitsTheWindow();
    void longTitleStaysReadable();
    void comingBackFromAListingKeepsThePlace();
    void pagingKeys_data();
    void pagingKeys();
    void tabBringsTheFocusedControlIntoView();
    void ctrlFSearchesTheCategory();
};

void TestDesktopViews::gridFitsTheWindow_data()
{
    QTest::addColumn<bool>("search");
    QTest::addColumn<int>("width");
    for (bool search : {false, true}) {
        const char *screen = search ? "results" : "category";
        for (int width : {480, 600, 1000, 1440})
            QTest::addRow("%s-%d", screen, width) << search << width;
    }
}

// Up to a phone's width two tiles to a row, each as tall as half the window's width; wider, as
// many square tiles of about 220 to 300 px as fit, three rows of five or more at 1440x900, in a
// column no wider than 1400 px. The scroll bar stands beside the tiles, never over one.
void TestDesktopViews::gridFitsTheWindow()
{
    QFETCH(bool, search);
    QFETCH(int, width);
    AppFixture fx;
    fx.server.on("GET", "/api/categories/steel", ScriptedReply::json(categoryPage(0, 60)));
    fx.server.on("GET", "/api/search", ScriptedReply::json(searchPage(60)));
    auto w = search ? searchWindow(fx, QSize(width, 900)) : categoryWindow(fx, QSize(width, 900));
    const QString gridName = search ? QStringLiteral("searchGrid") : QStringLiteral("productGrid");
    const QString tileName = search ? QStringLiteral("searchTile") : QStringLiteral("productTile");
    QTRY_VERIFY(!shownNamed(*w, gridName).isEmpty());
    QQuickItem *grid = shownNamed(*w, gridName).constFirst();
    QTRY_COMPARE(grid->property("count").toInt(), 60);
    QTRY_VERIFY(shownNamed(*w, tileName).size() >= 4);

    auto tiles = shownNamed(*w, tileName);
    QSet<int> lefts;
    for (QQuickItem *t : tiles)
        lefts.insert(qRound(sceneRect(t).left()));
    const int columns = int(lefts.size());
    const qreal cellWidth = grid->property("cellWidth").toReal();
    const qreal cellHeight = grid->property("cellHeight").toReal();
    const QRectF first = sceneRect(tiles.constFirst());
    if (width <= 600) {
        QCOMPARE(columns, 2);
        QCOMPARE(cellHeight, width / 2.0);
    } else {
        QVERIFY2(cellWidth >= 220 && cellWidth <= 300, qPrintable(QString::number(cellWidth)));
        QCOMPARE(cellHeight, cellWidth);
        QCOMPARE(qRound(first.width()), qRound(first.height()));
        QVERIFY(grid->width() <= 1400);
        // Centred in the window.
        const QRectF g = sceneRect(grid);
        QVERIFY(qAbs(g.left() - (width - g.right())) <= 1);
    }
    if (width == 1440) {
        QVERIFY2(columns >= 5, qPrintable(QString::number(columns)));
        QVERIFY2(grid->height() >= 3 * cellHeight, qPrintable(QString::number(grid->height() / cellHeight)));
    }
    // The scroll bar, once it shows, lies right of every tile.
    QMetaObject::invokeMethod(grid, "positionViewAtIndex", Q_ARG(int, 30), Q_ARG(int, 0));
    QQuickItem *bar = nullptr;
    for (QQuickItem *child : grid->childItems())
        if (child->inherits("QQuickScrollBar"))
            bar = child;
    QVERIFY(bar);
    QTRY_VERIFY(reallyVisible(bar) && bar->width() > 0);
    qreal rightmost = 0;
    for (QQuickItem *t : shownNamed(*w, tileName))
        rightmost = std::max(rightmost, sceneRect(t).right());
    QVERIFY2(sceneRect(bar).left() >= rightmost,
             qPrintable(QStringLiteral("bar at %1, tiles to %2").arg(sceneRect(bar).left()).arg(rightmost)));
}

// A title too long for its tile is scaled down, but not below 11 px; past that it is cut short.
void TestDesktopViews::longTitleStaysReadable()
{
    AppFixture fx;
    const QString longName = QStringLiteral("Cold rolled stainless steel coils, grade 304, 2B finish, 1.5 mm, "
                                            "mill certificates, monthly lots");
    fx.server.on("GET", "/api/categories/steel", ScriptedReply::json(categoryPage(0, 4, QJsonValue::Null, longName)));
    for (int width : {480, 1440}) {
        auto w = categoryWindow(fx, QSize(width, 900));
        QQuickItem *title = nullptr;
        QTRY_VERIFY([&] {
            for (QQuickItem *t : w->named(QStringLiteral("tileName")))
                if (t->property("text").toString() == longName)
                    title = t;
            return title != nullptr;
        }());
        QTRY_VERIFY(title->property("truncated").toBool());
        const int pixels = title->property("fontInfo").value<QJSValue>().property(QStringLiteral("pixelSize")).toInt();
        QVERIFY2(pixels >= 11, qPrintable(QString::number(pixels)));
        QVERIFY(title->width() > 0 && title->property("contentWidth").toReal() <= title->width() + 1);
    }
}

// Coming back from a listing asks for the category again; the grid stays where it was, with
// the pages after the first that had been scrolled to.
void TestDesktopViews::comingBackFromAListingKeepsThePlace()
{
    AppFixture fx;
    fx.server.on("GET", "/api/products/item-130", ScriptedReply::json(productReply(tile(130))));
    fx.server.enqueue("GET", "/api/categories/steel", ScriptedReply::json(categoryPage(0, 100, "c2")));
    fx.server.enqueue("GET", "/api/categories/steel", ScriptedReply::json(categoryPage(100, 100)));
    auto w = categoryWindow(fx, QSize(1440, 900));
    QTRY_VERIFY(!shownNamed(*w, QStringLiteral("productGrid")).isEmpty());
    QQuickItem *grid = shownNamed(*w, QStringLiteral("productGrid")).constFirst();
    QTRY_COMPARE(grid->property("count").toInt(), 100);
    QMetaObject::invokeMethod(grid, "positionViewAtEnd");
    QTRY_COMPARE(grid->property("count").toInt(), 200);
    QMetaObject::invokeMethod(grid, "positionViewAtIndex", Q_ARG(int, 130), Q_ARG(int, 0));
    grid->setProperty("currentIndex", 130);
    const qreal place = grid->property("contentY").toReal();
    QVERIFY(place > 0);

    // Every later request brings the first page again.
    fx.server.on("GET", "/api/categories/steel", ScriptedReply::json(categoryPage(0, 100, "c2")));
    const int asked = fx.server.count("GET", "/api/categories/steel");
    const int listing =
        fx.router()->push(QStringLiteral("/product"), QVariant::fromValue(ProductArguments {"item-130"}));
    QTRY_COMPARE(fx.server.count("GET", "/api/categories/steel"), asked + 1);
    fx.router()->pop();
    QVERIFY(fx.router()->topId() != listing);
    QTRY_COMPARE(fx.server.count("GET", "/api/categories/steel"), asked + 2);
    QObject *state = w->root->property("screenState").value<QObject *>();
    QObject *model = state->property("model").value<QObject *>();
    QTRY_VERIFY(!model->property("busy").toBool());
    QCOMPARE(grid->property("count").toInt(), 200);
    QCOMPARE(grid->property("contentY").toReal(), place);
    QCOMPARE(grid->property("currentIndex").toInt(), 130);
}

namespace {

// The one scrolling area of `root` that is not a list or a grid (a ScrollView's Flickable).
QQuickItem *plainFlickable(QQuickItem *root)
{
    for (QQuickItem *item : itemsUnder(root))
        if (item->inherits("QQuickFlickable") && !item->inherits("QQuickItemView") && reallyVisible(item))
            return item;
    return nullptr;
}

} // namespace

void TestDesktopViews::pagingKeys_data()
{
    QTest::addColumn<QString>("view"); // "grid", "list" or "page"
    QTest::addColumn<QList<int>>("keys");
    QTest::addColumn<QString>("expected"); // "first", "screen" (a screenful on) or "last"
    const QList<std::pair<const char *, QList<int>>> keys {
        {"PageDown", {Qt::Key_PageDown}},
        {"PageDown-PageUp", {Qt::Key_PageDown, Qt::Key_PageUp}},
        {"End", {Qt::Key_End}},
        {"End-Home", {Qt::Key_End, Qt::Key_Home}},
        {"PageUp-at-the-top", {Qt::Key_PageUp}},
    };
    for (const char *view : {"grid", "list", "page"}) {
        for (const auto &[name, sequence] : keys) {
            const QString expected = sequence.constLast() == Qt::Key_PageDown ? QStringLiteral("screen")
                : sequence.constLast() == Qt::Key_End                         ? QStringLiteral("last")
                                                                              : QStringLiteral("first");
            QTest::addRow("%s-%s", view, name) << QString::fromLatin1(view) << sequence << expected;
        }
    }
}

// PageUp and PageDown move a screenful (a grid by its whole rows) and the keyboard's place with
// it; Home and End go to the first and the last entry: in the category grid at 1440x900, the
// category list and a page of text (the keys reach the page from wherever the focus is on it).
void TestDesktopViews::pagingKeys()
{
    QFETCH(QString, view);
    QFETCH(QList<int>, keys);
    QFETCH(QString, expected);
    AppFixture fx;
    fx.signIn();
    std::unique_ptr<QmlWindow> w;
    QQuickItem *target = nullptr;
    if (view == QLatin1String("grid")) {
        fx.server.on("GET", "/api/categories/steel", ScriptedReply::json(categoryPage(0, 200)));
        w = categoryWindow(fx, QSize(1440, 900));
        QTRY_VERIFY(!shownNamed(*w, QStringLiteral("productGrid")).isEmpty());
        target = shownNamed(*w, QStringLiteral("productGrid")).constFirst();
    } else if (view == QLatin1String("list")) {
        QJsonArray categories;
        for (int i = 0; i < 60; ++i)
            categories.append(QJsonObject {
                {"id", i}, {"name", QStringLiteral("Category %1").arg(i)}, {"slug", QStringLiteral("c%1").arg(i)}});
        fx.server.on("GET", "/api/categories", ScriptedReply::json(toBytes({{"data", categories}})));
        const int id = fx.router()->push(QStringLiteral("/categories"));
        w = std::make_unique<QmlWindow>(QmlWindow::page(QStringLiteral("CategoriesListScreen"), id), QSize(800, 600));
        QTRY_VERIFY(!shownNamed(*w, QStringLiteral("categoriesList")).isEmpty());
        target = shownNamed(*w, QStringLiteral("categoriesList")).constFirst();
    } else {
        const int id = fx.router()->push(QStringLiteral("/terms"));
        w = std::make_unique<QmlWindow>(QmlWindow::page(QStringLiteral("TermsScreen"), id), QSize(480, 360));
        target = plainFlickable(w->root);
        QVERIFY(target);
    }
    const bool entries = target->inherits("QQuickItemView");
    if (entries)
        QTRY_VERIFY(target->property("count").toInt() >= 60);
    QTRY_VERIFY(target->property("contentHeight").toReal() > 2 * target->height());
    // Where the keyboard is: the current entry of a list or grid, the page itself for a page.
    if (entries) {
        target->forceActiveFocus();
        QTRY_VERIFY(target->property("currentIndex").toInt() == 0);
    } else {
        w->root->forceActiveFocus();
    }
    for (int key : keys)
        QTest::keyClick(&w->window, Qt::Key(key));

    const qreal y = target->property("contentY").toReal();
    const qreal top = target->property("originY").toReal();
    const qreal bottom = top + target->property("contentHeight").toReal() - target->height();
    const int count = entries ? target->property("count").toInt() : 0;
    const int current = entries ? target->property("currentIndex").toInt() : -1;
    if (expected == QLatin1String("first")) {
        QCOMPARE(y, top);
        if (entries)
            QCOMPARE(current, 0);
    } else if (expected == QLatin1String("last")) {
        QTRY_COMPARE(target->property("contentY").toReal(), bottom);
        if (entries)
            QCOMPARE(current, count - 1);
    } else {
        const qreal cellHeight = target->property("cellHeight").toReal();
        const qreal step = cellHeight > 0 ? std::floor(target->height() / cellHeight) * cellHeight : target->height();
        QCOMPARE(y, top + step);
        if (entries) {
            // The keyboard's place moved on with the view and shows in it.
            QVERIFY(current > 0);
            auto *item = target->property("currentItem").value<QQuickItem *>();
            QVERIFY(item);
            QTRY_VERIFY(item->y() >= target->property("contentY").toReal() - 1);
            QVERIFY(item->y() + item->height() <= target->property("contentY").toReal() + target->height() + 1);
        }
        if (cellHeight > 0) {
            const int columns = int(target->width() / target->property("cellWidth").toReal());
            QCOMPARE(current, int(step / cellHeight) * columns);
        }
    }
}

// Tab through a long form in a small window: each control it lands on shows inside the window,
// the last one ("Save") too.
void TestDesktopViews::tabBringsTheFocusedControlIntoView()
{
    AppFixture fx;
    fx.signIn();
    fx.server.on("GET", "/api/categories",
                 ScriptedReply::json(json(R"({"data":[{"id":1,"name":"Steel","slug":"steel","photo":null}]})")));
    const int id = fx.router()->push(QStringLiteral("/newProduct"));
    QmlWindow w(QmlWindow::page(QStringLiteral("NewProductScreen"), id), QSize(480, 420));
    QQuickItem *save = w.find(QStringLiteral("saveButton"));
    QVERIFY(save);
    QVERIFY(sceneRect(save).top() > 420); // below the window's edge to begin with
    w.find(QStringLiteral("nameField"))->forceActiveFocus(Qt::TabFocusReason);
    const QRectF window(0, 0, 480, 420);
    for (int i = 0; i < 40 && !save->hasActiveFocus(); ++i) {
        QTest::keyClick(&w.window, Qt::Key_Tab);
        QQuickItem *focused = w.window.activeFocusItem();
        QVERIFY(focused);
        QTRY_VERIFY2(window.intersects(sceneRect(focused)),
                     qPrintable(QStringLiteral("%1 at %2").arg(focused->objectName()).arg(sceneRect(focused).top())));
    }
    QVERIFY(save->hasActiveFocus());
    QTRY_VERIFY2(window.contains(sceneRect(save)), qPrintable(QString::number(sceneRect(save).top())));
}

// Ctrl+F on a category's screen opens the search kept to that category: the results show the
// category as a filter chip, the request carries it, and unchecking the chip searches everything.
void TestDesktopViews::ctrlFSearchesTheCategory()
{
    AppFixture fx;
    fx.server.on("GET", "/api/categories/steel", ScriptedReply::json(categoryPage(0, 4)));
    fx.server.on("GET", "/api/search", ScriptedReply::json(searchPage(3)));
    auto category = categoryWindow(fx, QSize(1000, 700));
    QTRY_COMPARE(category->root->property("title").toString(), QStringLiteral("Steel"));
    QTest::keyClick(&category->window, Qt::Key_F, Qt::ControlModifier);
    QTRY_COMPARE(fx.router()->history().constLast(), QStringLiteral("/search"));
    const auto arguments = fx.router()->argumentsOf(fx.router()->topId()).value<SearchArguments>();
    QCOMPARE(arguments.category, QStringLiteral("steel"));
    QCOMPARE(arguments.categoryName, QStringLiteral("Steel"));

    QmlWindow search(QmlWindow::page(QStringLiteral("SearchScreen"), fx.router()->topId()), QSize(1000, 700));
    QQuickItem *chip = search.find(QStringLiteral("categoryChip"));
    QVERIFY(chip && reallyVisible(chip));
    QCOMPARE(accessibleName(chip), QStringLiteral("Steel"));
    QVERIFY(chip->property("checked").toBool());
    typeKeys(&search.window, QStringLiteral("coil"));
    QTRY_COMPARE(fx.server.count("GET", "/api/search"), 1);
    QCOMPARE(fx.server.requests("GET", "/api/search").constLast().target,
             QByteArray("/api/search?q=coil&category=steel"));
    search.click(chip);
    QTRY_COMPARE(fx.server.count("GET", "/api/search"), 2);
    QCOMPARE(fx.server.requests("GET", "/api/search").constLast().target, QByteArray("/api/search?q=coil"));
    QTRY_VERIFY(!reallyVisible(chip));
}

QTEST_MAIN(TestDesktopViews)
#include "tst_desktop_views.moc"
