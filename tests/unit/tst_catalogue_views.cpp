// The catalogue pages rendered offscreen (software renderer): the category list, the grid of a
// category (10,000 listings too), the listing's details and each face of the contact sheet,
// driven with the mouse and the keyboard. Each render is kept as a picture under the build tree.

#include "testsupport.h"
#include "views.h"

#include "navigation/routearguments.h"
#include "screens/single_product/ProductScreenState.h"

#include <QAccessible>
#include <QDir>

#include <functional>
#include <QJsonArray>
#include <QJsonObject>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

using namespace tolvana;
using namespace tolvana::testing;

namespace {

QJsonObject listing(int i, int selling)
{
    return QJsonObject {
        {"id", i},
        {"slug", QStringLiteral("item-%1").arg(i)},
        {"name", QStringLiteral("Item %1").arg(i)},
        {"photo", QJsonValue::Null},
        {"cover", QJsonValue::Null},
        {"currency", "USD"},
        {"price", 120 + i},
        {"unit", "Tons"},
        {"selling", selling},
        {"market", "EU <b>"},
        {"origin", "Spain"},
        {"body", "Cold rolled coils."},
        {"required_tokens", 5},
        {"active", true},
        {"user",
         QJsonObject {{"name", "Ann"},
                      {"email", "ann@example.com"},
                      {"phone", "+34 600"},
                      {"country", QJsonValue::Null},
                      {"about", "Steel trader"}}},
    };
}

QByteArray categoryReply(int n)
{
    QJsonArray products;
    for (int i = 0; i < n; ++i)
        products.append(listing(i, i % 2));
    return toBytes({{"data", QJsonObject {{"name", "Steel"}, {"products", products}}}});
}

// Listings `first` to `first + n - 1` and the cursor of the next page (null on the last).
QByteArray categoryPage(int first, int n, const QJsonValue &next)
{
    QJsonArray products;
    for (int i = first; i < first + n; ++i)
        products.append(listing(i, i % 2));
    return toBytes({{"data", QJsonObject {{"name", "Steel"}, {"products", products}, {"next", next}}}});
}

// Wraps record 1, so the page has the slug item-1, the name "Item 1" and the price 121. The call
// is fully qualified because inside this namespace the plain name finds this function, which hides
// the one from the test support.
QByteArray productReply(int balance, bool purchased, int selling = 0)
{
    return tolvana::testing::productReply(listing(1, selling), balance, purchased);
}

// One page of the App in an offscreen window of 480 by 800.
class PageWindow : public QmlWindow {
public:
    PageWindow(const QString &type, int routeId)
        : QmlWindow(QStringLiteral("%1 { %2 }\n")
                        .arg(type, routeId > 0 ? QStringLiteral("routeId: %1").arg(routeId) : QString()),
                    QSize(480, 800), QUrl(QStringLiteral("qrc:/catalogue-view-test.qml"))),
          page(root)
    { }

    // Taps the listing's info button; the contact sheet once it is open, or null if it does not open.
    QObject *openSheet()
    {
        click(find(QStringLiteral("infoButton")));
        QObject *sheet = find<QObject>(QStringLiteral("contactSheet"));
        return sheet && QTest::qWaitFor([sheet] { return sheet->property("opened").toBool(); }) ? sheet : nullptr;
    }

    // Items are searched along the visual tree (delegates and popups have no QObject parent
    // there); other objects, such as the sheet and the menu, along the object tree.
    template <typename T = QQuickItem> T *find(const QString &name, QObject *root = nullptr) const
    {
        if constexpr (std::is_same_v<T, QQuickItem>) {
            const auto items = all(name, root);
            return items.isEmpty() ? nullptr : items.constFirst();
        } else {
            return (root ? root : page)->findChild<T *>(name);
        }
    }
    QList<QQuickItem *> all(const QString &name, QObject *root = nullptr) const
    {
        QList<QQuickItem *> found;
        for (QQuickItem *item : itemsUnder(qobject_cast<QQuickItem *>(root ? root : page))) {
            if (item->objectName() == name)
                found.append(item);
        }
        return found;
    }
    QObject *state() const { return page->property("screenState").value<QObject *>(); }
    // Renders a frame and keeps it as a picture.
    QImage render(const QString &name)
    {
        const QImage image = window.grabWindow();
        const QString dir = QStringLiteral(TOLVANA_BINARY_DIR "/test-artifacts/catalogue");
        QDir().mkpath(dir);
        image.save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
        return image;
    }

