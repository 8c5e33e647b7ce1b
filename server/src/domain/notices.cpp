/*
 * Builds the subject, plain text and HTML of the service's e-mails, and for token receipts also
 * queues the message. Account, purchase and listing messages hand plain paragraphs to compose,
 * which makes both forms from them; the two alert mails prepare their lists in both forms and let
 * alertMail add the frame, the unsubscribe link and the headers. Apart from queueTokenReceipt the
 * functions only turn arguments into a MailContent: they touch no database, and who receives the
 * result is up to the caller.
 */
#include "domain/notices.h"

#include <utility>
#include <vector>

#include "store/payment_store.h"
#include "store/user_store.h"
#include "util.h"

namespace tolvana::notices {
namespace {

// A message of a greeting, paragraphs, and the sign-off, in both forms. Paragraphs are given as
// text; `strong` marks the one to stand out (a code).
struct Paragraph {
    // Plain, unescaped text: compose escapes it for the HTML form, so text escaped beforehand
    // would show its entities to the reader.
    std::string text;
    // Defaults to false so that ordinary paragraphs can be written as {"text"}. It changes the
    // HTML only; the plain text form shows a code as a paragraph like the others.
    bool strong = false;
};

// The one place where these messages are escaped, which lets the callers join names and titles
// into paragraphs freely. The name "Ann & Bo" greets as "Hello Ann & Bo," in the text and with
// &amp; in the HTML. The subject is no HTML and is passed on as it is.
MailContent compose(std::string subject, const std::string &name, const std::vector<Paragraph> &paragraphs)
{
    MailContent m;
    m.subject = std::move(subject);
    const std::string hello = name.empty() ? "Hello," : "Hello " + name + ",";
    m.text = hello + "\n\n";
    m.html = "<!DOCTYPE html>\n<html><body style=\"font-family: sans-serif\">\n<p>" + htmlEscape(hello) + "</p>\n";
    for (const auto &p : paragraphs) {
        m.text += p.text + "\n\n";
        m.html += p.strong
            ? "<p style=\"font-size: 1.5em; letter-spacing: 0.2em\"><strong>" + htmlEscape(p.text) + "</strong></p>\n"
            : "<p>" + htmlEscape(p.text) + "</p>\n";
    }
    // Two dashes, a space and a line end are the usual mark of a signature, by which mail programs
    // set it apart; without the trailing space they do not recognize it.
    m.text += "-- \nTolvana\n";
    m.html += "<p>Tolvana</p>\n</body></html>\n";
    return m;
}

} // namespace

// The minutes are only printed. They have to be the same period for which the caller accepts the
// code.
MailContent resetCode(const std::string &name, const std::string &code, std::int64_t minutes)
{
    return compose("Your Tolvana password reset code", name,
                   {{"Someone asked to set a new password for your Tolvana account. Your code is:"},
                    {code, true},
                    {"It is valid for " + std::to_string(minutes)
                     + " minutes. If you did not ask for it, ignore "
                       "this message: your password stays as it is."}});
}

MailContent verificationCode(const std::string &name, const std::string &code, std::int64_t minutes)
{
    return compose("Confirm your e-mail address", name,
                   {{"Enter this code in Tolvana to confirm your e-mail address:"},
                    {code, true},
                    {"It is valid for " + std::to_string(minutes) + " minutes."}});
}

MailContent passwordChanged(const std::string &name)
{
    return compose("Your Tolvana password was changed", name,
                   {{"The password of your Tolvana account was just changed, and every other device signed in to "
                     "it was signed out."},
                    {"If this was not you, set a new password at once with \"Forgot password?\" on the sign-in "
                     "screen."}});
}

// Names the new address in the body, so that a reader at the old one learns where later messages
// go. Which address gets this message is not decided here.
MailContent emailChanged(const std::string &name, const std::string &newEmail)
{
    return compose("The e-mail address of your Tolvana account was changed", name,
                   {{"The e-mail address of your Tolvana account was changed to " + newEmail
                     + ". Messages about the account go there from now on."},
                    {"If this was not you, write to us at once by answering this message."}});
}

// The amount comes as text and is printed unchanged, so no rounding or formatting happens on the
// way to the receipt.
MailContent tokenReceipt(const std::string &name, std::int64_t tokens, const std::string &amount,
                         const std::string &currency, const std::string &provider, const std::string &providerId)
{
    std::vector<Paragraph> p = {
        {"Thank you for your purchase. " + std::to_string(tokens) + " tokens were added to your account."},
        {"Amount: " + amount + " " + currency}};
    // Without an id the provider is left out too, since its name alone would not help to find the
    // payment.
    if (!providerId.empty())
        p.push_back({"Payment: " + provider + " " + providerId});
    return compose("Your Tolvana receipt: " + std::to_string(tokens) + " tokens", name, p);
}

// `expires` is ready text and is printed with "(UTC)" after it, so the caller has to format it in
// that zone.
MailContent contactBought(const std::string &name, const std::string &listing, const std::string &contactName,
                          const std::string &contactEmail, const std::string &contactPhone, const std::string &expires)
{
    std::vector<Paragraph> p = {{"You unlocked the contact of the listing \"" + listing + "\":"},
                                {"Name: " + contactName},
                                {"E-mail: " + contactEmail}};
    // The phone number is optional; an empty one would otherwise leave a bare "Phone:" line.
    if (!contactPhone.empty())
        p.push_back({"Phone: " + contactPhone});
    p.push_back({"The contact stays visible in Tolvana until " + expires + " (UTC)."});
    return compose("Contact details: " + listing, name, p);
}

MailContent listingApproved(const std::string &name, const std::string &listing)
{
    return compose("Your listing is published: " + listing, name,
                   {{"Your listing \"" + listing + "\" was approved and is now shown to buyers in Tolvana."}});
}

// The reason may be empty, as when a moderator rejects without picking one or writing a note; the
// message then goes from the verdict straight to what the owner can do.
MailContent listingRejected(const std::string &name, const std::string &listing, const std::string &reason)
{
    std::vector<Paragraph> p = {{"Your listing \"" + listing + "\" was not approved, and buyers do not see it."}};
    if (!reason.empty())
        p.push_back({"The reason: " + reason});
    p.push_back({"You find it under My products in Tolvana; you may post a corrected listing."});
    return compose("Your listing was not approved: " + listing, name, p);
}

// Expects a reason that is not empty, which Moderation::takeDown makes sure of before it calls.
MailContent listingTakenDown(const std::string &name, const std::string &listing, const std::string &reason)
{
    return compose("Your listing was taken down: " + listing, name,
                   {{"Your listing \"" + listing + "\" was taken down by our moderators and buyers no longer see it."},
                    {"The reason: " + reason}});
}

// `until` is the end of the present period, while `days` is the length of the period that a
// renewal adds, not the days left.
MailContent listingExpiring(const std::string &name, const std::string &listing, const std::string &until,
                            std::int64_t days)
{
    return compose("Your listing expires soon: " + listing, name,
                   {{"Your listing \"" + listing + "\" is shown to buyers until " + until + " (UTC)."},
                    {"To show it for another " + std::to_string(days)
                     + " days, renew it under My products in Tolvana. Once it has expired, buyers no longer see it "
                       "until you renew it."}});
}

// The empty name makes compose greet with a plain "Hello,".
MailContent test()
{
    return compose("Tolvana test message", "",
                   {{"This message was sent by the mail test command of tolvana-server. E-mail works."}});
}

namespace {

// `listings` may be just the first of the matches and `total` the number of all. With 10 listings
// and a total of 12 the list ends in "- and 2 more in Tolvana".
std::string listingsText(const std::vector<AlertListing> &listings, std::size_t total)
{
    std::string out;
    for (const auto &l : listings)
        out += "- " + l.name + (l.line.empty() ? "" : " (" + l.line + ")") + "\n";
    // The comparison also guards the subtraction: both are unsigned, and a total below the size
    // would wrap to a huge number.
    if (total > listings.size())
        out += "- and " + std::to_string(total - listings.size()) + " more in Tolvana\n";
    return out;
}

// The HTML twin of listingsText, with the same rule for the remainder; a change to one normally
// belongs in the other. Title and line are escaped here because alertMail inserts the body as it
// is.
std::string listingsHtml(const std::vector<AlertListing> &listings, std::size_t total)
{
    std::string out = "<ul>\n";
    for (const auto &l : listings)
        out += "<li><strong>" + htmlEscape(l.name) + "</strong>" + (l.line.empty() ? "" : " " + htmlEscape(l.line))
            + "</li>\n";
    if (total > listings.size())
        out += "<li>and " + std::to_string(total - listings.size()) + " more in Tolvana</li>\n";
    return out + "</ul>\n";
}

// The unsubscribe link closes every alert, in both forms, and goes in the headers too
// (List-Unsubscribe with its one-click POST, so that mail programs offer it themselves).
MailContent alertMail(std::string subject, const std::string &name, const std::string &textBody,
                      const std::string &htmlBody, const std::string &unsubscribeUrl, const std::string &why)
{
    // compose is not used since lists do not fit its paragraphs. `htmlBody` has to arrive as
    // finished, escaped HTML, while the greeting, `why` and the link are escaped below.
    MailContent m;
    m.subject = std::move(subject);
    const std::string hello = name.empty() ? "Hello," : "Hello " + name + ",";
    m.text = hello + "\n\n" + textBody + "\nOpen Tolvana to see them.\n\n" + why
        + " To stop these e-mails: " + unsubscribeUrl + "\n\n-- \nTolvana\n";
    m.html = "<!DOCTYPE html>\n<html><body style=\"font-family: sans-serif\">\n<p>" + htmlEscape(hello) + "</p>\n"
        + htmlBody + "<p>Open Tolvana to see them.</p>\n<p style=\"font-size: 0.85em\">" + htmlEscape(why)
        + " <a href=\"" + htmlEscape(unsubscribeUrl)
        + "\">Stop these e-mails</a></p>\n<p>Tolvana</p>\n</body></html>\n";
    // The angle brackets belong to the header's syntax. One-click unsubscribing needs both
    // headers: the second tells mail programs that a POST to the first one's address is enough.
    m.headers = {{"List-Unsubscribe", "<" + unsubscribeUrl + ">"},
                 {"List-Unsubscribe-Post", "List-Unsubscribe=One-Click"}};
    return m;
}

// Only exactly one takes the singular, so zero reads "0 new listings".
std::string newListings(std::size_t n) { return n == 1 ? "1 new listing" : std::to_string(n) + " new listings"; }

} // namespace

// One headline serves as the subject and as the first line of both bodies, for example 3 new
// listings for “bike”. It stays raw in the subject and the text and is escaped only in the HTML.
MailContent searchAlert(const std::string &name, const std::string &search, const std::vector<AlertListing> &listings,
                        std::size_t total, const std::string &unsubscribeUrl)
{
    const std::string head = newListings(total) + " for \u201c" + search + "\u201d";
    return alertMail(head, name, head + ":\n\n" + listingsText(listings, total),
                     "<p>" + htmlEscape(head) + ":</p>\n" + listingsHtml(listings, total), unsubscribeUrl,
                     "You get this e-mail because the saved search \u201c" + search
                         + "\u201d has an e-mail alert for every new match.");
}

MailContent alertDigest(const std::string &name, const std::vector<DigestSection> &sections,
                        const std::string &unsubscribeUrl)
{
    // Adds up the full number of matches of each search, not the listings shown. Sections with 3
    // and 1 give "4 new listings" in the subject, and a listing that matches two searches counts
    // twice.
    std::size_t total = 0;
    std::string text, html;
    for (const auto &s : sections) {
        total += s.total;
        const std::string head = newListings(s.total) + " for \u201c" + s.search + "\u201d";
        text += head + ":\n" + listingsText(s.listings, s.total) + "\n";
        html += "<p>" + htmlEscape(head) + ":</p>\n" + listingsHtml(s.listings, s.total);
    }
    return alertMail("Your saved searches today: " + newListings(total), name, text, html, unsubscribeUrl,
                     "You get this e-mail once a day because some of your saved searches have a daily e-mail alert.");
}

void queueTokenReceipt(Context &ctx, db::Connection &c, const Payment &credited)
{
    // The outbox would refuse by itself with e-mail off; asking first spares the two lookups
    // below.
    if (!ctx.outbox || !ctx.outbox->enabled())
        return;
    auto user = UserStore(c).byId(credited.userId);
    // Read again on the transaction's connection, so that the receipt shows the payment as it is
    // stored now. Of `credited` only the two ids are used.
    auto payment = PaymentStore(c).byId(credited.id);
    if (!user || !payment)
        return;
    const Payment &paid = *payment;
    // The capture's id is preferred, and the checkout token stands in when there is none. If both
    // are empty, tokenReceipt drops the payment line.
    ctx.outbox->queue(c, user->email, user->id, "receipt",
                      tokenReceipt(user->name, paid.tokens, paid.amount, paid.currency, paid.provider,
                                   paid.captureId.empty() ? paid.checkoutToken : paid.captureId));
}

} // namespace tolvana::notices
