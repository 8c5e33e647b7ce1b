/*
 * Builds the parts of the marketplace over one shared context and starts the background helpers
 * that are made on demand. The parts are built from the context, so it comes first, and the
 * pointers between them are filled in once they exist.
 */
#include "domain/service.h"

#include <sodium.h>

#include <algorithm>
#include <ctime>
#include <stdexcept>

namespace tolvana {

namespace {
Context::Clock systemClock(Context::Clock clock)
{
    // A clock handed in wins, so time can be controlled from outside; otherwise it is the
    // system's, in whole seconds.
    if (clock)
        return clock;
    return [] { return static_cast<std::int64_t>(std::time(nullptr)); };
}
} // namespace

Service::Service(db::Database &db, Settings settings, PaymentProvider *payments, Clock clock)
    : context_ {db, std::move(settings), systemClock(std::move(clock))}, keys_(context_.settings.codeKeyPath()),
      outbox_(context_), views_(context_.settings, context_.clock), accounts_(context_, views_),
      catalogue_(context_, views_), listings_(context_, views_), listingMedia_(context_, views_),
      purchases_(context_, views_), payments_(context_, payments), search_(context_, views_),
      alerts_(context_, views_, search_), moderation_(context_, views_)
{
    // Set only after all parts are built, so no part may use these pointers in its constructor.
    context_.outbox = &outbox_;
    context_.keys = &keys_;
    context_.alerts = &alerts_;
    if (payments && payments->orders())
        paypal_ = std::make_unique<PayPalPayments>(context_, *payments->orders());
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium could not start");
    setPublicUrl(context_.settings.publicUrl);
}

std::optional<std::string> Service::databaseDamage()
{
    if (context_.db.engine() != db::Engine::Sqlite)
        return std::nullopt;
    // Concurrent first calls make one watch between them.
    std::call_once(integrityOnce_, [this] {
        integrity_ = std::make_unique<IntegrityWatch>(
            context_.db, std::chrono::seconds(std::max(1, context_.settings.integrityCheckSeconds)));
    });
    return integrity_->problem();
}

void Service::startSweeps()
{
    // The old sweeper is destroyed before the new one is made, so two never run side by side.
    sweeper_.reset();
    sweeper_ = std::make_unique<ListingSweeper>(
        context_, std::chrono::seconds(std::max(1, context_.settings.listingSweepSeconds)));
}

void Service::setPublicUrl(std::string url)
{
    // Views appends "/media/", so a slash left here would be doubled.
    while (!url.empty() && url.back() == '/')
        url.pop_back();
    context_.settings.publicUrl = std::move(url);
}

} // namespace tolvana