    QQuickItem *const page;
};

QString textOf(QObject *o) { return o ? o->property("text").toString() : QString(); }

bool shown(QQuickItem *item) { return item && item->isVisible() && item->width() > 0 && item->height() > 0; }

// The listing "item-1" on a route of its own, in a window of its own. The desktop has no banners,
// and says so once: that warning is expected.
class ProductWindow : public PageWindow {
public:
    explicit ProductWindow(AppFixture &fx) : PageWindow(QStringLiteral("ProductScreen"), pushListing(fx)) { }

private:
    static int pushListing(AppFixture &fx)
    {
        const int id = fx.router()->push(QStringLiteral("/product"), QVariant::fromValue(ProductArguments {"item-1"}));
        QTest::ignoreMessage(QtWarningMsg, "Unsupported platform");
        return id;
    }
};

} // namespace

class TestCatalogueViews : public QObject {
    Q_OBJECT
private slots:
    void categoryListLines();
    void categoryGridTiles();
    void largeCategoryGridIsVirtualised();
    void categoryGridAsksForTheNextPageNearTheEnd();
    void detailsView_data();
    void detailsView();
    void sheetTopUpFaceByKeyboard();
    void escapeRightAfterAChoiceInTheCurrencyListClosesTheSheet();
    void sheetPurchaseAndThanksFaces();
    void sheetContactFaceAndMenu();
    void backKeysCloseTheMenuAndTheSheetFirst();
    void reportDialogByKeyboard();
};

void TestCatalogueViews::categoryListLines()
{
    AppFixture fx;
    fx.signIn();
    fx.server.on("GET", "/api/categories",
                 ScriptedReply::json(json(R"({"data":[{"id":1,"name":"Steel","slug":"steel","photo":null},
                                                      {"id":2,"name":"Wood","slug":"wood","photo":"file:///x.png"}]})")));
    const int id = fx.router()->push(QStringLiteral("/categories"));
    PageWindow w(QStringLiteral("CategoriesListScreen"), id);
    QVERIFY(shown(w.find(QStringLiteral("categoriesSpinner"))));
    QTRY_VERIFY(shown(w.find(QStringLiteral("categoriesList"))));
    QTRY_COMPARE(w.all(QStringLiteral("categoryLine")).size(), 2);
    w.render(QStringLiteral("category-list"));
    auto lines = w.all(QStringLiteral("categoryLine"));
    std::sort(lines.begin(), lines.end(), [](QQuickItem *a, QQuickItem *b) {
        return a->mapToScene({0, 0}).y() < b->mapToScene({0, 0}).y();
    });
    QCOMPARE(accessibleName(lines[0]), QStringLiteral("Steel"));
    QCOMPARE(accessibleName(lines[1]), QStringLiteral("Wood"));
    QVERIFY(lines[0]->height() > 40);
    QCOMPARE(lines[0]->width(), lines[1]->width());
    QVERIFY(lines[1]->mapToScene({0, 0}).y() > lines[0]->mapToScene({0, 0}).y() + lines[0]->height());
    QVERIFY(!shown(w.find(QStringLiteral("categoriesSpinner"))));
    // A tap opens the category.
    w.click(lines[1]);
    QTRY_COMPARE(fx.router()->history().constLast(), QStringLiteral("/category"));
    QCOMPARE(fx.router()->argumentsOf(fx.router()->topId()).value<CategoryArguments>().slug, QStringLiteral("wood"));
}

