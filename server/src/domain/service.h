// What the marketplace does, independent of HTTP: accounts, the catalogue, purchases and
// payments, each a part of its own over one database, one set of settings and one clock. The
// HTTP routes call the parts; the operator commands and the demo data use the shortcuts below.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "domain/account_codes.h"
#include "domain/accounts.h"
#include "domain/alerts.h"
#include "domain/catalogue.h"
#include "domain/context.h"
#include "domain/integrity_watch.h"
#include "domain/listings.h"
#include "domain/listing_media.h"
#include "domain/outbox.h"
#include "domain/moderation.h"
#include "domain/payments.h"
#include "domain/paypal_payments.h"
#include "domain/purchases.h"
#include "domain/reply.h"
#include "domain/search.h"
#include "domain/views.h"
#include "settings.h"
#include "store/db.h"
#include "store/picture_store.h"
#include "util.h"

namespace tolvana {

class Service {
public:
    using Clock = Context::Clock;
    using Review = Catalogue::Review;

    // `payments` null: the server sells no tokens.
    Service(db::Database &db, Settings settings, PaymentProvider *payments, Clock clock = {});
    Service(db::Database &db, Settings settings, PaymentProvider &payments, Clock clock = {})
        : Service(db, std::move(settings), &payments, std::move(clock))
    { }
    Service(const Service &) = delete;
    Service &operator=(const Service &) = delete;

    Accounts &accounts() { return accounts_; }
    Catalogue &catalogue() { return catalogue_; }
    Listings &listings() { return listings_; }
    ListingMedia &listingMedia() { return listingMedia_; }
    Purchases &purchases() { return purchases_; }
    Payments &payments() { return payments_; }
    Search &search() { return search_; }
    Outbox &outbox() { return outbox_; }
    // Starts this instance's sender of e-mail (serve; tests).
    void startMail(std::unique_ptr<mail::Transport> transport) { outbox_.start(std::move(transport)); }
    // Starts this instance's sweep of listings whose period ends (serve); one pass of it (tests).
    void startSweeps();
    SweepCounts sweepListings() { return tolvana::sweepListings(context_); }
    Moderation &moderation() { return moderation_; }
    Alerts &alerts() { return alerts_; }
    // Starts this instance's sender of e-mail alerts (serve, with e-mail on).
    void startAlerts(int pollSeconds) { alerts_.start(pollSeconds); }
    // The PayPal side of payments; null unless the provider is PayPal.
    PayPalPayments *paypal() { return paypal_.get(); }
    // What the operator commands show and do about payments.
    std::optional<std::vector<Payment>> listPayments(const std::string &user)
    {
        return tolvana::listPayments(context_, user);
    }

    // Shortcuts for the operator commands.
    Reply login(const Form &form, const std::string &address = {}) { return accounts_.login(form, address); }
    std::variant<std::int64_t, FieldErrors> createUser(const std::string &name, const std::string &username,
                                                       const std::string &email, const std::string &phone,
                                                       const std::string &password)
    {
        return accounts_.createUser(name, username, email, phone, password);
    }
    std::optional<std::int64_t> grantTokens(const std::string &user, std::int64_t tokens)
    {
        return accounts_.grantTokens(user, tokens);
    }
    std::optional<std::int64_t> revokeSessions(const std::string &user) { return accounts_.revokeSessions(user); }
    // The operator's decision on a listing, whatever its state, written to the audit log; false:
    // no such listing.
    bool review(const std::string &slug, Review decision, const std::string &note = {})
    {
        return moderation_
            .decide(Actor::commandLine(), slug,
                    decision == Review::Approve ? Moderation::Decision::Approve : Moderation::Decision::Reject, "",
                    note)
            .done;
    }

    const Settings &settings() const { return context_.settings; }
    // The staff console reads its pages' records itself.
    db::Database &database() { return context_.db; }
    // The server's key for codes and sealed text (the console's second factor uses it too).
    CodeKeeper &keys() { return keys_; }
    // Set once the listening port is known, before the first request is served.
    void setPublicUrl(std::string url);
    std::int64_t now() const { return context_.now(); }
    std::string mediaUrl(const std::optional<std::string> &relative) const { return views_.mediaUrl(relative); }

    // Several instances on one database: pictures are read from it, and the health check asks it.
    std::optional<Picture> picture(const std::string &name) { return PictureStore(context_.db).get(name); }
    bool databaseAnswers() { return context_.db.ping(std::chrono::seconds(2)); }
    // What the last integrity check of an SQLite file found wrong, or nothing; checked in the
    // background at most every integrityCheckSeconds.
    std::optional<std::string> databaseDamage();

private:
    Context context_;
    CodeKeeper keys_;
    Outbox outbox_;
    Views views_;
    Accounts accounts_;
    Catalogue catalogue_;
    Listings listings_;
    ListingMedia listingMedia_;
    Purchases purchases_;
    Payments payments_;
    Search search_;
    Alerts alerts_;
    Moderation moderation_;
    std::unique_ptr<PayPalPayments> paypal_;
    // Made on the first health check: the operator commands never start its thread.
    std::once_flag integrityOnce_;
    std::unique_ptr<IntegrityWatch> integrity_;
    std::unique_ptr<ListingSweeper> sweeper_; // last: it stops before the parts it uses go
};

} // namespace tolvana
