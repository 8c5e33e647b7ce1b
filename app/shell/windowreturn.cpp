/*
 * Turns the application's state changes into one signal, sent only on the step from not active to
 * active.
 */
#include "windowreturn.h"

#include <QGuiApplication>

namespace tolvana {

WindowReturn *WindowReturn::instance()
{
    static WindowReturn *watcher = new WindowReturn(QCoreApplication::instance());
    return watcher;
}

WindowReturn::WindowReturn(QObject *parent) : QObject(parent)
{
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        m_away = QGuiApplication::applicationState() != Qt::ApplicationActive;
        connect(app, &QGuiApplication::applicationStateChanged, this, &WindowReturn::noteState);
    }
}

void WindowReturn::noteState(Qt::ApplicationState state)
{
    const bool away = state != Qt::ApplicationActive;
    const bool back = m_away && !away;
    // Updated before the signal, so slots run with the new state in place; a repeated active state
    // emits nothing.
    m_away = away;
    if (back)
        emit returned();
}

} // namespace tolvana
