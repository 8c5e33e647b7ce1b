#include "store/db.h"

#include <charconv>
#include <chrono>
#include <string_view>
#include <thread>

namespace tolvana::db {

namespace {
const std::string kEmpty;
}

const std::string &Row::text(std::size_t i) const
{
    const auto &v = values_.at(i);
    return v ? *v : kEmpty;
}

std::int64_t Row::integer(std::size_t i) const
{
    const auto &v = values_.at(i);
    if (!v || v->empty())
        return 0;
    std::int64_t out = 0;
    const char *b = v->data();
    const char *e = b + v->size();
    auto [p, ec] = std::from_chars(b, e, out);
    if (ec != std::errc() || p != e) {
        // PostgreSQL spells booleans t/f; the schema uses integers, but be lenient on reading.
        if (*v == "t" || *v == "true")
            return 1;
        if (*v == "f" || *v == "false")
            return 0;
        throw Error("not an integer column value");
    }
    return out;
}

std::unique_ptr<Database> Database::open(const std::string &url, const Options &options)
{
    if (url.rfind("postgresql://", 0) == 0 || url.rfind("postgres://", 0) == 0) {
        auto db =
            std::unique_ptr<Database>(new Database(Engine::Postgres, postgresConnectionUrl(url, options), options));
        db->lease(); // fail early on a bad address
        return db;
    }
    std::string path = url;
    if (path.rfind("sqlite:", 0) == 0)
        path = path.substr(7);
    if (path.empty())
        throw Error("empty SQLite database path");
    auto db = std::unique_ptr<Database>(new Database(Engine::Sqlite, path, options));
    // WAL is a property of the database file: set it once, it sticks. Switching a new file needs
    // it to itself for a moment, and SQLite answers "database is locked" at once rather than wait,
    // so instances started together on a new database take turns here.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        try {
            db->lease()->exec("PRAGMA journal_mode=WAL");
            break;
        } catch (const Error &e) {
            if (std::string_view(e.what()).find("database is locked") == std::string_view::npos
                || std::chrono::steady_clock::now() > deadline)
                throw;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    return db;
}

Database::Database(Engine engine, std::string target, Options options)
    : engine_(engine), target_(std::move(target)), options_(std::move(options))
{ }

Database::~Database() = default;

std::unique_ptr<Connection> Database::connect()
{
    return engine_ == Engine::Sqlite ? openSqlite(target_) : openPostgres(target_, options_);
}

Database::Lease Database::lease(std::chrono::milliseconds wait)
{
    {
        std::unique_lock<std::mutex> lock(mutex_);
        const auto deadline = std::chrono::steady_clock::now() + wait;
        // At the cap a request waits for a connection to come back rather than opening more than
        // the database was sized for.
        while (idle_.empty() && options_.maxConnections > 0 && open_ >= options_.maxConnections) {
            if (freed_.wait_until(lock, deadline) == std::cv_status::timeout && idle_.empty()
                && open_ >= options_.maxConnections)
                throw Error("every database connection stayed busy for " + std::to_string(wait.count()) + " ms");
        }
        if (!idle_.empty()) {
            auto c = std::move(idle_.back());
            idle_.pop_back();
            return Lease(*this, std::move(c));
        }
        ++open_;
    }
    try {
        return Lease(*this, connect());
    } catch (...) {
        std::lock_guard<std::mutex> lock(mutex_);
        --open_;
        freed_.notify_one();
        throw;
    }
}

void Database::giveBack(std::unique_ptr<Connection> c)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!c || !c->usable()) {
            --open_;
        } else {
            idle_.push_back(std::move(c));
        }
    }
    freed_.notify_one();
    // A dropped connection is closed here, outside the lock.
}

void Database::dropIdle()
{
    std::vector<std::unique_ptr<Connection>> dropped;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        dropped.swap(idle_);
        open_ -= static_cast<int>(dropped.size());
    }
    freed_.notify_all();
}

Rows Database::once(std::string_view sql, const Params &params)
{
    for (int attempt = 1;; ++attempt) {
        Lease c = lease();
        try {
            return c->exec(sql, params);
        } catch (const ConnectionLost &) {
            dropIdle();
            if (attempt >= kAttempts)
                throw;
        }
    }
}

void Database::warm(int count)
{
    std::vector<Lease> held;
    try {
        while (openConnections() < count
               && (options_.maxConnections <= 0 || openConnections() < options_.maxConnections))
            held.push_back(lease());
    } catch (const std::exception &) { }
}

int Database::openConnections()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return open_;
}

bool Database::ping(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::timed_mutex> lock(pingMutex_, timeout);
    if (!lock.owns_lock())
        return false;
    for (int attempt = 1; attempt <= 2; ++attempt) {
        try {
            if (!pingConnection_)
                pingConnection_ = connect();
            auto &c = *pingConnection_;
            if (engine_ == Engine::Postgres) {
                c.begin(false);
                // A server that accepts connections but does not answer counts as down.
                c.exec("SET LOCAL statement_timeout = " + std::to_string(timeout.count()));
                c.exec("SELECT 1");
                c.commit();
            } else {
                c.exec("SELECT 1");
            }
            return true;
        } catch (const ConnectionLost &) {
            // A connection from before a restart: try once more on a fresh one.
            pingConnection_.reset();
        } catch (const std::exception &) {
            if (pingConnection_)
                pingConnection_->rollback();
            pingConnection_.reset();
            return false;
        }
    }
    return false;
}

std::optional<std::string> Database::quickCheck(const std::atomic<bool> *stop)
{
    if (engine_ != Engine::Sqlite)
        return std::nullopt;
    return sqliteQuickCheck(target_, stop);
}

Database::Lease::~Lease()
{
    if (conn_) {
        db_->roundTrips_ += conn_->roundTrips() - roundTripsBefore_;
        db_->giveBack(std::move(conn_));
    }
}

} // namespace tolvana::db