void TestCatalogueViews::categoryGridTiles()
{
    AppFixture fx;
    fx.server.on("GET", "/api/categories/steel", ScriptedReply::json(categoryReply(3)));
    const int id = fx.router()->push(QStringLiteral("/category"), QVariant::fromValue(CategoryArguments {"steel"}));
    PageWindow w(QStringLiteral("CategoryScreen"), id);
    QCOMPARE(w.page->property("title").toString(), QStringLiteral("Category"));
    QTRY_VERIFY(shown(w.find(QStringLiteral("productGrid"))));
    QTRY_COMPARE(w.all(QStringLiteral("productTile")).size(), 3);
    w.render(QStringLiteral("category-grid"));
    QCOMPARE(w.page->property("title").toString(), QStringLiteral("Steel"));

    auto tiles = w.all(QStringLiteral("productTile"));
    std::sort(tiles.begin(), tiles.end(), [](QQuickItem *a, QQuickItem *b) {
        const QPointF pa = a->mapToScene({0, 0}), pb = b->mapToScene({0, 0});
        return pa.y() < pb.y() || (pa.y() == pb.y() && pa.x() < pb.x());
    });
    // Two to a row, in array order; each cell as tall as half the window's width.
    const QPointF p0 = tiles[0]->mapToScene({0, 0}), p1 = tiles[1]->mapToScene({0, 0}),
                  p2 = tiles[2]->mapToScene({0, 0});
    QCOMPARE(p0.y(), p1.y());
    QVERIFY(p1.x() > p0.x());
    QCOMPARE(p2.x(), p0.x());
    QCOMPARE(qRound(p2.y() - p0.y()), 240);
    QCOMPARE(accessibleName(tiles[0]), QStringLiteral("Item 0"));
    QCOMPARE(textOf(w.find(QStringLiteral("tileName"), tiles[0])), QStringLiteral("Item 0"));
    QCOMPARE(textOf(w.find(QStringLiteral("tileName"), tiles[1])), QStringLiteral("Item 1"));
    QCOMPARE(textOf(w.find(QStringLiteral("tilePrice"), tiles[0])), QStringLiteral("USD 120 / Tons"));
    QCOMPARE(w.find(QStringLiteral("tileKind"), tiles[0])->property("kind").toString(), QStringLiteral("Buy"));
    QCOMPARE(w.find(QStringLiteral("tileKind"), tiles[0])->property("color").value<QColor>(), QColor(0xFF43A047u));
    QCOMPARE(w.find(QStringLiteral("tileKind"), tiles[1])->property("kind").toString(), QStringLiteral("Sell"));
    QCOMPARE(w.find(QStringLiteral("tileKind"), tiles[1])->property("color").value<QColor>(), QColor(0xFFE53935u));
    // The thumbnail of a listing without a photo is the logo.
    QCOMPARE(w.find(QStringLiteral("tileThumbnail"), tiles[0])->property("source").toUrl(),
             QUrl(QStringLiteral("qrc:/Tolvana/assets/icons/logo.png")));

    // Keyboard: the grid has focus; Enter opens the current tile.
    w.find(QStringLiteral("productGrid"))->forceActiveFocus();
    QTest::keyClick(&w.window, Qt::Key_Right);
    QTest::keyClick(&w.window, Qt::Key_Return);
    QTRY_COMPARE(fx.router()->history().constLast(), QStringLiteral("/product"));
    QCOMPARE(fx.router()->argumentsOf(fx.router()->topId()).value<ProductArguments>().slug, QStringLiteral("item-1"));
}

void TestCatalogueViews::largeCategoryGridIsVirtualised()
{
    AppFixture fx;
    fx.server.on("GET", "/api/categories/steel", ScriptedReply::json(categoryReply(10000)));
    const int id = fx.router()->push(QStringLiteral("/category"), QVariant::fromValue(CategoryArguments {"steel"}));
    PageWindow w(QStringLiteral("CategoryScreen"), id);
    QTRY_VERIFY_WITH_TIMEOUT(shown(w.find(QStringLiteral("productGrid"))), 20000);
    auto *grid = w.find(QStringLiteral("productGrid"));
    QCOMPARE(grid->property("count").toInt(), 10000);
    const int created = w.all(QStringLiteral("productTile")).size();
    QVERIFY2(created > 0 && created < 40, qPrintable(QString::number(created)));
    // Scrolling to the end brings the last listing into existence.
    QMetaObject::invokeMethod(grid, "positionViewAtEnd");
    QTRY_VERIFY([&] {
        for (QQuickItem *t : w.all(QStringLiteral("productTile")))
            if (textOf(w.find(QStringLiteral("tileName"), t)) == QLatin1String("Item 9999"))
                return true;
        return false;
    }());
    QVERIFY(w.all(QStringLiteral("productTile")).size() < 40);
}

