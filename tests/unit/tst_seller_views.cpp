// The seller's screens rendered offscreen: the state badges and the "Edit" button of the user's
// listings, and the listing editor's controls by keyboard and by name.

#include "accountscreen.h"
#include "testsupport.h"
#include "views.h"

#include "navigation/routearguments.h"

using namespace tolvana;
using namespace tolvana::testing;

namespace {

// The editor test's checks repeat values from this reply, so change both together: the ids p1 to
// p3 return in the order request, three pictures give "Picture 2 of 3", and the name is quoted in
// the delete question.
const char *kListing = R"({"data":{"id":7,"slug":"rebar","name":"Rebar B500","currency":"EUR","price":450,)"
                       R"("unit":"Tons","selling":1,"market":"EU","body":"Ribbed.","category_id":1,)"
                       R"("active":true,"state":"published","expires_at":"2027-04-01 10:00:00",)"
                       R"("pictures":[{"id":"p1","url":"","thumb":""},{"id":"p2","url":"","thumb":""},)"
                       R"({"id":"p3","url":"","thumb":""}],)"
                       R"("documents":[{"id":"d1","name":"mill-cert.pdf","url":"","bytes":2048}],"user":{}},)"
                       R"("unusedTokens":3,"userHasPurchasedAlready":true})";

// Gathers the accessible names of the visible badge texts, in the order items() gives them. The
// caller compares that order with the order of the listings in the reply, so the traversal order
// matters here.
QStringList badgesOf(const AccountScreen &s)
{
    QStringList badges;
    for (QQuickItem *i : s.items()) {
        if (i->objectName() == QLatin1String("entryBadgeText") && i->isVisible())
            badges.append(accessibleName(i));
    }
    return badges;
}

} // namespace

// Each slot builds its own AppFixture with its own scripted server, so request counts and the
// router's history start afresh and the slots can run in any order.
class TestSellerViews : public QObject {
    Q_OBJECT
private slots:
    void myProductsBadgesAndEdit();
    void editorByKeyboardAndName();
    void galleryAndViewerKeys();
};

void TestSellerViews::myProductsBadgesAndEdit()
{
    AppFixture fx;
    fx.signIn();
    // The pairs of "active" and "state" are chosen on purpose: the closed listing is still active
    // and the expired one is not, yet each must show its own state, and an inactive "waiting" one
    // reads "Waiting approval".
    fx.server.on("GET", "/api/products/my-products", ScriptedReply::json(json(R"({"data":[
        {"name":"Rebar","slug":"rebar","selling":1,"currency":"USD","price":450,"active":true,"state":"closed"},
        {"name":"Copper","slug":"copper","selling":0,"currency":"EUR","price":12,"active":false,"state":"expired"},
        {"name":"Tin","slug":"tin","selling":1,"currency":"EUR","price":3,"active":false,"state":"waiting"},
        {"name":"Zinc","slug":"zinc","selling":1,"currency":"EUR","price":4,"active":true,"state":"published"}]})")));
    AccountScreen s(QStringLiteral("MyProductsScreen"), QStringLiteral("/myProducts"));
    // Entries count from zero, so entry3 is the last of the four; the badges are read once it
    // exists.
    QTRY_VERIFY(s.item(QStringLiteral("entry3")));
    // badgesOf skips hidden items, so the list has to be on show before it is called.
    QTRY_VERIFY(s.item(QStringLiteral("entries"))->isVisible());
    // Closed and expired listings say so instead of waiting, in grey.
    QCOMPARE(badgesOf(s), (QStringList {"Closed", "Expired", "Waiting approval", "Published"}));
    QStringList grey;
    for (QQuickItem *i : s.items()) {
        if (i->objectName() != QLatin1String("entryBadge") || !i->isVisible())
            continue;
        // The badge's card: a shadow, then the card in its colour.
        const auto *card = i->property("background").value<QQuickItem *>()->childItems().at(1);
        // QColor compares alpha as well, so a half-transparent grey would not match and its badge
        // would be missing from the list.
        if (card->property("color").value<QColor>() != QColor(0x9E, 0x9E, 0x9E))
            continue;
        // The text is looked up inside the same badge, which ties each label to the colour just
        // checked.
        for (QQuickItem *text : itemsUnder(i)) {
            if (text->objectName() == QLatin1String("entryBadgeText"))
                grey.append(text->property("text").toString());
        }
    }
    // An exact comparison also proves that "Waiting approval" and "Published" are not grey.
    QCOMPARE(grey, (QStringList {"Closed", "Expired"}));
    checkNames(s, {"Edit Rebar", "Edit Copper", "Edit Tin", "Edit Zinc", "View product", "Not published yet"});

    // "Edit" opens the listing's editor; the icon button of a closed listing still explains.
    s.click(s.control(QStringLiteral("Edit Copper")));
    QTRY_COMPARE(fx.router()->history(), (QStringList {"/myProducts", "/editProduct"}));
    // Copper is the second entry, so a button wired to the wrong row would hand over another slug.
    QCOMPARE(fx.router()->argumentsOf(fx.router()->topId()).value<ProductArguments>().slug, QStringLiteral("copper"));
}

