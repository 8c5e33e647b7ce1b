#include "domain/service.h"

#include <sodium.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>

#include "passwords.h"
#include "png.h"

namespace tolvana {

using nlohmann::json;
using db::Connection;
using db::Params;
using db::Row;

namespace {

constexpr const char *kUserColumns =
    "id, name, username, email, phone, about, latitude, longitude, country, photo, cover, tokens";

// Product columns as productJson() reads them, with the owner's contact at the end.
constexpr const char *kProductSelect =
    "SELECT p.id, p.slug, p.name, p.photo, p.cover, p.currency, p.price, p.unit, p.selling, p.market, "
    "p.origin, p.body, p.required_tokens, p.status, p.user_id, p.category_id, "
    "u.name, u.email, u.phone, u.country, u.about "
    "FROM products p JOIN users u ON u.id = p.user_id ";
constexpr std::size_t kProductUserId = 14;

const std::vector<std::string> kCurrencies = {"USD", "EUR", "GBP", "CHF"};

bool blank(const std::string &s) { return s.find_first_not_of(" \t\r\n") == std::string::npos; }

db::Param textOrNull(const std::string &s) {
  if (s.empty()) return nullptr;
  return s;
}

json nullableText(const Row &r, std::size_t i) {
  if (r.isNull(i)) return nullptr;
  return r.text(i);
}

// Prices are kept as the decimal text the seller typed and sent back as a JSON number.
json priceJson(const std::string &price) {
  if (auto n = parseInteger(price)) return *n;
  try {
    return std::stod(price);
  } catch (...) {
    return price;
  }
}

std::string centsToText(std::int64_t cents) {
  std::string frac = std::to_string(cents % 100);
  if (frac.size() < 2) frac = "0" + frac;
  return std::to_string(cents / 100) + "." + frac;
}

}  // namespace

// Text stored before forms were checked for UTF-8 may hold other bytes: shown as U+FFFD rather
// than failing every reply that includes it.
Reply jsonReply(int status, const json &body) {
  return Reply{status, body.dump(-1, ' ', false, json::error_handler_t::replace)};
}

Reply messageReply(int status, const std::string &message) { return jsonReply(status, json{{"message", message}}); }

Reply FieldErrors::reply() const {
  json errors = json::object();
  for (const auto &[field, messages] : errors_) errors[field] = messages;
  return jsonReply(422, json{{"message", "The given data was invalid."}, {"errors", errors}});
}

namespace {
Reply unauthenticated() { return messageReply(401, "Unauthenticated."); }
Reply notFound() { return messageReply(404, "Not found."); }
}  // namespace

Service::Service(db::Database &db, Settings settings, PaymentProvider &payments, Clock clock)
    : db_(db), settings_(std::move(settings)), payments_(payments), clock_(std::move(clock)) {
  if (sodium_init() < 0) throw std::runtime_error("libsodium could not start");
  if (!clock_) clock_ = [] { return static_cast<std::int64_t>(std::time(nullptr)); };
  setPublicUrl(settings_.publicUrl);
}

void Service::setPublicUrl(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  settings_.publicUrl = std::move(url);
}

std::string Service::mediaUrl(const std::optional<std::string> &relative) const {
  return settings_.publicUrl + "/media/" + relative.value_or("");
}

// ---- accounts -------------------------------------------------------------------------------

std::optional<Service::Caller> Service::authenticate(Connection &c, const std::string &token) {
  if (token.empty() || token.size() > 256) return std::nullopt;
  auto rows = c.exec(
      "SELECT u.id, u.tokens FROM auth_tokens t JOIN users u ON u.id = t.user_id WHERE t.token_hash = $1",
      {sha256Hex(token)});
  if (rows.empty()) return std::nullopt;
  return Caller{rows[0].integer(0), rows[0].integer(1)};
}

std::string Service::issueToken(Connection &c, std::int64_t userId) {
  std::string token = randomToken();
  c.exec("INSERT INTO auth_tokens (token_hash, user_id, created_at) VALUES ($1, $2, $3)",
         {sha256Hex(token), userId, now()});
  return token;
}

json Service::userJson(const Row &r) const {
  return json{{"id", r.integer(0)},
              {"name", r.text(1)},
              {"username", r.text(2)},
              {"email", r.text(3)},
              {"phone", nullableText(r, 4)},
              {"about", nullableText(r, 5)},
              {"latitude", nullableText(r, 6)},
              {"longitude", nullableText(r, 7)},
              {"country", nullableText(r, 8)},
              {"photo", r.isNull(9) ? json(nullptr) : json(mediaUrl(r.optText(9)))},
              {"cover", r.isNull(10) ? json(nullptr) : json(mediaUrl(r.optText(10)))}};
}

void Service::validateAccount(Connection &c, FieldErrors &errors, std::optional<std::int64_t> self,
                              const std::string &name, const std::string &username, const std::string &email) {
  if (blank(name)) errors.add("name", "The name field is required.");
  else if (name.size() > 255) errors.add("name", "The name may not be greater than 255 characters.");
  if (blank(username)) {
    errors.add("username", "The username field is required.");
  } else if (username.size() > 64) {
    errors.add("username", "The username may not be greater than 64 characters.");
  } else {
    auto rows = c.exec("SELECT id FROM users WHERE username = $1", {username});
    if (!rows.empty() && (!self || rows[0].integer(0) != *self))
      errors.add("username", "The username has already been taken.");
  }
  if (email.empty()) {
    errors.add("email", "The email field is required.");
  } else if (!looksLikeEmail(email)) {
    errors.add("email", "The email must be a valid email address.");
  } else {
    auto rows = c.exec("SELECT id FROM users WHERE email_key = $1", {asciiLower(email)});
    if (!rows.empty() && (!self || rows[0].integer(0) != *self))
      errors.add("email", "The email has already been taken.");
  }
}

void Service::validatePassword(FieldErrors &errors, const std::string &password, const std::string &confirmation,
                               const char *confirmationField) {
  if (password.size() < static_cast<std::size_t>(settings_.minPasswordLength))
    errors.add("password",
               "The password must be at least " + std::to_string(settings_.minPasswordLength) + " characters.");
  else if (password.size() > 1024)
    errors.add("password", "The password may not be greater than 1024 characters.");
  if (password != confirmation) errors.add(confirmationField, "The password confirmation does not match.");
}

Reply Service::login(const Form &form) {
  const std::string &email = form.get("email");
  const std::string &password = form.get("password");
  FieldErrors errors;
  if (email.empty()) errors.add("email", "The email field is required.");
  if (password.empty()) errors.add("password", "The password field is required.");
  if (!errors.empty()) return errors.reply();

  auto found = db_.read([&](Connection &c) {
    return c.exec(std::string("SELECT ") + kUserColumns + ", password_hash FROM users WHERE email_key = $1",
                  {asciiLower(email)});
  });
  // The hash is checked outside any transaction: it is slow on purpose.
  if (found.empty() || !verifyPassword(password, found[0].text(12)))
    return messageReply(401, "These credentials do not match our records.");
  const Row &user = found[0];
  std::string token = db_.write([&](Connection &c) { return issueToken(c, user.integer(0)); });
  return jsonReply(200, json{{"data", userJson(user)}, {"token", token}});
}

std::variant<std::int64_t, FieldErrors> Service::createUser(const std::string &name, const std::string &username,
                                                            const std::string &email, const std::string &phone,
                                                            const std::string &password) {
  FieldErrors errors;
  validatePassword(errors, password, password, "password_confirmation");
  if (phone.size() > 64) errors.add("phone", "The phone may not be greater than 64 characters.");
  db_.read([&](Connection &c) { validateAccount(c, errors, std::nullopt, name, username, email); });
  if (!errors.empty()) return errors;
  std::string hash = hashPassword(password, settings_.passwordCost);
  try {
    return db_.write([&](Connection &c) {
      auto rows = c.exec(
          "INSERT INTO users (name, username, email, email_key, phone, password_hash, tokens, created_at) "
          "VALUES ($1, $2, $3, $4, $5, $6, 0, $7) RETURNING id",
          {name, username, email, asciiLower(email), textOrNull(phone), hash, now()});
      return rows.at(0).integer(0);
    });
  } catch (const db::UniqueViolation &) {
    // Another registration took the address or the name between the check and the insert.
    FieldErrors taken;
    db_.read([&](Connection &c) { validateAccount(c, taken, std::nullopt, name, username, email); });
    if (taken.empty()) taken.add("email", "The email has already been taken.");
    return taken;
  }
}

Reply Service::registerUser(const Form &form) {
  const std::string &password = form.get("password");
  FieldErrors errors;
  validatePassword(errors, password, form.get("password_confirmation"), "password_confirmation");
  if (!errors.empty()) {
    db_.read([&](Connection &c) {
      validateAccount(c, errors, std::nullopt, form.get("name"), form.get("username"), form.get("email"));
    });
    return errors.reply();
  }
  auto created = createUser(form.get("name"), form.get("username"), form.get("email"), form.get("phone"), password);
  if (auto *e = std::get_if<FieldErrors>(&created)) return e->reply();
  std::int64_t id = std::get<std::int64_t>(created);
  return db_.write([&](Connection &c) {
    std::string token = issueToken(c, id);
    auto rows = c.exec(std::string("SELECT ") + kUserColumns + " FROM users WHERE id = $1", {id});
    return jsonReply(200, json{{"data", userJson(rows.at(0))}, {"token", token}});
  });
}

Reply Service::logout(const std::string &token) {
  return db_.write([&](Connection &c) {
    if (!authenticate(c, token)) return unauthenticated();
    c.exec("DELETE FROM auth_tokens WHERE token_hash = $1", {sha256Hex(token)});
    return jsonReply(200, json{{"data", {{"message", "Logged out."}}}});
  });
}

Reply Service::currentUser(const std::string &token) {
  return db_.read([&](Connection &c) {
    auto caller = authenticate(c, token);
    if (!caller) return unauthenticated();
    auto rows = c.exec(std::string("SELECT ") + kUserColumns + " FROM users WHERE id = $1", {caller->id});
    // The balance rides beside "data" so the profile can show it.
    return jsonReply(200, json{{"data", userJson(rows.at(0))}, {"unusedTokens", rows.at(0).integer(11)}});
  });
}

std::optional<std::string> Service::storePicture(const std::string &dataUrl, const char *field,
                                                 FieldErrors &errors) {
  // The client labels every picture "data:image/png;base64,", whatever it holds; the bytes decide.
  auto comma = dataUrl.find(',');
  std::string_view header = std::string_view(dataUrl).substr(0, comma == std::string::npos ? 0 : comma);
  if (comma == std::string::npos || header.substr(0, 11) != "data:image/" ||
      header.size() < 7 || header.substr(header.size() - 7) != ";base64") {
    errors.add(field, std::string("The ") + field + " must be a PNG or JPEG image.");
    return std::nullopt;
  }
  auto bytes = base64Decode(std::string_view(dataUrl).substr(comma + 1));
  ImageKind kind = bytes ? sniffImage(*bytes) : ImageKind::None;
  if (kind == ImageKind::None) {
    errors.add(field, std::string("The ") + field + " must be a PNG or JPEG image.");
    return std::nullopt;
  }
  // The file name is ours, never the user's: nothing sent can steer where it lands.
  std::string relative = "users/" + randomToken().substr(0, 32) + (kind == ImageKind::Png ? ".png" : ".jpg");
  std::filesystem::path target = std::filesystem::path(settings_.mediaDir()) / relative;
  std::filesystem::create_directories(target.parent_path());
  std::filesystem::path temp = target;
  temp += ".part";
  {
    std::ofstream out(temp, std::ios::binary);
    out.write(bytes->data(), static_cast<std::streamsize>(bytes->size()));
    if (!out.flush()) throw std::runtime_error("cannot write picture " + temp.string());
  }
  std::filesystem::rename(temp, target);
  return relative;
}

Reply Service::updateUser(const std::string &token, const Form &form) {
  auto caller = db_.read([&](Connection &c) { return authenticate(c, token); });
  if (!caller) return unauthenticated();

  const std::string &name = form.get("name"), &username = form.get("username"), &email = form.get("email");
  const std::string &password = form.get("password");
  FieldErrors errors;
  db_.read([&](Connection &c) { validateAccount(c, errors, caller->id, name, username, email); });
  // Empty password fields keep the current password.
  if (!password.empty() || !form.get("confirm_password").empty())
    validatePassword(errors, password, form.get("confirm_password"), "confirm_password");
  for (const char *f : {"phone", "about", "latitude", "longitude", "country"})
    if (form.get(f).size() > 2000) errors.add(f, std::string("The ") + f + " is too long.");
  if (!errors.empty()) return errors.reply();

  std::optional<std::string> photo, cover;
  if (!form.get("photo").empty()) photo = storePicture(form.get("photo"), "photo", errors);
  if (!form.get("cover").empty()) cover = storePicture(form.get("cover"), "cover", errors);
  auto removeStored = [&](const std::optional<std::string> &rel) {
    std::error_code ec;
    if (rel) std::filesystem::remove(std::filesystem::path(settings_.mediaDir()) / *rel, ec);
  };
  if (!errors.empty()) {
    removeStored(photo);
    removeStored(cover);
    return errors.reply();
  }
  std::optional<std::string> hash;
  if (!password.empty()) hash = hashPassword(password, settings_.passwordCost);

  std::vector<std::optional<std::string>> replaced;
  try {
    Reply reply = db_.write([&](Connection &c) {
      auto old = c.exec("SELECT photo, cover FROM users WHERE id = $1", {caller->id});
      c.exec("UPDATE users SET name = $1, username = $2, email = $3, email_key = $4, phone = $5, about = $6, "
             "latitude = $7, longitude = $8, country = $9 WHERE id = $10",
             {name, username, email, asciiLower(email), textOrNull(form.get("phone")),
              textOrNull(form.get("about")), textOrNull(form.get("latitude")), textOrNull(form.get("longitude")),
              textOrNull(form.get("country")), caller->id});
      if (hash) c.exec("UPDATE users SET password_hash = $1 WHERE id = $2", {*hash, caller->id});
      if (photo) {
        c.exec("UPDATE users SET photo = $1 WHERE id = $2", {*photo, caller->id});
        replaced.push_back(old.at(0).optText(0));
      }
      if (cover) {
        c.exec("UPDATE users SET cover = $1 WHERE id = $2", {*cover, caller->id});
        replaced.push_back(old.at(0).optText(1));
      }
      auto rows = c.exec(std::string("SELECT ") + kUserColumns + " FROM users WHERE id = $1", {caller->id});
      return jsonReply(200, json{{"data", userJson(rows.at(0))}});
    });
    for (const auto &rel : replaced) removeStored(rel);
    return reply;
  } catch (const db::UniqueViolation &) {
    removeStored(photo);
    removeStored(cover);
    FieldErrors taken;
    db_.read([&](Connection &c) { validateAccount(c, taken, caller->id, name, username, email); });
    if (taken.empty()) taken.add("email", "The email has already been taken.");
    return taken.reply();
  } catch (...) {
    removeStored(photo);
    removeStored(cover);
    throw;
  }
}

// ---- catalogue ------------------------------------------------------------------------------

json Service::productJson(const Row &r, bool withContact) const {
  json user = json::object();
  // The owner's contact is what buyers pay for: it leaves the server only for those who hold it.
  if (withContact) {
    user = json{{"name", r.text(16)},
                {"email", r.text(17)},
                {"phone", nullableText(r, 18)},
                {"country", nullableText(r, 19)},
                {"about", nullableText(r, 20)}};
  }
  return json{{"id", r.integer(0)},
              {"slug", r.text(1)},
              {"name", r.text(2)},
              {"photo", r.isNull(3) ? json(nullptr) : json(mediaUrl(r.optText(3)))},
              {"cover", r.isNull(4) ? json(nullptr) : json(mediaUrl(r.optText(4)))},
              {"currency", r.text(5)},
              {"price", priceJson(r.text(6))},
              {"unit", r.text(7)},
              {"selling", r.integer(8)},
              {"market", r.text(9)},
              {"origin", r.text(10)},
              {"body", r.text(11)},
              {"required_tokens", r.integer(12)},
              {"active", r.text(13) == "published"},
              {"category_id", r.integer(15)},
              {"user", user}};
}

Reply Service::categories() {
  const auto at = std::chrono::steady_clock::now();
  {
    std::lock_guard<std::mutex> lock(categoriesMutex_);
    if (categoriesBody_ && at < categoriesExpiry_) return Reply{200, *categoriesBody_};
  }
  Reply fresh = db_.read([&](Connection &c) {
    json list = json::array();
    for (const auto &r : c.exec("SELECT id, name, slug, photo FROM categories ORDER BY position, id"))
      list.push_back(json{{"id", r.integer(0)},
                          {"name", r.text(1)},
                          {"slug", r.text(2)},
                          {"photo", r.isNull(3) ? json(nullptr) : json(mediaUrl(r.optText(3)))}});
    return jsonReply(200, json{{"data", list}});
  });
  std::lock_guard<std::mutex> lock(categoriesMutex_);
  categoriesBody_ = std::make_shared<const std::string>(fresh.body);
  categoriesExpiry_ = at + std::chrono::seconds(1);
  return fresh;
}

Reply Service::category(const std::string &slug) {
  return db_.read([&](Connection &c) {
    auto cat = c.exec("SELECT id, name, slug, photo FROM categories WHERE slug = $1", {slug});
    if (cat.empty()) return notFound();
    json products = json::array();
    for (const auto &r : c.exec(std::string(kProductSelect) +
                                    "WHERE p.category_id = $1 AND p.status = 'published' ORDER BY p.id DESC",
                                {cat[0].integer(0)}))
      products.push_back(productJson(r, false));
    return jsonReply(200, json{{"data",
                                {{"id", cat[0].integer(0)},
                                 {"name", cat[0].text(1)},
                                 {"slug", cat[0].text(2)},
                                 {"photo", cat[0].isNull(3) ? json(nullptr) : json(mediaUrl(cat[0].optText(3)))},
                                 {"products", products}}}});
  });
}

Reply Service::product(const std::string &token, const std::string &slug) {
  return db_.read([&](Connection &c) {
    auto caller = authenticate(c, token);
    if (!caller) return unauthenticated();
    auto rows = c.exec(std::string(kProductSelect) + "WHERE p.slug = $1", {slug});
    if (rows.empty()) return notFound();
    const Row &r = rows[0];
    bool owner = r.integer(kProductUserId) == caller->id;
    // Unpublished listings exist only for their owner until they are approved.
    if (!owner && r.text(13) != "published") return notFound();
    bool holds = owner || !c.exec("SELECT id FROM purchases WHERE user_id = $1 AND product_id = $2 AND "
                                  "expires_at > $3 LIMIT 1",
                                  {caller->id, r.integer(0), now()})
                               .empty();
    return jsonReply(200, json{{"data", productJson(r, holds)},
                               {"unusedTokens", caller->tokens},
                               {"userHasPurchasedAlready", holds}});
  });
}

Reply Service::myProducts(const std::string &token) {
  return db_.read([&](Connection &c) {
    auto caller = authenticate(c, token);
    if (!caller) return unauthenticated();
    json list = json::array();
    for (const auto &r : c.exec(std::string(kProductSelect) + "WHERE p.user_id = $1 ORDER BY p.id DESC", {caller->id}))
      list.push_back(productJson(r, true));
    return jsonReply(200, json{{"data", list}});
  });
}

Reply Service::newProduct(const std::string &token, const Form &form) {
  auto caller = db_.read([&](Connection &c) { return authenticate(c, token); });
  if (!caller) return unauthenticated();

  const std::string &name = form.get("name"), &currency = form.get("currency"), &price = form.get("price");
  const std::string &selling = form.get("selling"), &category = form.get("category");
  FieldErrors errors;
  if (blank(name)) errors.add("name", "The name field is required.");
  else if (name.size() > 255) errors.add("name", "The name may not be greater than 255 characters.");
  if (std::find(kCurrencies.begin(), kCurrencies.end(), currency) == kCurrencies.end())
    errors.add("currency", "The currency must be one of USD, EUR, GBP, CHF.");
  if (!isDecimalNumber(price)) errors.add("price", "The price must be a number.");
  if (selling != "Sell" && selling != "Buy") errors.add("selling", "The selling field must be Sell or Buy.");
  for (const char *f : {"market", "unit", "origin"})
    if (form.get(f).size() > 255) errors.add(f, std::string("The ") + f + " may not be greater than 255 characters.");
  auto categoryId = parseInteger(category);
  bool categoryKnown = categoryId && db_.read([&](Connection &c) {
                         return !c.exec("SELECT id FROM categories WHERE id = $1", {*categoryId}).empty();
                       });
  if (!categoryKnown) errors.add("category", "The selected category is invalid.");
  if (!errors.empty()) return errors.reply();

  const std::string base = slugify(name);
  for (int attempt = 0;; ++attempt) {
    try {
      return db_.write([&](Connection &c) {
        // The next free slug: the name's own, then name-2, name-3, …
        std::set<std::string> taken;
        for (const auto &r : c.exec("SELECT slug FROM products WHERE slug = $1 OR slug LIKE $2", {base, base + "-%"}))
          taken.insert(r.text(0));
        std::string slug = base;
        for (int n = 2; taken.count(slug); ++n) slug = base + "-" + std::to_string(n);
        auto inserted = c.exec(
            "INSERT INTO products (slug, user_id, category_id, name, currency, price, unit, selling, market, origin, "
            "body, required_tokens, status, created_at) "
            "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14) RETURNING id",
            {slug, caller->id, *categoryId, name, currency, price, form.get("unit"),
             std::int64_t{selling == "Sell" ? 1 : 0}, form.get("market"), form.get("origin"), form.get("body"),
             settings_.contactPrice, std::string(settings_.autoApprove ? "published" : "pending"), now()});
        auto rows = c.exec(std::string(kProductSelect) + "WHERE p.id = $1", {inserted.at(0).integer(0)});
        return jsonReply(200, json{{"data", productJson(rows.at(0), true)}});
      });
    } catch (const db::UniqueViolation &) {
      // Two listings of the same name raced for one slug: look again.
      if (attempt >= 5) throw;
    }
  }
}

// ---- purchases ------------------------------------------------------------------------------

Reply Service::purchases(const std::string &token) {
  return db_.read([&](Connection &c) {
    auto caller = authenticate(c, token);
    if (!caller) return unauthenticated();
    auto rows = c.exec(
        std::string("SELECT p.id, p.slug, p.name, p.photo, p.cover, p.currency, p.price, p.unit, p.selling, "
                    "p.market, p.origin, p.body, p.required_tokens, p.status, p.user_id, p.category_id, "
                    "u.name, u.email, u.phone, u.country, u.about, "
                    "b.id, b.expires_at, b.purchased_at, b.tokens_spent "
                    "FROM purchases b JOIN products p ON p.id = b.product_id JOIN users u ON u.id = p.user_id "
                    "WHERE b.user_id = $1 ORDER BY b.id DESC"),
        {caller->id});
    std::set<std::int64_t> held;
    for (const auto &r : rows)
      if (r.integer(22) > now()) held.insert(r.integer(0));
    json list = json::array();
    for (const auto &r : rows)
      list.push_back(json{{"id", r.integer(21)},
                          {"product_id", r.integer(0)},
                          {"tokens", r.integer(24)},
                          {"purchased_at", formatUtc(r.integer(23))},
                          {"expire_date", formatUtc(r.integer(22))},
                          {"product", productJson(r, held.count(r.integer(0)) > 0)}});
    return jsonReply(200, json{{"data", list}});
  });
}

Reply Service::buyInfo(const std::string &token, const Form &form) {
  auto productId = parseInteger(form.get("product_id"));
  return db_.write([&](Connection &c) {
    auto caller = authenticate(c, token);
    if (!caller) return unauthenticated();
    if (!productId) {
      FieldErrors errors;
      errors.add("product_id", "The product id must be a whole number.");
      return errors.reply();
    }
    // Touching the buyer's row first makes concurrent purchases of one buyer wait for each
    // other on every engine, so the balance is read and spent by one of them at a time.
    auto balance = c.exec("UPDATE users SET tokens = tokens WHERE id = $1 RETURNING tokens", {caller->id});
    std::int64_t tokens = balance.at(0).integer(0);
    auto product = c.exec("SELECT id, user_id, required_tokens, status FROM products WHERE id = $1", {*productId});
    if (product.empty() || product[0].text(3) != "published") return notFound();
    const std::int64_t price = product[0].integer(2);
    const std::int64_t at = now();

    auto current = c.exec("SELECT id, expires_at FROM purchases WHERE user_id = $1 AND product_id = $2 AND "
                          "expires_at > $3 ORDER BY expires_at DESC LIMIT 1",
                          {caller->id, *productId, at});
    if (product[0].integer(1) == caller->id || !current.empty()) {
      // Already holds the contact (or owns the listing): nothing to pay.
      json data = {{"product_id", *productId}, {"charged", 0}};
      if (!current.empty()) data["expire_date"] = formatUtc(current[0].integer(1));
      return jsonReply(200, json{{"data", data}, {"unusedTokens", tokens}});
    }
    if (tokens < price) {
      FieldErrors errors;
      errors.add("product_id", "You do not have enough tokens for this contact.");
      return errors.reply();
    }
    auto left = c.exec("UPDATE users SET tokens = tokens - $1 WHERE id = $2 AND tokens >= $1 RETURNING tokens",
                       {price, caller->id});
    if (left.empty()) {
      FieldErrors errors;
      errors.add("product_id", "You do not have enough tokens for this contact.");
      return errors.reply();
    }
    const std::int64_t expires = at + settings_.contactDays * 86400;
    auto inserted = c.exec("INSERT INTO purchases (user_id, product_id, tokens_spent, purchased_at, expires_at) "
                           "VALUES ($1, $2, $3, $4, $5) RETURNING id",
                           {caller->id, *productId, price, at, expires});
    return jsonReply(200, json{{"data",
                                {{"id", inserted.at(0).integer(0)},
                                 {"product_id", *productId},
                                 {"charged", price},
                                 {"expire_date", formatUtc(expires)}}},
                               {"unusedTokens", left.at(0).integer(0)}});
  });
}

// ---- payments -------------------------------------------------------------------------------

Reply Service::processTransaction(const std::string &token, const Form &form) {
  auto caller = db_.read([&](Connection &c) { return authenticate(c, token); });
  if (!caller) return unauthenticated();
  const std::string &currency = form.get("currency"), &title = form.get("title");
  FieldErrors errors;
  if (std::find(kCurrencies.begin(), kCurrencies.end(), currency) == kCurrencies.end())
    errors.add("currency", "The currency must be one of USD, EUR, GBP, CHF.");
  auto tokens = parseInteger(form.get("tokens"));
  if (form.get("tokens").empty()) {
    errors.add("tokens", "The tokens field is required.");
  } else if (!tokens || *tokens < settings_.minTokenPurchase) {
    errors.add("tokens", "The tokens must be at least " + std::to_string(settings_.minTokenPurchase) + ".");
  } else if (*tokens > settings_.maxTokenPurchase) {
    errors.add("tokens", "The tokens may not be greater than " + std::to_string(settings_.maxTokenPurchase) + ".");
  }
  if (title.size() > 255) errors.add("title", "The title may not be greater than 255 characters.");
  if (!errors.empty()) return errors.reply();

  CheckoutRequest request{caller->id, currency, *tokens, centsToText(*tokens * settings_.tokenPriceCents), title};
  std::string checkoutToken;
  try {
    checkoutToken = payments_.createCheckout(request);
  } catch (const PaymentError &e) {
    return messageReply(500, std::string("The payment provider failed: ") + e.what());
  }
  return db_.write([&](Connection &c) {
    auto rows = c.exec("INSERT INTO payments (user_id, provider, checkout_token, currency, tokens, amount, title, "
                       "status, created_at) VALUES ($1, $2, $3, $4, $5, $6, $7, 'pending', $8) RETURNING id",
                       {caller->id, payments_.name(), checkoutToken, currency, *tokens, request.amount, title, now()});
    return jsonReply(200, json{{"data",
                                {{"id", rows.at(0).integer(0)},
                                 {"currency", currency},
                                 {"tokens", *tokens},
                                 {"amount", request.amount},
                                 {"title", title},
                                 {"status", "pending"}}},
                               {"data2", checkoutToken}});
  });
}

std::optional<CheckoutView> Service::checkout(const std::string &checkoutToken) {
  return db_.read([&](Connection &c) -> std::optional<CheckoutView> {
    auto rows = c.exec("SELECT status, currency, amount, tokens, title FROM payments WHERE checkout_token = $1",
                       {checkoutToken});
    if (rows.empty()) return std::nullopt;
    return CheckoutView{rows[0].text(0), rows[0].text(1), rows[0].text(2), rows[0].integer(3), rows[0].text(4)};
  });
}

CheckoutOutcome Service::confirmCheckout(const std::string &checkoutToken) {
  return db_.write([&](Connection &c) {
    // Only a pending payment turns into tokens, and only once.
    auto paid = c.exec("UPDATE payments SET status = 'completed', completed_at = $1 "
                       "WHERE checkout_token = $2 AND status = 'pending' RETURNING user_id, tokens",
                       {now(), checkoutToken});
    if (paid.empty()) {
      auto rows = c.exec("SELECT status FROM payments WHERE checkout_token = $1", {checkoutToken});
      if (rows.empty()) return CheckoutOutcome::Unknown;
      return rows[0].text(0) == "completed" ? CheckoutOutcome::AlreadyCompleted : CheckoutOutcome::Cancelled;
    }
    c.exec("UPDATE users SET tokens = tokens + $1 WHERE id = $2", {paid[0].integer(1), paid[0].integer(0)});
    return CheckoutOutcome::Credited;
  });
}

CheckoutOutcome Service::cancelCheckout(const std::string &checkoutToken) {
  return db_.write([&](Connection &c) {
    auto done = c.exec("UPDATE payments SET status = 'cancelled', completed_at = $1 "
                       "WHERE checkout_token = $2 AND status = 'pending' RETURNING id",
                       {now(), checkoutToken});
    if (!done.empty()) return CheckoutOutcome::Cancelled;
    auto rows = c.exec("SELECT status FROM payments WHERE checkout_token = $1", {checkoutToken});
    if (rows.empty()) return CheckoutOutcome::Unknown;
    return rows[0].text(0) == "completed" ? CheckoutOutcome::AlreadyCompleted : CheckoutOutcome::Cancelled;
  });
}

// ---- operator commands ----------------------------------------------------------------------

bool Service::review(const std::string &slug, Review decision) {
  return db_.write([&](Connection &c) {
    auto rows = c.exec("UPDATE products SET status = $1 WHERE slug = $2 RETURNING id",
                       {std::string(decision == Review::Approve ? "published" : "rejected"), slug});
    return !rows.empty();
  });
}

std::optional<std::int64_t> Service::grantTokens(const std::string &user, std::int64_t tokens) {
  return db_.write([&](Connection &c) -> std::optional<std::int64_t> {
    // USER is an e-mail address or, failing that, a username.
    auto found = c.exec("SELECT id FROM users WHERE email_key = $1", {asciiLower(user)});
    if (found.empty()) found = c.exec("SELECT id FROM users WHERE username = $1", {user});
    if (found.empty()) return std::nullopt;
    auto rows = c.exec("UPDATE users SET tokens = tokens + $1 WHERE id = $2 RETURNING tokens",
                       {tokens, found[0].integer(0)});
    return rows.at(0).integer(0);
  });
}

}  // namespace tolvana
