// Faults found by trying the App as a user would, on rendered pages (offscreen): drop-down entries
// that show "&" as written, names on the accessibility tree (password fields, styled rows), the
// placeholder picture where a category picture is refused or missing, the keyboard on the
// dashboard (Tab into the category strip, arrows inside it, Enter on a focused control), and the
// message bar dismissed by a tap or Escape.

#include "testsupport.h"
#include "views.h"

#include "navigation/routearguments.h"
#include "shell/accessibility.h"
#include "shell/theme.h"

#include <QAccessible>
#include <QJsonArray>
#include <QJsonObject>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScopeGuard>

#include <functional>

using namespace tolvana;
using namespace tolvana::testing;

namespace {

// The logo is compiled into the program as a resource, so it loads without the network.
const QUrl kLogo(QStringLiteral("qrc:/Tolvana/assets/icons/logo.png"));

using Window = QmlWindow;

// The texts as they are drawn, in the order of the window's items. The type is matched by its
// class name because QQuickText is private to Qt and has no public header.
QStringList drawnTexts(const Window &w)
{
    QStringList out;
    for (QQuickItem *i : w.items()) {
        if (i->inherits("QQuickText") && reallyVisible(i))
            out.append(drawnText(i));
    }
    return out;
}

// Four categories, one for each case of a picture: a file: address, the address passed in, an ftp:
// address and none at all. The tests count on this order, both for the index of a picture and for
// the place of a tile in the grid. The ampersand in the first name also checks that it is shown
// and read as written.
QByteArray categories(const QString &missingPicture)
{
    auto category = [](int id, const char *name, const char *slug, const QJsonValue &photo) {
        return QJsonObject {{"id", id}, {"name", name}, {"slug", slug}, {"photo", photo}};
    };
    const QJsonArray list {category(1, "Steel & Metals", "steel", QStringLiteral("file:///etc/hosts")),
                           category(2, "Pipes", "pipes", missingPicture),
                           category(3, "Valves", "valves", QStringLiteral("ftp://pictures.example/v.png")),
                           category(4, "Pumps", "pumps", QJsonValue::Null)};
    return QJsonDocument(QJsonObject {{"data", list}}).toJson(QJsonDocument::Compact);
}

// The picture shows the logo in its place: nothing of a grey block or an empty frame.
void checkPlaceholder(QQuickItem *picture)
{
    // A failed check returns from this helper only, so the caller goes on with its next picture.
    QVERIFY(picture);
    // Waits, because an address the server does not have is known to fail only after its reply.
    QTRY_VERIFY(picture->property("showsPlaceholder").toBool());
    QQuickItem *placeholder = nullptr;
    for (QQuickItem *child : picture->childItems()) {
        if (child->objectName() == QLatin1String("picturePlaceholder"))
            placeholder = child;
    }
    QVERIFY(placeholder);
    QVERIFY(placeholder->isVisible());
    QVERIFY(placeholder->inherits("QQuickImage"));
    QCOMPARE(placeholder->property("source").toUrl(), kLogo);
    QTRY_COMPARE(placeholder->property("status").toInt(), 1); // Image.Ready
    // The other children must be hidden, or a frame or block would show along with the logo.
    for (QQuickItem *child : picture->childItems()) {
        if (child != placeholder)
            QVERIFY2(!child->isVisible(), qPrintable(child->objectName()));
    }
}

// The search starts at the parent, so an item is never inside itself: a combo box passes where its
// inner text field does not.
bool insideOf(const QQuickItem *item, const char *cls)
{
    for (const QQuickItem *p = item->parentItem(); p; p = p->parentItem()) {
        if (p->inherits(cls))
            return true;
    }
    return false;
}

// The list or grid that holds an item, if any.
QQuickItem *itemViewOf(QQuickItem *item)
{
    // A null item gives null, so the window's focus item can be passed even when nothing has the
    // focus. QQuickItemView is the common base of ListView and GridView, and the nearest one wins.
    for (QQuickItem *p = item ? item->parentItem() : nullptr; p; p = p->parentItem()) {
        if (p->inherits("QQuickItemView"))
            return p;
    }
    return nullptr;
}

// Every visible, enabled control a person can operate (entries of a list or grid stand for
// their list: the arrow keys move inside it).
QList<QQuickItem *> operableControls(const Window &w)
{
    QList<QQuickItem *> out;
    for (QQuickItem *i : w.items()) {
        // The parts inside a combo box are left out because the box itself is the one control. An
        // item without width cannot be seen or hit.
        if (!reallyVisible(i) || !i->isEnabled() || i->width() <= 0 || insideOf(i, "QQuickComboBox"))
            continue;
        if (!(i->inherits("QQuickAbstractButton") || i->inherits("QQuickTextInput") || i->inherits("QQuickComboBox")
              || i->inherits("QQuickTextEdit")))
            continue;
        QQuickItem *view = itemViewOf(i);
        // A view is added once, however many of its entries qualify: four tiles of one grid count
        // as a single stop.
        if (view && !out.contains(view))
            out.append(view);
        else if (!view)
            out.append(i);
    }
    return out;
}

} // namespace

