/*
 * Puts a piece of QML in a window of its own and lets a test look at it and drive it as a user
 * would. The QmlWindow constructor compiles the text, hangs the created item in the window and
 * returns only once the window is exposed, so that input sent afterwards has somewhere to land.
 * Lookups by name filter one recursive walk over the visual tree, begun at the window's content
 * item. A piece that cannot be created, or a window that is not exposed, ends the test program
 * through qFatal.
 */
#include "views.h"

#include "testsupport.h"

#include <QAccessible>
#include <QQmlComponent>
#include <QTest>

namespace tolvana::testing {

namespace {

// Adds the parent before its children, depth first. The item is dereferenced at once, so the null
// check stays with itemsUnder().
void collect(QQuickItem *item, QList<QQuickItem *> &out)
{
    out.append(item);
    for (QQuickItem *child : item->childItems())
        collect(child, out);
}

} // namespace

QList<QQuickItem *> itemsUnder(QQuickItem *root)
{
    QList<QQuickItem *> out;
    if (root)
        collect(root, out);
    return out;
}

bool reallyVisible(QQuickItem *item)
{
    // Opacity is a property of each item alone: a child at 1 inside a parent at 0 still reads 1,
    // hence the walk up through the parents.
    for (QQuickItem *i = item; i; i = i->parentItem()) {
        if (!i->isVisible() || i->opacity() == 0)
            return false;
    }
    return true;
}

QString drawnText(QQuickItem *item)
{
    // A derived type may declare a "text" of its own that hides the base one. Climbing to
    // QQuickText and reading through its meta object reaches the base property; an item of another
    // kind gives an empty string.
    const QMetaObject *mo = item->metaObject();
    while (mo && qstrcmp(mo->className(), "QQuickText") != 0)
        mo = mo->superClass();
    return mo ? mo->property(mo->indexOfProperty("text")).read(item).toString() : QString();
}

QString accessibleName(QObject *object)
{
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(object);
    return iface ? iface->text(QAccessible::Name) : QStringLiteral("<no interface>");
}

void clickCentre(QQuickWindow *window, QQuickItem *item)
{
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
}

void typeKeys(QWindow *window, const QString &text)
{
    // toLatin1() gives 0 for a character outside Latin-1, so the text must stay within that set.
    for (const QChar c : text)
        QTest::keyClick(window, c.toLatin1());
}

bool chooseNextEntryThenEscape(QWindow *window, QObject *comboBox)
{
    QTest::keyClick(window, Qt::Key_Space);
    QObject *list = comboBox->property("popup").value<QObject *>();
    if (!list || !QTest::qWaitFor([list] { return list->property("opened").toBool(); }))
        return false;
    QTest::keyClick(window, Qt::Key_Down);
    QTest::keyClick(window, Qt::Key_Return);
    QTest::keyClick(window, Qt::Key_Escape);
    return true;
}

QmlWindow::QmlWindow(const QString &qml, QSize size, const QUrl &url)
{
    engine.addImportPath(QStringLiteral(TOLVANA_QML_IMPORT_DIR));
    // The pages ask with the session of the running test, as the App's pages ask with its own.
    if (AppFixture *fx = AppFixture::current())
        Session::attach(&engine, fx->session());
    window.resize(size);
    QQmlComponent component(&engine);
    component.setData(("import QtQuick\nimport QtQuick.Controls.Material\nimport Tolvana\n" + qml).toUtf8(), url);
    root = qobject_cast<QQuickItem *>(component.create());
    if (!root)
        qFatal("not created: %s", qPrintable(component.errorString()));
    root->setParentItem(window.contentItem());
    root->setSize(QSizeF(size));
    window.show();
    window.requestActivate();
    if (!QTest::qWaitForWindowExposed(&window))
        qFatal("window not exposed");
}

// The parent item set in the constructor is a visual parent, not an owner. Deleting here, in the
// body, also comes before the members window and engine are destroyed.
QmlWindow::~QmlWindow() { delete root; }

QString QmlWindow::page(const QString &type, int routeId)
{
    return QStringLiteral("%1 { routeId: %2 }").arg(type).arg(routeId);
}

QList<QQuickItem *> QmlWindow::items() const { return itemsUnder(window.contentItem()); }

QList<QQuickItem *> QmlWindow::named(const QString &objectName) const
{
    QList<QQuickItem *> out;
    for (QQuickItem *i : items()) {
        if (i->objectName() == objectName)
            out.append(i);
    }
    return out;
}

QQuickItem *QmlWindow::find(const QString &objectName) const
{
    const auto all = named(objectName);
    return all.isEmpty() ? nullptr : all.constFirst();
}

void QmlWindow::click(QQuickItem *item) { clickCentre(&window, item); }

void QmlWindow::key(Qt::Key key) { QTest::keyClick(&window, key); }

} // namespace tolvana::testing
