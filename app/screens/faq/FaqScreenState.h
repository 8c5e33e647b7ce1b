#pragma once

#include <QObject>
#include <QQmlEngine>
#include <QStringList>
#include <QVariantList>

namespace tolvana {

// The questions and answers page: fourteen panels, each opened and closed on its own. The open
// panels live as long as the page; a page opened again starts with every panel closed.
class FaqScreenState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QStringList questions READ questions CONSTANT)
    Q_PROPERTY(QStringList answers READ answers CONSTANT)
    Q_PROPERTY(QVariantList open READ open NOTIFY openChanged)
public:
    explicit FaqScreenState(QObject *parent = nullptr);

    static QStringList questions();
    static QStringList answers();
    QVariantList open() const;

    Q_INVOKABLE bool isOpen(int index) const;
    // A tap on panel `index`'s title row.
    Q_INVOKABLE void toggle(int index);

signals:
    void openChanged();

private:
    QList<bool> m_open;
};

} // namespace tolvana
