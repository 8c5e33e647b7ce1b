/*
 * Keeps the most recent message in one shared object and announces each new one by signal. C++
 * code reaches the object through instance() and QML through create(), which hands out the same
 * one.
 */
#pragma once

#include <QColor>
#include <QObject>
#include <QQmlEngine>

namespace tolvana {

// Transient message bars. Screens ask for one here (text, how long, which colour); the root's
// overlay shows it.
class Messenger : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString lastText READ lastText NOTIFY messageRequested)
    Q_PROPERTY(int lastDuration READ lastDuration NOTIFY messageRequested)
    Q_PROPERTY(QColor lastColor READ lastColor NOTIFY messageRequested)
    Q_PROPERTY(int count READ count NOTIFY messageRequested)
public:
    static inline const QColor kRed = QColor(0xF4, 0x43, 0x36);
    static inline const QColor kGreen = QColor(0x4C, 0xAF, 0x50);

    static Messenger *instance();
    static Messenger *create(QQmlEngine *, QJSEngine *);

    // A caller that names no colour passes on an invalid QColor, which a receiver can tell from a
    // real one with isValid().
    Q_INVOKABLE void show(const QString &text, int durationMs, const QColor &color = QColor());

    QString lastText() const { return m_text; }
    int lastDuration() const { return m_duration; }
    QColor lastColor() const { return m_color; }
    int count() const { return m_count; }
    void resetForTesting();

signals:
    void messageRequested(const QString &text, int durationMs, const QColor &color);

private:
    explicit Messenger(QObject *parent = nullptr) : QObject(parent) {}
    QString m_text;
    int m_duration = 0;
    QColor m_color;
    // Grows by one on each show(), so two equal messages in a row can still be told apart.
    int m_count = 0;
};

} // namespace tolvana
