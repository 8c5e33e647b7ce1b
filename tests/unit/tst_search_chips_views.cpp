// The search screen's filter chips and popups offscreen: the Price and Sort chips show their
// value (on screen and to a screen reader), the sort menu's marks stand clear of its labels, the
// price range opens under its chip and refuses a lowest price above the highest, and the recent
// searches stand under their heading.
#include "testsupport.h"
#include "views.h"

#include "models/searchmodel.h"
#include "navigation/routearguments.h"

#include <QJsonArray>
#include <QJsonObject>

using namespace tolvana;
using namespace tolvana::testing;

namespace {

// Gives the item only when exactly one carries the name. None and several both come back as null,
// so a duplicated object name shows up instead of one match being picked silently.
QQuickItem *only(const QmlWindow &w, const QString &name)
{
    const auto found = w.named(name);
    return found.size() == 1 ? found.constFirst() : nullptr;
}

// Reaches the model through two properties, the root's "screenState" and then that object's
// "model". The result is null when either is absent or holds another type, so the window's root
// has to be the search screen itself.
SearchModel *modelOf(const QmlWindow &w)
{
    QObject *state = w.root->property("screenState").value<QObject *>();
    return state ? state->property("model").value<SearchModel *>() : nullptr;
}

// The item's own bounds in scene coordinates, so that items under different parents, such as a
// chip and a popup's background, can be compared directly.
QRectF sceneRect(QQuickItem *i) { return i->mapRectToScene(QRectF(0, 0, i->width(), i->height())); }

// An answer with no listings and a null cursor: searches complete, but no tiles come into the
// window beside the controls under test.
QByteArray noResults() { return toBytes({{"data", QJsonArray()}, {"next", QJsonValue::Null}}); }

} // namespace

// Each slot builds its own fixture and window, so none depends on what another left behind. Qt
// Test pairs the "_data" slot with its test by name.
class TestSearchChipsViews : public QObject {
    Q_OBJECT
private slots:
    void chipsShowTheirValue_data();
    void chipsShowTheirValue();
    void sortMarksStandClearOfTheLabels();
    void priceRangeOpensUnderItsChipAndRefusesAnUpsideDownRange();
    void recentSearchesStandUnderTheirHeading();
};

// The first three columns go into the model; the last two are the texts the chips must then show.
// An empty bound or sort order means nothing was chosen.
void TestSearchChipsViews::chipsShowTheirValue_data()
{
    QTest::addColumn<QString>("low");
    QTest::addColumn<QString>("high");
    QTest::addColumn<QString>("sort");
    QTest::addColumn<QString>("price");
    QTest::addColumn<QString>("order");
    QTest::newRow("nothing chosen") << ""
                                    << ""
                                    << ""
                                    << "Price"
                                    << "Sort";
    QTest::newRow("a range") << "100"
                             << "500"
                             << "price_asc"
                             << "Price: 100\u2013500"
                             << "Sort: Lowest price first";
    QTest::newRow("from a price") << "100"
                                  << ""
                                  << "newest"
                                  << "Price: from 100"
                                  << "Sort: Newest";
    QTest::newRow("up to a price") << ""
                                   << "2.5"
                                   << "price_desc"
                                   << "Price: up to 2.5"
                                   << "Sort: Highest price first";
}

void TestSearchChipsViews::chipsShowTheirValue()
{
    QFETCH(QString, low);
    QFETCH(QString, high);
    QFETCH(QString, sort);
    QFETCH(QString, price);
    QFETCH(QString, order);
    AppFixture fx;
    fx.server.on("GET", "/api/search", ScriptedReply::json(noResults()));
    const int id = fx.router()->openSearch(QStringLiteral("steel"));
    QmlWindow w(QmlWindow::page(QStringLiteral("SearchScreen"), id), QSize(1000, 700));
    SearchModel *m = modelOf(w);
    // Set on the model directly, without the popup or menu. The texts below are compared without a
    // retry, so the chips must follow the model at once and not wait for an answer from the
    // server.
    m->setPriceRange(low, high);
    m->setSort(sort);
    QQuickItem *priceChip = only(w, QStringLiteral("priceChip"));
    QQuickItem *sortChip = only(w, QStringLiteral("sortButton"));
    QCOMPARE(priceChip->property("text").toString(), price);
    QCOMPARE(accessibleName(priceChip), price);
    QCOMPARE(sortChip->property("text").toString(), order);
    QCOMPARE(accessibleName(sortChip), order);
    // The whole text shows: the chip is as wide as its text asks.
    QVERIFY(priceChip->width() >= priceChip->implicitWidth());
    QVERIFY(sortChip->width() >= sortChip->implicitWidth());
}

