#include "TopUpChoice.h"

namespace tolvana {

void TopUpChoice::setTokenAmount(const QString &text)
{
    QString digits;
    digits.reserve(text.size());
    for (const QChar c : text) {
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            digits.append(c);
    }
    if (digits == m_tokenAmount) {
        // The field may still hold the dropped characters; it reads the value back.
        if (digits != text)
            emit tokenAmountChanged();
        return;
    }
    m_tokenAmount = digits;
    emit tokenAmountChanged();
}

void TopUpChoice::setSelectedCurrency(const QString &currency)
{
    if (currency == m_selectedCurrency || !m_currencies.contains(currency))
        return;
    m_selectedCurrency = currency;
    emit selectedCurrencyChanged();
}

QString TopUpChoice::amountMessage(const QString &text)
{
    if (text.isEmpty())
        return QStringLiteral("Please enter your token amount.");
    // Digits only reach here. Without its leading zeros, a number of two or more digits is at
    // least 10, however long (beyond 64 bits too).
    qsizetype i = 0;
    while (i < text.size() && text.at(i) == QLatin1Char('0'))
        ++i;
    const qsizetype significant = text.size() - i;
    if (significant >= 2)
        return {};
    const int value = significant == 0 ? 0 : text.at(i).unicode() - '0';
    return value < 5 ? QStringLiteral("Minimum amount is 5") : QString();
}

} // namespace tolvana
