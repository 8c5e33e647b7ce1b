// Storage access shared by both engines. Every statement of the server is written once, with
// "$1"-style placeholders and RETURNING, and runs unchanged on SQLite and on PostgreSQL.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <variant>
#include <vector>

#include "deadline.h"

namespace tolvana::db {

enum class Engine { Sqlite, Postgres };

// Bytes kept exactly as given (pictures): BLOB on SQLite, BYTEA on PostgreSQL. Read back, a blob
// column's value is its raw bytes.
struct Blob {
    std::string bytes;
};

using Param = std::variant<std::nullptr_t, std::int64_t, std::string, Blob>;
using Params = std::vector<Param>;

// One result row; every value travels as text (or null) and is converted on reading.
class Row {
public:
    explicit Row(std::vector<std::optional<std::string>> values) : values_(std::move(values)) { }
    bool isNull(std::size_t i) const { return !values_.at(i).has_value(); }
    const std::string &text(std::size_t i) const; // "" for null
    std::optional<std::string> optText(std::size_t i) const { return values_.at(i); }
    std::int64_t integer(std::size_t i) const; // 0 for null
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
// The connection to the database server is gone (the server restarted, the network dropped it).
// Whatever the transaction did was not committed unless the failure came from the commit itself.
class ConnectionLost : public Error {
public:
    using Error::Error;
};
// A statement was stopped because the deadline set on its connection passed.
class Timeout : public Error {
public:
    using Error::Error;
};

class Connection {
public:
    virtual ~Connection() = default;
    virtual Engine engine() const = 0;
    virtual Rows exec(std::string_view sql, const Params &params = {}) = 0;
    // A statement planned for its values each time rather than once for the connection (on
    // PostgreSQL): for statements whose best plan depends on what they look for (search).
    virtual Rows execAdHoc(std::string_view sql, const Params &params = {}) { return exec(sql, params); }
    // A write transaction takes the write lock at once (BEGIN IMMEDIATE on SQLite), so that
    // read-then-write transactions never fail half-way on a lock held by another writer.
    virtual void begin(bool write) = 0;
    virtual void commit() = 0;
    virtual void rollback() noexcept = 0;
    // A connection that lost its server is dropped instead of being handed out again.
    virtual bool usable() const { return true; }
    // Messages this connection has waited on the database server for (PostgreSQL; 0 on SQLite,
    // which has no server): what a request costs in round trips, for tests and benchmarks.
    virtual std::uint64_t roundTrips() const { return 0; }
    // Until it is cleared (nullopt), statements that are still running when `deadline` passes
    // stop with Timeout, and ones started after it fail with Timeout at once. On PostgreSQL it
    // holds inside a transaction only.
    virtual void setDeadline(std::optional<std::chrono::steady_clock::time_point> deadline) = 0;
};

// A read a replica answered that it cannot answer yet (what it looks for was written on the
// primary and has not reached the replica): readReplicated() asks the primary instead.
class NotOnReplica : public Error {
public:
    NotOnReplica() : Error("not on the replica yet") { }
};

// Where the reads of the request on this thread go when there are read replicas: a request that
// wrote, or whose caller wrote lately, reads from the primary (what it wrote may not have reached
// a replica yet).
class ReadRouting {
public:
    static bool pinned() { return pinned_; }
    static void pin() { pinned_ = true; }
    // Whether the read running on this thread is a replica's (readReplicated()).
    static bool onReplica() { return onReplica_; }
    // For as long as it lives, the thread's reads go to the primary when `pinned`; afterwards as
    // before.
    class Scope {
    public:
        explicit Scope(bool pinned) : before_(pinned_) { pinned_ = pinned; }
        ~Scope() { pinned_ = before_; }
        Scope(const Scope &) = delete;
        Scope &operator=(const Scope &) = delete;

