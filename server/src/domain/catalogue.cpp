#include "domain/catalogue.h"

#include "domain/alerts.h"
#include "domain/listings.h"
#include "domain/page_cursor.h"
#include "domain/quotas.h"
#include "store/product_store.h"
#include "store/purchase_store.h"
#include "store/user_store.h"

#include <algorithm>

namespace tolvana {

using nlohmann::json;

// Exact comparison: the base slug "new" is refused, but the numbered "new-2" is allowed.
bool isReservedProductSlug(std::string_view slug) { return slug == "my-products" || slug == "new"; }

Reply Catalogue::categories()
{
    const auto at = std::chrono::steady_clock::now();
    {
        std::lock_guard<std::mutex> lock(categoriesMutex_);
        if (categoriesBody_ && at < categoriesExpiry_)
            return Reply {200, *categoriesBody_};
    }
    Reply fresh;
    try {
        fresh = ctx_.db.readReplicated([&](db::Connection &c) {
            json list = json::array();
            for (const auto &category : CategoryStore(c).all())
                list.push_back(views_.category(category));
            return jsonReply(200, json {{"data", list}});
        });
    } catch (...) {
        std::lock_guard<std::mutex> lock(categoriesMutex_);
        categoriesRefreshing_ = false; // the next request tries again
        throw;
    }
    std::lock_guard<std::mutex> lock(categoriesMutex_);
    categoriesBody_ = std::make_shared<const std::string>(fresh.body);
    // A second from when the list was ready, not from when it was asked for: a list that takes
    // that long to build would otherwise be out of date before anyone could use it.
    categoriesExpiry_ = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    categoriesRefreshing_ = false;
    return fresh;
}

std::shared_ptr<const std::string> Catalogue::cachedCategories(bool &refreshDue)
{
    const auto at = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> lock(categoriesMutex_);
    refreshDue = false;
    if (categoriesBody_ && at >= categoriesExpiry_ && !categoriesRefreshing_) {
        categoriesRefreshing_ = true;
        refreshDue = true;
    }
    return categoriesBody_;
}

namespace {

// The key a page continues below, or the 422 of a cursor this server did not write for `list`.
std::optional<Reply> readCursor(PageList list, const std::optional<std::string> &cursor,
                                std::optional<std::int64_t> &after)
{
    if (!cursor)
        return std::nullopt;
    after = decodePageCursor(list, *cursor);
    if (after)
        return std::nullopt;
    FieldErrors errors;
    errors.add("cursor", "The cursor is not valid.");
    return errors.reply();
}

} // namespace

Reply Catalogue::category(const std::string &slug, const std::optional<std::string> &cursor)
{
    std::optional<std::int64_t> after;
    if (auto refused = readCursor(PageList::Category, cursor, after))
        return *refused;
    const int page = std::max(1, ctx_.settings.categoryPage);
    return ctx_.db.readReplicated([&](db::Connection &c) {
        auto category = CategoryStore(c).bySlug(slug);
        if (!category && db::ReadRouting::onReplica())
            throw db::NotOnReplica();
        if (!category)
            return notFound();
        // One more than a page tells whether another follows.
        auto rows = ProductStore(c).publishedIn(category->id, after, page + 1);
        json products = json::array();
        // Past their end, left out (see Search::search).
        const std::int64_t now = ctx_.now();
        for (std::size_t i = 0; i < rows.size() && i < static_cast<std::size_t>(page); ++i)
            if (rows[i].second.visibleAt(now))
                products.push_back(views_.product(rows[i].second, false));
        json data = views_.category(*category);
        data["products"] = std::move(products);
        data["next"] = rows.size() > static_cast<std::size_t>(page)
            ? json(encodePageCursor(PageList::Category, rows[page - 1].first))
            : json(nullptr);
        return jsonReply(200, json {{"data", data}});
    });
}

Reply Catalogue::productReply(const Caller &caller, const Product &p, bool purchased)
{
    const bool owner = p.userId == caller.id;
    const bool holds = owner || purchased;
    // Unpublished listings exist only for their owner until they are approved. One that was
    // closed or has expired stays open to those who hold its contact: they bought it.
    const std::string state = listingState(p, ctx_.now());
    if (!owner && state != "published" && !(holds && (state == "closed" || state == "expired")))
        return notFound();
    return jsonReply(
        200,
        json {{"data", views_.product(p, holds)}, {"unusedTokens", caller.tokens}, {"userHasPurchasedAlready", holds}});
}

Reply Catalogue::product(const Caller &caller, const std::string &slug)
{
    return ctx_.db.read([&](db::Connection &c) {
        auto p = ProductStore(c).bySlug(slug);
        if (!p)
            return notFound();
        return productReply(
            caller, *p, p->userId != caller.id && PurchaseStore(c).current(caller.id, p->id, ctx_.now()).has_value());
    });
}

Reply Catalogue::product(const SessionKey &session, const std::string &slug)
{
    return ctx_.db.readReplicated([&](db::Connection &c) {
        auto found = ProductStore(c).bySlugFor(session, slug, ctx_.now());
        // A session or a listing just made may not have reached the replica yet.
        if ((!found || !found->product) && db::ReadRouting::onReplica())
            throw db::NotOnReplica();
        if (!found)
            return unauthenticated();
        if (!found->product)
            return notFound();
        return productReply(found->caller, *found->product, found->holds);
    });
}

Reply Catalogue::myProducts(const Caller &caller, const std::optional<std::string> &cursor)
{
    std::optional<std::int64_t> after;
    if (auto refused = readCursor(PageList::OwnListings, cursor, after))
        return *refused;
    const int page = std::max(1, ctx_.settings.ownListPage);
    return ctx_.db.read([&](db::Connection &c) {
        auto rows = ProductStore(c).ofUser(caller.id, after, page + 1);
        json list = json::array();
        for (std::size_t i = 0; i < rows.size() && i < static_cast<std::size_t>(page); ++i)
            list.push_back(views_.ownProduct(rows[i]));
        json next = rows.size() > static_cast<std::size_t>(page)
            ? json(encodePageCursor(PageList::OwnListings, rows[page - 1].id))
            : json(nullptr);
        return jsonReply(200, json {{"data", std::move(list)}, {"next", std::move(next)}});
    });
}

Reply Catalogue::newProduct(const Caller &caller, const Form &form)
{
    if (ctx_.settings.requireVerifiedEmail && !caller.emailVerified)
        return unconfirmedEmail();
    ListingText text;
    if (auto refused = readListingForm(ctx_, form, text))
        return *refused;
    const std::string &name = text.name;

    const std::string base = slugify(name);
    for (int attempt = 0;; ++attempt) {
        try {
            Reply reply = ctx_.db.write([&](db::Connection &c) {
                ProductStore products(c);
                // The quotas are counted and the listing added while the user's row is held, so
                // that concurrent posts of one user are counted one after the other.
                UserStore(c).lockBalance(caller.id);
                if (auto refused = overQuota(c, products, caller.id))
                    return *refused;
                // The next free slug: the name's own, then name-2, name-3, … A slug that is also a fixed
                // address under products/ ("my-products", "new") would make the listing unreachable.
                const auto taken = products.slugsLike(base);
                auto free = [&](const std::string &slug) { return !taken.count(slug) && !isReservedProductSlug(slug); };
                std::string slug = base;
                for (int n = 2; !free(slug); ++n)
                    slug = base + "-" + std::to_string(n);
                ProductStore::NewProduct p;
                p.slug = slug;
                p.userId = caller.id;
                p.categoryId = text.categoryId;
                p.name = text.name;
                p.currency = text.currency;
                p.price = text.price;
                p.unit = text.unit;
                p.selling = text.selling;
                p.market = text.market;
                p.origin = text.origin;
                p.body = text.body;
                p.requiredTokens = ctx_.settings.contactPrice;
                p.status = ctx_.settings.autoApprove ? "published" : "pending";
                p.createdAt = ctx_.now();
                const std::int64_t id = products.insert(p);
                if (ctx_.settings.autoApprove)
                    listingBecameVisible(ctx_, c, id, Visible::AutoApproved);
                return jsonReply(200, json {{"data", views_.product(products.byId(id).value(), true)}});
            });
            if (ctx_.settings.autoApprove && reply.status == 200 && ctx_.alerts)
                ctx_.alerts->wake();
            return reply;
        } catch (const db::UniqueViolation &) {
            // Two listings of the same name raced for one slug: look again.
            if (attempt >= 5)
                throw;
        }
    }
}

std::optional<Reply> Catalogue::overQuota(db::Connection &c, ProductStore &products, std::int64_t userId)
{
    const auto &s = ctx_.settings;
    if (s.waitingListings > 0 && products.waitingOf(userId) >= s.waitingListings) {
        return messageReply(422,
                            "You have " + std::to_string(s.waitingListings)
                                + " listings waiting for review. New ones can be posted once some of them "
                                  "are reviewed.");
    }
    return countNewListing(ctx_, c, userId);
}

} // namespace tolvana
