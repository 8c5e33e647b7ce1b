// Popups in both themes: drop-down lists, menus, the contact sheet, the price range, the sort
// menu, dialogs and the message bar, each opened in the App as a user opens it and its drawn
// background compared with the theme's.

#include "testsupport.h"
#include "views.h"

#include "navigation/routearguments.h"
#include "screens/single_product/ProductScreenState.h"
#include "shell/theme.h"

#include <QJsonArray>
#include <QQuickItemGrabResult>
#include <QQuickWindow>
#include <QScopeGuard>

using namespace tolvana;
using namespace tolvana::testing;

namespace {

// What the theme draws popups on.
QColor popupColor(bool dark) { return dark ? QColor(0x42, 0x42, 0x42) : QColor(Qt::white); }

// Compares channel by channel and ignores alpha. With the default tolerance, 0x42 (66) accepts 63
// to 69 and white accepts 252 to 255.
bool near(const QColor &a, const QColor &b, int tolerance = 3)
{
    return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance
        && qAbs(a.blue() - b.blue()) <= tolerance;
}

// The same listing for both visits; only the purchased flag differs between them.
QByteArray productBody(bool purchased)
{
    const QJsonObject data {{"id", 7},
                            {"slug", "steel-coil"},
                            {"name", "Steel coil"},
                            {"photo", QJsonValue::Null},
                            {"cover", QJsonValue::Null},
                            {"currency", "USD"},
                            {"price", 120},
                            {"unit", "Tons"},
                            {"selling", 1},
                            {"market", "EU"},
                            {"origin", "Spain"},
                            {"body", "Cold rolled."},
                            {"required_tokens", 5},
                            {"active", true},
                            {"user",
                             QJsonObject {{"name", "Ann"},
                                          {"email", "ann@example.com"},
                                          {"phone", "+34 600"},
                                          {"country", "Spain"},
                                          {"about", "Mill"}}}};
    return productReply(data, 3, purchased);
}

// Runs the whole application in a window and reaches its pages through the router, so popups are
// measured inside the real page tree.
class App : public QmlWindow {
public:
    App() : QmlWindow(QStringLiteral("MyApp {}"), QSize(1000, 700)) { }

    // The top page once it is `objectName` and shown.
    QQuickItem *open(const QString &route, const QString &objectName, const QVariant &arguments = QVariant())
    {
        Router::instance()->push(route, arguments);
        // Stays null if no page of that name turns up, which the callers check with QVERIFY.
        QQuickItem *page = nullptr;
        QTest::qWaitFor([&] {
            const auto all = named(objectName);
            // A page of the same name may still be leaving the stack, so the last match is taken.
            page = all.isEmpty() ? nullptr : all.constLast();
            // Status 1 is StackView.Deactivating, a page on its way out. A page still coming in is
            // accepted, hence the short pause after the wait.
            return page && reallyVisible(page) && page->property("StackView.status").toInt() != 1;
        });
        QTest::qWait(50); // the page's own transition
        return page;
    }

    // The colour the popup's background draws: its own picture, taken from the item (the
    // software renderer of these tests leaves raised surfaces out of the window's picture).
    QColor backgroundOf(QObject *popup)
    {
        // Each failure gives an invalid colour, whose channels are all 0. That is near neither
        // white nor 0x42, so the caller records a mismatch.
        auto *background = popup->property("background").value<QQuickItem *>();
        if (!background)
            return {};
        const QSharedPointer<QQuickItemGrabResult> grab = background->grabToImage();
        // The grab is asynchronous: its image is null until a frame has been rendered.
        if (!grab || !QTest::qWaitFor([&] { return !grab->image().isNull(); }, 5000))
            return {};
        const QImage image = grab->image();
        // The middle pixel keeps clear of borders and rounded corners; for a 200 by 100 image it
        // is (100, 50).
        return image.pixelColor(image.width() / 2, image.height() / 2);
    }
};

bool opened(QObject *popup)
{
    // "opened" turns true only when the enter transition has ended, so a half-faded popup is not
    // measured. A null popup counts as not opened.
    return popup && QTest::qWaitFor([popup] { return popup->property("opened").toBool(); });
}

// The popup of the drop-down list named `name` under `page`.
QObject *openList(App &app, QQuickItem *page, const QString &name)
{
    QQuickItem *box = nullptr;
    // The name may belong to the combo box itself or to an item that holds one in its "box"
    // property. A combo box bearing the name wins wherever it comes in the list; a holder is used
    // only while nothing has been found.
    for (QQuickItem *i : itemsUnder(page)) {
        if (i->objectName() == name && i->inherits("QQuickComboBox"))
            box = i;
        else if (i->objectName() == name && !box)
            box = i->property("box").value<QQuickItem *>();
    }
    if (!box)
        return nullptr;
    auto *popup = box->property("popup").value<QObject *>();
    QMetaObject::invokeMethod(popup, "open");
    Q_UNUSED(app);
    return opened(popup) ? popup : nullptr;
}

QObject *openPopup(QObject *popup)
{
    if (popup)
        QMetaObject::invokeMethod(popup, "open");
    // Null stands both for a popup that was not found and for one that did not open; check()
    // reports either as "did not open".
    return opened(popup) ? popup : nullptr;
}

QObject *child(QQuickItem *page, const char *name) { return page ? page->findChild<QObject *>(name) : nullptr; }

void closePopup(QObject *popup)
{
    // The popup must not be null. It stays visible during its exit transition, so the wait keeps
    // it from lying over the next one.
    QMetaObject::invokeMethod(popup, "close");
    QTest::qWaitFor([popup] { return !popup->property("visible").toBool(); });
}

} // namespace

