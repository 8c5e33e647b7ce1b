/*
 * Reads purchases and token history entries from the service's JSON and words them for the views.
 * Both list readers are strict: one element that cannot be read turns the whole list into nothing,
 * so a caller never gets part of it. Within an element only a few members are required, and the
 * others fall back to an empty text. The title, subtitle and change of an entry are built from its
 * fields at each call, and tokensText words a balance with the same helpers.
 */
#include "purchase.h"

#include "records/values.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>

namespace tolvana {

std::optional<Purchase> Purchase::fromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    const QJsonValue product = o.value(QLatin1String("product"));
    // The product must be an object, but its name and slug need not be there: {"product": {}}
    // still gives a purchase, with empty texts.
    if (!product.isObject())
        return std::nullopt;
    const QJsonObject listing = product.toObject();
    return Purchase {textForm(listing.value(QLatin1String("name"))), textForm(listing.value(QLatin1String("slug"))),
                     textForm(o.value(QLatin1String("expire_date")))};
}

QVariantMap Purchase::toVariant() const
{
    return {{QStringLiteral("name"), productName},
            {QStringLiteral("slug"), productSlug},
            {QStringLiteral("subtitle"), QStringLiteral("Expire On: ") + expireText()}};
}

std::optional<QList<Purchase>> purchasesFromJson(const QJsonValue &data)
{
    if (!data.isArray())
        return std::nullopt;
    QList<Purchase> list;
    for (const QJsonValue &element : data.toArray()) {
        std::optional<Purchase> p = Purchase::fromJson(element);
        if (!p)
            return std::nullopt;
        list.append(*p);
    }
    return list;
}

namespace {
QString tokenCount(qint64 n)
{
    // Only 1 and -1 take the singular, so zero reads "0 tokens".
    return n == 1 || n == -1 ? QStringLiteral("%1 token").arg(n) : QStringLiteral("%1 tokens").arg(n);
}

// A whole number within 64 bits, as the reader keeps JSON integers.
std::optional<qint64> wholeNumber(const QJsonValue &value)
{
    // toInteger returns its argument when the value is not a whole number within 64 bits, so two
    // different fallbacks reveal that case: 12.5 gives 0 and 1 and is refused, 7 gives 7 both
    // times.
    if (!value.isDouble() || value.toInteger(0) != value.toInteger(1))
        return std::nullopt;
    return value.toInteger();
}
} // namespace

std::optional<TokenEntry> TokenEntry::fromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    // The one member an entry cannot do without. It must be a JSON number: the text "25" is
    // refused here, though tokensText accepts it for a balance.
    const std::optional<qint64> tokens = wholeNumber(o.value(QLatin1String("tokens")));
    if (!tokens)
        return std::nullopt;
    TokenEntry e;
    e.kind = textForm(o.value(QLatin1String("kind")));
    e.tokens = *tokens;
    e.amount = textForm(o.value(QLatin1String("amount")));
    e.currency = textForm(o.value(QLatin1String("currency")));
    e.state = textForm(o.value(QLatin1String("state")));
    // An entry without a listing reads from an empty object here, which leaves the slug and the
    // name empty.
    const QJsonObject listing = o.value(QLatin1String("listing")).toObject();
    e.listingSlug = textForm(listing.value(QLatin1String("slug")));
    e.listingName = textForm(listing.value(QLatin1String("name")));
    e.at = textForm(o.value(QLatin1String("at")));
    return e;
}

QString TokenEntry::title() const
{
    // The wording already tells the direction, so the sign is dropped: a refund of -10 reads
    // "Refunded: 10 tokens taken back".
    const qint64 size = tokens < 0 ? -tokens : tokens;
    if (kind == QLatin1String("purchase"))
        return QStringLiteral("Bought ") + tokenCount(size);
    if (kind == QLatin1String("contact"))
        return QStringLiteral("Contact: ") + listingName;
    if (kind == QLatin1String("refund"))
        return (state == QLatin1String("reversed") ? QStringLiteral("Reversed: ") : QStringLiteral("Refunded: "))
            + tokenCount(size) + QStringLiteral(" taken back");
    if (kind == QLatin1String("grant"))
        return QStringLiteral("Granted ") + tokenCount(size);
    // A kind not named above keeps its sign, as no word tells the direction: "-3 tokens".
    return tokenCount(tokens);
}

QString TokenEntry::subtitle() const
{
    // Empty parts are left out before joining, so no separator stands alone: amount "5" without a
    // currency, state "active" and no time give "5 · Active". A currency without an amount is not
    // shown.
    QStringList parts;
    if (!amount.isEmpty())
        parts << (currency.isEmpty() ? amount : amount + QLatin1Char(' ') + currency);
    // A grant's one state ("granted") would only repeat its title.
    if (!state.isEmpty() && kind != QLatin1String("grant"))
        parts << state.left(1).toUpper() + state.mid(1);
    if (!at.isEmpty())
        parts << at;
    return parts.join(QStringLiteral(" · "));
}

QString TokenEntry::change() const
{
    // The digits come from the negated value, so the typographic minus is not followed by a
    // hyphen.
    return tokens > 0 ? QStringLiteral("+%1").arg(tokens)
                      : (tokens < 0 ? QStringLiteral("\u2212%1").arg(-tokens) : QStringLiteral("0"));
}

std::optional<QList<TokenEntry>> tokenHistoryFromJson(const QJsonValue &data)
{
    if (!data.isArray())
        return std::nullopt;
    QList<TokenEntry> list;
    for (const QJsonValue &element : data.toArray()) {
        std::optional<TokenEntry> e = TokenEntry::fromJson(element);
        if (!e)
            return std::nullopt;
        list.append(*e);
    }
    return list;
}

QString tokensText(const QJsonValue &balance)
{
    // A JSON number is tried first, then a text holding one, so 12 and "12" both read "12 tokens";
    // null, true and 1.5 give the empty text.
    std::optional<qint64> n = wholeNumber(balance);
    if (!n && balance.isString()) {
        bool ok = false;
        const qint64 parsed = balance.toString().toLongLong(&ok);
        if (ok)
            n = parsed;
    }
    return n ? tokenCount(*n) : QString();
}

} // namespace tolvana
