// The login screen and the dashboard rendered offscreen: what shows, and the strip's geometry.

#include "testsupport.h"

#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>

using namespace tolvana;
using namespace tolvana::testing;

namespace {

std::unique_ptr<QQuickView> showPage(const QByteArray &type, int routeId, QSize size)
{
    auto view = std::make_unique<QQuickView>();
    view->engine()->addImportPath(QStringLiteral(TOLVANA_QML_IMPORT_DIR));
    view->setResizeMode(QQuickView::SizeRootObjectToView);
    view->resize(size);
    QQmlComponent component(view->engine());
    component.setData("import Tolvana\n" + type + " { routeId: " + QByteArray::number(routeId) + " }\n",
                      QUrl(QStringLiteral("qrc:/test/page.qml")));
    if (!component.isReady())
        qFatal("%s", qPrintable(component.errorString()));
    QObject *root = component.create();
    view->setContent(component.url(), &component, root);
    view->show();
    return view;
}

QQuickItem *item(QQuickView &view, const char *name)
{
    return view.rootObject()->findChild<QQuickItem *>(QString::fromLatin1(name));
}

// Visible texts of the page, as a person would read them.
QStringList texts(QQuickItem *root)
{
    QStringList out;
    if (!root->isVisible())
        return out;
    const QVariant t = root->property("text");
    if (t.isValid() && !t.toString().isEmpty() && root->metaObject()->indexOfProperty("font") >= 0)
        out.append(t.toString());
    for (QQuickItem *child : root->childItems())
        out += texts(child);
    return out;
}

} // namespace

class TestFoundationViews : public QObject {
    Q_OBJECT
private slots:
    void loginShowsItsFieldsAndButtons();
    void dashboardStripGeometry();
    void dashboardStripSpinnerThenError();
};

void TestFoundationViews::loginShowsItsFieldsAndButtons()
{
    AppFixture fx;
    fx.prefs->stored.insert(QStringLiteral("logged"), false);
    const int id = fx.router()->push(QStringLiteral("/login"));
    auto view = showPage("LoginScreen", id, QSize(1000, 600));
    const QStringList shown = texts(view->rootObject());
    for (const char *t : {"Sign In", "Email Address", "Password", "Don't have an account?", "Sign Up"})
        QVERIFY2(shown.contains(QString::fromLatin1(t)), t);
    // No title bar on the login screen.
    QVERIFY(!view->rootObject()->property("header").value<QQuickItem *>());
}

void TestFoundationViews::dashboardStripGeometry()
{
    AppFixture fx;
    fx.signIn();
    fx.server.on(
        "GET", "/api/categories",
        ScriptedReply::json(json(
            R"({"data":[{"id":1,"name":"Steel","slug":"steel","photo":null},{"id":2,"name":"Pipes","slug":"pipes","photo":null},{"id":3,"name":"Valves","slug":"valves","photo":null}]})")));
    const int id = fx.router()->push(QStringLiteral("/"));
    auto view = showPage("HomeScreen", id, QSize(1000, 600));
    QQuickItem *grid = item(*view, "categoryTiles");
    QVERIFY(grid);
    QTRY_VERIFY(grid->isVisible());
    QTRY_COMPARE(grid->property("count").toInt(), 3);
    QQuickItem *strip = item(*view, "categoryStrip");
    // On the desktop: a third of the window's height, tiles a fifth of its width, two rows.
    QCOMPARE(strip->height(), 200.0);
    QCOMPARE(grid->property("cellWidth").toReal(), 200.0);
    QCOMPARE(grid->property("cellHeight").toReal(), 100.0);
    // Column by column: the first two tiles stand in the first column, the third starts the second.
    QQuickItem *contentItem = grid->property("contentItem").value<QQuickItem *>();
    QList<QPointF> positions;
    for (QQuickItem *tile : contentItem->childItems()) {
        if (tile->isVisible() && tile->property("model").isValid())
            positions.append(tile->position());
    }
    std::sort(positions.begin(), positions.end(),
              [](QPointF a, QPointF b) { return a.x() != b.x() ? a.x() < b.x() : a.y() < b.y(); });
    QCOMPARE(positions, (QList<QPointF> {{0, 0}, {0, 100}, {200, 0}}));
    // The task switcher (the window's title on the desktop) says "Welcome"; the title bar "Tolvana".
    QTRY_COMPARE(view->title(), QStringLiteral("Welcome"));
    QVERIFY(texts(view->rootObject()).contains(QStringLiteral("Tolvana")));
    QVERIFY(texts(view->rootObject()).contains(QStringLiteral("Valves")));

    // A tap on a tile opens its category (the delegate reaches the page's state, not its own).
    QQuickItem *valves = nullptr;
    for (QQuickItem *tile : contentItem->childItems()) {
        const auto *record = tile->property("model").value<QObject *>();
        if (record && record->property("slug") == QStringLiteral("valves"))
            valves = tile;
    }
    QVERIFY(valves);
    QTest::mouseClick(view.get(), Qt::LeftButton, {},
                      valves->mapToScene(QPointF(valves->width() / 2, valves->height() / 2)).toPoint());
    QTRY_COMPARE(fx.router()->history(), (QStringList {QStringLiteral("/"), QStringLiteral("/category")}));
    // And a menu card opens its area.
    QQuickItem *orders = nullptr;
    std::function<void(QQuickItem *)> find = [&](QQuickItem *i) {
        if (i->property("label").toString() == QLatin1String("My Orders"))
            orders = i;
        for (QQuickItem *c : i->childItems())
            find(c);
    };
    find(view->rootObject());
    QVERIFY(orders);
    QMetaObject::invokeMethod(orders, "clicked");
    QCOMPARE(fx.router()->history().constLast(), QStringLiteral("/myOrders"));
}

void TestFoundationViews::dashboardStripSpinnerThenError()
{
    AppFixture fx;
    fx.signIn();
    fx.server.enqueue("GET", "/api/categories", ScriptedReply::json(json(R"({"data":[]})"), 500));
    fx.server.enqueue("GET", "/api/categories", ScriptedReply::json(json(R"({"data":[]})")));
    fx.server.on("GET", "/api/categories", ScriptedReply::json(json(R"({"data":[]})"), 500));
    const int id = fx.router()->push(QStringLiteral("/"));
    auto view = showPage("HomeScreen", id, QSize(1000, 600));
    QQuickItem *spinner = item(*view, "stripSpinner");
    QQuickItem *error = item(*view, "stripError");
    QTRY_COMPARE(fx.server.count("GET", "/api/categories"), 1);
    QTest::qWait(100);
    QVERIFY(spinner->isVisible()); // a failed first load keeps the spinner
    QVERIFY(!error->isVisible());
    auto *state = view->rootObject()->findChild<ScreenState *>();
    state->dependenciesChanged(); // succeeds
    QTRY_VERIFY(item(*view, "categoryTiles")->isVisible());
    state->dependenciesChanged(); // fails again, now after a success
    QTRY_VERIFY(error->isVisible());
    QCOMPARE(error->property("text").toString(), QStringLiteral("Something went't wrong with fetching data."));
    QVERIFY(!spinner->isVisible());
}

QTEST_MAIN(TestFoundationViews)
#include "tst_views_foundation.moc"