void TestSearchChipsViews::sortMarksStandClearOfTheLabels()
{
    AppFixture fx;
    fx.server.on("GET", "/api/search", ScriptedReply::json(noResults()));
    const int id = fx.router()->openSearch(QStringLiteral("steel"));
    QmlWindow w(QmlWindow::page(QStringLiteral("SearchScreen"), id), QSize(1000, 700));
    w.click(only(w, QStringLiteral("sortButton")));
    // A menu is a popup, which is a QObject but not an item, so it is looked up among the root's
    // children and not with only().
    QObject *menu = w.root->findChild<QObject *>(QStringLiteral("sortMenu"));
    QTRY_VERIFY(menu->property("opened").toBool());
    int entries = 0;
    for (QQuickItem *item : w.items()) {
        if (!item->inherits("QQuickMenuItem"))
            continue;
        ++entries;
        auto *mark = item->property("indicator").value<QQuickItem *>();
        auto *label = item->property("contentItem").value<QQuickItem *>();
        // The mark has to be visible in each entry, chosen or not; a hidden mark would stand clear
        // of the label without proving anything.
        QVERIFY(mark && label && reallyVisible(mark));
        // Where the label's text is drawn, and where the mark is.
        const qreal textLeft = label->property("leftPadding").toReal();
        // The label item can be wider than its text, so the rectangle is built from the left
        // padding and the drawn width. With a padding of 28 and a text width of 60 it spans 28 to
        // 88 within the label, and a mark may lie in the padding.
        const QRectF text =
            label->mapRectToScene(QRectF(textLeft, 0, label->property("contentWidth").toReal(), label->height()));
        QVERIFY2(!sceneRect(mark).intersects(text), qPrintable(accessibleName(item)));
    }
    // Guards the loop: if no entry were found, the checks inside it would never run and the test
    // would still pass.
    QCOMPARE(entries, 4);
}