// The next page is asked for as the last rows come into view, by scrolling or by the keyboard
// alone, and its tiles follow; a page that fails shows why under the grid, with "Try again".
void TestCatalogueViews::categoryGridAsksForTheNextPageNearTheEnd()
{
    AppFixture fx;
    fx.server.enqueue("GET", "/api/categories/steel", ScriptedReply::json(categoryPage(0, 20, "c2")));
    fx.server.enqueue("GET", "/api/categories/steel", ScriptedReply::json(categoryPage(20, 20, "c3")));
    fx.server.enqueue("GET", "/api/categories/steel", ScriptedReply::json(R"({"message":"down"})", 500));
    fx.server.enqueue("GET", "/api/categories/steel", ScriptedReply::json(categoryPage(40, 5, QJsonValue::Null)));
    const int id = fx.router()->push(QStringLiteral("/category"), QVariant::fromValue(CategoryArguments {"steel"}));
    PageWindow w(QStringLiteral("CategoryScreen"), id);
    QTRY_VERIFY(shown(w.find(QStringLiteral("productGrid"))));
    auto *grid = w.find(QStringLiteral("productGrid"));
    QTRY_COMPARE(grid->property("count").toInt(), 20);
    // The first rows in view: nothing more is asked for yet.
    QCOMPARE(fx.server.count("GET", "/api/categories/steel"), 1);

    QMetaObject::invokeMethod(grid, "positionViewAtEnd");
    QTRY_COMPARE(grid->property("count").toInt(), 40);
    QCOMPARE(fx.server.requests("GET", "/api/categories/steel").at(1).target,
             QByteArray("/api/categories/steel?cursor=c2"));

    // The keyboard alone: moving down to the last rows asks for the page after them.
    grid->forceActiveFocus();
    grid->setProperty("currentIndex", 39);
    QTRY_COMPARE(fx.server.count("GET", "/api/categories/steel"), 3);
    QTRY_VERIFY(shown(w.find(QStringLiteral("categoryMoreTryAgainButton"))));
    QCOMPARE(grid->property("count").toInt(), 40);
    QCOMPARE(accessibleName(w.find(QStringLiteral("categoryMoreTryAgainButton"))), QStringLiteral("Try again"));
    w.click(w.find(QStringLiteral("categoryMoreTryAgainButton")));
    QTRY_COMPARE(grid->property("count").toInt(), 45);
    QCOMPARE(fx.server.requests("GET", "/api/categories/steel").at(3).target,
             QByteArray("/api/categories/steel?cursor=c3"));
    QTRY_VERIFY(!shown(w.find(QStringLiteral("categoryMoreState"))));
}

void TestCatalogueViews::detailsView_data()
{
    QTest::addColumn<int>("selling");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("info");
    QTest::addColumn<bool>("origin");
    QTest::newRow("request to buy") << 0 << "Buy"
                                    << "Buyer Info" << true;
    QTest::newRow("offer to sell") << 1 << "Sell"
                                   << "Seller Info" << false;
}

