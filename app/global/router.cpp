/*
 * Keeps the stack of open screens as entries of id, route name and arguments. push() appends and
 * pop() takes the last, and both change the stack before they signal, so a handler that asks
 * isMounted() or isTop() gets the new state. Callers track an entry by its id because one route
 * may be open several times.
 */
#include "router.h"

#include <QCoreApplication>
#include <QLoggingCategory>

namespace tolvana {

namespace {
Q_LOGGING_CATEGORY(lcRouter, "tolvana.router", QtInfoMsg)
}

Router *Router::instance()
{
    static Router *router = new Router(QCoreApplication::instance());
    return router;
}

Router *Router::create(QQmlEngine *, QJSEngine *)
{
    auto *r = instance();
    QQmlEngine::setObjectOwnership(r, QQmlEngine::CppOwnership);
    return r;
}

const QStringList &Router::routeNames()
{
    static const QStringList names = {
        QStringLiteral("/"),           QStringLiteral("/login"),     QStringLiteral("/register"),
        QStringLiteral("/profile"),    QStringLiteral("/category"),  QStringLiteral("/product"),
        QStringLiteral("/myProducts"), QStringLiteral("/myOrders"),  QStringLiteral("/newProduct"),
        QStringLiteral("/terms"),      QStringLiteral("/faq"),       QStringLiteral("/categories"),
    };
    return names;
}

int Router::push(const QString &name, const QVariant &arguments)
{
    if (!routeNames().contains(name)) {
        qCWarning(lcRouter) << "no such route" << name;
        // 0 stands for a refused push; ScreenState likewise reads route id 0 as having no route.
        return 0;
    }
    // pop() does not give the number back, so a screen still holding a popped id does not match an
    // entry pushed later.
    const int id = m_nextId++;
    m_entries.append({id, name, arguments});
    qCDebug(lcRouter) << "push" << name << "->" << history();
    emit pushed(name, arguments, id);
    emit historyChanged();
    emit topChanged();
    return id;
}

void Router::pop()
{
    if (m_entries.isEmpty())
        return;
    const int id = m_entries.takeLast().id;
    qCDebug(lcRouter) << "pop ->" << history();
    emit popped(id);
    emit historyChanged();
    emit topChanged();
}

QStringList Router::history() const
{
    QStringList names;
    for (const auto &e : m_entries)
        names.append(e.name);
    return names;
}

bool Router::isMounted(int id) const
{
    for (const auto &e : m_entries) {
        if (e.id == id)
            return true;
    }
    return false;
}

bool Router::isTop(int id) const
{
    return !m_entries.isEmpty() && m_entries.constLast().id == id;
}

QVariant Router::argumentsOf(int id) const
{
    for (const auto &e : m_entries) {
        if (e.id == id)
            return e.arguments;
    }
    // An unknown or popped id gives an invalid QVariant.
    return {};
}

void Router::resetForTesting()
{
    // m_nextId keeps counting, so ids from before the reset match no later entry.
    m_entries.clear();
    emit historyChanged();
}

} // namespace tolvana