void TestSearchChipsViews::priceRangeOpensUnderItsChipAndRefusesAnUpsideDownRange()
{
    AppFixture fx;
    fx.server.on("GET", "/api/search", ScriptedReply::json(noResults()));
    const int id = fx.router()->openSearch(QStringLiteral("steel"));
    QmlWindow w(QmlWindow::page(QStringLiteral("SearchScreen"), id), QSize(1000, 700));
    // The opening search must have arrived before the count of 1 can serve as the baseline for
    // "nothing sent" below.
    QTRY_COMPARE(fx.server.count("GET", "/api/search"), 1);
    QQuickItem *chip = only(w, QStringLiteral("priceChip"));
    w.click(chip);
    QObject *popup = w.root->findChild<QObject *>(QStringLiteral("pricePopup"));
    QTRY_VERIFY(popup->property("opened").toBool());
    auto *background = popup->property("background").value<QQuickItem *>();
    const QRectF under = sceneRect(background);
    const QRectF chipRect = sceneRect(chip);
    // Allows one pixel of overlap and a gap of up to 12: for a chip ending at 100, the popup may
    // start anywhere from 99 to 112.
    QVERIFY2(under.top() >= chipRect.bottom() - 1 && under.top() <= chipRect.bottom() + 12,
             qPrintable(QStringLiteral("popup at %1, chip ends at %2").arg(under.top()).arg(chipRect.bottom())));
    QVERIFY(under.left() <= chipRect.left() + 1 && under.right() > chipRect.left());

    // Lowest above highest: said in the popup, nothing sent, the popup stays.
    QQuickItem *low = only(w, QStringLiteral("minPriceField"));
    // Keys go to whichever item has focus, so typing waits until the popup has given it to the
    // lowest price.
    QTRY_VERIFY(low->hasActiveFocus());
    typeKeys(&w.window, QStringLiteral("500"));
    QTest::keyClick(&w.window, Qt::Key_Tab);
    typeKeys(&w.window, QStringLiteral("100"));
    QTest::keyClick(&w.window, Qt::Key_Return);
    QQuickItem *error = only(w, QStringLiteral("priceRangeError"));
    QVERIFY(error);
    QTRY_VERIFY(reallyVisible(error));
    const QString message = QStringLiteral("The lowest price must not be above the highest.");
    QCOMPARE(drawnText(error), message);
    QCOMPARE(accessibleName(error), message);
    // A request sent by mistake would arrive a little later; without this pause the count could
    // still read 1 just because it was checked too early.
    QTest::qWait(50);
    QCOMPARE(fx.server.count("GET", "/api/search"), 1);
    QVERIFY(popup->property("opened").toBool());
    // The refused range leaves no part behind: the 500 typed as the lowest price has not reached
    // the model either.
    QCOMPARE(modelOf(w)->minPrice(), QString());

    // Put right, it is applied, and the message goes.
    QQuickItem *high = only(w, QStringLiteral("maxPriceField"));
    // Replaces the 100 outright, where typing could add to it. Focus is still in the popup, so
    // Return applies 500 to 5000.
    high->setProperty("text", QStringLiteral("5000"));
    QTest::keyClick(&w.window, Qt::Key_Return);
    QTRY_COMPARE(fx.server.count("GET", "/api/search"), 2);
    // Both bounds travel in a single request, the second in all.
    QCOMPARE(fx.server.requests().constLast().target, QByteArray("/api/search?q=steel&min_price=500&max_price=5000"));
    // Waits on "visible" and not "opened", which turns false as soon as closing starts; the next
    // click must find the popup entirely gone.
    QTRY_VERIFY(!popup->property("visible").toBool());
    w.click(chip);
    QTRY_VERIFY(popup->property("opened").toBool());
    QVERIFY(!reallyVisible(error));

    // The model refuses such a range from anywhere.
    QVERIFY(!modelOf(w)->setPriceRange(QStringLiteral("9"), QStringLiteral("1.5")));
    // A refusal keeps the range applied before.
    QCOMPARE(modelOf(w)->minPrice(), QStringLiteral("500"));
    // Equal bounds are accepted: 1.5 and 1.50 differ as text but not in value, and the lowest is
    // not above the highest.
    QVERIFY(modelOf(w)->setPriceRange(QStringLiteral("1.5"), QStringLiteral("1.50")));
}

void TestSearchChipsViews::recentSearchesStandUnderTheirHeading()
{
    AppFixture fx;
    // Stored before the screen is created, as a JSON array held in a string.
    fx.prefs->stored.insert(QStringLiteral("searchHistory"), QStringLiteral(R"(["copper","steel","zinc"])"));
    const int id = fx.router()->openSearch(QString());
    QmlWindow w(QmlWindow::page(QStringLiteral("SearchScreen"), id), QSize(1000, 700));
    QQuickItem *heading = nullptr;
    QList<QQuickItem *> entries;
    // Runs again until the list has settled. The entries are cleared on each pass, or three
    // delegates seen twice would count as six.
    QTRY_VERIFY([&] {
        entries.clear();
        for (QQuickItem *i : w.items()) {
            if (i->inherits("QQuickText") && drawnText(i) == QLatin1String("Recent searches"))
                heading = i;
            if (i->inherits("QQuickItemDelegate") && reallyVisible(i))
                entries.append(i);
        }
        return heading && reallyVisible(heading) && entries.size() == 3;
    }());
    const QRectF top = sceneRect(heading);
    for (QQuickItem *entry : entries)
        QVERIFY2(sceneRect(entry).top() >= top.bottom(), qPrintable(accessibleName(entry)));
}

QTEST_MAIN(TestSearchChipsViews)
#include "tst_search_chips_views.moc"
