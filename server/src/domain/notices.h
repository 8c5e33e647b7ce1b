// The words of every message the service sends. Whatever came from a user (a name, a listing's
// title) is escaped in the HTML part.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "domain/context.h"
#include "domain/outbox.h"
#include "store/records.h"

namespace tolvana::notices {

MailContent resetCode(const std::string &name, const std::string &code, std::int64_t minutes);
MailContent verificationCode(const std::string &name, const std::string &code, std::int64_t minutes);
MailContent passwordChanged(const std::string &name);
MailContent emailChanged(const std::string &name, const std::string &newEmail);
MailContent tokenReceipt(const std::string &name, std::int64_t tokens, const std::string &amount,
                         const std::string &currency, const std::string &provider, const std::string &providerId);
MailContent contactBought(const std::string &name, const std::string &listing, const std::string &contactName,
                          const std::string &contactEmail, const std::string &contactPhone, const std::string &expires);
// What became of a listing the owner posted: approved, turned down or taken down (with the reason).
MailContent listingApproved(const std::string &name, const std::string &listing);
MailContent listingRejected(const std::string &name, const std::string &listing, const std::string &reason);
MailContent listingTakenDown(const std::string &name, const std::string &listing, const std::string &reason);
// The listing's period ends soon: until when it is shown, and how renewing shows it longer.
MailContent listingExpiring(const std::string &name, const std::string &listing, const std::string &until,
                            std::int64_t days);
MailContent test();

// A listing in an alert: its title and what it offers, in a line.
struct AlertListing {
    std::string name, line;
};
// New matches of one saved search ("instant"), with the link that switches its alert off.
MailContent searchAlert(const std::string &name, const std::string &search, const std::vector<AlertListing> &listings,
                        std::size_t total, const std::string &unsubscribeUrl);
// The day's new matches of each daily search of an account.
struct DigestSection {
    std::string search;
    std::vector<AlertListing> listings;
    std::size_t total = 0;
};
MailContent alertDigest(const std::string &name, const std::vector<DigestSection> &sections,
                        const std::string &unsubscribeUrl);

// Within the transaction that credited a payment: its receipt to the buyer (nothing with e-mail off).
void queueTokenReceipt(Context &ctx, db::Connection &c, const Payment &paid);

} // namespace tolvana::notices