void TestSellerViews::editorByKeyboardAndName()
{
    AppFixture fx;
    fx.signIn();
    fx.server.on("GET", "/api/products/rebar", ScriptedReply::json(json(kListing)));
    fx.server.on("GET", "/api/categories",
                 ScriptedReply::json(json(R"({"data":[{"id":1,"name":"Rebar","slug":"rebar"}]})")));
    fx.server.on("POST", "/api/products/rebar/pictures/order", ScriptedReply::json(json(R"({"data":null})")));
    fx.server.on("POST", "/api/products/rebar/pictures/p1/delete", ScriptedReply::json(json(R"({"data":null})")));
    // The route is pushed before the screen is built, because the screen is given the id it
    // returns and that route carries the slug to load.
    const int route = fx.router()->push(QStringLiteral("/editProduct"),
                                        QVariant::fromValue(ProductArguments {QStringLiteral("rebar")}));
    AccountScreen s(QStringLiteral("EditProductScreen { routeId: %1; width: 480; height: 1000 }").arg(route),
                    AccountScreen::Reach::Window);
    QTRY_VERIFY(s.item(QStringLiteral("picture2")));
    QTRY_COMPARE(s.fieldOf(QStringLiteral("nameField"))->property("text").toString(), QStringLiteral("Rebar B500"));
    checkNames(s,
               {"Product Name", "Currency", "Price", "Unit", "Description", "Save", "Add pictures", "Paste picture",
                "Remove Picture 1 of 3", "Add document", "Remove mill-cert.pdf", "Renew", "Close listing",
                "Delete listing"});
    // The reply's "2027-04-01 10:00:00" is shown without its time.
    QVERIFY(s.visibleTexts().contains(QStringLiteral("Expires on 2027-04-01")));
    // Object names count from zero and spoken names from one: picture1 is "Picture 2 of 3".
    QCOMPARE(accessibleName(s.item(QStringLiteral("picture1"))), QStringLiteral("Picture 2 of 3"));

    // The strip by keyboard: Ctrl+Right moves the first picture one place on, Delete removes the
    // one the keyboard is on.
    QQuickItem *strip = s.item(QStringLiteral("pictureStrip"));
    // Key events sent to the window go to the item with active focus, so the strip needs it first.
    strip->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(s.window(), Qt::Key_Right, Qt::ControlModifier);
    QTRY_COMPARE(fx.server.count("POST", "/api/products/rebar/pictures/order"), 1);
    // The body carries the whole new order, not just the move: p1,p2,p3 becomes p2,p1,p3, with the
    // commas form-encoded as %2C.
    QCOMPARE(fx.server.requests("POST", "/api/products/rebar/pictures/order").constFirst().body,
             QByteArray("ids=p2%2Cp1%2Cp3"));
    // The current index follows the moved picture from 0 to 1. The Delete below depends on this:
    // had the index stayed at 0, it would remove p2.
    QCOMPARE(strip->property("currentIndex").toInt(), 1);
    QTest::keyClick(s.window(), Qt::Key_Delete);
    QTRY_COMPARE(fx.server.count("POST", "/api/products/rebar/pictures/p1/delete"), 1);
    // Two pictures remain, picture0 and picture1, so the third item has to go.
    QTRY_VERIFY(!s.item(QStringLiteral("picture2")));

    // "Delete listing" asks first, naming the listing; Cancel sends nothing.
    s.control(QStringLiteral("Delete listing"))->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(s.window(), Qt::Key_Space);
    // Looked up as a plain QObject, since a Qt Quick Controls popup is not a QQuickItem.
    QObject *dialog = s.page()->findChild<QObject *>(QStringLiteral("deleteListingDialog"));
    QVERIFY(dialog);
    QTRY_VERIFY(dialog->property("opened").toBool());
    QVERIFY(s.item(QStringLiteral("deleteQuestion"))
                ->property("text")
                .toString()
                .contains(QStringLiteral("\u201CRebar B500\u201D")));
    // The dialog takes the keyboard on its safe button.
    QTRY_VERIFY(s.item(QStringLiteral("cancelDeleteButton"))->hasActiveFocus());
    QTest::keyClick(s.window(), Qt::Key_Space);
    QTRY_VERIFY(!dialog->property("visible").toBool());
    // Counted after the dialog has closed, so a request sent on closing has had a chance to show.
    QCOMPARE(fx.server.count("POST", "/api/products/rebar/delete"), 0);
}