// Each test makes its own fixture and then its window, in that order. Locals are destroyed in
// reverse, so the window and its page are gone before the fixture they use.
class TestAppFaultsViews : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void dropDownEntriesShowTextAsWritten();
    void escapeRightAfterADropDownChoiceReachesTheWindow();
    void aForwardMadeWhileTheFirstScreenIsCreatedIsShown();
    void passwordFieldsAreNamedByTheirLabels();
    void styledRowsReadAsTheirPlainText();
    void refusedOrMissingCategoryPicturesShowThePlaceholder_data();
    void refusedOrMissingCategoryPicturesShowThePlaceholder();
    void tabReachesTheCategoryStripAndArrowsMoveInside();
    void tabReachesEveryControl_data();
    void tabReachesEveryControl();
    void serviceTextsShowAsWritten_data();
    void serviceTextsShowAsWritten();
    void enterActsOnAFocusedControl();
    void messageBarIsDismissedByTapOrEscape();
    void behindTheScreensIsTheThemesBackground();
};

// Qt Test calls this once before the first test, so the password and Enter tests below run with
// both helpers in place.
void TestAppFaultsViews::initTestCase()
{
    // As the App's start does, before any window shows.
    Accessibility::installPasswordMasking();
    Accessibility::installKeyboardActivation();
}

// The two texts hold the two cases of an ampersand: before a space, and before a letter, where a
// menu entry would take it as the mark of a shortcut and underline the F. The closed box and the
// open list draw their texts with different items, so both are checked.
void TestAppFaultsViews::dropDownEntriesShowTextAsWritten()
{
    AppFixture fx;
    Window w(QStringLiteral(R"(AccountsChoice {
        label: "Category"
        value: "1"
        options: [ { text: "Steel & Metals", value: "1" }, { text: "Pipes &Fittings", value: "2" } ]
    })"));
    QObject *box = w.root->property("box").value<QObject *>();
    QVERIFY(box);
    QCOMPARE(box->property("currentText").toString(), QStringLiteral("Steel & Metals"));
    QQuickItem *shownChoice = box->property("contentItem").value<QQuickItem *>();
    QCOMPARE(shownChoice->property("text").toString(), QStringLiteral("Steel & Metals"));
    QObject *popup = box->property("popup").value<QObject *>();
    // The popup's C++ class is private, so it is opened by method name. The call returns false if
    // there is no such method, which fails the check.
    QVERIFY(QMetaObject::invokeMethod(popup, "open"));
    QTRY_VERIFY(popup->property("opened").toBool());

    const QStringList drawn = drawnTexts(w);
    QVERIFY2(drawn.contains(QStringLiteral("Steel & Metals")), qPrintable(drawn.join(" | ")));
    QVERIFY2(drawn.contains(QStringLiteral("Pipes &Fittings")), qPrintable(drawn.join(" | ")));
    // An underlined shortcut would turn up here as underline markup in the drawn text.
    for (const QString &t : drawn)
        QVERIFY2(!t.contains(QLatin1String("<u>")) && t != QLatin1String("Steel Metals"), qPrintable(t));
    QStringList entryNames;
    for (QQuickItem *i : w.items()) {
        if (i->inherits("QQuickMenuItem") && reallyVisible(i))
            entryNames.append(accessibleName(i));
    }
    // The whole list is compared, so an extra entry or a changed order fails too.
    QCOMPARE(entryNames, (QStringList {"Steel & Metals", "Pipes &Fittings"}));
}