class TestThemeViews : public QObject {
    Q_OBJECT
private slots:
    void popupsFollowTheTheme_data();
    void popupsFollowTheTheme();
};

void TestThemeViews::popupsFollowTheTheme_data()
{
    QTest::addColumn<bool>("dark");
    QTest::newRow("light") << false;
    QTest::newRow("dark") << true;
}

// Walks through the screens once per theme. A wrong colour is added to a list and the walk goes
// on, so one run names every mismatch; a page that is missing ends the test at once.
void TestThemeViews::popupsFollowTheTheme()
{
    QFETCH(bool, dark);
    AppFixture fx;
    fx.signIn();
    // Stored before the App is built, so that the recent searches have entries whose text can be
    // checked.
    fx.prefs->stored.insert(QStringLiteral("searchHistory"), QStringLiteral(R"(["copper","steel"])"));
    fx.server.on("POST", "/api/auth/user",
                 ScriptedReply::json(json(R"({"data":{"name":"Ann","username":"ann","email":"ann@example.com"}})")));
    fx.server.on("GET", "/api/categories",
                 ScriptedReply::json(json(R"({"data":[{"id":1,"name":"Steel","slug":"steel","photo":null}]})")));
    fx.server.on("GET", "/api/products/steel-coil", ScriptedReply::json(productBody(false)));
    fx.server.on("GET", "/api/auth/tokens", ScriptedReply::json(json(R"({"data":{"balance":3,"history":[]}})")));
    Theme *theme = Theme::instance();
    const bool wasDark = theme->dark();
    // The theme is a shared instance that outlives the test. The guard puts it back even when a
    // QVERIFY returns early, and, being declared before the App, does so after the window has
    // gone.
    const auto restore = qScopeGuard([&] { theme->setDark(wasDark); });
    theme->setDark(dark);
    App app;
    QTRY_COMPARE(fx.router()->history().constLast(), QStringLiteral("/"));
    const QColor expected = popupColor(dark);
    QStringList wrong;
    auto check = [&](const QString &what, QObject *popup) {
        if (!popup) {
            wrong << what + ": did not open";
            return;
        }
        // Text is later measured against this drawn colour, not the expected one, so a wrong
        // background and unreadable text are reported separately.
        const QColor drawn = app.backgroundOf(popup);
        if (!near(drawn, expected))
            wrong << what + ": " + drawn.name();
        // What it shows reads on it: the text of entries and labels is not the background's colour
        // (buttons draw their own background).
        auto onButton = [](QQuickItem *i) {
            // The walk begins with the item itself and goes up through its parents, so a label
            // nested deep in a button is skipped too.
            for (; i; i = i->parentItem()) {
                if (i->inherits("QQuickButton"))
                    return true;
            }
            return false;
        };
        for (QQuickItem *i : itemsUnder(popup->property("contentItem").value<QQuickItem *>())) {
            if (i->inherits("QQuickText") && reallyVisible(i) && !drawnText(i).isEmpty() && !onButton(i)) {
                const QColor text = i->property("color").value<QColor>();
                // Lightness runs from 0 to 255. On the dark 0x42 (66) text needs at least 166, as
                // nothing can be 100 darker; on white (255) it may be at most 155.
                if (qAbs(text.lightness() - drawn.lightness()) < 100)
                    wrong << what + ": text " + drawnText(i) + " in " + text.name();
            }
        }
        // Closed here, so each popup is opened over a page with no earlier one left on it.
        closePopup(popup);
    };

    // The dashboard: the title bar's recent searches.
    QQuickItem *field = nullptr;
    // The assignment sits inside the condition because the macro evaluates it again until the item
    // exists and is shown.
    QTRY_VERIFY((field = app.find(QStringLiteral("searchField"))) && reallyVisible(field));
    check(QStringLiteral("recent searches"), openPopup(field->findChild<QObject *>(QStringLiteral("recentSearches"))));

    // New Product: its drop-down lists.
    QQuickItem *newProduct = app.open(Routes::kNewListing, QStringLiteral("newProductScreen"));
    QVERIFY(newProduct);
    check(QStringLiteral("currency list"), openList(app, newProduct, QStringLiteral("currencyChoice")));
    check(QStringLiteral("kind list"), openList(app, newProduct, QStringLiteral("kindChoice")));
    QTRY_VERIFY(fx.server.count("GET", "/api/categories") > 0);
    check(QStringLiteral("category list"), openList(app, newProduct, QStringLiteral("categoryChoice")));
    Router::instance()->requestBack();

    // The search screen: the price range and the sort menu.
    QQuickItem *search = app.open(Routes::kSearch, QStringLiteral("searchScreen"));
    QVERIFY(search);
    check(QStringLiteral("price range"), openPopup(child(search, "pricePopup")));
    check(QStringLiteral("sort menu"), openPopup(child(search, "sortMenu")));
    Router::instance()->requestBack();

    // A listing: the contact sheet, its currency list and the report dialog.
    QQuickItem *listing = app.open(Routes::kListing, QStringLiteral("productScreen"),
                                   QVariant::fromValue(ProductArguments {QStringLiteral("steel-coil")}));
    QVERIFY(listing);
    QQuickItem *info = nullptr;
    // The page is shown before its product has arrived, so the test waits for this button before
    // raising the sheet.
    QTRY_VERIFY((info = app.find(QStringLiteral("infoButton"))) && reallyVisible(info));
    QMetaObject::invokeMethod(listing->findChild<ProductScreenState *>(), "raiseSheet");
    QObject *sheet = child(listing, "contactSheet");
    // The sheet is raised through the screen's state, not by openPopup(), so its opening is
    // awaited here.
    QVERIFY(opened(sheet));
    QTest::qWait(50);
    {
        // The list inside the sheet is checked first, because check() closes what it is given and
        // the sheet has to stay open around it.
        auto *box = sheet->findChild<QQuickItem *>(QStringLiteral("currencyBox"));
        QObject *list = box ? box->property("popup").value<QObject *>() : nullptr;
        check(QStringLiteral("sheet's currency list"), openPopup(list));
    }
    check(QStringLiteral("contact sheet"), sheet);
    check(QStringLiteral("report dialog"), openPopup(child(listing, "reportListingDialog")));

    // The menu of a held contact.
    fx.server.on("GET", "/api/products/steel-coil", ScriptedReply::json(productBody(true)));
    // The open listing was filled from the earlier reply, so it is left and opened anew to be
    // filled from the purchased one.
    Router::instance()->requestBack();
    listing = app.open(Routes::kListing, QStringLiteral("productScreen"),
                       QVariant::fromValue(ProductArguments {QStringLiteral("steel-coil")}));
    QVERIFY(listing);
    QQuickItem *menuButton = nullptr;
    QTRY_VERIFY((menuButton = app.find(QStringLiteral("contactMenuButton"))) && reallyVisible(menuButton));
    check(QStringLiteral("contact menu"), openPopup(child(listing, "contactMenu")));

    Router::instance()->requestBack();

    // The profile: the dialog that deletes the account.
    QQuickItem *profile = app.open(Routes::kProfile, QStringLiteral("profileScreen"));
    QVERIFY(profile);
    check(QStringLiteral("delete dialog"), openPopup(child(profile, "deleteAccountDialog")));

    // The message bar stands out from the screen behind it, its text from the bar.
    QQuickItem *bar = app.find(QStringLiteral("messageBar"));
    // The long duration keeps the bar up while it is measured; dismiss() below takes it away
    // without waiting for that time.
    fx.messenger()->show(QStringLiteral("Saved"), 60000);
    QTRY_VERIFY(reallyVisible(bar));
    // The bar has no fixed expected colour: it need only differ from the window by 100 in
    // lightness, and its text from the bar by as much.
    const QColor barColour = bar->property("color").value<QColor>();
    if (qAbs(barColour.lightness() - app.window.color().lightness()) < 100)
        wrong << QStringLiteral("message bar: ") + barColour.name() + " on " + app.window.color().name();
    for (QQuickItem *i : itemsUnder(bar)) {
        if (i->inherits("QQuickText")
            && qAbs(i->property("color").value<QColor>().lightness() - barColour.lightness()) < 100)
            wrong << QStringLiteral("message bar: text in ") + i->property("color").value<QColor>().name();
    }
    fx.messenger()->dismiss();

    // The failure message joins all the mismatches gathered on the way.
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QStringLiteral("; "))));
}

QTEST_MAIN(TestThemeViews)
#include "tst_theme_views.moc"
