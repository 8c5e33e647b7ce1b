#pragma once

// Pages of the App rendered offscreen: a window that hosts QML text, walks along the visual tree,
// what an item draws and how it reads on the accessibility tree, and mouse and key input.

#include <QList>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>
#include <QUrl>

namespace tolvana::testing {

// Every item below `root` along the visual tree (delegates and popups have no QObject parent
// there), `root` first, in tree order.
QList<QQuickItem *> itemsUnder(QQuickItem *root);

// The item and every item it stands in are visible and not fully transparent.
bool reallyVisible(QQuickItem *item);

// What a text item draws: the toolkit's own text of the item, below any layer (such as a
// mnemonic label) that keeps the text it was given.
QString drawnText(QQuickItem *item);

// The name the accessibility tree reads for an object ("<no interface>" when it has none).
QString accessibleName(QObject *object);

// A left click at the middle of the item.
void clickCentre(QQuickWindow *window, QQuickItem *item);

// QTest types text into widgets only; a window gets one key at a time.
void typeKeys(QWindow *window, const QString &text);

// With a focused drop-down: Space opens its list, Down and Enter take the next entry, and Escape
// follows at once. False if the list did not open.
bool chooseNextEntryThenEscape(QWindow *window, QObject *comboBox);

// QML text, after the QtQuick, Material controls and Tolvana imports, created in an offscreen
// window of its own (480 by 800 unless told), shown, active and exposed.
class QmlWindow {
public:
    explicit QmlWindow(const QString &qml, QSize size = QSize(480, 800),
                       const QUrl &url = QUrl(QStringLiteral("qrc:/view-test.qml")));
    ~QmlWindow();
    QmlWindow(const QmlWindow &) = delete;
    QmlWindow &operator=(const QmlWindow &) = delete;

    // A page of the App on the route `routeId`.
    static QString page(const QString &type, int routeId);

    // Every item of the window, popups included, in tree order.
    QList<QQuickItem *> items() const;
    QList<QQuickItem *> named(const QString &objectName) const;
    QQuickItem *find(const QString &objectName) const;
    void click(QQuickItem *item);
    void key(Qt::Key key);

    QQmlEngine engine;
    QQuickWindow window;
    QQuickItem *root = nullptr;
};

} // namespace tolvana::testing