// A drop-down list that is fading out still holds Escape: a back request right after a choice
// would do nothing. The list closes at once, and Escape goes on to the screen.
void TestAppFaultsViews::escapeRightAfterADropDownChoiceReachesTheWindow()
{
    AppFixture fx;
    // The outer item notes both results. A key that the focused control does not accept goes up to
    // its parents, so a count here shows that Escape got past the drop-down.
    Window w(QStringLiteral(R"(Item {
        property int escapes: 0
        property string chosen
        property alias choice: choice
        Keys.onEscapePressed: escapes++
        AccountsChoice {
            id: choice
            onChosen: (value) => parent.chosen = value
            width: 300
            label: "Category"
            value: "1"
            options: [ { text: "Steel", value: "1" }, { text: "Pipes", value: "2" } ]
        }
    })"));
    QObject *box = w.root->property("choice").value<QObject *>()->property("box").value<QObject *>();
    QVERIFY(box);
    auto *boxItem = qobject_cast<QQuickItem *>(box);
    // Keys go to the item with the focus, so the box needs it before the helper types.
    boxItem->forceActiveFocus(Qt::TabFocusReason);
    QVERIFY(chooseNextEntryThenEscape(&w.window, box));
    QTRY_COMPARE(w.root->property("escapes").toInt(), 1);
    // The choice starts at value 1, so the next entry is "Pipes" with value 2. Closing the list
    // early must not lose the choice.
    QCOMPARE(w.root->property("chosen").toString(), QStringLiteral("2"));
}

// A signed-in user's sign-in screen forwards to the dashboard while it is still being created when
// the stored state answers at once. The stack refuses a push in the middle of a push, so the
// dashboard was in the history but never on the screen.
void TestAppFaultsViews::aForwardMadeWhileTheFirstScreenIsCreatedIsShown()
{
    AppFixture fx;
    fx.signIn();
    // An empty list is enough: only the opening of the screen matters here, not its tiles.
    fx.server.on("GET", "/api/categories", ScriptedReply::json(toBytes({{"data", QJsonArray()}})));
    Window w(QStringLiteral("MyApp {}"));
    QTRY_COMPARE(fx.router()->history(), (QStringList {"/login", "/"}));
    QQuickItem *stack = w.find(QStringLiteral("routeStack"));
    // The router's history alone would pass with the screen missing. The stack must hold two
    // screens as well, and the top one must be the dashboard.
    QTRY_COMPARE(stack->property("depth").toInt(), 2);
    auto *shownScreen = stack->property("currentItem").value<QQuickItem *>();
    QVERIFY(shownScreen);
    QCOMPARE(shownScreen->objectName(), QStringLiteral("homeScreen"));
}

void TestAppFaultsViews::passwordFieldsAreNamedByTheirLabels()
{
    struct Case {
        const char *type;
        const char *route;
        QStringList names;
    };
    // Each case has its own fixture, so the second starts with an empty history.
    for (const Case &c : {Case {"LoginScreen", "/login", {"Password"}},
                          Case {"RegisterScreen", "/register", {"Password", "Confirm Password"}}}) {
        AppFixture fx;
        // Nobody is signed in, so the page stays instead of forwarding to the dashboard.
        fx.prefs->stored.insert(QStringLiteral("logged"), false);
        // The route goes on the router first, because the page is built for the id that push()
        // returns.
        const int id = fx.router()->push(QString::fromLatin1(c.route));
        Window w(Window::page(QString::fromLatin1(c.type), id));
        QStringList names;
        for (QQuickItem *i : w.items()) {
            // Echo mode 0 is Normal, where typed text shows. Any other mode hides it, which marks
            // a password field whatever its object name.
            if (i->inherits("QQuickTextInput") && reallyVisible(i) && i->property("echoMode").toInt() != 0) {
                // This is the interface a screen reader asks. The passwordEdit state tells it that
                // the content is secret, and the name has to come from the label.
                QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(i);
                QVERIFY(iface);
                QVERIFY(iface->state().passwordEdit);
                names.append(iface->text(QAccessible::Name));
            }
        }
        QCOMPARE(names, c.names);
    }
}