void TestCatalogueViews::detailsView()
{
    QFETCH(int, selling);
    QFETCH(QString, kind);
    QFETCH(QString, info);
    QFETCH(bool, origin);
    AppFixture fx;
    fx.signIn();
    fx.server.on("GET", "/api/products/item-1", ScriptedReply::json(productReply(3, false, selling)));
    const int id = fx.router()->push(QStringLiteral("/product"), QVariant::fromValue(ProductArguments {"item-1"}));
    // The desktop has no banners: one line in the log for this screen, however many frames.
    LogCounter log(QStringLiteral("Unsupported platform"));
    PageWindow w(QStringLiteral("ProductScreen"), id);
    QCOMPARE(w.page->property("title").toString(), QStringLiteral("Product"));
    QVERIFY(shown(w.find(QStringLiteral("productSpinner"))));
    QTRY_VERIFY(shown(w.find(QStringLiteral("productDetails"))));
    w.render(QStringLiteral("details-") + kind.toLower());
    w.render(QStringLiteral("details-") + kind.toLower());
    QTRY_COMPARE(log.count(), 1);
    w.render(QStringLiteral("details-") + kind.toLower());
    QCOMPARE(log.count(), 1);
    QCOMPARE(w.page->property("title").toString(), QStringLiteral("Item 1"));
    QCOMPARE(w.window.title(), QStringLiteral("Item 1"));

    QQuickItem *cover = w.find(QStringLiteral("productCover"));
    QCOMPARE(cover->height(), 250.0);
    QCOMPARE(cover->width(), 480.0);
    QCOMPARE(cover->property("source").toUrl(), QUrl(QStringLiteral("qrc:/Tolvana/assets/images/cover.jpg")));
    QCOMPARE(textOf(w.find(QStringLiteral("productName"))), QStringLiteral("Item 1"));
    QCOMPARE(textOf(w.find(QStringLiteral("productPrice"))), QStringLiteral("USD 121 / Tons"));
    QCOMPARE(w.find(QStringLiteral("productKind"))->property("kind").toString(), kind);
    // Service text is never read as markup.
    QVERIFY(textOf(w.find(QStringLiteral("productMarket"))).contains(QStringLiteral("EU &lt;b&gt;")));
    QCOMPARE(w.find(QStringLiteral("productOrigin"))->isVisible(), origin);
    QCOMPARE(textOf(w.find(QStringLiteral("productBody"))), QStringLiteral("Cold rolled coils."));
    QQuickItem *button = w.find(QStringLiteral("infoButton"));
    QCOMPARE(textOf(button), info);
    QCOMPARE(accessibleName(button), info);
    QCOMPARE(button->height(), 50.0);
    // No banner on the desktop: the slot takes no space.
    QQuickItem *slot = w.find(QStringLiteral("bannerSlot"));
    QVERIFY(!slot->isVisible());
    QVERIFY(!w.state()->property("banner").value<BannerSlotState *>()->loaded());
    // Not bought: no contact menu.
    QVERIFY(!w.find(QStringLiteral("contactMenuButton"))->isVisible());
}

// A list that is fading out still holds Escape: choosing a currency from the open list and pressing
// Escape at once would leave the sheet up. The list closes at once instead.
void TestCatalogueViews::escapeRightAfterAChoiceInTheCurrencyListClosesTheSheet()
{
    AppFixture fx;
    fx.signIn();
    fx.server.on("GET", "/api/products/item-1", ScriptedReply::json(productReply(3, false)));
    ProductWindow w(fx);
    QTRY_VERIFY(shown(w.find(QStringLiteral("infoButton"))));
    QObject *sheet = w.openSheet();
    QVERIFY(sheet);
    QQuickItem *content = sheet->property("contentItem").value<QQuickItem *>();
    QQuickItem *currency = w.find(QStringLiteral("currencyBox"), content);
    QTRY_VERIFY(currency->hasActiveFocus());

    // The next currency by keyboard, and Escape at once.
    QVERIFY(chooseNextEntryThenEscape(&w.window, currency));
    QTRY_VERIFY(!sheet->property("visible").toBool());
    QCOMPARE(w.state()->property("sheet").value<ContactSheetState *>()->selectedCurrency(), QStringLiteral("EUR"));
    QCOMPARE(fx.router()->history(), QStringList {"/product"});
}

