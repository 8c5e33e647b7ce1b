// Storage access shared by both engines. Every statement of the server is written once, with
// "$1"-style placeholders and RETURNING, and runs unchanged on SQLite and on PostgreSQL.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tolvana::db {

enum class Engine { Sqlite, Postgres };

using Param = std::variant<std::nullptr_t, std::int64_t, std::string>;
using Params = std::vector<Param>;

// One result row; every value travels as text (or null) and is converted on reading.
class Row {
public:
  explicit Row(std::vector<std::optional<std::string>> values) : values_(std::move(values)) {}
  bool isNull(std::size_t i) const { return !values_.at(i).has_value(); }
  const std::string &text(std::size_t i) const;        // "" for null
  std::optional<std::string> optText(std::size_t i) const { return values_.at(i); }
  std::int64_t integer(std::size_t i) const;           // 0 for null
  bool boolean(std::size_t i) const { return integer(i) != 0; }
  std::size_t size() const { return values_.size(); }

private:
  std::vector<std::optional<std::string>> values_;
};

using Rows = std::vector<Row>;

class Error : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};
// A UNIQUE constraint refused the write (a slug, an e-mail address or a username taken meanwhile).
class UniqueViolation : public Error {
public:
  using Error::Error;
};

class Connection {
public:
  virtual ~Connection() = default;
  virtual Engine engine() const = 0;
  virtual Rows exec(std::string_view sql, const Params &params = {}) = 0;
  // A write transaction takes the write lock at once (BEGIN IMMEDIATE on SQLite), so that
  // read-then-write transactions never fail half-way on a lock held by another writer.
  virtual void begin(bool write) = 0;
  virtual void commit() = 0;
  virtual void rollback() noexcept = 0;
  // A connection that lost its server is dropped instead of being handed out again.
  virtual bool usable() const { return true; }
};

std::unique_ptr<Connection> openSqlite(const std::string &path);
std::unique_ptr<Connection> openPostgres(const std::string &url);

// A pool of connections: each is used by one thread at a time and handed back afterwards.
class Database {
public:
  // "sqlite:PATH" (or a plain path) or "postgresql://…" / "postgres://…".
  static std::unique_ptr<Database> open(const std::string &url);
  ~Database();

  Engine engine() const { return engine_; }

  class Lease {
  public:
    Lease(Database &db, std::unique_ptr<Connection> c) : db_(&db), conn_(std::move(c)) {}
    Lease(Lease &&) = default;
    ~Lease();
    Connection &operator*() { return *conn_; }
    Connection *operator->() { return conn_.get(); }

  private:
    Database *db_;
    std::unique_ptr<Connection> conn_;
  };
  Lease lease();

  // Runs fn(Connection&) inside one transaction and commits; any exception rolls back.
  template <class F> auto read(F &&fn) { return transact(false, std::forward<F>(fn)); }
  template <class F> auto write(F &&fn) { return transact(true, std::forward<F>(fn)); }

private:
  Database(Engine engine, std::string target);
  std::unique_ptr<Connection> connect();
  void giveBack(std::unique_ptr<Connection> c);

  template <class F> auto transact(bool write, F &&fn) {
    // SQLite has one writer at a time anyway; queueing this process's writers here keeps
    // them off the busy-wait loop and leaves busy_timeout for other processes (the CLI).
    std::unique_lock<std::mutex> writer;
    if (write && engine_ == Engine::Sqlite) writer = std::unique_lock<std::mutex>(sqliteWriter_);
    Lease c = lease();
    c->begin(write);
    try {
      if constexpr (std::is_void_v<decltype(fn(*c))>) {
        fn(*c);
        c->commit();
      } else {
        auto result = fn(*c);
        c->commit();
        return result;
      }
    } catch (...) {
      c->rollback();
      throw;
    }
  }

  Engine engine_;
  std::string target_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<Connection>> idle_;
  std::mutex sqliteWriter_;
};

}  // namespace tolvana::db
