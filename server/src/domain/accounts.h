// Accounts: registration, signing in and out, the profile, and the token that names the caller.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "domain/account_codes.h"
#include "domain/context.h"
#include "domain/login_throttle.h"
#include "domain/reply.h"
#include "domain/views.h"
#include "store/picture_store.h"
#include "util.h"

namespace tolvana {

class Accounts {
public:
    Accounts(Context &context, const Views &views);

    // The user behind a raw "authorization" header value; none for a missing, unknown, revoked or
    // expired token.
    std::optional<Caller> authenticate(const std::string &token);
    // What authenticate() looks up for the token, for reads that find the caller in the same
    // statement as what they read; none for a token that cannot be one.
    std::optional<SessionKey> sessionKey(const std::string &token) const;

    // `address` is the client's network address: failed sign-ins are counted per account and per
    // address.
    Reply login(const Form &form, const std::string &address);
    // The account whose e-mail address and password the form names, with the sign-in's throttle
    // and its answers (422, 401, 429, 503; 403 for a suspended account), without starting a
    // session: the staff console starts its own.
    std::variant<User, Reply> checkCredentials(const Form &form, const std::string &address);
    static Reply suspended(); // 403 "This account is suspended."
    // The staff console's second step counts wrong codes with the sign-in throttle, under a name
    // of its own for the account: seconds to wait, or nothing when a code may be tried now.
    std::optional<std::int64_t> admitSecondFactor(std::int64_t userId, const std::string &address);
    void secondFactorPassed(std::int64_t userId, const std::string &address);
    // `address` as for login(): registrations count against it with its sign-ins.
    Reply registerUser(const Form &form, const std::string &address);
    Reply logout(const Caller &caller);
    Reply currentUser(const Caller &caller);
    // Changing the e-mail address or the password takes the current password as well
    // ("current_password"); a wrong one counts as a failed sign-in of the account from `address`.
    Reply updateUser(const Caller &caller, const Form &form, const std::string &address = {});

    // Codes by e-mail. forgotPassword answers the same whether or not the address has an account,
    // with the same work (two keyed hashes and one write); requests are throttled per address and
    // per client address. A code lives 30 minutes, is used once and dies after 5 wrong tries.
    Reply forgotPassword(const Form &form, const std::string &address);
    Reply resetPassword(const Form &form, const std::string &address);
    Reply verifyEmail(const Caller &caller, const Form &form, const std::string &address);
    Reply resendVerification(const Caller &caller);
    // Deletes the caller's account after checking its password (like a sign-in).
    Reply deleteAccount(const Caller &caller, const Form &form, const std::string &address);
    // Everything stored about the caller, as one JSON document.
    Reply exportData(const Caller &caller);

    static constexpr std::int64_t kCodeMinutes = 30;
    static constexpr std::int64_t kWrongCodeTries = 5;
    static constexpr std::int64_t kCodeRequests = 3; // per address and hour
    // Attempts with a code per address and hour: past the tries one code has, so that a dead
    // code is seen as such.

    // Creates an account with the rules of registration; returns the new id or the errors.
    std::variant<std::int64_t, FieldErrors> createUser(const std::string &name, const std::string &username,
                                                       const std::string &email, const std::string &phone,
                                                       const std::string &password);
    // USER is an e-mail address or, failing that, a username; returns the new balance.
    std::optional<std::int64_t> grantTokens(const std::string &user, std::int64_t tokens);
    // Ends every session of USER (e-mail address or username); returns how many, none for no such user.
    std::optional<std::int64_t> revokeSessions(const std::string &user);

    // Replaces the in-memory count of failed sign-ins (one shared by several instances, say).
    void setLoginThrottle(std::unique_ptr<LoginThrottle> throttle) { throttle_ = std::move(throttle); }

private:
    std::string issueToken(db::Connection &c, std::int64_t userId);
    std::int64_t sessionSeconds() const { return ctx_.settings.sessionDays * 86400; }
    std::optional<std::int64_t> userByName(db::Connection &c, const std::string &user);
    // A hash of no one's password, checked for unknown e-mail addresses so that they cost as much
    // time as known ones.
    const std::string &dummyHash();
    void validateAccount(db::Connection &c, FieldErrors &errors, std::optional<std::int64_t> self,
                         const std::string &name, const std::string &username, const std::string &email);
    // The checks of a new account's fields but the password's (the look-ups of taken ones included).
    void validateNewAccount(FieldErrors &errors, const std::string &name, const std::string &username,
                            const std::string &email, const std::string &phone);
    std::int64_t insertUser(db::Connection &c, const std::string &name, const std::string &username,
                            const std::string &email, const std::string &phone, const std::string &hash);
    FieldErrors takenMeanwhile(const std::string &name, const std::string &username, const std::string &email);
    void validatePassword(FieldErrors &errors, const std::string &password, const std::string &confirmation,
                          const char *confirmationField);
    std::optional<std::string> storePicture(const std::string &dataUrl, const char *field, FieldErrors &errors);
    // Within a write transaction: a new confirmation code for the address and its message.
    void sendVerification(db::Connection &c, std::int64_t userId, const std::string &name, const std::string &email);
    // A code request under `key` within the hour: the seconds to wait when there were too many.
    std::optional<std::int64_t> countCodeRequest(db::Connection &c, const std::string &key, std::int64_t at);
    // Whether `code` is the user's live code for `purpose`; a wrong one counts a try (and the
    // fifth kills the code).
    bool codeMatches(db::Connection &c, std::int64_t userId, const std::string &purpose, const std::string &hash,
                     std::int64_t at);
    std::string codeHash(const std::string &purpose, const std::string &email, const std::string &code)
    {
        return ctx_.keys->hash(purpose, asciiLower(email), code);
    }

    Context &ctx_;
    const Views &views_;
    PictureStore pictures_;
    std::unique_ptr<LoginThrottle> throttle_;
    // Requests for codes and wrong codes, per address and client address.
    std::unique_ptr<LoginThrottle> codeThrottle_;
    std::once_flag dummyOnce_;
    std::string dummyHash_;
};

} // namespace tolvana