void TestAppFaultsViews::styledRowsReadAsTheirPlainText()
{
    AppFixture fx;
    fx.signIn();
    // The market holds an angle bracket pair and an ampersand, which styled text would take as
    // markup. The row draws its label in a style of its own, yet the name must carry the value as
    // the service sent it.
    fx.server.on("GET", "/api/products/item-1", ScriptedReply::json(json(R"({"data":{
        "id":1,"slug":"item-1","name":"Rebar","photo":null,"cover":null,"currency":"USD","price":5,
        "unit":"Tons","selling":0,"market":"EU <b> & Asia","origin":"Spain","body":"Long.","required_tokens":5,
        "active":true,"user":{}},"unusedTokens":1,"userHasPurchasedAlready":false})")));
    const int id = fx.router()->push(QStringLiteral("/product"), QVariant::fromValue(ProductArguments {"item-1"}));
    Window w(Window::page(QStringLiteral("ProductScreen"), id));
    // find() is asked first because the details may not exist until the reply has come.
    QTRY_VERIFY(w.find(QStringLiteral("productDetails")) && w.find(QStringLiteral("productDetails"))->isVisible());
    // The label and the value are joined without a space, as the row has them.
    QCOMPARE(accessibleName(w.find(QStringLiteral("productMarket"))), QStringLiteral("Market:EU <b> & Asia"));
    QCOMPARE(accessibleName(w.find(QStringLiteral("productOrigin"))), QStringLiteral("Origin:Spain"));
    // No text on the page reads as markup.
    for (QQuickItem *i : w.items()) {
        if (!i->inherits("QQuickText") || !reallyVisible(i))
            continue;
        const QString name = accessibleName(i);
        // An italic tag would be the row's own styling leaking into the name; an escaped angle
        // bracket would be the escaping of the value.
        QVERIFY2(!name.contains(QLatin1String("<i>")) && !name.contains(QLatin1String("&lt;")), qPrintable(name));
    }
}

void TestAppFaultsViews::refusedOrMissingCategoryPicturesShowThePlaceholder_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("route");
    QTest::addColumn<QString>("picture");
    QTest::newRow("dashboard tiles") << QStringLiteral("HomeScreen") << QStringLiteral("/")
                                     << QStringLiteral("tilePicture");
    // The empty name takes pictures with any object name, as the filter in the test skips the
    // comparison then.
    QTest::newRow("category list") << QStringLiteral("CategoriesListScreen") << QStringLiteral("/categories")
                                   << QString();
}

void TestAppFaultsViews::refusedOrMissingCategoryPicturesShowThePlaceholder()
{
    QFETCH(QString, type);
    QFETCH(QString, route);
    QFETCH(QString, picture);
    AppFixture fx;
    fx.signIn();
    // The address is on the fixture's server, which has no reply scripted for it, so the picture
    // is asked for and not found.
    const QString missing = fx.server.baseUrl().toString() + QStringLiteral("pictures/missing.png");
    fx.server.on("GET", "/api/categories", ScriptedReply::json(categories(missing)));
    const int id = fx.router()->push(route);
    Window w(Window::page(type, id));
    QList<QQuickItem *> pictures;
    // The list is built again at each try, so after the wait it holds the items of the finished
    // page. Only items that declare showsPlaceholder give a valid value, which tells a picture
    // from other items. Four are expected, one for each category.
    QTRY_VERIFY((pictures =
                     [&] {
                         QList<QQuickItem *> found;
                         for (QQuickItem *i : w.items()) {
                             if (reallyVisible(i) && i->property("showsPlaceholder").isValid()
                                 && (picture.isEmpty() || i->objectName() == picture))
                                 found.append(i);
                         }
                         return found;
                     }())
                    .size()
                == 4);
    // A file: address, a picture the service does not have, another scheme: each the logo.
    for (int i : {0, 1, 2})
        checkPlaceholder(pictures[i]);
    // No picture at all: the logo itself.
    QCOMPARE(pictures[3]->property("source").toUrl(), kLogo);
    QTRY_COMPARE(pictures[3]->property("status").toInt(), 1);
}

