#pragma once

// One account screen in an offscreen window, for the view tests of the account's screens: its
// items, texts and controls with the names they read on the accessibility tree, and mouse and key
// input.

#include "navigation/router.h"
#include "views.h"

#include <QAccessible>
#include <QPair>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

namespace tolvana::testing {

inline bool inherits(const QObject *o, const char *cls) { return o && o->inherits(cls); }

// The text shown inside a drop-down list is part of the list, not a control of its own.
inline bool insideComboBox(QQuickItem *item)
{
    for (QQuickItem *p = item->parentItem(); p; p = p->parentItem()) {
        if (inherits(p, "QQuickComboBox"))
            return true;
    }
    return false;
}

// The accessible name set on an item (empty when none was set).
inline QString accessibleNameSet(QQuickItem *item)
{
    for (QObject *child : item->children()) {
        if (qstrcmp(child->metaObject()->className(), "QQuickAccessibleAttached") == 0)
            return child->property("name").toString();
    }
    return {};
}

// One screen in an offscreen window of its own. What it looks through is the page alone, or the
// whole window with the dialogs that stand over the page.
class AccountScreen {
public:
    enum class Reach { Page, Window };

    AccountScreen(const QString &type, const QString &route, Reach reach = Reach::Page)
        : m_host(QStringLiteral("%1 { routeId: %2; width: 480; height: 1000 }")
                     .arg(type)
                     .arg(Router::instance()->push(route)),
                 QSize(480, 1000), QUrl(QStringLiteral("file:///accounts-view-test/Host.qml"))),
          m_reach(reach)
    { }
    // Any QML, such as one part of a screen.
    AccountScreen(const QString &qml, Reach reach)
        : m_host(qml, QSize(480, 1000), QUrl(QStringLiteral("file:///accounts-view-test/Host.qml"))), m_reach(reach)
    { }
    ~AccountScreen()
    {
        // TOLVANA_VIEW_SHOTS=DIR keeps a picture of each screen as the test left it.
        const QString dir = qEnvironmentVariable("TOLVANA_VIEW_SHOTS");
        if (!dir.isEmpty())
            m_host.window.grabWindow().save(QStringLiteral("%1/%2.png").arg(dir, page()->objectName()));
    }

    QQuickItem *page() const { return m_host.root; }
    QQuickWindow *window() { return &m_host.window; }

    // Every item it looks through, in tree order.
    QList<QQuickItem *> items() const { return m_reach == Reach::Window ? m_host.items() : itemsUnder(page()); }
    QQuickItem *item(const QString &objectName) const
    {
        for (QQuickItem *i : items()) {
            if (i->objectName() == objectName)
                return i;
        }
        return nullptr;
    }
    // Texts of every visible text item, in tree order.
    QStringList visibleTexts() const
    {
        QStringList texts;
        for (QQuickItem *i : items()) {
            if (i->isVisible() && inherits(i, "QQuickText"))
                texts.append(i->property("text").toString());
        }
        return texts;
    }
    // Every visible control a person can operate, with its accessible name.
    QList<QPair<QQuickItem *, QString>> controls() const
    {
        QList<QPair<QQuickItem *, QString>> out;
        for (QQuickItem *i : items()) {
            if (!i->isVisible() || insideComboBox(i))
                continue;
            if (inherits(i, "QQuickAbstractButton") || inherits(i, "QQuickTextInput") || inherits(i, "QQuickComboBox")
                || inherits(i, "QQuickTextEdit"))
                out.append({i, accessibleNameSet(i)});
        }
        return out;
    }
    QStringList controlNames() const
    {
        QStringList names;
        for (const auto &[item, name] : controls())
            names.append(name);
        return names;
    }
    QQuickItem *control(const QString &name) const
    {
        for (const auto &[item, n] : controls()) {
            if (n == name)
                return item;
        }
        return nullptr;
    }
    // The input of the labelled field with this object name.
    QQuickItem *fieldOf(const QString &objectName) const
    {
        QQuickItem *f = item(objectName);
        return f ? f->property("field").value<QQuickItem *>() : nullptr;
    }
    QQuickItem *textField(const QString &label) const
    {
        for (const auto &[item, n] : controls()) {
            if (n == label && inherits(item, "QQuickTextInput"))
                return item;
        }
        return nullptr;
    }

    // Lets the window lay out and draw what changed, so positions are read after layouts moved.
    void settle()
    {
        QSignalSpy frame(window(), &QQuickWindow::frameSwapped);
        window()->update();
        frame.wait(1000);
    }
    void click(QQuickItem *item)
    {
        settle();
        QTest::mouseClick(window(), Qt::LeftButton, {}, center(item));
    }
    QPoint center(QQuickItem *item) const
    {
        return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
    }
    void typeKeys(const QString &text) { tolvana::testing::typeKeys(window(), text); }
    void type(QQuickItem *field, const QString &text)
    {
        field->forceActiveFocus();
        typeKeys(text);
    }

private:
    QmlWindow m_host;
    Reach m_reach;
};

// Every visible control has a name; the ones that stand under a label carry that label. Qt 6.4
// empties the accessible name of a masked input whatever the page sets, so those are left out.
inline void checkNames(const AccountScreen &s, const QStringList &expected)
{
    const QStringList names = s.controlNames();
    for (const auto &[item, name] : s.controls())
        QVERIFY2(!name.isEmpty() || item->property("echoMode").toInt() == 2,
                 qPrintable(QStringLiteral("unnamed %1 (%2)")
                                .arg(QString::fromUtf8(item->metaObject()->className()), item->objectName())));
    for (const QString &n : expected)
        QVERIFY2(names.contains(n), qPrintable(n + QStringLiteral(" not among ") + names.join(", ")));
}

// The password wrapper's reading of a masked input: its label, and the mask instead of the text.
inline void checkMasked(QQuickItem *input, const QString &label)
{
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(input);
    QVERIFY(iface);
    QCOMPARE(iface->text(QAccessible::Name), label);
    QVERIFY(iface->state().passwordEdit);
}

} // namespace tolvana::testing
