// How sheets, dialogs, menus and the message bar read on the accessibility tree: each popup is
// named as what raised it, and a message bar that has gone leaves no text behind.
#include "testsupport.h"
#include "views.h"

#include "navigation/routearguments.h"
#include "screens/single_product/ProductScreenState.h"

#include <QAccessible>
#include <QJsonObject>

using namespace tolvana;
using namespace tolvana::testing;

namespace {

QByteArray listing(int selling)
{
    return productReply(QJsonObject {{"id", 7},
                                     {"slug", "steel-coil"},
                                     {"name", "Steel coil"},
                                     {"photo", QJsonValue::Null},
                                     {"cover", QJsonValue::Null},
                                     {"currency", "USD"},
                                     {"price", 120},
                                     {"unit", "Tons"},
                                     {"selling", selling},
                                     {"market", "EU"},
                                     {"origin", "Spain"},
                                     {"body", "Cold rolled."},
                                     {"required_tokens", 5},
                                     {"active", true},
                                     {"user", QJsonObject {}}},
                        3, false);
}

class App : public QmlWindow {
public:
    App() : QmlWindow(QStringLiteral("MyApp {}"), QSize(1000, 700)) { }
    QQuickItem *open(const QString &route, const QString &objectName, const QVariant &arguments = QVariant())
    {
        Router::instance()->push(route, arguments);
        QQuickItem *page = nullptr;
        QTest::qWaitFor([&] {
            const auto all = named(objectName);
            page = all.isEmpty() ? nullptr : all.constLast();
            return page && reallyVisible(page);
        });
        return page;
    }
};

// What the tree reads for an open popup: the name and role of the item it shows in.
QPair<QString, QAccessible::Role> readOf(QObject *popup)
{
    if (!popup || !QTest::qWaitFor([popup] { return popup->property("opened").toBool(); }))
        return {QStringLiteral("<not open>"), QAccessible::NoRole};
    auto *content = popup->property("contentItem").value<QQuickItem *>();
    QQuickItem *shownIn = content ? content->parentItem() : nullptr;
    QAccessibleInterface *iface = shownIn ? QAccessible::queryAccessibleInterface(shownIn) : nullptr;
    if (!iface)
        return {QStringLiteral("<no interface>"), QAccessible::NoRole};
    return {iface->text(QAccessible::Name), iface->role()};
}

void close(QObject *popup)
{
    QMetaObject::invokeMethod(popup, "close");
    QTest::qWaitFor([popup] { return !popup->property("visible").toBool(); });
}

} // namespace

class TestPopupNamesViews : public QObject {
    Q_OBJECT
private slots:
    void popupsAreNamed();
    void aHiddenMessageBarLeavesNoText();
};