void TestAppFaultsViews::tabReachesTheCategoryStripAndArrowsMoveInside()
{
    AppFixture fx;
    fx.signIn();
    fx.server.on("GET", "/api/categories",
                 ScriptedReply::json(categories(QStringLiteral("https://127.0.0.1:1/p.png"))));
    const int id = fx.router()->push(QStringLiteral("/"));
    Window w(Window::page(QStringLiteral("HomeScreen"), id));
    QQuickItem *grid = w.find(QStringLiteral("categoryTiles"));
    // The arrow steps below need all four tiles in place.
    QTRY_VERIFY(grid->isVisible() && grid->property("count").toInt() == 4);

    // Asks the window anew on each call, since the focus moves with every key.
    auto focused = [&] { return w.window.activeFocusItem(); };
    auto focusedName = [&] { return focused() ? accessibleName(focused()) : QString(); };
    // A grid's entries are children of its content item, and that is a child of the grid, hence
    // two steps up.
    auto isTile = [&](QQuickItem *i) { return i && i->parentItem() && i->parentItem()->parentItem() == grid; };

    // The button comes just before the strip in the Tab order, so one Tab must land on the first
    // tile.
    w.find(QStringLiteral("allCategoriesButton"))->forceActiveFocus(Qt::TabFocusReason);
    QTRY_COMPARE(focusedName(), QStringLiteral("Categories"));
    w.key(Qt::Key_Tab);
    QVERIFY2(isTile(focused()), qPrintable(focusedName()));
    QCOMPARE(focusedName(), QStringLiteral("Steel & Metals"));
    // The focused tile shows it.
    QQuickItem *ring = nullptr;
    for (QQuickItem *c : focused()->childItems()) {
        if (c->objectName() == QLatin1String("tileFocus"))
            ring = c;
    }
    QVERIFY(ring && ring->isVisible());

    // Two rows: down is the next category, right the column after.
    w.key(Qt::Key_Down);
    // The grid fills column by column: Steel and Pipes in the first, Valves and Pumps in the
    // second. Down goes from index 0 to 1, and right goes from 1 to 3, which is Pumps.
    QCOMPARE(focusedName(), QStringLiteral("Pipes"));
    w.key(Qt::Key_Right);
    QCOMPARE(focusedName(), QStringLiteral("Pumps"));
    // The ring found above belongs to the Steel tile, so it must be hidden once the focus has
    // moved on.
    QVERIFY(!ring->isVisible());
    // Tab leaves the strip for the next control; Shift+Tab comes back to the same tile.
    w.key(Qt::Key_Tab);
    QVERIFY2(!isTile(focused()), qPrintable(focusedName()));
    QCOMPARE(focusedName(), QStringLiteral("My Profile"));
    // Qt delivers Shift+Tab as the Backtab key, so that is the key sent.
    QTest::keyClick(&w.window, Qt::Key_Backtab, Qt::ShiftModifier);
    QCOMPARE(focusedName(), QStringLiteral("Pumps"));

    // One round of Tab visits every control of the dashboard once, the strip as one stop.
    QStringList round;
    // The round starts at Pumps and ends when Pumps has the focus again. The limit of 20 leaves
    // room beyond the 12 stops expected and ends the loop if the focus never comes back.
    for (int i = 0; i < 20 && (round.isEmpty() || focusedName() != round.constFirst()); ++i) {
        round.append(focusedName());
        w.key(Qt::Key_Tab);
    }
    QCOMPARE(focusedName(), QStringLiteral("Pumps"));
    // Sorted, so the check is on which controls are visited and how often, not on their order. A
    // control visited twice would be in the list twice.
    round.sort();
    QCOMPARE(round,
             (QStringList {"Categories", "FAQs", "Logout", "My Orders", "My Products", "My Profile", "New", "Pumps",
                           "Saved searches", "Search listings", "Terms & Condition", "Watch list"}));

    // Enter opens the focused category.
    w.key(Qt::Key_Enter);
    QTRY_COMPARE(fx.router()->history(), (QStringList {"/", "/category"}));
    // The slug travels as the route's argument, so this shows that Enter opened the focused tile
    // and not the first one.
    QCOMPARE(fx.router()->argumentsOf(fx.router()->topId()).value<CategoryArguments>().slug, QStringLiteral("pumps"));
}

// The screens, each with what shows once it has its data.
void screens()
{
    // Both tests that go through the screens take their rows from here, so a new screen is added
    // once. The "ready" column is the object name of an item that shows only with the data; it is
    // empty where nothing has to be waited for.
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("route");
    QTest::addColumn<QVariant>("arguments");
    QTest::addColumn<QString>("ready");
    QTest::newRow("login") << QStringLiteral("LoginScreen") << QStringLiteral("/login") << QVariant() << QString();
    QTest::newRow("registration") << QStringLiteral("RegisterScreen") << QStringLiteral("/register") << QVariant()
                                  << QString();
    QTest::newRow("dashboard") << QStringLiteral("HomeScreen") << QStringLiteral("/") << QVariant()
                               << QStringLiteral("categoryTiles");
    QTest::newRow("category list") << QStringLiteral("CategoriesListScreen") << QStringLiteral("/categories")
                                   << QVariant() << QStringLiteral("categoriesList");
    QTest::newRow("listing") << QStringLiteral("ProductScreen") << QStringLiteral("/product")
                             << QVariant::fromValue(ProductArguments {"item-1"}) << QStringLiteral("productDetails");
    QTest::newRow("new listing") << QStringLiteral("NewProductScreen") << QStringLiteral("/newProduct") << QVariant()
                                 << QStringLiteral("categoryChoice");
    QTest::newRow("category") << QStringLiteral("CategoryScreen") << QStringLiteral("/category")
                              << QVariant::fromValue(CategoryArguments {"steel"}) << QStringLiteral("productTile");
    QTest::newRow("profile") << QStringLiteral("ProfileScreen") << QStringLiteral("/profile") << QVariant()
                             << QStringLiteral("nameField");
    QTest::newRow("my products") << QStringLiteral("MyProductsScreen") << QStringLiteral("/myProducts") << QVariant()
                                 << QStringLiteral("entry0");
    QTest::newRow("my orders") << QStringLiteral("MyOrdersScreen") << QStringLiteral("/myOrders") << QVariant()
                               << QStringLiteral("entry0");
    QTest::newRow("help") << QStringLiteral("FaqScreen") << QStringLiteral("/faq") << QVariant() << QString();
}

