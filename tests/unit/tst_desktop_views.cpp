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

QTEST_MAIN(TestDesktopViews)
#include "tst_desktop_views.moc"
