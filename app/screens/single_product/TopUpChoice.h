#pragma once

#include <QObject>
#include <QQmlEngine>
#include <QString>
#include <QStringList>

namespace tolvana {

// What the user chose in a form that buys tokens: the currency and the amount of tokens, with the
// message the amount field shows. The contact sheet and the Tokens screen share it, so both take
// the same currencies, keep the same digits and say the same about an amount.
class TopUpChoice : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Created by the screens that buy tokens")
    Q_PROPERTY(QString tokenAmount READ tokenAmount WRITE setTokenAmount NOTIFY tokenAmountChanged)
    Q_PROPERTY(QString selectedCurrency READ selectedCurrency WRITE setSelectedCurrency NOTIFY selectedCurrencyChanged)
    Q_PROPERTY(QStringList currencies READ currencies CONSTANT)
public:
    explicit TopUpChoice(QObject *parent = nullptr) : QObject(parent) { }

    QString tokenAmount() const { return m_tokenAmount; }
    // Keeps only the digits 0-9 of what was typed or pasted.
    void setTokenAmount(const QString &text);
    QString selectedCurrency() const { return m_selectedCurrency; }
    // Only one of the offered currencies is taken.
    void setSelectedCurrency(const QString &currency);
    QStringList currencies() const { return m_currencies; }

    // The message under the amount field for its text ("" when none).
    Q_INVOKABLE static QString amountMessage(const QString &text);

signals:
    void tokenAmountChanged();
    void selectedCurrencyChanged();

private:
    QString m_tokenAmount;
    QString m_selectedCurrency = QStringLiteral("USD");
    const QStringList m_currencies = {QStringLiteral("USD"), QStringLiteral("EUR"), QStringLiteral("GBP"),
                                      QStringLiteral("CHF")};
};

} // namespace tolvana