    private:
        bool before_;
    };

private:
    friend class Database;
    static thread_local bool pinned_;
    static thread_local bool onReplica_;
};

// What the health check says of a read replica.
struct ReplicaState {
    std::string name;                 // host, port and database: never a password
    bool answers = false;             // it answered the last check
    bool inUse = false;               // reads go to it
    std::optional<double> lagSeconds; // how far behind the primary, when known
    std::string problem;              // why it is left out, when it is
};

// Sets a deadline on a connection for as long as it lives, and clears it afterwards.
class DeadlineScope {
public:
    DeadlineScope(Connection &c, std::chrono::steady_clock::time_point deadline) : c_(c) { c_.setDeadline(deadline); }
    ~DeadlineScope() { c_.setDeadline(std::nullopt); }
    DeadlineScope(const DeadlineScope &) = delete;
    DeadlineScope &operator=(const DeadlineScope &) = delete;

private:
    Connection &c_;
};

// How connections to PostgreSQL behave when the database is slow, gone or far away. SQLite
// uses only maxConnections and acquireTimeout.
struct Options {
    int maxConnections = 0;                           // 0: no cap (commands); `serve` caps it at its worker threads
    std::chrono::milliseconds acquireTimeout {10000}; // wait for a free connection, then fail
    int connectTimeoutS = 5;                          // libpq connect_timeout
    int statementTimeoutMs = 30000;                   // 0 turns it off
    int keepaliveIdleS = 30;                          // TCP keepalives, so a vanished peer is noticed
    int keepaliveIntervalS = 10;
    int keepaliveCount = 3;
    std::string sslmode;  // libpq sslmode; empty leaves libpq's default (prefer)
    std::string password; // from TOLVANA_DATABASE_PASSWORD; never part of the URL
};

std::unique_ptr<Connection> openSqlite(const std::string &path);
// What SQLite's PRAGMA quick_check finds wrong in the database file at `path`, on a read-only
// connection of its own: nothing when the file is sound, else its first complaint (and how many
// there are). A check ended early through `stop` finds nothing.
std::optional<std::string> sqliteQuickCheck(const std::string &path, const std::atomic<bool> *stop = nullptr);
std::unique_ptr<Connection> openPostgres(const std::string &url, const Options &options = {});

// The libpq connection URL with the timeouts, keepalives, sslmode and password added (what the
// operator wrote in the URL wins). Throws Error when the URL itself carries a password.
std::string postgresConnectionUrl(const std::string &url, const Options &options);

// A pool of connections: each is used by one thread at a time and handed back afterwards.
class Database {
public:
    // "sqlite:PATH" (or a plain path) or "postgresql://…" / "postgres://…".
    static std::unique_ptr<Database> open(const std::string &url, const Options &options = {});
    ~Database();

    Engine engine() const { return engine_; }

    // Whether the database answers a trivial query within about `timeout` (the health check). It
    // uses a connection of its own beside the pool, so that a pool busy with requests does not
    // read as a database that is down.
    bool ping(std::chrono::milliseconds timeout);
    // SQLite: what a quick integrity check of the file finds wrong (sqliteQuickCheck), or nothing.
    // It reads every page of the file: seconds on a large database. PostgreSQL checks its own
    // pages as it reads them: nothing is asked there.
    std::optional<std::string> quickCheck(const std::atomic<bool> *stop = nullptr);
    // Connections open now (idle and in use); never above the cap.
    int openConnections();
    // Opens connections until `count` are open (within the cap), so that the first requests do
    // not pay for connecting; the pool keeps them open from then on. Failures are left for the
    // requests to meet.
    void warm(int count);
    // Round trips to the database server made through the pool's connections so far (0 on
    // SQLite): what requests cost, counted by tests and benchmarks.
    std::uint64_t roundTrips() const { return roundTrips_.load(); }

    class Lease {
    public:
        Lease(Database &db, std::unique_ptr<Connection> c)
            : db_(&db), conn_(std::move(c)), roundTripsBefore_(conn_->roundTrips())
        { }
        Lease(Lease &&) = default;
        ~Lease();
        Connection &operator*() { return *conn_; }
        Connection *operator->() { return conn_.get(); }

    private:
        Database *db_;
        std::unique_ptr<Connection> conn_;
        std::uint64_t roundTripsBefore_;
    };
    // Waits up to the acquire timeout for a connection when the cap is reached.
    Lease lease() { return lease(options_.acquireTimeout); }
    Lease lease(std::chrono::milliseconds wait);

    // One statement on its own (its own transaction), in one round trip on PostgreSQL. A
    // connection found lost is replaced and the statement sent again: only for statements for
    // which running twice is harmless.
    Rows once(std::string_view sql, const Params &params = {});

    // Runs fn(Connection&) inside one transaction and commits; any exception rolls back.
    template <class F> auto read(F &&fn) { return transact(false, std::forward<F>(fn)); }
    // A read that a read replica may answer (the catalogue, search, pictures): on one in use
    // unless this request's reads are pinned to the primary (ReadRouting), on the primary when
    // none is in use or the replica fails, or when `fn` throws NotOnReplica there.
    template <class F> auto readReplicated(F &&fn)
    {
        if (!ReadRouting::pinned()) {
            if (auto replica = pickReplica()) {
                struct OnReplica {
                    OnReplica() { ReadRouting::onReplica_ = true; }
                    ~OnReplica() { ReadRouting::onReplica_ = false; }
                };
                try {
                    OnReplica on;
                    return replica->pool->read(fn);
                } catch (const Timeout &) {
                    throw;
                } catch (const NotOnReplica &) {
                } catch (const Error &e) {
                    replicaFailed(*replica, e.what());
                }
            }
        }
        return read(std::forward<F>(fn));
    }

