// Accounts: registration, signing in and out, the profile, and the token that names the caller.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "domain/context.h"
#include "domain/reply.h"
#include "domain/views.h"
#include "store/picture_store.h"
#include "util.h"

namespace tolvana {

class Accounts {
public:
  Accounts(Context &context, const Views &views);

  // The user behind a raw "authorization" header value; none for a missing, unknown or revoked
  // token.
  std::optional<Caller> authenticate(const std::string &token);

  Reply login(const Form &form);
  Reply registerUser(const Form &form);
  Reply logout(const Caller &caller);
  Reply currentUser(const Caller &caller);
  Reply updateUser(const Caller &caller, const Form &form);

  // Creates an account with the rules of registration; returns the new id or the errors.
  std::variant<std::int64_t, FieldErrors> createUser(const std::string &name, const std::string &username,
                                                      const std::string &email, const std::string &phone,
                                                      const std::string &password);
  // USER is an e-mail address or, failing that, a username; returns the new balance.
  std::optional<std::int64_t> grantTokens(const std::string &user, std::int64_t tokens);

private:
  std::string issueToken(db::Connection &c, std::int64_t userId);
  void validateAccount(db::Connection &c, FieldErrors &errors, std::optional<std::int64_t> self,
                       const std::string &name, const std::string &username, const std::string &email);
  void validatePassword(FieldErrors &errors, const std::string &password, const std::string &confirmation,
                        const char *confirmationField);
  std::optional<std::string> storePicture(const std::string &dataUrl, const char *field, FieldErrors &errors);

  Context &ctx_;
  const Views &views_;
  PictureStore pictures_;
};

}  // namespace tolvana
