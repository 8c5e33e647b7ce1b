// The account features that go through e-mail (a new password by code, confirming the address)
// and the account's end: deleting it and handing over everything stored about it.
#include <sodium.h>

#include <algorithm>
#include <tuple>

#include <nlohmann/json.hpp>

#include "domain/account_codes.h"
#include "domain/accounts.h"
#include "domain/notices.h"
#include "domain/outbox.h"
#include "passwords.h"
#include "store/code_store.h"
#include "store/outbox_store.h"
#include "store/user_store.h"

namespace tolvana {

using nlohmann::json;

namespace {

Reply mailOff() { return messageReply(503, "E-mail is not configured."); }

// One answer for a missing, wrong, expired or used code and for an unknown address, so the reply
// does not tell which it was.
Reply wrongCode()
{
    FieldErrors errors;
    errors.add("code", "The code is not valid or has expired.");
    return errors.reply();
}

} // namespace

// Allows kCodeRequests per key in a sliding hour and returns the seconds to wait when they are
// used up. With the oldest request at 1000 and now 2800, that is 1000 + 3600 - 2800 = 1800. A
// refused request is not recorded, so asking again does not lengthen the wait. It writes through
// the caller's connection and so belongs in a write transaction.
std::optional<std::int64_t> Accounts::countCodeRequest(db::Connection &c, const std::string &key, std::int64_t at)
{
    CodeStore codes(c);
    codes.forgetRequestsBefore(at - 3600);
    const auto recent = codes.requestsSince(key, at - 3600);
    // At least 1, because a request exactly an hour old would otherwise give a wait of 0.
    if (recent.count >= kCodeRequests)
        return std::max<std::int64_t>(1, recent.oldest + 3600 - at);
    codes.addRequest(key, at);
    return std::nullopt;
}

// Does nothing when mail is off. The code's row and its message go through the caller's
// connection, so they belong to one transaction; waking the outbox is left to the caller, once
// that has ended, as resendVerification does.
void Accounts::sendVerification(db::Connection &c, std::int64_t userId, const std::string &name,
                                const std::string &email)
{
    if (!ctx_.outbox || !ctx_.outbox->enabled())
        return;
    const std::string code = CodeKeeper::newCode();
    const std::int64_t at = ctx_.now();
    // The row gets just the hash; the code itself goes into the message. The address is part of
    // the hash, which ties the code to it.
    CodeStore(c).put(userId, "verify", codeHash("verify", email, code), at + kCodeMinutes * 60, at);
    ctx_.outbox->queue(c, email, userId, "verify", notices::verificationCode(name, code, kCodeMinutes));
}

// Checks a code without using it up: a match leaves the row for consume(). A wrong one is counted
// in the caller's transaction, so callers report failure by returning, not by throwing, which
// would roll the count back.
bool Accounts::codeMatches(db::Connection &c, std::int64_t userId, const std::string &purpose, const std::string &hash,
                           std::int64_t at)
{
    CodeStore codes(c);
    auto stored = codes.get(userId, purpose);
    if (!stored)
        return false;
    // A code is already dead at the very second it expires.
    if (stored->expiresAt <= at || stored->wrongTries >= kWrongCodeTries) {
        codes.remove(userId, purpose);
        return false;
    }
    // sodium_memcmp takes the same time wherever the first difference is. It needs equal lengths,
    // so it gets the shorter one and the sizes are compared afterwards.
    if (sodium_memcmp(stored->hash.data(), hash.data(), std::min(stored->hash.size(), hash.size())) == 0
        && stored->hash.size() == hash.size())
        return true;
    // The try that reaches the limit removes the code at once, so even the right code fails from
    // then on.
    if (codes.wrongTry(userId, purpose) >= kWrongCodeTries)
        codes.remove(userId, purpose);
    return false;
}

Reply Accounts::forgotPassword(const Form &form, const std::string &address)
{
    const std::string &email = form.get("email");
    FieldErrors errors;
    if (email.empty())
        errors.add("email", "The email field is required.");
    else if (!looksLikeEmail(email))
        errors.add("email", "The email must be a valid email address.");
    if (!errors.empty())
        return errors.reply();
    if (!ctx_.outbox || !ctx_.outbox->enabled())
        return mailOff();
    const std::int64_t at = ctx_.now();
    // Limited by the client's address alone here; requests for one e-mail address are counted
    // inside the transaction below.
    if (auto wait = codeThrottle_->admitAddress(address, at))
        return tooManyAttempts(*wait);
    // The same work whether or not the address has an account: two keyed hashes, and one write
    // transaction that counts the request; only the code's row and its message are added for an
    // account.
    const std::string key = codeHash("forgot", email, "");
    const std::string code = CodeKeeper::newCode();
    const std::string hash = codeHash("reset", email, code);
    auto held = ctx_.db.write([&](db::Connection &c) -> std::optional<std::int64_t> {
        if (auto wait = countCodeRequest(c, key, at))
            return wait;
        UserStore users(c);
        if (auto id = users.idByEmail(email)) {
            User user = users.byId(*id).value();
            CodeStore(c).put(*id, "reset", hash, at + kCodeMinutes * 60, at);
            ctx_.outbox->queue(c, user.email, *id, "reset", notices::resetCode(user.name, code, kCodeMinutes));
        }
        return std::nullopt;
    });
    if (held)
        return tooManyAttempts(*held);
    // Woken after the transaction, when the message can be seen, and for unknown addresses too, so
    // both cases take the same path to the same reply.
    ctx_.outbox->wake();
    return jsonReply(200, json {{"data", {{"sent", true}}}});
}

// Works in two transactions with the password hashing between them. The first checks the code, so
// that costly hashing is spent only on a right one; the second consumes it and changes the
// account. The slow hash thus runs while no write transaction is open.
Reply Accounts::resetPassword(const Form &form, const std::string &address)
{
    const std::string &email = form.get("email"), &code = form.get("code"), &password = form.get("password");
    FieldErrors errors;
    if (email.empty())
        errors.add("email", "The email field is required.");
    if (code.empty())
        errors.add("code", "The code field is required.");
    validatePassword(errors, password, form.get("password_confirmation"), "password_confirmation");
    if (!errors.empty())
        return errors.reply();
    if (!ctx_.outbox || !ctx_.outbox->enabled())
        return mailOff();
    // Lower-cased so that spelling an address in different cases does not give fresh attempts.
    const std::string account = asciiLower(email);
    const std::int64_t at = ctx_.now();
    if (auto wait = codeThrottle_->admit(account, address, at))
        return tooManyAttempts(*wait);
    const std::string hash = codeHash("reset", email, code);
    auto userId = ctx_.db.write([&](db::Connection &c) -> std::optional<std::int64_t> {
        auto id = UserStore(c).idByEmail(email);
        if (!id || !codeMatches(c, *id, "reset", hash, at))
            return std::nullopt;
        return id;
    });
    if (!userId)
        return wrongCode();
    std::string newHash;
    try {
        newHash = hashPassword(password, ctx_.settings.passwordCost);
    } catch (const HashingBusy &) {
        // A busy server is not the caller's failure: the admitted attempt is taken back, and the
        // code, not yet consumed, can be sent again.
        codeThrottle_->withdraw(account, address, at);
        return busy();
    }
    auto reply = ctx_.db.write([&](db::Connection &c) -> std::optional<Reply> {
        // Used once: of two requests with the right code, one takes it.
        if (!CodeStore(c).consume(*userId, "reset", hash, at, kWrongCodeTries))
            return std::nullopt;
        UserStore users(c);
        users.setPasswordHash(*userId, newHash);
        // The code reached the address: it is confirmed.
        users.setEmailVerified(*userId, true);
        // Ends every earlier session, whoever holds it. This must come before issueToken, or the
        // new token would be removed as well.
        TokenStore(c).removeAll(*userId);
        std::string token = issueToken(c, *userId);
        // Read after the updates, so the reply shows the address as confirmed.
        User user = users.byId(*userId).value();
        ctx_.outbox->queue(c, user.email, user.id, "password-changed", notices::passwordChanged(user.name));
        return jsonReply(200, json {{"data", views_.user(user)}, {"token", token}});
    });
    if (!reply)
        return wrongCode();
    codeThrottle_->succeeded(account, address, at);
    ctx_.outbox->wake();
    return *reply;
}

// Confirms the address with a mailed code. For an address already confirmed, any non-empty code
// succeeds and none is consumed, so a repeated request does no harm.
Reply Accounts::verifyEmail(const Caller &caller, const Form &form, const std::string &address)
{
    const std::string &code = form.get("code");
    if (code.empty()) {
        FieldErrors errors;
        errors.add("code", "The code field is required.");
        return errors.reply();
    }
    const std::int64_t at = ctx_.now();
    const std::string account = "user:" + std::to_string(caller.id);
    if (auto wait = codeThrottle_->admit(account, address, at))
        return tooManyAttempts(*wait);
    auto reply = ctx_.db.write([&](db::Connection &c) -> std::optional<Reply> {
        UserStore users(c);
        User user = users.byId(caller.id).value();
        if (!user.emailVerified) {
            // Hashed with the address the account has now, so a code mailed to an earlier address
            // does not match.
            const std::string hash = codeHash("verify", user.email, code);
            // codeMatches comes first because it counts the wrong tries; consume then uses the
            // code up in the same transaction.
            if (!codeMatches(c, caller.id, "verify", hash, at)
                || !CodeStore(c).consume(caller.id, "verify", hash, at, kWrongCodeTries))
                return std::nullopt;
            users.setEmailVerified(caller.id, true);
            // The reply is built from this copy, which was read before the update.
            user.emailVerified = true;
        }
        return jsonReply(200, json {{"data", views_.user(user)}});
    });
    if (!reply)
        return wrongCode();
    codeThrottle_->succeeded(account, address, at);
    return *reply;
}

Reply Accounts::resendVerification(const Caller &caller)
{
    if (!ctx_.outbox || !ctx_.outbox->enabled())
        return mailOff();
    const std::int64_t at = ctx_.now();
    // Carries a refusal out of the transaction's lambda, which returns nothing itself.
    std::optional<Reply> refused;
    ctx_.db.write([&](db::Connection &c) {
        User user = UserStore(c).byId(caller.id).value();
        if (user.emailVerified) {
            FieldErrors errors;
            errors.add("email", "The email address is already confirmed.");
            refused = errors.reply();
            return;
        }
        // The "resend" key is separate from "forgot", so the two kinds of request do not use up
        // each other's allowance.
        if (auto wait = countCodeRequest(c, codeHash("resend", user.email, ""), at)) {
            refused = tooManyAttempts(*wait);
            return;
        }
        sendVerification(c, user.id, user.name, user.email);
    });
    if (refused)
        return *refused;
    ctx_.outbox->wake();
    return jsonReply(200, json {{"data", {{"sent", true}}}});
}

Reply Accounts::deleteAccount(const Caller &caller, const Form &form, const std::string &address)
{
    const std::string &password = form.get("password");
    if (password.empty()) {
        FieldErrors errors;
        errors.add("password", "The password field is required.");
        return errors.reply();
    }
    // Plain names rather than a structured binding: the lambdas below capture them, which clang
    // before 16 (the fuzz build's compiler) refuses for bindings.
    std::string email, stored;
    // Just the reading happens in the transaction; the slow password check runs after it has
    // ended.
    std::tie(email, stored) = ctx_.db.read([&](db::Connection &c) {
        UserStore users(c);
        return std::pair {users.byId(caller.id).value().email, users.passwordHash(caller.id).value_or(std::string())};
    });
    // Checked like a sign-in: held back after too many failures.
    const std::string account = asciiLower(email);
    const std::int64_t at = ctx_.now();
    if (auto wait = throttle_->admit(account, address, at))
        return tooManyAttempts(*wait);
    bool right = false;
    try {
        right = verifyPassword(password, stored);
    } catch (const HashingBusy &) {
        // No password was checked, so the attempt must not count towards the limit.
        throttle_->withdraw(account, address, at);
        return busy();
    }
    if (!right) {
        FieldErrors errors;
        errors.add("password", "The password is not correct.");
        return errors.reply();
    }
    throttle_->succeeded(account, address, at);
    ctx_.db.write([&](db::Connection &c) {
        // Requests are stored under a hash of the address, not under the user id, so they have to
        // be found through the address read earlier. All removals share one transaction with
        // forget(): the account does not end up half deleted.
        CodeStore(c).removeRequests(codeHash("forgot", email, ""));
        CodeStore(c).removeRequests(codeHash("resend", email, ""));
        OutboxStore(c).removeOfUser(caller.id, email);
        UserStore(c).forget(caller.id, at);
    });
    return jsonReply(200, json {{"data", {{"deleted", true}}}});
}

// Collects all sections in one read, each as a list of objects keyed by column name.
Reply Accounts::exportData(const Caller &caller)
{
    return ctx_.db.read([&](db::Connection &c) {
        UserStore users(c);
        // A column without a value becomes JSON null instead of being left out, so the reader can
        // tell that it is stored but empty.
        auto asJson = [&](const std::string &what) {
            json list = json::array();
            for (const auto &record : users.records(what, caller.id)) {
                json one = json::object();
                for (const auto &[name, value] : record)
                    one[name] = value ? json(name == "text" ? ctx_.outbox->opened(*value).value_or("") : *value)
                                      : json(nullptr);
                list.push_back(std::move(one));
            }
            return list;
        };
        json profile = asJson("profile");
        // The profile is a single object, not a list: the first record, or null when there is
        // none.
        json document = {{"profile", profile.empty() ? json(nullptr) : profile[0]},
                         {"listings", asJson("listings")},
                         {"purchases", asJson("purchases")},
                         {"payments", asJson("payments")},
                         {"sessions", asJson("sessions")},
                         {"messages", asJson("messages")},
                         {"saved_searches", asJson("saved_searches")},
                         {"watchlist", asJson("watchlist")},
                         {"exported_at", formatUtc(ctx_.now())}};
        return jsonReply(200, json {{"data", std::move(document)}});
    });
}

} // namespace tolvana
