// The catalogue: categories and their listings, a listing's page, the user's own listings and
// new ones waiting for the operator's review.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "domain/context.h"
#include "domain/reply.h"
#include "domain/views.h"
#include "util.h"

namespace tolvana {

class ProductStore;

// Slugs that name fixed addresses under products/ and so are never given to a listing.
bool isReservedProductSlug(std::string_view slug);

class Catalogue {
public:
    Catalogue(Context &context, const Views &views) : ctx_(context), views_(views) { }

    Reply categories();
    // The body categories() last gave, without reading the database (null before the first read).
    // A new pointer means new content. Once the body is due to be read again, `refreshDue` is set
    // for exactly one caller, who has it read again away from the caller's own client (the body
    // is still served meanwhile, so that requests for it never pile up on readers of it).
    std::shared_ptr<const std::string> cachedCategories(bool &refreshDue);
    // A category with a page of its published listings, most recently published first, and the
    // cursor of the next page ("next", null after the last); `cursor` continues from one.
    Reply category(const std::string &slug, const std::optional<std::string> &cursor = std::nullopt);
    // A listing as the caller may see it: the owner's contact only for the owner and for a
    // caller who holds it.
    Reply product(const Caller &caller, const std::string &slug);
    // The same for the signed-in caller `session` names (401 when it names none), read together
    // with the caller in one statement.
    Reply product(const SessionKey &session, const std::string &slug);
    // The caller's own listings, newest first, a page at a time like a category's.
    Reply myProducts(const Caller &caller, const std::optional<std::string> &cursor = std::nullopt);
    // A new listing, within the caller's quotas: a number of listings waiting for review at once,
    // and a number posted in any hour.
    Reply newProduct(const Caller &caller, const Form &form);

    enum class Review { Approve, Reject };

private:
    // The reply refusing another listing of the user (the waiting ones, or the hour's rate), or
    // nothing when it may be added.
    // The new listing is counted for the hour's rate when it is not refused.
    // The reply of product(): `purchased` tells whether the caller holds a running purchase of it.
    Reply productReply(const Caller &caller, const Product &product, bool purchased);
    std::optional<Reply> overQuota(db::Connection &c, ProductStore &products, std::int64_t userId);

    Context &ctx_;
    const Views &views_;

    // The category list is read on every start screen and changes only through the operator
    // (seed): it is served from memory and read again at most once a second.
    std::mutex categoriesMutex_;
    std::shared_ptr<const std::string> categoriesBody_;
    std::chrono::steady_clock::time_point categoriesExpiry_;
    bool categoriesRefreshing_ = false;
};

} // namespace tolvana