    // Read replicas (PostgreSQL hot standbys), added before serving. Each has a pool of its own
    // with the primary's options.
    void addReplica(const std::string &url);
    bool hasReplicas() const { return !replicas_.empty(); }
    // Checks every `interval` how far each replica is behind (the primary's WAL position against
    // the replica's replay position) and leaves out those more than `maxLag` behind or not
    // answering, until they catch up. Also sets how long a caller who wrote reads from the primary.
    void startReplicaChecks(std::chrono::milliseconds maxLag,
                            std::chrono::milliseconds interval = std::chrono::milliseconds(500));
    // One round of those checks (also what the background checks run).
    void checkReplicas();
    std::vector<ReplicaState> replicaStates();
    // Callers are told apart by a digest of their token. One that wrote reads from the primary
    // for as long as a replica in use may lag behind (the maximum lag and a check interval).
    void noteWriter(const std::string &callerKey);
    bool wroteLately(const std::string &callerKey);
    template <class F> auto write(F &&fn) { return transact(true, std::forward<F>(fn)); }

private:
    Database(Engine engine, std::string target, Options options);
    std::unique_ptr<Connection> connect();
    void giveBack(std::unique_ptr<Connection> c);
    // After one pooled connection turned out dead the others very likely are too (the server
    // restarted): close them rather than finding out one request at a time.
    void dropIdle();

    // A transaction that lost its connection before its COMMIT was sent committed nothing, so it
    // runs again on a fresh connection; a failure of the COMMIT itself is passed on, since the
    // write may or may not have happened.
    template <class F> auto transact(bool write, F &&fn)
    {
        // SQLite has one writer at a time anyway; queueing this process's writers here keeps
        // them off the busy-wait loop and leaves busy_timeout for other processes (the CLI).
        std::unique_lock<std::mutex> writer;
        // What this request reads from now on it may have written itself.
        if (write)
            ReadRouting::pin();
        if (write && engine_ == Engine::Sqlite)
            writer = std::unique_lock<std::mutex>(sqliteWriter_);
        for (int attempt = 1;; ++attempt) {
            Lease c = lease();
            bool committing = false;
            try {
                c->begin(write);
                if constexpr (std::is_void_v<decltype(fn(*c))>) {
                    fn(*c);
                    refusePastDeadline(write);
                    committing = true;
                    c->commit();
                    return;
                } else {
                    auto result = fn(*c);
                    refusePastDeadline(write);
                    committing = true;
                    c->commit();
                    return result;
                }
            } catch (const ConnectionLost &) {
                c->rollback();
                dropIdle();
                if (committing || attempt >= kAttempts)
                    throw;
            } catch (...) {
                c->rollback();
                throw;
            }
        }
    }

    // A request whose server has stopped waiting for it (its client was cut off at the shutdown
    // deadline) writes nothing more: the client was never told, and would send it again.
    static void refusePastDeadline(bool write)
    {
        if (write && pastWorkDeadline())
            throw DeadlinePassed();
    }

    static constexpr int kAttempts = 3;

    struct Replica {
        std::string name;
        std::unique_ptr<Database> pool;
        std::atomic<bool> inUse {false};
        std::atomic<bool> answers {false};
        std::mutex mutex; // guards the two below
        std::optional<double> lagSeconds;
        std::string problem = "not checked yet";
        std::unique_ptr<Connection> checking; // the checks' own, beside the pool
    };
    // One statement on a connection of the checks' own (opened again after a failure), so that
    // the checks neither wait for nor take the pool's connections.
    static Rows askOnOwn(Database &db, std::unique_ptr<Connection> &own, std::string_view sql);
    Replica *pickReplica();
    void replicaFailed(Replica &replica, const std::string &why);
    void stopReplicaChecks();

    std::vector<std::unique_ptr<Replica>> replicas_;
    std::atomic<unsigned> nextReplica_ {0};
    // The primary's WAL position at each check, newest last: a replica that replayed up to a
    // position has everything the primary had written at that check.
    std::mutex checkMutex_;
    std::vector<std::pair<std::chrono::steady_clock::time_point, std::uint64_t>> primaryPositions_;
    std::unique_ptr<Connection> checkConnection_;
    std::chrono::milliseconds maxLag_ {5000};
    std::chrono::milliseconds checkInterval_ {500};
    std::thread checker_;
    std::mutex checkerMutex_;
    std::condition_variable checkerWake_;
    bool stopChecks_ = false;
    std::mutex writersMutex_;
    std::unordered_map<std::string, std::chrono::steady_clock::time_point> writers_;
    std::chrono::steady_clock::time_point nextWriterSweep_;

    Engine engine_;
    std::string target_;
    Options options_;
    std::mutex mutex_;
    std::condition_variable freed_;
    std::vector<std::unique_ptr<Connection>> idle_;
    int open_ = 0; // connections handed out or idle
    std::mutex sqliteWriter_;
    std::atomic<std::uint64_t> roundTrips_ {0};
    std::timed_mutex pingMutex_;
    std::unique_ptr<Connection> pingConnection_;
};

} // namespace tolvana::db