void TestPopupNamesViews::popupsAreNamed()
{
    AppFixture fx;
    fx.signIn();
    fx.server.on("GET", "/api/categories", ScriptedReply::json(json(R"({"data":[]})")));
    fx.server.on("GET", "/api/products/steel-coil", ScriptedReply::json(listing(1)));
    fx.server.on("GET", "/api/products/wanted", ScriptedReply::json(listing(0)));
    fx.server.on("POST", "/api/auth/user",
                 ScriptedReply::json(json(R"({"data":{"name":"Ann","username":"ann","email":"ann@example.com"}})")));
    App app;
    QTRY_COMPARE(fx.router()->history().constLast(), QStringLiteral("/"));
    struct Case {
        QString what, name;
        QObject *popup;
        QAccessible::Role role;
    };
    QList<Case> cases;

    // The contact sheet: named as its button, for an offer and for a request.
    for (const auto &[slug, name] : {std::pair {"steel-coil", "Seller Info"}, std::pair {"wanted", "Buyer Info"}}) {
        QQuickItem *page = app.open(Routes::kListing, QStringLiteral("productScreen"),
                                    QVariant::fromValue(ProductArguments {QString::fromLatin1(slug)}));
        QVERIFY(page);
        auto *state = page->findChild<ProductScreenState *>();
        QTRY_COMPARE(int(state->body()), int(ProductScreenState::Body::Details));
        QMetaObject::invokeMethod(state, "raiseSheet");
        QObject *sheet = page->findChild<QObject *>(QStringLiteral("contactSheet"));
        const auto read = readOf(sheet);
        QCOMPARE(read.first, QString::fromLatin1(name));
        QCOMPARE(read.second, QAccessible::Dialog);
        // Its currency list reads as the choice it makes.
        auto *box = sheet->findChild<QQuickItem *>(QStringLiteral("currencyBox"));
        QObject *list = box ? box->property("popup").value<QObject *>() : nullptr;
        QMetaObject::invokeMethod(list, "open");
        QCOMPARE(readOf(list).first, QStringLiteral("Currency"));
        close(list);
        close(sheet);
        QObject *report = page->findChild<QObject *>(QStringLiteral("reportListingDialog"));
        QMetaObject::invokeMethod(report, "open");
        QCOMPARE(readOf(report).first, QStringLiteral("Report listing"));
        close(report);
        Router::instance()->requestBack();
    }

    // New Product's drop-down lists read as their labels.
    QQuickItem *newProduct = app.open(Routes::kNewListing, QStringLiteral("newProductScreen"));
    QVERIFY(newProduct);
    for (const char *name : {"currencyChoice", "kindChoice", "categoryChoice"}) {
        QQuickItem *choice = nullptr;
        for (QQuickItem *i : itemsUnder(newProduct))
            if (i->objectName() == QLatin1String(name))
                choice = i;
        QVERIFY2(choice, name);
        auto *box = choice->property("box").value<QQuickItem *>();
        QObject *list = box->property("popup").value<QObject *>();
        QMetaObject::invokeMethod(list, "open");
        QCOMPARE(readOf(list).first, choice->property("label").toString());
        QVERIFY(!readOf(list).first.isEmpty());
        close(list);
    }
    Router::instance()->requestBack();

    // The search screen's price range and sort menu; the profile's deletion dialog.
    QQuickItem *search = app.open(Routes::kSearch, QStringLiteral("searchScreen"));
    QVERIFY(search);
    for (const auto &[objectName, name] : {std::pair {"pricePopup", "Price"}, std::pair {"sortMenu", "Sort"}}) {
        QObject *popup = search->findChild<QObject *>(QString::fromLatin1(objectName));
        QMetaObject::invokeMethod(popup, "open");
        QCOMPARE(readOf(popup).first, QString::fromLatin1(name));
        close(popup);
    }
    Router::instance()->requestBack();
    QQuickItem *profile = app.open(Routes::kProfile, QStringLiteral("profileScreen"));
    QVERIFY(profile);
    QObject *deletion = profile->findChild<QObject *>(QStringLiteral("deleteAccountDialog"));
    QMetaObject::invokeMethod(deletion, "open");
    QCOMPARE(readOf(deletion).first, QStringLiteral("Delete your account?"));
    close(deletion);
}

void TestPopupNamesViews::aHiddenMessageBarLeavesNoText()
{
    AppFixture fx;
    fx.prefs->stored.insert(QStringLiteral("logged"), false);
    App app;
    QTRY_COMPARE(fx.router()->history(), QStringList {"/login"});
    QQuickItem *bar = app.find(QStringLiteral("messageBar"));
    QVERIFY(bar);
    auto textsUnder = [&] {
        QStringList texts;
        for (QQuickItem *i : itemsUnder(bar)) {
            if (i->inherits("QQuickText"))
                texts << drawnText(i) << accessibleName(i);
        }
        texts << accessibleName(bar);
        texts.removeAll(QString());
        return texts;
    };
    fx.messenger()->show(QStringLiteral("Wrong credentials"), 60000);
    QTRY_VERIFY(bar->isVisible());
    QVERIFY(textsUnder().contains(QStringLiteral("Wrong credentials")));
    fx.messenger()->dismiss();
    QTRY_VERIFY(!bar->isVisible());
    QCOMPARE(textsUnder(), QStringList());
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(bar);
    QVERIFY(!iface || iface->state().invisible || iface->text(QAccessible::Name).isEmpty());
}

QTEST_MAIN(TestPopupNamesViews)
#include "tst_popup_names_views.moc"