// The current data row's screen, signed in (or not, for the sign-in screens), with every text of
// the service ending in `mark`, once it shows its data.
std::unique_ptr<Window> openScreen(AppFixture &fx, const QByteArray &mark)
{
    // QFETCH reads the current data row, so it works in a helper as long as a test with these
    // columns is running.
    QFETCH(QString, type);
    QFETCH(QString, route);
    QFETCH(QVariant, arguments);
    QFETCH(QString, ready);
    // The sign-in screens need a user who is not signed in, or they would forward to the
    // dashboard.
    if (route == QLatin1String("/login") || route == QLatin1String("/register"))
        fx.prefs->stored.insert(QStringLiteral("logged"), false);
    else
        fx.signIn();
    // Every MARK in a reply becomes the given text: with an empty mark "SteelMARK" arrives as
    // "Steel". The mark goes into the JSON as it is, so it must not hold a quote or a backslash.
    auto reply = [&mark](const char *text) { return ScriptedReply::json(QByteArray(text).replace("MARK", mark)); };
    // All replies are set up for every screen, whichever it asks for. Slugs carry no mark because
    // they are part of request addresses.
    fx.server.on("GET", "/api/categories", reply(R"({"data":[{"id":1,"name":"SteelMARK","slug":"steel","photo":null},
        {"id":2,"name":"PipesMARK","slug":"pipes","photo":null}]})"));
    fx.server.on("GET", "/api/products/item-1", reply(R"({"data":{
        "id":1,"slug":"item-1","name":"RebarMARK","photo":null,"cover":null,"currency":"USDMARK","price":5,
        "unit":"TonsMARK","selling":0,"market":"EUMARK","origin":"SpainMARK","body":"Long.MARK","required_tokens":5,
        "active":true,"user":{"name":"AnnMARK","email":"ann@example.com","phone":"1","country":"ESMARK",
        "about":"TraderMARK"}},"unusedTokens":1,"userHasPurchasedAlready":true})"));
    fx.server.on("GET", "/api/categories/steel", reply(R"({"data":{"name":"SteelMARK","products":[
        {"id":1,"slug":"item-1","name":"RebarMARK","photo":null,"currency":"USDMARK","price":5,"unit":"tMARK",
         "selling":1}]}})"));
    fx.server.on("POST", "/api/auth/user", reply(R"({"data":{"name":"JoMARK","username":"jo",
        "email":"jo@example.com","phone":"1","about":"","latitude":"","longitude":"","country":""}})"));
    fx.server.on("GET", "/api/products/my-products", reply(R"({"data":[
        {"name":"RebarMARK","slug":"rebar","selling":1,"currency":"USDMARK","price":450,"active":true}]})"));
    fx.server.on("GET", "/api/purchases", reply(R"({"data":[
        {"product":{"name":"RebarMARK","slug":"rebar"},"expire_date":"2021-01-31 23:59:59MARK"}]})"));
    const int id = fx.router()->push(route, arguments);
    auto w = std::make_unique<Window>(Window::page(type, id));
    // QTRY_VERIFY returns without a value when it fails, which does not compile in a function that
    // returns one. So a screen that does not show is only warned about here, and the checks of the
    // test go on.
    if (!ready.isEmpty() && !QTest::qWaitFor([&] { return w->find(ready) && reallyVisible(w->find(ready)); }, 5000))
        qWarning("%s did not show", qPrintable(ready));
    return w;
}

void TestAppFaultsViews::tabReachesEveryControl_data() { screens(); }

