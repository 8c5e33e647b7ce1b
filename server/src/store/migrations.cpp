#include "store/migrations.h"

#include <ctime>
#include <string>
#include <vector>

namespace tolvana {
namespace {

struct Migration {
  int version;
  std::vector<std::string> statements;  // "{id}" stands for the engine's auto-numbered key
};

const std::vector<Migration> &migrations() {
  static const std::vector<Migration> list = {
      {1,
       {
           R"(CREATE TABLE users (
                id {id},
                name TEXT NOT NULL,
                username TEXT NOT NULL,
                email TEXT NOT NULL,
                email_key TEXT NOT NULL,
                phone TEXT,
                about TEXT,
                latitude TEXT,
                longitude TEXT,
                country TEXT,
                photo TEXT,
                cover TEXT,
                password_hash TEXT NOT NULL,
                tokens BIGINT NOT NULL DEFAULT 0 CHECK (tokens >= 0),
                created_at BIGINT NOT NULL))",
           "CREATE UNIQUE INDEX users_email_key ON users (email_key)",
           "CREATE UNIQUE INDEX users_username ON users (username)",
           R"(CREATE TABLE auth_tokens (
                token_hash TEXT PRIMARY KEY,
                user_id BIGINT NOT NULL REFERENCES users (id) ON DELETE CASCADE,
                created_at BIGINT NOT NULL))",
           "CREATE INDEX auth_tokens_user ON auth_tokens (user_id)",
           R"(CREATE TABLE categories (
                id {id},
                name TEXT NOT NULL,
                slug TEXT NOT NULL UNIQUE,
                photo TEXT,
                position BIGINT NOT NULL DEFAULT 0))",
           R"(CREATE TABLE products (
                id {id},
                slug TEXT NOT NULL UNIQUE,
                user_id BIGINT NOT NULL REFERENCES users (id) ON DELETE CASCADE,
                category_id BIGINT NOT NULL REFERENCES categories (id),
                name TEXT NOT NULL,
                photo TEXT,
                cover TEXT,
                currency TEXT NOT NULL,
                price TEXT NOT NULL,
                unit TEXT NOT NULL,
                selling BIGINT NOT NULL,
                market TEXT NOT NULL,
                origin TEXT NOT NULL,
                body TEXT NOT NULL,
                required_tokens BIGINT NOT NULL,
                status TEXT NOT NULL,
                created_at BIGINT NOT NULL))",
           "CREATE INDEX products_category ON products (category_id, status)",
           "CREATE INDEX products_user ON products (user_id)",
           R"(CREATE TABLE purchases (
                id {id},
                user_id BIGINT NOT NULL REFERENCES users (id) ON DELETE CASCADE,
                product_id BIGINT NOT NULL REFERENCES products (id) ON DELETE CASCADE,
                tokens_spent BIGINT NOT NULL,
                purchased_at BIGINT NOT NULL,
                expires_at BIGINT NOT NULL))",
           "CREATE INDEX purchases_user ON purchases (user_id, product_id, expires_at)",
           R"(CREATE TABLE payments (
                id {id},
                user_id BIGINT NOT NULL REFERENCES users (id) ON DELETE CASCADE,
                provider TEXT NOT NULL,
                checkout_token TEXT NOT NULL UNIQUE,
                currency TEXT NOT NULL,
                tokens BIGINT NOT NULL,
                amount TEXT NOT NULL,
                title TEXT NOT NULL,
                status TEXT NOT NULL,
                created_at BIGINT NOT NULL,
                completed_at BIGINT))",
       }},
      // Sessions end: a sign-in drops the user's expired tokens, and a password change or the
      // operator drops all of them; both find a user's tokens by the time they were issued.
      {4,
       {
           "CREATE INDEX auth_tokens_user_issued ON auth_tokens (user_id, created_at)",
           "DROP INDEX auth_tokens_user",
       }},
  };
  return list;
}

std::string expand(std::string sql, db::Engine engine) {
  const std::string key = engine == db::Engine::Sqlite ? "INTEGER PRIMARY KEY" : "BIGSERIAL PRIMARY KEY";
  for (auto pos = sql.find("{id}"); pos != std::string::npos; pos = sql.find("{id}"))
    sql.replace(pos, 4, key);
  return sql;
}

}  // namespace

int latestSchemaVersion() { return migrations().back().version; }

int migrate(db::Database &database) {
  database.write([](db::Connection &c) {
    c.exec("CREATE TABLE IF NOT EXISTS schema_migrations (version BIGINT PRIMARY KEY, applied_at BIGINT NOT NULL)");
  });
  int applied = 0;
  for (const auto &m : migrations()) {
    bool done = database.write([&](db::Connection &c) {
      auto rows = c.exec("SELECT version FROM schema_migrations WHERE version = $1", {std::int64_t{m.version}});
      if (!rows.empty()) return false;
      for (const auto &s : m.statements) c.exec(expand(s, database.engine()));
      c.exec("INSERT INTO schema_migrations (version, applied_at) VALUES ($1, $2)",
             {std::int64_t{m.version}, static_cast<std::int64_t>(std::time(nullptr))});
      return true;
    });
    if (done) ++applied;
  }
  return applied;
}

}  // namespace tolvana
