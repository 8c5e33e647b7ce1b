/*
 * Lists a caller's contact purchases page by page, sells a listing's contact for tokens, and shows
 * the balance with the movements behind it. Listing and history run inside a database read, while
 * buying runs inside one write that locks the buyer first and then checks, charges and queues the
 * notice. Input that can be judged without the database is refused before a transaction opens.
 * Refusals and results alike leave as a Reply, which the transaction callback returns to its
 * caller.
 */
#include "domain/purchases.h"

#include <algorithm>
#include <set>

#include "domain/notices.h"
#include "domain/outbox.h"
#include "domain/page_cursor.h"

#include "store/payment_store.h"
#include "store/product_store.h"
#include "store/purchase_store.h"
#include "store/user_store.h"

namespace tolvana {

using nlohmann::json;

Reply Purchases::list(const Caller &caller, const std::optional<std::string> &cursor)
{
    std::optional<std::int64_t> after;
    // Without a cursor `after` stays empty and the first page is read. A cursor that does not
    // decode is refused with 422 instead of silently starting over.
    if (cursor && !(after = decodePageCursor(PageList::Purchases, *cursor))) {
        FieldErrors errors;
        errors.add("cursor", "The cursor is not valid.");
        return errors.reply();
    }
    // A configured page size of zero or less becomes 1, which also keeps the index `page - 1`
    // below valid.
    const int page = std::max(1, ctx_.settings.ownListPage);
    return ctx_.db.read([&](db::Connection &c) {
        // One more than a page tells whether another follows.
        auto rows = PurchaseStore(c).ofUser(caller.id, ctx_.now(), after, page + 1);
        json list = json::array();
        for (std::size_t i = 0; i < rows.size() && i < static_cast<std::size_t>(page); ++i)
            list.push_back(views_.purchase(rows[i].first, rows[i].second));
        // The cursor names the last row shown, not the extra one. With a page of 20 and 21 rows
        // read, rows 0 to 19 are sent and the cursor is made from rows[19]; with 20 rows or fewer
        // it is null.
        json next = rows.size() > static_cast<std::size_t>(page)
            ? json(encodePageCursor(PageList::Purchases, rows[page - 1].first.id))
            : json(nullptr);
        return jsonReply(200, json {{"data", std::move(list)}, {"next", std::move(next)}});
    });
}

Reply Purchases::buyInfo(const Caller &caller, const Form &form)
{
    auto productId = parseInteger(form.get("product_id"));
    if (!productId) {
        FieldErrors errors;
        errors.add("product_id", "The product id must be a whole number.");
        return errors.reply();
    }
    // Checked before the write starts, so an unconfirmed buyer never holds a row lock.
    if (ctx_.settings.requireVerifiedEmail && !caller.emailVerified)
        return unconfirmedEmail();
    return ctx_.db.write([&](db::Connection &c) {
        PurchaseStore purchases(c);
        // One clock reading serves the visibility check, the purchase and its expiry, so they
        // cannot disagree about the moment.
        const std::int64_t at = ctx_.now();
        // The buyer's row is held from here on, so concurrent purchases of one buyer read and
        // spend the balance one at a time on every engine.
        auto basis = purchases.lockBasis(caller.id, *productId, at).value();
        const std::int64_t tokens = basis.tokens;
        auto &product = basis.product;
        // A listing that is not visible answers exactly like one that does not exist. This comes
        // before the check for a running purchase, so owners and holders get the 404 too.
        if (!product || !product->visibleAt(at))
            return notFound();
        const std::int64_t price = product->requiredTokens;

        if (product->userId == caller.id || basis.runningUntil) {
            // Already holds the contact (or owns the listing): nothing to pay.
            json data = {{"product_id", *productId}, {"charged", 0}};
            if (basis.runningUntil)
                data["expire_date"] = formatUtc(*basis.runningUntil);
            return jsonReply(200, json {{"data", data}, {"unusedTokens", tokens}});
        }
        const std::int64_t expires = at + ctx_.settings.contactDays * 86400;
        // A price equal to the balance is affordable: 5 tokens buy a contact costing 5 and leave
        // 0. When the balance is short, buy() is not called at all; an empty result from buy()
        // itself gives the same refusal.
        auto id = tokens < price ? std::nullopt : purchases.buy(caller.id, *productId, price, at, expires);
        if (!id) {
            FieldErrors errors;
            errors.add("product_id", "You do not have enough tokens for this contact.");
            return errors.reply();
        }
        // Reached only after a successful purchase. The notice is queued on the connection that
        // made the purchase, and a missing or disabled outbox skips it without affecting the sale.
        if (ctx_.outbox && ctx_.outbox->enabled()) {
            ctx_.outbox->queue(c, basis.buyerEmail, caller.id, "contact",
                               notices::contactBought(basis.buyerName, product->name, product->owner.name,
                                                      product->owner.email, product->owner.phone.value_or(""),
                                                      formatUtc(expires)));
        }
        // The remaining balance is worked out from the value read under the lock, not read again:
        // 12 tokens less a price of 5 reports 7.
        return jsonReply(
            200,
            json {{"data",
                   {{"id", *id}, {"product_id", *productId}, {"charged", price}, {"expire_date", formatUtc(expires)}}},
                  {"unusedTokens", tokens - price}});
    });
}

Reply Purchases::tokens(const Caller &caller)
{
    // Keeps the time as a number for sorting, since the row itself carries it only as formatted
    // text.
    struct Entry {
        std::int64_t at;
        json row;
    };
    return ctx_.db.read([&](db::Connection &c) {
        const std::int64_t now = ctx_.now();
        const auto user = UserStore(c).byId(caller.id);
        std::vector<Entry> entries;
        // Each source is read newest first and bounded, so the newest kTokenHistory of them all
        // are among what was read.
        PaymentStore payments(c);
        // Payments appear with their status, so the history's token figures need not add up to the
        // balance: a pending payment shows tokens that have not been credited.
        for (const Payment &p : payments.newestOf(caller.id, kTokenHistory))
            entries.push_back({p.createdAt,
                               {{"kind", "purchase"},
                                {"tokens", p.tokens},
                                {"amount", p.amount},
                                {"currency", p.currency},
                                {"state", p.status},
                                {"listing", nullptr},
                                {"at", formatUtc(p.createdAt)}}});
        // Tokens taken back are negated, as are those spent on contacts below, so the sign shows
        // which way the balance moved.
        for (const PaymentRefund &r : payments.refundsOf(caller.id, kTokenHistory))
            entries.push_back({r.createdAt,
                               {{"kind", "refund"},
                                {"tokens", -r.tokensTaken},
                                {"amount", r.amount},
                                {"currency", r.currency},
                                {"state", r.kind},
                                {"listing", nullptr},
                                {"at", formatUtc(r.createdAt)}}});
        for (const TokenGrant &g : payments.grantsOf(caller.id, kTokenHistory))
            entries.push_back({g.createdAt,
                               {{"kind", "grant"},
                                {"tokens", g.tokens},
                                {"amount", nullptr},
                                {"currency", nullptr},
                                {"state", "granted"},
                                {"listing", nullptr},
                                {"at", formatUtc(g.createdAt)}}});
        // A contact whose expiry equals the current second already counts as expired.
        for (const auto &[b, held] : PurchaseStore(c).ofUser(caller.id, now, std::nullopt, kTokenHistory))
            entries.push_back({b.purchasedAt,
                               {{"kind", "contact"},
                                {"tokens", -b.tokensSpent},
                                {"amount", nullptr},
                                {"currency", nullptr},
                                {"state", b.expiresAt > now ? "active" : "expired"},
                                {"listing", {{"slug", b.product.slug}, {"name", b.product.name}}},
                                {"at", formatUtc(b.purchasedAt)}}});
        // Newest first; entries of the same second keep the order of their sources.
        std::stable_sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) { return a.at > b.at; });
        json history = json::array();
        // Four sources of up to 200 entries can yield 800; only the newest 200 after sorting are
        // sent.
        for (std::size_t i = 0; i < entries.size() && i < static_cast<std::size_t>(kTokenHistory); ++i)
            history.push_back(std::move(entries[i].row));
        // If the user's row is not found, the balance carried by the caller is shown instead.
        const std::int64_t balance = user ? user->tokens : caller.tokens;
        return jsonReply(200, json {{"data", {{"balance", balance}, {"history", std::move(history)}}}});
    });
}

} // namespace tolvana