void TestCatalogueViews::sheetTopUpFaceByKeyboard()
{
    AppFixture fx;
    fx.signIn();
    fx.server.on("GET", "/api/products/item-1", ScriptedReply::json(productReply(3, false)));
    ProductWindow w(fx);
    QTRY_VERIFY(shown(w.find(QStringLiteral("infoButton"))));
    w.render(QStringLiteral("sheet-topup-before"));

    // The info button by keyboard.
    w.find(QStringLiteral("infoButton"))->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(&w.window, Qt::Key_Space);
    QObject *sheet = w.find<QObject>(QStringLiteral("contactSheet"));
    QTRY_VERIFY(sheet->property("opened").toBool());
    QCOMPARE(fx.server.count("GET", "/api/products/item-1"), 2);
    QQuickItem *content = sheet->property("contentItem").value<QQuickItem *>();
    QCOMPARE(textOf(w.find(QStringLiteral("requiredTokens"), content)), QStringLiteral("Required Tokens: 5"));
    QCOMPARE(textOf(w.find(QStringLiteral("balance"), content)), QStringLiteral("You have: 3"));
    QVERIFY(w.find(QStringLiteral("topUpHeading"), content)->isVisible());
    QVERIFY(w.find(QStringLiteral("topUpForm"), content)->isVisible());
    QVERIFY(!w.find(QStringLiteral("purchaseButton"), content)->isVisible());

    // The currency box has focus first; choose EUR with the keyboard.
    QQuickItem *currency = w.find(QStringLiteral("currencyBox"), content);
    QTRY_VERIFY(currency->hasActiveFocus());
    QTest::keyClick(&w.window, Qt::Key_Down);
    QTRY_COMPARE(w.state()->property("sheet").value<ContactSheetState *>()->selectedCurrency(), QStringLiteral("EUR"));

    // Tab to the amount; letters are dropped, the message follows what is typed.
    QTest::keyClick(&w.window, Qt::Key_Tab);
    QQuickItem *amount = w.find(QStringLiteral("amountField"), content);
    QTRY_VERIFY(amount->property("field").value<QQuickItem *>()->hasActiveFocus());
    typeKeys(&w.window, QStringLiteral("3x"));
    QCOMPARE(w.state()->property("sheet").value<ContactSheetState *>()->tokenAmount(), QStringLiteral("3"));
    QCOMPARE(amount->property("field").value<QQuickItem *>()->property("text").toString(), QStringLiteral("3"));
    QCOMPARE(amount->property("message").toString(), QStringLiteral("Minimum amount is 5"));
    w.render(QStringLiteral("sheet-topup"));
    QTest::keyClick(&w.window, Qt::Key_Backspace);
    QCOMPARE(amount->property("message").toString(), QStringLiteral("Please enter your token amount."));
    typeKeys(&w.window, QStringLiteral("05"));
    QCOMPARE(amount->property("message").toString(), QString());

    // Escape closes the sheet, not the screen; the product is asked for again.
    QTest::keyClick(&w.window, Qt::Key_Escape);
    QTRY_VERIFY(!sheet->property("visible").toBool());
    QVERIFY(!w.state()->property("sheet").value<ContactSheetState *>()->isOpen());
    QCOMPARE(fx.router()->history(), QStringList {"/product"});
    QTRY_COMPARE(fx.server.count("GET", "/api/products/item-1"), 3);
}

void TestCatalogueViews::sheetPurchaseAndThanksFaces()
{
    AppFixture fx;
    fx.signIn();
    fx.server.on("GET", "/api/products/item-1", ScriptedReply::json(productReply(10, false)));
    fx.server.on("POST", "/api/purchases/buy-info", ScriptedReply::json(json(R"({"data":"ok"})")));
    ProductWindow w(fx);
    QTRY_VERIFY(shown(w.find(QStringLiteral("infoButton"))));
    QObject *sheet = w.openSheet();
    QVERIFY(sheet);
    QQuickItem *content = sheet->property("contentItem").value<QQuickItem *>();
    QQuickItem *purchase = w.find(QStringLiteral("purchaseButton"), content);
    QVERIFY(purchase->isVisible());
    QVERIFY(!w.find(QStringLiteral("topUpHeading"), content)->isVisible());
    QVERIFY(!w.find(QStringLiteral("topUpForm"), content)->isVisible());
    QCOMPARE(textOf(purchase), QStringLiteral("Purchase"));
    QCOMPARE(accessibleName(purchase), QStringLiteral("Purchase"));
    QCOMPARE(accessibleName(w.find(QStringLiteral("currencyBox"), content)), QStringLiteral("Currency"));
    w.render(QStringLiteral("sheet-purchase"));

    fx.server.on("GET", "/api/products/item-1", ScriptedReply::json(productReply(5, true)));
    w.click(purchase);
    QTRY_COMPARE(textOf(purchase), QStringLiteral("Thanks for your purchase.\n\nReopen this modal to see your info."));
    // The title bar gains the contact menu while the sheet stays thankful.
    QTRY_VERIFY(w.find(QStringLiteral("contactMenuButton"))->isVisible());
    QCOMPARE(textOf(purchase), QStringLiteral("Thanks for your purchase.\n\nReopen this modal to see your info."));
    w.render(QStringLiteral("sheet-thanks"));
}