void TestAppFaultsViews::tabReachesEveryControl()
{
    AppFixture fx;
    const auto screen = openScreen(fx, QByteArray());
    Window &w = *screen;
    // Taken before any key is pressed, so it is the list of what must be reached, whatever Tab
    // does.
    const QList<QQuickItem *> controls = operableControls(w);
    QVERIFY(!controls.isEmpty());
    controls.constFirst()->forceActiveFocus(Qt::TabFocusReason);
    QList<QQuickItem *> reached;
    // Three rounds and ten more presses, so 25 for five controls. That leaves room for stops that
    // are not in the list and for a start in the middle of the Tab order.
    for (int i = 0; i < 3 * controls.size() + 10; ++i) {
        QQuickItem *focused = w.window.activeFocusItem();
        // An entry stands for its view, as in operableControls(); without this a focused tile
        // would never match the grid in that list.
        if (QQuickItem *view = itemViewOf(focused))
            focused = view;
        if (focused && !reached.contains(focused))
            reached.append(focused);
        // Pressed after the focus is noted, so the control the round starts from counts as well.
        w.key(Qt::Key_Tab);
    }
    for (QQuickItem *control : controls) {
        QVERIFY2(reached.contains(control),
                 qPrintable(QStringLiteral("%1 \"%2\" (%3) is never reached with Tab")
                                .arg(QString::fromUtf8(control->metaObject()->className()), accessibleName(control),
                                     control->objectName())));
    }
}

void TestAppFaultsViews::serviceTextsShowAsWritten_data() { screens(); }

void TestAppFaultsViews::serviceTextsShowAsWritten()
{
    // Markup in a service's text is text: shown as written, never drawn as markup (which could
    // also load pictures from anywhere), and read as written.
    const QByteArray mark = "<u>m</u>";
    AppFixture fx;
    const auto screen = openScreen(fx, mark);
    Window &w = *screen;
    for (QQuickItem *i : w.items()) {
        // Items that are not drawn are passed over, since their text may be unfinished or meant
        // for another state.
        if (!i->inherits("QQuickText") || !reallyVisible(i))
            continue;
        const QString text = drawnText(i);
        // A button's own label draws what it was given ("&" is no mnemonic anywhere).
        if (i->inherits("QQuickMnemonicLabel"))
            QCOMPARE(text, i->property("text").toString());
        const QString name = accessibleName(i);
        QVERIFY2(!name.contains(QLatin1String("<i>")) && !name.contains(QLatin1String("&lt;")),
                 qPrintable(name + QStringLiteral(" reads as markup")));
        // A text without the mark is the App's own and may be styled. Only what came from the
        // service has to be plain.
        if (!text.contains(QString::fromLatin1(mark)))
            continue;
        QVERIFY2(i->property("textFormat").toInt() == 0, // Text.PlainText
                 qPrintable(QStringLiteral("\"%1\" (%2 in %3) is drawn as markup")
                                .arg(text, i->objectName(),
                                     i->parentItem() ? QString::fromUtf8(i->parentItem()->metaObject()->className())
                                                     : QString())));
    }
    // Every control is named.
    for (QQuickItem *i : w.items()) {
        // The parts of a combo box need no names, because the box carries one for them. Unlike
        // operableControls(), this loop looks at each entry of a list and at disabled controls
        // too.
        if (!reallyVisible(i) || insideOf(i, "QQuickComboBox"))
            continue;
        if (i->inherits("QQuickAbstractButton") || i->inherits("QQuickTextInput") || i->inherits("QQuickComboBox")
            || i->inherits("QQuickTextEdit"))
            QVERIFY2(!accessibleName(i).isEmpty(),
                     qPrintable(QStringLiteral("an unnamed %1 (%2)")
                                    .arg(QString::fromUtf8(i->metaObject()->className()), i->objectName())));
    }
}

