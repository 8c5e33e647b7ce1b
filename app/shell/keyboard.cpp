/*
 * Moves scrolling views by keyboard and scrolls pages to the control that has the focus. KeyPaging
 * filters the events of one item and hands plain key presses to page(), which works out a new
 * contentY and, for lists and grids, the entry that becomes current. FocusScroller follows its
 * window's focus item and adjusts the scrolling areas around it. Both reach the views through
 * property and method names, since Qt keeps those classes in private headers, and both keep within
 * contentRange().
 */
#include "keyboard.h"

#include <QKeyEvent>
#include <QQuickWindow>

#include <algorithm>
#include <cmath>

namespace tolvana {

namespace {

// A property the object lacks reads as 0, so a missing margin adds nothing.
qreal real(const QObject *o, const char *name) { return o->property(name).toReal(); }

bool has(const QObject *o, const char *name) { return o->metaObject()->indexOfProperty(name) >= 0; }

bool isFlickable(const QObject *o) { return o->inherits("QQuickFlickable"); }

bool isItemView(const QObject *o) { return o->inherits("QQuickItemView"); }

// The range contentY can take.
std::pair<qreal, qreal> contentRange(const QQuickItem *view)
{
    // With origin 0, margins 10 and 20, content 500 and height 400 the range is -10 to 120.
    // Content of 300 would give a bottom of -80, which is raised to -10: a short page cannot
    // scroll, and std::clamp needs its bounds in order.
    const qreal top = real(view, "originY") - real(view, "topMargin");
    const qreal bottom =
        real(view, "originY") + real(view, "contentHeight") + real(view, "bottomMargin") - view->height();
    return {top, std::max(top, bottom)};
}

void scrollTo(QQuickItem *view, qreal contentY)
{
    // A flick still under way would go on moving the view away from the position set here.
    QMetaObject::invokeMethod(view, "cancelFlick");
    view->setProperty("contentY", contentY);
}

} // namespace

void KeyPaging::setView(QQuickItem *view)
{
    if (view == m_view)
        return;
    m_view = view;
    watch();
    emit viewChanged();
}

void KeyPaging::setKeysFrom(QQuickItem *item)
{
    if (item == m_keysFrom)
        return;
    m_keysFrom = item;
    watch();
    emit viewChanged();
}

void KeyPaging::watch()
{
    QQuickItem *from = m_keysFrom ? m_keysFrom.data() : m_view.data();
    // A new view changes nothing here while keysFrom is set, because the keys still come from the
    // same item.
    if (from == m_watched)
        return;
    // Left in place, the filter would keep taking keys from the former item as well.
    if (m_watched)
        m_watched->removeEventFilter(this);
    m_watched = from;
    if (m_watched)
        m_watched->installEventFilter(this);
}

bool KeyPaging::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_watched && m_view && event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        // The keypad's own modifier is ignored so that its paging keys work too; with Ctrl, Shift
        // or Alt held the key goes on to the item.
        if ((key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier && page(m_view, key->key())) {
            key->accept();
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

// Returns true for the four keys even when the view is already at its end, so the key goes no
// further; false means that nothing was changed.
bool KeyPaging::page(QQuickItem *view, int key)
{
    // A ScrollView scrolls the Flickable inside it.
    if (view && !isFlickable(view))
        view = view->property("contentItem").value<QQuickItem *>();
    if (!view || !isFlickable(view) || !view->isVisible())
        return false;
    if (key != Qt::Key_PageUp && key != Qt::Key_PageDown && key != Qt::Key_Home && key != Qt::Key_End)
        return false;
    const bool entries = isItemView(view);
    const int count = entries ? view->property("count").toInt() : 0;
    const auto [top, bottom] = contentRange(view);

    if (key == Qt::Key_Home || key == Qt::Key_End) {
        const bool home = key == Qt::Key_Home;
        // Changing the current entry can itself move the view, so the positioning call comes
        // second. An empty list or grid scrolls to the ends of its range instead.
        if (entries && count > 0) {
            view->setProperty("currentIndex", home ? 0 : count - 1);
            QMetaObject::invokeMethod(view, home ? "positionViewAtBeginning" : "positionViewAtEnd");
        } else {
            scrollTo(view, home ? top : bottom);
        }
        return true;
    }

    const int direction = key == Qt::Key_PageDown ? 1 : -1;
    const qreal y = real(view, "contentY");
    const qreal height = view->height();
    // A grid moves by its whole rows, so that the row cut at the foot shows whole at the top.
    const qreal cellHeight = has(view, "cellHeight") ? real(view, "cellHeight") : 0;
    // A height of 700 with cells of 200 gives 3 rows and a step of 600. A cell taller than the
    // view still counts as one row, so the key always has a step to make.
    const int rows = cellHeight > 0 ? std::max(1, int(std::floor(height / cellHeight))) : 0;
    const qreal step = rows > 0 ? rows * cellHeight : height;
    const qreal target = std::clamp(y + direction * step, top, bottom);

    if (!entries || count == 0) {
        scrollTo(view, target);
        return true;
    }
    // A view without a current entry reports -1, which counts as the first.
    const int current = std::max(0, view->property("currentIndex").toInt());
    int next = current;
    // qFuzzyCompare is a relative test that fails beside zero, hence the 1 added to both sides.
    if (qFuzzyCompare(target + 1, y + 1)) {
        // Nowhere further to scroll: the first or the last entry.
        next = direction > 0 ? count - 1 : 0;
    } else if (rows > 0) {
        // A width of 800 with cells of 260 gives 3 columns; paging down 3 rows then takes entry 4
        // to 13, or to the last one if there are fewer.
        const int columns = std::max(1, int(std::floor(view->width() / std::max<qreal>(1, real(view, "cellWidth")))));
        next = std::clamp(current + direction * rows * columns, 0, count - 1);
    } else {
        // A list of entries of their own heights: the entry at the current one's place in the
        // window once it has moved.
        qreal offset = height / 2;
        // With contentY 1000, an entry at 1100 that is 80 tall has its centre at offset 140; after
        // a move to 1600 the entry at 1740 is looked up. The clamp covers a current entry that was
        // scrolled out of the window.
        if (auto *item = view->property("currentItem").value<QQuickItem *>())
            offset = std::clamp(item->y() + item->height() / 2 - y, qreal(0), height - 1);
        scrollTo(view, target);
        // indexAt and itemAtIndex know only entries that have been created, so the layout at the
        // new position must be done before they are asked.
        QMetaObject::invokeMethod(view, "forceLayout");
        int at = -1;
        QMetaObject::invokeMethod(view, "indexAt", Q_RETURN_ARG(int, at), Q_ARG(qreal, view->width() / 2),
                                  Q_ARG(qreal, target + offset));
        next = at >= 0 ? at : (direction > 0 ? count - 1 : 0);
        // An entry cut by the window's edge would pull the view back to show it whole: the next
        // one inside is taken instead.
        QQuickItem *entry = nullptr;
        QMetaObject::invokeMethod(view, "itemAtIndex", Q_RETURN_ARG(QQuickItem *, entry), Q_ARG(int, next));
        // The half pixel allows for fractional positions. With a target of 1600, an entry starting
        // at 1580 is cut at the top and the following one is taken.
        if (entry && entry->y() < target - 0.5 && next + 1 < count)
            ++next;
        else if (entry && entry->y() + entry->height() > target + height + 0.5 && next > 0)
            --next;
    }
    // The view moves before the current entry changes, so that the entry is normally inside the
    // window by then and the view need not follow it.
    scrollTo(view, target);
    view->setProperty("currentIndex", next);
    return true;
}

void FocusScroller::setScope(QQuickItem *scope)
{
    if (scope == m_scope)
        return;
    disconnect(m_windowConnection);
    m_scope = scope;
    // The scope may not be in a window yet, or may move to another; either way watchWindow() runs
    // again and follows the new one.
    if (m_scope)
        m_windowConnection = connect(m_scope, &QQuickItem::windowChanged, this, &FocusScroller::watchWindow);
    watchWindow();
    emit scopeChanged();
}

void FocusScroller::watchWindow()
{
    disconnect(m_focusConnection);
    if (QQuickWindow *window = m_scope ? m_scope->window() : nullptr)
        m_focusConnection =
            connect(window, &QQuickWindow::activeFocusItemChanged, this, &FocusScroller::onFocusChanged);
}

void FocusScroller::onFocusChanged()
{
    QQuickWindow *window = m_scope ? m_scope->window() : nullptr;
    QQuickItem *item = window ? window->activeFocusItem() : nullptr;
    // An item is not its own ancestor, so focus on the scope itself scrolls nothing.
    if (!item || !m_scope->isAncestorOf(item))
        return;
    bringIntoView(item);
}

void FocusScroller::bringIntoView(QQuickItem *item)
{
    constexpr qreal kMargin = 12;
    // Goes on outwards after the first match, so that a page nested in another is scrolled in
    // both.
    for (QQuickItem *area = item ? item->parentItem() : nullptr; area; area = area->parentItem()) {
        if (!isFlickable(area) || isItemView(area))
            continue;
        auto *content = area->property("contentItem").value<QQuickItem *>();
        // Items attached to the area but not to its content, such as a scroll bar, do not move
        // with it and are left alone.
        if (!content || !content->isAncestorOf(item))
            continue;
        const QRectF r = item->mapRectToItem(content, QRectF(0, 0, item->width(), item->height()));
        const qreal y = real(area, "contentY");
        const qreal height = area->height();
        qreal target = y;
        // In a view 400 high at contentY 100, an item from 520 to 560 passes the lower limit of
        // 488 and gives a target of 172. An item too tall to fit with both margins is aligned by
        // its top.
        if (r.height() + 2 * kMargin > height || r.top() < y + kMargin)
            target = r.top() - kMargin;
        else if (r.bottom() > y + height - kMargin)
            target = r.bottom() - height + kMargin;
        const auto [top, bottom] = contentRange(area);
        target = std::clamp(target, top, bottom);
        // Leaving an unchanged position alone also avoids stopping a flick for nothing.
        if (!qFuzzyCompare(target + 1, y + 1))
            scrollTo(area, target);
    }
}

} // namespace tolvana