void TestCatalogueViews::sheetContactFaceAndMenu()
{
    AppFixture fx;
    fx.signIn();
    fx.server.on("GET", "/api/products/item-1", ScriptedReply::json(productReply(0, true)));
    ProductWindow w(fx);
    QTRY_VERIFY(shown(w.find(QStringLiteral("infoButton"))));
    QObject *sheet = w.openSheet();
    QVERIFY(sheet);
    QQuickItem *content = sheet->property("contentItem").value<QQuickItem *>();
    QVERIFY(!w.find(QStringLiteral("balanceLine"), content)->isVisible());
    QVERIFY(w.find(QStringLiteral("contactDetails"), content)->isVisible());
    QStringList lines;
    for (QQuickItem *child : w.find(QStringLiteral("contactDetails"), content)->childItems())
        if (child->isVisible() && !textOf(child).isEmpty())
            lines.append(textOf(child));
    QCOMPARE(
        lines,
        (QStringList {"Name: Ann", "Email: ann@example.com", "Phone: +34 600", "Country: -", "About: Steel trader"}));
    w.render(QStringLiteral("sheet-contact"));

    // Closed, the menu offers the call and the e-mail.
    QMetaObject::invokeMethod(sheet, "close");
    QTRY_VERIFY(!sheet->property("visible").toBool());
    QTRY_VERIFY(shown(w.find(QStringLiteral("contactMenuButton"))));
    w.click(w.find(QStringLiteral("contactMenuButton")));
    QObject *menu = w.find<QObject>(QStringLiteral("contactMenu"));
    QTRY_VERIFY(menu->property("opened").toBool());
    w.render(QStringLiteral("contact-menu"));
    QTest::keyClick(&w.window, Qt::Key_Down);
    QTest::keyClick(&w.window, Qt::Key_Return);
    QTRY_COMPARE(fx.launcher->launched.size(), 1);
    QCOMPARE(fx.launcher->launched[0].first.toString(QUrl::FullyEncoded), QStringLiteral("tel:+34%20600"));
}

void TestCatalogueViews::backKeysCloseTheMenuAndTheSheetFirst()
{
    AppFixture fx;
    fx.signIn();
    fx.server.on("GET", "/api/categories", ScriptedReply::json(json(R"({"data":[]})")));
    fx.server.on("GET", "/api/products/item-1", ScriptedReply::json(productReply(0, true)));
    // The whole application: its root handles Escape as a back request.
    QTest::ignoreMessage(QtWarningMsg, "Unsupported platform");
    PageWindow w(QStringLiteral("MyApp"), 0);
    QTRY_COMPARE(fx.router()->history(), (QStringList {"/login", "/"}));
    fx.router()->push(QStringLiteral("/product"), QVariant::fromValue(ProductArguments {"item-1"}));
    QTRY_VERIFY(shown(w.find(QStringLiteral("infoButton"))));
    QTRY_VERIFY(shown(w.find(QStringLiteral("contactMenuButton"))));
    QTRY_VERIFY(!w.find(QStringLiteral("routeStack"))->property("busy").toBool());
    const QStringList withProduct {"/login", "/", "/product"};

    // The menu: Escape closes it and the screen stays.
    w.click(w.find(QStringLiteral("contactMenuButton")));
    QQuickItem *productPage = w.find(QStringLiteral("productScreen"));
    QObject *menu = w.find<QObject>(QStringLiteral("contactMenu"), productPage);
    QTRY_VERIFY(menu && menu->property("opened").toBool());
    QTest::keyClick(&w.window, Qt::Key_Escape);
    QTRY_VERIFY(!menu->property("visible").toBool());
    QCOMPARE(fx.router()->history(), withProduct);

    // The sheet: likewise.
    w.click(w.find(QStringLiteral("infoButton")));
    QObject *sheet = w.find<QObject>(QStringLiteral("contactSheet"), productPage);
    QTRY_VERIFY(sheet && sheet->property("opened").toBool());
    QTest::keyClick(&w.window, Qt::Key_Escape);
    QTRY_VERIFY(!sheet->property("visible").toBool());
    QCOMPARE(fx.router()->history(), withProduct);

    // Nothing up: Escape goes back to the dashboard.
    QTRY_VERIFY(shown(w.find(QStringLiteral("infoButton"))));
    QTest::keyClick(&w.window, Qt::Key_Escape);
    QTRY_COMPARE(fx.router()->history(), (QStringList {"/login", "/"}));
}