void TestAppFaultsViews::enterActsOnAFocusedControl()
{
    // Each button counts its own clicks on the column, so a key that reached the wrong one would
    // show as a missing step.
    AppFixture fx;
    Window w(QStringLiteral(R"(Column {
        property int plain: 0
        property int own: 0
        property int tool: 0
        Button { objectName: "plain"; text: "Save"; onClicked: parent.plain++ }
        CatalogueButton { objectName: "own"; text: "Purchase"; onClicked: parent.own++ }
        ToolButton { objectName: "tool"; text: "Logout"; onClicked: parent.tool++ }
        ComboBox { objectName: "combo"; model: ["USD", "EUR"] }
        TextField { objectName: "field" }
    })"));
    for (const char *name : {"plain", "own", "tool"}) {
        // Return is the main key and Enter the one on the number pad. Qt reports them as different
        // keys, so both are tried.
        for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
            // The counts go on from one key to the next, so each press is measured from the value
            // before it. If the control and the installed helper both acted, the step would be 2.
            const int before = w.root->property(name).toInt();
            w.find(QString::fromLatin1(name))->forceActiveFocus(Qt::TabFocusReason);
            w.key(key);
            // One activation per key, whether the control handles Enter itself or not.
            QCOMPARE(w.root->property(name).toInt(), before + 1);
        }
    }
    // A drop-down list opens on Enter, as on Space.
    QQuickItem *combo = w.find(QStringLiteral("combo"));
    combo->forceActiveFocus(Qt::TabFocusReason);
    w.key(Qt::Key_Return);
    QObject *popup = combo->property("popup").value<QObject *>();
    QTRY_VERIFY(popup->property("opened").toBool());
    // The list has to be gone before the next part, or it would take the keys meant for the text
    // field. It stays visible while it closes, hence the wait.
    w.key(Qt::Key_Escape);
    QTRY_VERIFY(!popup->property("visible").toBool());
    // A text field keeps Enter for itself.
    QQuickItem *field = w.find(QStringLiteral("field"));
    // The field's class is private to Qt, so the signal is named by its text and not by a member
    // pointer.
    QSignalSpy accepted(field, SIGNAL(accepted()));
    field->forceActiveFocus();
    w.key(Qt::Key_Return);
    // One signal for one key: the helper that makes Enter click buttons must neither take the key
    // from the field nor send it twice.
    QCOMPARE(accepted.size(), 1);
}

void TestAppFaultsViews::messageBarIsDismissedByTapOrEscape()
{
    AppFixture fx;
    fx.prefs->stored.insert(QStringLiteral("logged"), false);
    Window w(QStringLiteral("MyApp {}"));
    QTRY_COMPARE(fx.router()->history(), QStringList {"/login"});
    QQuickItem *bar = w.find(QStringLiteral("messageBar"));
    QVERIFY(bar && !bar->isVisible());

    // A message that only informs: a tap dismisses it; Escape stays the back action.
    fx.messenger()->show(QStringLiteral("Wrong credentials"), 60000);
    // The tap is aimed at the bar, so it needs some height before the click.
    QTRY_VERIFY(bar->isVisible() && bar->height() > 0);
    // The bar is named by its message, so a screen reader can read it out.
    QCOMPARE(accessibleName(bar), QStringLiteral("Wrong credentials"));
    w.click(bar);
    QTRY_VERIFY(!bar->isVisible());
    QVERIFY(!fx.messenger()->showing());

    // A message that leads on once closed: Escape dismisses it, and what waits follows at once.
    const int id = fx.messenger()->show(QStringLiteral("Your product stored successfully."), 60000);
    bool followed = false;
    // The callback is tied to the id of this one message. The bar is the context object it is
    // registered with.
    fx.messenger()->whenClosed(id, bar, [&followed] { followed = true; });
    QTRY_VERIFY(bar->isVisible());
    w.key(Qt::Key_Escape);
    // Checked right after the key, without waiting: the callback has to run while Escape is
    // handled.
    QVERIFY(followed);
    QVERIFY(!fx.messenger()->showing());
    QTRY_VERIFY(!bar->isVisible());
    // The message used up the Escape, so it did not act as the back key too, and the history is as
    // before.
    QCOMPARE(fx.router()->history(), QStringList {"/login"});
}

void TestAppFaultsViews::behindTheScreensIsTheThemesBackground()
{
    // What shows while one screen slides over another, in either theme, and as the theme changes.
    AppFixture fx;
    fx.prefs->stored.insert(QStringLiteral("logged"), false);
    Theme *theme = Theme::instance();
    const bool wasDark = theme->dark();
    // The theme is one object for the whole process. The guard puts its setting back even when a
    // failed check leaves the test early, so the tests that follow are not affected.
    const auto restore = qScopeGuard([&] { theme->setDark(wasDark); });
    // Set before the window is made, so the first colour compared does not depend on the machine's
    // own appearance.
    theme->setDark(false);
    Window w(QStringLiteral("MyApp {}"));
    QTRY_COMPARE(fx.router()->history(), QStringList {"/login"});
    QCOMPARE(w.window.color(), QColor(QStringLiteral("#fafafa")));
    theme->setDark(true);
    // Read without waiting: the open window must take the new colour as part of setDark(), or the
    // old one would show behind a sliding screen.
    QCOMPARE(w.window.color(), QColor(QStringLiteral("#303030")));
    theme->setDark(false);
    QCOMPARE(w.window.color(), QColor(QStringLiteral("#fafafa")));
}

QTEST_MAIN(TestAppFaultsViews)
#include "tst_app_faults_views.moc"
