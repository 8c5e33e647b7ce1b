// Contacts bought with tokens: the caller's purchases, and buying a listing's contact.
#pragma once

#include <optional>
#include <string>

#include "domain/context.h"
#include "domain/reply.h"
#include "domain/views.h"
#include "util.h"

namespace tolvana {

class Purchases {
public:
    Purchases(Context &context, const Views &views) : ctx_(context), views_(views) { }

    // The caller's purchases, expired ones included, newest first, a page at a time ({"data": […], "next": cursor or
    // null}).
    Reply list(const Caller &caller, const std::optional<std::string> &cursor = std::nullopt);
    // Buys the contact of the listing "product_id"; no charge while the caller holds it already or
    // owns the listing. The balance never goes below zero.
    Reply buyInfo(const Caller &caller, const Form &form);
    // The caller's balance and what moved it, newest first: token purchases (in every state),
    // refunds and reversals of them, and contacts bought; at most kTokenHistory entries.
    // ({"data": {"balance": n, "history": [{"kind", "tokens", "amount", "currency", "state",
    // "listing", "at"}]}})
    Reply tokens(const Caller &caller);
    static constexpr int kTokenHistory = 200;

private:
    Context &ctx_;
    const Views &views_;
};

} // namespace tolvana
