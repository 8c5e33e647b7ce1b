/*
 * Records each message before signalling it, so a handler or binding run by messageRequested
 * already reads the new values from the one shared object.
 */
#include "messenger.h"

#include <QCoreApplication>

namespace tolvana {

Messenger *Messenger::instance()
{
    static Messenger *m = new Messenger(QCoreApplication::instance());
    return m;
}

Messenger *Messenger::create(QQmlEngine *, QJSEngine *)
{
    auto *m = instance();
    // Without this the QML engine would own the singleton and delete it along with itself.
    QQmlEngine::setObjectOwnership(m, QQmlEngine::CppOwnership);
    return m;
}

void Messenger::show(const QString &text, int durationMs, const QColor &color)
{
    m_text = text;
    m_duration = durationMs;
    m_color = color;
    ++m_count;
    emit messageRequested(text, durationMs, color);
}

void Messenger::resetForTesting()
{
    m_text.clear();
    m_duration = 0;
    m_color = QColor();
    m_count = 0;
}

} // namespace tolvana
