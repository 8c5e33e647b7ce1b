#pragma once

#include <QColor>
#include <QObject>
#include <QQmlEngine>
#include <QTimer>

#include <functional>

namespace tolvana {

// Transient message bars. Screens ask for one here (text, how long, which colour); the root's
// overlay shows it while `showing` holds. One message shows at a time: it closes when its time is
// up, when the user dismisses it, or when the next message takes its place; `closed` tells which
// one closed, so that a screen can act once its message is gone.
class Messenger : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString lastText READ lastText NOTIFY messageRequested)
    Q_PROPERTY(int lastDuration READ lastDuration NOTIFY messageRequested)
    Q_PROPERTY(QColor lastColor READ lastColor NOTIFY messageRequested)
    Q_PROPERTY(int count READ count NOTIFY messageRequested)
    Q_PROPERTY(bool showing READ showing NOTIFY showingChanged)
    // The message that shows leads on when it closes (the dashboard after a stored listing):
    // Escape then dismisses it rather than going back.
    Q_PROPERTY(bool awaited READ awaited NOTIFY showingChanged)
public:
    static inline const QColor kRed = QColor(0xF4, 0x43, 0x36);
    static inline const QColor kGreen = QColor(0x4C, 0xAF, 0x50);

    static Messenger *instance();
    static Messenger *create(QQmlEngine *, QJSEngine *);

    // Shows a message; the result names it in `closed`.
    Q_INVOKABLE int show(const QString &text, int durationMs, const QColor &color = QColor());
    // The user dismissed the message that shows (a tap on it, Escape): it closes at once.
    Q_INVOKABLE void dismiss();
    // Runs `then` once message `id` has closed, unless `context` is gone by then.
    void whenClosed(int id, QObject *context, std::function<void()> then);

    QString lastText() const { return m_text; }
    int lastDuration() const { return m_duration; }
    QColor lastColor() const { return m_color; }
    int count() const { return m_count; }
    bool showing() const { return m_showing != 0; }
    bool awaited() const { return m_showing != 0 && m_awaited; }
    void resetForTesting();

signals:
    void messageRequested(const QString &text, int durationMs, const QColor &color);
    void closed(int id);
    void showingChanged();

private:
    explicit Messenger(QObject *parent = nullptr);
    void close();

    QString m_text;
    int m_duration = 0;
    QColor m_color;
    int m_count = 0;
    int m_lastId = 0;
    int m_showing = 0; // the id of the message that shows, 0 for none
    bool m_awaited = false;
    QTimer m_timer;
};

} // namespace tolvana
