#include "domain/purchases.h"

#include <set>

#include "store/product_store.h"
#include "store/purchase_store.h"
#include "store/user_store.h"

namespace tolvana {

using nlohmann::json;

Reply Purchases::list(const Caller &caller)
{
    return ctx_.db.read([&](db::Connection &c) {
        auto purchases = PurchaseStore(c).ofUser(caller.id);
        std::set<std::int64_t> held;
        for (const auto &b : purchases)
            if (b.expiresAt > ctx_.now())
                held.insert(b.productId);
        json list = json::array();
        for (const auto &b : purchases)
            list.push_back(views_.purchase(b, held.count(b.productId) > 0));
        return jsonReply(200, json {{"data", list}});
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
    return ctx_.db.write([&](db::Connection &c) {
        UserStore users(c);
        PurchaseStore purchases(c);
        // Touching the buyer's row first makes concurrent purchases of one buyer wait for each
        // other on every engine, so the balance is read and spent by one of them at a time.
        const std::int64_t tokens = users.lockBalance(caller.id).value();
        auto product = ProductStore(c).byId(*productId);
        if (!product || !product->published())
            return notFound();
        const std::int64_t price = product->requiredTokens;
        const std::int64_t at = ctx_.now();

        auto current = purchases.current(caller.id, *productId, at);
        if (product->userId == caller.id || current) {
            // Already holds the contact (or owns the listing): nothing to pay.
            json data = {{"product_id", *productId}, {"charged", 0}};
            if (current)
                data["expire_date"] = formatUtc(current->expiresAt);
            return jsonReply(200, json {{"data", data}, {"unusedTokens", tokens}});
        }
        auto left = tokens < price ? std::nullopt : users.spend(caller.id, price);
        if (!left) {
            FieldErrors errors;
            errors.add("product_id", "You do not have enough tokens for this contact.");
            return errors.reply();
        }
        const std::int64_t expires = at + ctx_.settings.contactDays * 86400;
        const std::int64_t id = purchases.insert(caller.id, *productId, price, at, expires);
        return jsonReply(
            200,
            json {{"data",
                   {{"id", id}, {"product_id", *productId}, {"charged", price}, {"expire_date", formatUtc(expires)}}},
                  {"unusedTokens", *left}});
    });
}

} // namespace tolvana