void TestSellerViews::galleryAndViewerKeys()
{
    AppFixture fx;
    fx.signIn();
    // The base URL ends in a slash, so "BASEm/a.jpg" and base + "m/" both give the path /m/.
    const QByteArray base = fx.server.baseUrl().toEncoded();
    QByteArray listing = R"({"data":{"id":7,"slug":"rebar","name":"Rebar","currency":"EUR","price":450,"unit":"t",)"
                         R"("selling":1,"market":"EU","body":"Ribbed.","active":true,"cover":null,"pictures":[)"
                         R"({"id":"a","url":"BASEm/a.jpg","thumb":"BASEm/a-t.jpg"},)"
                         R"({"id":"b","url":"BASEm/b.jpg","thumb":"BASEm/b-t.jpg"},)"
                         R"({"id":"c","url":"BASEm/c.jpg","thumb":"BASEm/c-t.jpg"}],"user":{}},)"
                         R"("unusedTokens":3,"userHasPurchasedAlready":false})";
    // The server's address is known at run time, so it is put into all six picture URLs here.
    listing.replace("BASE", base);
    fx.server.on("GET", "/api/products/rebar", ScriptedReply::json(listing));
    const int route =
        fx.router()->push(QStringLiteral("/product"), QVariant::fromValue(ProductArguments {QStringLiteral("rebar")}));
    // A wide window: the picture takes no more than a third of its height.
    QmlWindow w(QmlWindow::page(QStringLiteral("ProductScreen"), route), QSize(1200, 600));
    QTRY_VERIFY(w.find(QStringLiteral("galleryThumb2")));
    QQuickItem *gallery = w.find(QStringLiteral("gallery"));
    QQuickItem *cover = w.find(QStringLiteral("productCover"));
    // A third of the window's height of 600.
    QCOMPARE(cover->height(), 200.0);
    // Compares the source URL alone; whether the picture loaded plays no part.
    const auto shows = [&](const char *picture) {
        return cover->property("source").toUrl() == QUrl(QString::fromUtf8(base + "m/" + picture));
    };
    QVERIFY(shows("a.jpg")); // the display size, the first picture where the cover stood
    // The strip uses "thumb" where the large picture uses "url". The unnamed findChild takes the
    // first item it meets in the thumbnail, so the picture must come first there.
    QCOMPARE(w.find(QStringLiteral("galleryThumb1"))->findChild<QQuickItem *>()->property("source").toUrl(),
             QUrl(QString::fromUtf8(base + "m/b-t.jpg")));
    QCOMPARE(accessibleName(gallery), QStringLiteral("Picture 1 of 3"));

    // Arrow keys move; a click on a thumbnail chooses it.
    gallery->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(&w.window, Qt::Key_Right);
    QTest::keyClick(&w.window, Qt::Key_Right);
    QTest::keyClick(&w.window, Qt::Key_Right); // no further than the last
    QVERIFY(shows("c.jpg"));
    QCOMPARE(accessibleName(gallery), QStringLiteral("Picture 3 of 3"));
    // One step back from c gives b, which shows that the extra Right was not counted: a position
    // past the end would still show c here.
    QTest::keyClick(&w.window, Qt::Key_Left);
    QVERIFY(shows("b.jpg"));
    w.click(w.find(QStringLiteral("galleryThumb0")));
    QTRY_VERIFY(shows("a.jpg"));

    // Enter opens the viewer over the whole window; the keys go on there; Escape closes it and
    // leaves the screen where it is.
    gallery->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(&w.window, Qt::Key_Return);
    QObject *viewer = w.root->findChild<QObject *>(QStringLiteral("pictureViewer"));
    QVERIFY(viewer);
    QTRY_VERIFY(viewer->property("opened").toBool());
    QCOMPARE(viewer->property("width").toDouble(), 1200.0);
    // The viewer opens on the gallery's picture a, so one Right leads to b.
    QTest::keyClick(&w.window, Qt::Key_Right);
    QCOMPARE(w.find(QStringLiteral("viewerPicture"))->property("source").toUrl(),
             QUrl(QString::fromUtf8(base + "m/b.jpg")));
    QTest::keyClick(&w.window, Qt::Key_Escape);
    QTRY_VERIFY(!viewer->property("visible").toBool());
    QCOMPARE(fx.router()->history(), (QStringList {"/product"}));
    // The gallery stood at a when the viewer opened, so b shows that the viewer's position is
    // carried back.
    QVERIFY(shows("b.jpg"));
    // A click on the large picture opens it too.
    w.click(cover);
    QTRY_VERIFY(viewer->property("opened").toBool());
}

QTEST_MAIN(TestSellerViews)
#include "tst_seller_views.moc"
