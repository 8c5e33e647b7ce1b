#include "domain/accounts.h"

#include <vector>

#include "deadline.h"
#include "domain/account_codes.h"
#include "domain/notices.h"
#include "domain/outbox.h"
#include "passwords.h"
#include "domain/listing_media.h"
#include "media.h"
#include "store/moderation_store.h"
#include "store/payment_store.h"
#include "store/user_store.h"

namespace tolvana {

using nlohmann::json;

namespace {
// Text fields hold what a person types on one line; the listing's description and the profile's
// "about" may also hold line breaks and tabs. Control characters would otherwise be stored and
// shown (and PostgreSQL cuts a text at a NUL byte without a word).
void refuseControlCharacters(FieldErrors &errors, const char *field, const std::string &value, bool multiline = false)
{
    if (hasControlCharacters(value, multiline))
        errors.add(field, std::string("The ") + field + " may not contain control characters.");
}
} // namespace

namespace {
// On PostgreSQL every instance of the server counts in the one database; SQLite serves one
// machine, where memory is shared enough and costs nothing.
std::unique_ptr<LoginThrottle> makeThrottle(db::Database &db, const std::string &scope, int perAccount, int perAddress,
                                            std::int64_t window)
{
    if (db.engine() == db::Engine::Postgres)
        return std::make_unique<DatabaseLoginThrottle>(db, scope, perAccount, perAddress, window);
    return std::make_unique<MemoryLoginThrottle>(perAccount, perAddress, window);
}
} // namespace

Accounts::Accounts(Context &context, const Views &views)
    : ctx_(context), views_(views), pictures_(context.db),
      throttle_(makeThrottle(context.db, "login", context.settings.loginAttempts, 4 * context.settings.loginAttempts,
                             context.settings.loginWindow)),
      codeThrottle_(makeThrottle(context.db, "code", static_cast<int>(2 * kWrongCodeTries), 30, 3600))
{ }

std::optional<SessionKey> Accounts::sessionKey(const std::string &token) const
{
    if (token.empty() || token.size() > 256)
        return std::nullopt;
    return SessionKey {sha256Hex(token), ctx_.now() - sessionSeconds()};
}

std::optional<Caller> Accounts::authenticate(const std::string &token)
{
    auto key = sessionKey(token);
    if (!key)
        return std::nullopt;
    return ctx_.db.read([&](db::Connection &c) { return TokenStore(c).caller(key->tokenHash, key->issuedAfter); });
}

std::string Accounts::issueToken(db::Connection &c, std::int64_t userId)
{
    std::string token = randomToken();
    TokenStore tokens(c);
    // Sessions of this user that have ended are of no further use: drop them as a new one starts.
    tokens.removeIssuedBefore(userId, ctx_.now() - sessionSeconds());
    tokens.add(sha256Hex(token), userId, ctx_.now());
    return token;
}

const std::string &Accounts::dummyHash()
{
    std::call_once(dummyOnce_, [&] { dummyHash_ = unmatchableHash(ctx_.settings.passwordCost); });
    return dummyHash_;
}

void Accounts::validateAccount(db::Connection &c, FieldErrors &errors, std::optional<std::int64_t> self,
                               const std::string &name, const std::string &username, const std::string &email)
{
    UserStore users(c);
    refuseControlCharacters(errors, "name", name);
    refuseControlCharacters(errors, "username", username);
    refuseControlCharacters(errors, "email", email);
    if (blank(name))
        errors.add("name", "The name field is required.");
    else if (name.size() > 255)
        errors.add("name", "The name may not be greater than 255 characters.");
    if (blank(username)) {
        errors.add("username", "The username field is required.");
    } else if (username.size() > 64) {
        errors.add("username", "The username may not be greater than 64 characters.");
    } else if (auto holder = users.idByUsername(username); holder && (!self || *holder != *self)) {
        errors.add("username", "The username has already been taken.");
    }
    if (email.empty()) {
        errors.add("email", "The email field is required.");
    } else if (!looksLikeEmail(email)) {
        errors.add("email", "The email must be a valid email address.");
    } else if (auto holder = users.idByEmail(email); holder && (!self || *holder != *self)) {
        errors.add("email", "The email has already been taken.");
    }
}

void Accounts::validatePassword(FieldErrors &errors, const std::string &password, const std::string &confirmation,
                                const char *confirmationField)
{
    const int minLength = ctx_.settings.minPasswordLength;
    if (password.size() < static_cast<std::size_t>(minLength))
        errors.add("password", "The password must be at least " + std::to_string(minLength) + " characters.");
    else if (password.size() > 1024)
        errors.add("password", "The password may not be greater than 1024 characters.");
    if (password != confirmation)
        errors.add(confirmationField, "The password confirmation does not match.");
}

std::variant<User, Reply> Accounts::checkCredentials(const Form &form, const std::string &address)
{
    const std::string &email = form.get("email");
    const std::string &password = form.get("password");
    FieldErrors errors;
    if (email.empty())
        errors.add("email", "The email field is required.");
    if (password.empty())
        errors.add("password", "The password field is required.");
    if (!errors.empty())
        return errors.reply();

    // Unknown addresses are counted as well: the answers must not tell which accounts exist.
    const std::string account = asciiLower(email);
    const std::int64_t at = ctx_.now();
    if (auto wait = throttle_->admit(account, address, at))
        return tooManyAttempts(*wait);
    std::optional<UserStore::SignIn> found;
    bool right = false;
    std::optional<std::string> rehashed;
    try {
        found = ctx_.db.read([&](db::Connection &c) { return UserStore(c).signInByEmail(email); });
        // The hash is checked outside any transaction: it is slow on purpose, and as slow for an
        // unknown address (a hash of the current cost that matches nothing) as for a known one.
        right = verifyPassword(password, found ? found->passwordHash : dummyHash()) && found;
        // A hash made at another cost (before the setting changed) is replaced with one of the
        // current cost at the next right password. Until then each sign-in of that account also
        // pays for one hash of the current cost, right password or wrong, so that it is never
        // cheaper than one of an unknown address.
        const PasswordCost cost = ctx_.settings.passwordCost;
        if (found && costOf(found->passwordHash) != cost) {
            if (right)
                rehashed = hashPassword(password, cost);
            else
                verifyPassword(password, dummyHash());
        }
    } catch (const HashingBusy &) {
        throttle_->withdraw(account, address, at);
        return busy();
    } catch (...) {
        throttle_->withdraw(account, address, at);
        throw;
    }
    if (!right)
        return messageReply(401, "These credentials do not match our records.");
    throttle_->succeeded(account, address, at);
    // Said only to whoever knows the password: the answer tells nobody else the account exists.
    if (found->user.bannedAt)
        return suspended();
    if (rehashed)
        ctx_.db.write([&](db::Connection &c) {
            UserStore(c).replacePasswordHash(found->user.id, found->passwordHash, *rehashed);
        });
    return found->user;
}

std::optional<std::int64_t> Accounts::admitSecondFactor(std::int64_t userId, const std::string &address)
{
    return throttle_->admit("second-factor:" + std::to_string(userId), address, ctx_.now());
}

void Accounts::secondFactorPassed(std::int64_t userId, const std::string &address)
{
    throttle_->succeeded("second-factor:" + std::to_string(userId), address, ctx_.now());
}

Reply Accounts::suspended() { return messageReply(403, "This account is suspended."); }

Reply Accounts::login(const Form &form, const std::string &address)
{
    auto checked = checkCredentials(form, address);
    if (auto *refused = std::get_if<Reply>(&checked))
        return *refused;
    const User &user = std::get<User>(checked);
    std::string token = ctx_.db.write([&](db::Connection &c) { return issueToken(c, user.id); });
    return jsonReply(200, json {{"data", views_.user(user)}, {"token", token}});
}

std::variant<std::int64_t, FieldErrors> Accounts::createUser(const std::string &name, const std::string &username,
                                                             const std::string &email, const std::string &phone,
                                                             const std::string &password)
{
    FieldErrors errors;
    validatePassword(errors, password, password, "password_confirmation");
    validateNewAccount(errors, name, username, email, phone);
    if (!errors.empty())
        return errors;
    // Throws HashingBusy when the server cannot hash now.
    const std::string hash = hashPassword(password, ctx_.settings.passwordCost);
    try {
        return ctx_.db.write([&](db::Connection &c) { return insertUser(c, name, username, email, phone, hash); });
    } catch (const db::UniqueViolation &) {
        return takenMeanwhile(name, username, email);
    }
}

FieldErrors Accounts::takenMeanwhile(const std::string &name, const std::string &username, const std::string &email)
{
    // Another registration took the address or the name between the check and the insert.
    FieldErrors taken;
    ctx_.db.read([&](db::Connection &c) { validateAccount(c, taken, std::nullopt, name, username, email); });
    if (taken.empty())
        taken.add("email", "The email has already been taken.");
    return taken;
}

void Accounts::validateNewAccount(FieldErrors &errors, const std::string &name, const std::string &username,
                                  const std::string &email, const std::string &phone)
{
    if (phone.size() > 64)
        errors.add("phone", "The phone may not be greater than 64 characters.");
    refuseControlCharacters(errors, "phone", phone);
    ctx_.db.read([&](db::Connection &c) { validateAccount(c, errors, std::nullopt, name, username, email); });
}

std::int64_t Accounts::insertUser(db::Connection &c, const std::string &name, const std::string &username,
                                  const std::string &email, const std::string &phone, const std::string &hash)
{
    UserStore::NewUser user;
    user.name = name;
    user.username = username;
    user.email = email;
    user.phone = phone;
    user.passwordHash = hash;
    user.createdAt = ctx_.now();
    return UserStore(c).insert(user);
}

Reply Accounts::registerUser(const Form &form, const std::string &address)
{
    const std::string &password = form.get("password");
    const std::int64_t at = ctx_.now();
    // Registrations count against the client address together with its sign-ins: whether an
    // e-mail address or a username is taken is said, as it must be, but only a few times per
    // address and window.
    if (auto wait = throttle_->admitAddress(address, at))
        return tooManyAttempts(*wait, "Too many attempts from this address. Please try again later.");
    // Every registration costs one hash of the current cost before anything is looked up, taken
    // address or not, valid form or not, so that the time of the answer tells nothing, and the
    // hashing slots hold back a flood of registrations as they hold back sign-ins; registrations
    // take at most half of them, so that sign-ins still find a free one.
    std::string hash;
    try {
        hash = hashPassword(password, ctx_.settings.passwordCost, HashingShare::Half);
    } catch (const HashingBusy &) {
        throttle_->withdrawAddress(address, at);
        return busy();
    }
    FieldErrors errors;
    validatePassword(errors, password, form.get("password_confirmation"), "password_confirmation");
    validateNewAccount(errors, form.get("name"), form.get("username"), form.get("email"), form.get("phone"));
    if (!errors.empty())
        return errors.reply();
    try {
        // The account and its first session in one transaction.
        return ctx_.db.write([&](db::Connection &c) {
            const std::int64_t id =
                insertUser(c, form.get("name"), form.get("username"), form.get("email"), form.get("phone"), hash);
            sendVerification(c, id, form.get("name"), form.get("email"));
            std::string token = issueToken(c, id);
            User user = UserStore(c).byId(id).value();
            return jsonReply(200, json {{"data", views_.user(user)}, {"token", token}});
        });
    } catch (const db::UniqueViolation &) {
        return takenMeanwhile(form.get("name"), form.get("username"), form.get("email")).reply();
    }
}

Reply Accounts::logout(const Caller &caller)
{
    ctx_.db.write([&](db::Connection &c) { TokenStore(c).remove(caller.tokenHash); });
    return jsonReply(200, json {{"data", {{"message", "Logged out."}}}});
}

Reply Accounts::currentUser(const Caller &caller)
{
    User user = ctx_.db.read([&](db::Connection &c) { return UserStore(c).byId(caller.id).value(); });
    // The balance rides beside "data" so the profile can show it.
    return jsonReply(200, json {{"data", views_.user(user)}, {"unusedTokens", user.tokens}});
}

std::optional<std::string> Accounts::storePicture(const std::string &dataUrl, const char *field, FieldErrors &errors)
{
    // The client labels every picture "data:image/png;base64,", whatever it holds; the bytes decide.
    auto comma = dataUrl.find(',');
    std::string_view header = std::string_view(dataUrl).substr(0, comma == std::string::npos ? 0 : comma);
    if (comma == std::string::npos || header.substr(0, 11) != "data:image/" || header.size() < 7
        || header.substr(header.size() - 7) != ";base64") {
        errors.add(field, std::string("The ") + field + " must be a PNG or JPEG image.");
        return std::nullopt;
    }
    auto bytes = base64Decode(std::string_view(dataUrl).substr(comma + 1));
    // The whole picture is decoded: one that is cut short or damaged would show as a broken image
    // on every screen that shows it. What is kept is what the decode made of it: upright, without
    // its metadata, at most the display size.
    PreparedPicture picture;
    if (bytes)
        picture = preparePicture(*bytes, uploadRules(ctx_.settings, true));
    switch (picture.fault) {
    case PictureFault::None:
        return pictures_.add("users", picture.display.bytes, picture.display.extension);
    case PictureFault::NotAPicture:
        errors.add(field, std::string("The ") + field + " must be a PNG or JPEG image.");
        break;
    case PictureFault::Damaged:
        errors.add(field, std::string("The ") + field + " is damaged or incomplete.");
        break;
    case PictureFault::TooLarge:
        errors.add(field,
                   std::string("The ") + field + " may not be larger than " + std::to_string(kMaxPictureSide) + " by "
                       + std::to_string(kMaxPictureSide) + " pixels.");
        break;
    case PictureFault::TooCostly:
        errors.add(field,
                   std::string("The ") + field
                       + " takes too much work to decode. Save it again as an ordinary PNG or JPEG.");
        break;
    case PictureFault::Mixed:
        errors.add(field,
                   std::string("The ") + field
                       + " holds more than a picture. Save it again as an ordinary PNG or JPEG.");
        break;
    case PictureFault::Stopped:
        // The server is stopping and this request's time is up: its client has been cut off.
        throw DeadlinePassed();
    }
    return std::nullopt;
}

Reply Accounts::updateUser(const Caller &caller, const Form &form, const std::string &address)
{
    const std::string &name = form.get("name"), &username = form.get("username"), &email = form.get("email");
    const std::string &password = form.get("password");
    const std::string &current = form.get("current_password");
    FieldErrors errors;
    std::string storedEmail, storedHash;
    ctx_.db.read([&](db::Connection &c) {
        validateAccount(c, errors, caller.id, name, username, email);
        UserStore users(c);
        storedEmail = users.byId(caller.id).value().email;
        storedHash = users.passwordHash(caller.id).value_or(std::string());
    });
    // A token alone may edit the profile, but not take the account over: a new sign-in address
    // or a new password also takes the password the account has now.
    const bool needsCurrent = asciiLower(email) != asciiLower(storedEmail) || !password.empty();
    if (needsCurrent && current.empty())
        errors.add("current_password", "The current password is required to change the email or the password.");
    // Empty password fields keep the current password.
    if (!password.empty() || !form.get("confirm_password").empty())
        validatePassword(errors, password, form.get("confirm_password"), "confirm_password");
    for (const char *f : {"phone", "about", "latitude", "longitude", "country"}) {
        if (form.get(f).size() > 2000)
            errors.add(f, std::string("The ") + f + " is too long.");
        refuseControlCharacters(errors, f, form.get(f), std::string_view(f) == "about");
    }
    if (!errors.empty())
        return errors.reply();
    if (needsCurrent) {
        // Checked like a sign-in: held back after too many failures, counted per account and address.
        const std::string account = asciiLower(storedEmail);
        const std::int64_t at = ctx_.now();
        if (auto wait = throttle_->admit(account, address, at))
            return tooManyAttempts(*wait);
        bool right = false;
        try {
            right = verifyPassword(current, storedHash);
        } catch (const HashingBusy &) {
            throttle_->withdraw(account, address, at);
            return busy();
        } catch (...) {
            throttle_->withdraw(account, address, at);
            throw;
        }
        if (!right) {
            errors.add("current_password", "The current password is not correct.");
            return errors.reply();
        }
        throttle_->succeeded(account, address, at);
    }

    std::optional<std::string> photo, cover;
    try {
        if (!form.get("photo").empty())
            photo = storePicture(form.get("photo"), "photo", errors);
        if (!form.get("cover").empty())
            cover = storePicture(form.get("cover"), "cover", errors);
    } catch (const DecodingBusy &) {
        pictures_.remove(photo);
        return busy();
    } catch (...) {
        pictures_.remove(photo);
        throw;
    }
    if (!errors.empty()) {
        pictures_.remove(photo);
        pictures_.remove(cover);
        return errors.reply();
    }
    std::optional<std::string> hash;
    try {
        if (!password.empty())
            hash = hashPassword(password, ctx_.settings.passwordCost);
    } catch (const HashingBusy &) {
        pictures_.remove(photo);
        pictures_.remove(cover);
        return busy();
    }

    std::vector<std::optional<std::string>> replaced;
    try {
        Reply reply = ctx_.db.write([&](db::Connection &c) {
            UserStore users(c);
            auto old = users.byId(caller.id);
            users.updateProfile(caller.id,
                                {name, username, email, form.get("phone"), form.get("about"), form.get("latitude"),
                                 form.get("longitude"), form.get("country")});
            if (hash) {
                users.setPasswordHash(caller.id, *hash);
                // Whoever else held a session of this account (with the old password, say) is signed out;
                // the device that changed the password stays signed in.
                TokenStore(c).removeOthers(caller.id, caller.tokenHash);
            }
            if (ctx_.outbox && old) {
                const bool newAddress = asciiLower(old->email) != asciiLower(email);
                // The old address hears of the change (whoever made it may not own the account);
                // the new one is unconfirmed until its code comes back.
                if (newAddress) {
                    users.setEmailVerified(caller.id, false);
                    ctx_.outbox->queue(c, old->email, caller.id, "email-changed",
                                       notices::emailChanged(old->name, email));
                    sendVerification(c, caller.id, name, email);
                }
                if (hash)
                    ctx_.outbox->queue(c, email, caller.id, "password-changed", notices::passwordChanged(name));
            }
            if (photo) {
                users.setPhoto(caller.id, *photo);
                replaced.push_back(old.value().photo);
            }
            if (cover) {
                users.setCover(caller.id, *cover);
                replaced.push_back(old.value().cover);
            }
            return jsonReply(200, json {{"data", views_.user(users.byId(caller.id).value())}});
        });
        for (const auto &rel : replaced)
            pictures_.remove(rel);
        if (ctx_.outbox)
            ctx_.outbox->wake();
        return reply;
    } catch (const db::UniqueViolation &) {
        pictures_.remove(photo);
        pictures_.remove(cover);
        FieldErrors taken;
        ctx_.db.read([&](db::Connection &c) { validateAccount(c, taken, caller.id, name, username, email); });
        if (taken.empty())
            taken.add("email", "The email has already been taken.");
        return taken.reply();
    } catch (...) {
        pictures_.remove(photo);
        pictures_.remove(cover);
        throw;
    }
}

std::optional<std::int64_t> Accounts::userByName(db::Connection &c, const std::string &user)
{
    UserStore users(c);
    auto id = users.idByEmail(user);
    if (!id)
        id = users.idByUsername(user);
    return id;
}

std::optional<std::int64_t> Accounts::grantTokens(const std::string &user, std::int64_t tokens)
{
    return ctx_.db.write([&](db::Connection &c) -> std::optional<std::int64_t> {
        auto id = userByName(c, user);
        if (!id)
            return std::nullopt;
        const auto balance = UserStore(c).credit(*id, tokens).value();
        PaymentStore(c).addGrant(*id, tokens, ctx_.now());
        return balance;
    });
}

std::optional<std::int64_t> Accounts::revokeSessions(const std::string &user)
{
    return ctx_.db.write([&](db::Connection &c) -> std::optional<std::int64_t> {
        auto id = userByName(c, user);
        if (!id)
            return std::nullopt;
        // The staff console's sessions end too.
        return TokenStore(c).removeAll(*id) + ModerationStore(c).removeSessionsOf(*id);
    });
}

} // namespace tolvana
