#include "store/db.h"

#include <charconv>

namespace tolvana::db {

namespace {
const std::string kEmpty;
}

const std::string &Row::text(std::size_t i) const {
  const auto &v = values_.at(i);
  return v ? *v : kEmpty;
}

std::int64_t Row::integer(std::size_t i) const {
  const auto &v = values_.at(i);
  if (!v || v->empty()) return 0;
  std::int64_t out = 0;
  const char *b = v->data();
  const char *e = b + v->size();
  auto [p, ec] = std::from_chars(b, e, out);
  if (ec != std::errc() || p != e) {
    // PostgreSQL spells booleans t/f; the schema uses integers, but be lenient on reading.
    if (*v == "t" || *v == "true") return 1;
    if (*v == "f" || *v == "false") return 0;
    throw Error("not an integer column value");
  }
  return out;
}

std::unique_ptr<Database> Database::open(const std::string &url) {
  if (url.rfind("postgresql://", 0) == 0 || url.rfind("postgres://", 0) == 0) {
    auto db = std::unique_ptr<Database>(new Database(Engine::Postgres, url));
    db->giveBack(db->connect());  // fail early on a bad address
    return db;
  }
  std::string path = url;
  if (path.rfind("sqlite:", 0) == 0) path = path.substr(7);
  if (path.empty()) throw Error("empty SQLite database path");
  auto db = std::unique_ptr<Database>(new Database(Engine::Sqlite, path));
  auto first = db->connect();
  // WAL is a property of the database file: set it once, it sticks.
  first->exec("PRAGMA journal_mode=WAL");
  db->giveBack(std::move(first));
  return db;
}

Database::Database(Engine engine, std::string target) : engine_(engine), target_(std::move(target)) {}

Database::~Database() = default;

std::unique_ptr<Connection> Database::connect() {
  return engine_ == Engine::Sqlite ? openSqlite(target_) : openPostgres(target_);
}

Database::Lease Database::lease() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!idle_.empty()) {
      auto c = std::move(idle_.back());
      idle_.pop_back();
      return Lease(*this, std::move(c));
    }
  }
  return Lease(*this, connect());
}

void Database::giveBack(std::unique_ptr<Connection> c) {
  if (!c || !c->usable()) return;
  std::lock_guard<std::mutex> lock(mutex_);
  idle_.push_back(std::move(c));
}

Database::Lease::~Lease() {
  if (conn_) db_->giveBack(std::move(conn_));
}

}  // namespace tolvana::db
