#pragma once

#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>

namespace tolvana {

// PageUp, PageDown, Home and End for a list, a grid or a scrolling page: Page keys move the view
// a screenful (a grid by its whole rows) and the keyboard's place (the current entry) with it,
// Home and End go to the first and the last entry. The keys reach the view when its entries,
// or the view itself, have the focus and did not use them.
//
//     GridView { id: grid; KeyPaging { view: grid } }
//     TolvanaPage { id: page; KeyPaging { view: scroller; keysFrom: page } }
class KeyPaging : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickItem *view READ view WRITE setView NOTIFY viewChanged)
    // Where the keys are taken from (the view itself unless set): a screen takes them for its
    // scrolling page from wherever the focus is on it.
    Q_PROPERTY(QQuickItem *keysFrom READ keysFrom WRITE setKeysFrom NOTIFY viewChanged)
public:
    explicit KeyPaging(QObject *parent = nullptr) : QObject(parent) { }

    QQuickItem *view() const { return m_view; }
    void setView(QQuickItem *view);
    QQuickItem *keysFrom() const { return m_keysFrom; }
    void setKeysFrom(QQuickItem *item);

    // Acts on one key for `view` (a Flickable, ListView, GridView, or a ScrollView around a
    // Flickable); true when the key was one of the four.
    static bool page(QQuickItem *view, int key);

signals:
    void viewChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void watch();

    QPointer<QQuickItem> m_view;
    QPointer<QQuickItem> m_keysFrom;
    QPointer<QQuickItem> m_watched;
};

// Keeps the focused control of a scrolling page in view: Tab onto a field or a button below the
// window's edge scrolls the page to it. Acts for the items inside `scope` (a screen).
class FocusScroller : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickItem *scope READ scope WRITE setScope NOTIFY scopeChanged)
public:
    explicit FocusScroller(QObject *parent = nullptr) : QObject(parent) { }

    QQuickItem *scope() const { return m_scope; }
    void setScope(QQuickItem *scope);

    // Scrolls every plain scrolling area around `item` (not lists and grids, which keep their
    // current entry in view themselves) so that the item shows inside it.
    static void bringIntoView(QQuickItem *item);

signals:
    void scopeChanged();

private:
    void watchWindow();
    void onFocusChanged();

    QPointer<QQuickItem> m_scope;
    QMetaObject::Connection m_windowConnection;
    QMetaObject::Connection m_focusConnection;
};

} // namespace tolvana