void TestCatalogueViews::reportDialogByKeyboard()
{
    AppFixture fx;
    fx.signIn();
    fx.server.on("GET", "/api/products/item-1", ScriptedReply::json(productReply(3, false)));
    fx.server.on("POST", "/api/products/item-1/report",
                 ScriptedReply::json(json(R"({"message":"You cannot report your own listing."})"), 403));
    ProductWindow w(fx);
    QTRY_VERIFY(shown(w.find(QStringLiteral("infoButton"))));
    // The dialog is a popup over the window: look for its parts among all of the window's items.
    const auto item = [&w](const char *name) -> QQuickItem * {
        for (QQuickItem *i : w.items()) {
            if (i->objectName() == QLatin1String(name))
                return i;
        }
        return nullptr;
    };
    QQuickItem *button = item("reportListingButton");
    QVERIFY(shown(button));
    QCOMPARE(accessibleName(button), QStringLiteral("Report listing"));
    // Below the contact button.
    QVERIFY(button->mapToScene({0, 0}).y() >= w.find(QStringLiteral("infoButton"))->mapToScene({0, 0}).y() + 50);

    button->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(&w.window, Qt::Key_Space);
    QObject *dialog = w.page->findChild<QObject *>(QStringLiteral("reportListingDialog"));
    QVERIFY(dialog);
    QTRY_VERIFY(dialog->property("opened").toBool());
    // The dialog reads as its title: the item the popup shows in carries it.
    QQuickItem *popupItem = dialog->property("contentItem").value<QQuickItem *>()->parentItem();
    QCOMPARE(accessibleName(popupItem), QStringLiteral("Report listing"));
    QCOMPARE(QAccessible::queryAccessibleInterface(popupItem)->role(), QAccessible::Dialog);
    const QList<QPair<const char *, const char *>> names = {
        {"reason_spam", "Spam or a scam"},        {"reason_category", "Wrong category"},
        {"reason_prohibited", "Prohibited item"}, {"reason_contact", "Contact details wrong or misused"},
        {"reason_other", "Something else"},       {"reportDetails", "Details (optional)"},
        {"cancelReportButton", "Cancel"},         {"sendReportButton", "Send"},
    };
    for (const auto &[name, label] : names) {
        QVERIFY2(item(name) && item(name)->isVisible(), name);
        QCOMPARE(accessibleName(item(name)), QString::fromUtf8(label));
    }

    // The first reason has the keyboard; Down moves on, Space chooses, Down past the last reason
    // reaches the details, Tab the Send button.
    QTRY_VERIFY(item("reason_spam")->hasActiveFocus());
    QTest::keyClick(&w.window, Qt::Key_Down);
    QTRY_VERIFY(item("reason_category")->hasActiveFocus());
    QTest::keyClick(&w.window, Qt::Key_Space);
    QVERIFY(item("reason_category")->property("checked").toBool());
    for (int i = 0; i < 4; ++i)
        QTest::keyClick(&w.window, Qt::Key_Down);
    QTRY_VERIFY(item("reportDetails")->hasActiveFocus());
    typeKeys(&w.window, QStringLiteral("Tools, not steel"));
    QTest::keyClick(&w.window, Qt::Key_Tab);
    QTRY_VERIFY(item("sendReportButton")->hasActiveFocus());
    QTest::keyClick(&w.window, Qt::Key_Space);

    // The service's refusal shows in the dialog, which stays.
    QTRY_COMPARE(textOf(item("reportMessage")), QStringLiteral("You cannot report your own listing."));
    QVERIFY(item("reportMessage")->isVisible());
    QVERIFY(dialog->property("opened").toBool());
    const RecordedRequest r = fx.server.requests().constLast();
    QCOMPARE(r.target, QByteArray("/api/products/item-1/report"));
    QCOMPARE(r.body, QByteArray("reason=category&details=Tools%2C+not+steel"));

    // Escape closes the dialog and leaves the listing on screen.
    QTest::keyClick(&w.window, Qt::Key_Escape);
    QTRY_VERIFY(!dialog->property("visible").toBool());
    QCOMPARE(fx.router()->history(), QStringList {"/product"});
}

QTEST_MAIN(TestCatalogueViews)
#include "tst_catalogue_views.moc"
