#include "store/db.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <string_view>
#include <thread>

namespace tolvana::db {

namespace {
const std::string kEmpty;

// A WAL position as PostgreSQL writes it ("16/B374D848"), as one number.
std::optional<std::uint64_t> walPosition(const std::string &text)
{
    const auto slash = text.find('/');
    if (slash == std::string::npos)
        return std::nullopt;
    std::uint64_t high = 0, low = 0;
    auto [p1, e1] = std::from_chars(text.data(), text.data() + slash, high, 16);
    auto [p2, e2] = std::from_chars(text.data() + slash + 1, text.data() + text.size(), low, 16);
    if (e1 != std::errc() || e2 != std::errc() || p1 != text.data() + slash || p2 != text.data() + text.size())
        return std::nullopt;
    return (high << 32) | low;
}

// What a replica is called in the health check and the log: host, port and database, without
// the user, the parameters or anything else of the URL.
std::string replicaName(const std::string &url)
{
    const auto scheme = url.find("://");
    std::string rest = scheme == std::string::npos ? url : url.substr(scheme + 3);
    rest = rest.substr(0, rest.find_first_of("?#"));
    const auto slash = rest.find('/');
    const auto at = rest.rfind('@', slash == std::string::npos ? std::string::npos : slash);
    if (at != std::string::npos)
        rest = rest.substr(at + 1);
    return rest;
}
} // namespace

thread_local bool ReadRouting::pinned_ = false;
thread_local bool ReadRouting::onReplica_ = false;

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

Database::~Database() { stopReplicaChecks(); }

void Database::addReplica(const std::string &url)
{
    if (engine_ != Engine::Postgres)
        throw Error("read replicas are PostgreSQL standbys: the primary must be PostgreSQL too");
    auto replica = std::make_unique<Replica>();
    replica->name = replicaName(url);
    // A replica that is down at start is left out until it answers: nothing is asked of it here.
    replica->pool =
        std::unique_ptr<Database>(new Database(Engine::Postgres, postgresConnectionUrl(url, options_), options_));
    replicas_.push_back(std::move(replica));
}

void Database::startReplicaChecks(std::chrono::milliseconds maxLag, std::chrono::milliseconds interval)
{
    maxLag_ = maxLag;
    checkInterval_ = std::max(interval, std::chrono::milliseconds(10));
    if (replicas_.empty() || checker_.joinable())
        return;
    checkReplicas();
    checker_ = std::thread([this] {
        std::unique_lock<std::mutex> lock(checkerMutex_);
        while (!checkerWake_.wait_for(lock, checkInterval_, [this] { return stopChecks_; })) {
            lock.unlock();
            checkReplicas();
            lock.lock();
        }
    });
}

void Database::stopReplicaChecks()
{
    {
        std::lock_guard<std::mutex> lock(checkerMutex_);
        stopChecks_ = true;
    }
    checkerWake_.notify_all();
    if (checker_.joinable())
        checker_.join();
}

Rows Database::askOnOwn(Database &db, std::unique_ptr<Connection> &own, std::string_view sql)
{
    try {
        if (!own)
            own = db.connect();
        return own->exec(sql);
    } catch (...) {
        own.reset();
        throw;
    }
}

void Database::checkReplicas()
{
    std::lock_guard<std::mutex> lock(checkMutex_);
    const auto now = std::chrono::steady_clock::now();
    // The primary's position first: whatever a replica has replayed beyond it was written before
    // this moment.
    try {
        if (auto at = walPosition(
                askOnOwn(*this, checkConnection_, "SELECT CAST(pg_current_wal_lsn() AS TEXT)").at(0).text(0)))
            primaryPositions_.emplace_back(now, *at);
    } catch (const std::exception &) {
        // The primary does not answer: the replicas' lag is not known, and grows.
    }
    const auto keep = maxLag_ + 4 * checkInterval_ + std::chrono::seconds(1);
    while (primaryPositions_.size() > 1 && now - primaryPositions_.front().first > keep)
        primaryPositions_.erase(primaryPositions_.begin());
    for (auto &r : replicas_) {
        std::optional<double> lag;
        std::string problem;
        bool answers = false;
        try {
            const auto row =
                askOnOwn(*r->pool, r->checking, "SELECT pg_is_in_recovery(), CAST(pg_last_wal_replay_lsn() AS TEXT)")
                    .at(0);
            answers = true;
            const auto replayed = row.isNull(1) ? std::nullopt : walPosition(row.text(1));
            if (!row.boolean(0)) {
                problem = "it is not a standby";
            } else if (!replayed) {
                problem = "it has replayed nothing yet";
            } else {
                // The latest check of the primary whose position it has replayed: it holds all the
                // primary had written then. Behind every check kept, it is at least as far behind
                // as the oldest of them.
                bool found = false;
                for (auto it = primaryPositions_.rbegin(); it != primaryPositions_.rend() && !found; ++it)
                    if (it->second <= *replayed) {
                        lag = std::chrono::duration<double>(now - it->first).count();
                        found = true;
                    }
                if (primaryPositions_.empty())
                    problem = "the primary's position is not known";
                else if (!found)
                    lag = std::chrono::duration<double>(now - primaryPositions_.front().first).count();
                if (problem.empty() && (!found || *lag * 1000 > static_cast<double>(maxLag_.count())))
                    problem = "it is behind the primary by more than the maximum lag";
            }
        } catch (const std::exception &) {
            problem = "it does not answer";
        }
        {
            std::lock_guard<std::mutex> state(r->mutex);
            r->lagSeconds = lag;
            r->problem = problem;
        }
        r->answers = answers;
        r->inUse = problem.empty();
    }
}

std::vector<ReplicaState> Database::replicaStates()
{
    std::vector<ReplicaState> out;
    for (auto &r : replicas_) {
        ReplicaState s;
        s.name = r->name;
        s.answers = r->answers;
        s.inUse = r->inUse;
        std::lock_guard<std::mutex> lock(r->mutex);
        s.lagSeconds = r->lagSeconds;
        s.problem = r->problem;
        out.push_back(std::move(s));
    }
    return out;
}

Database::Replica *Database::pickReplica()
{
    const std::size_t n = replicas_.size();
    if (n == 0)
        return nullptr;
    const unsigned start = nextReplica_++;
    for (std::size_t i = 0; i < n; ++i) {
        Replica &r = *replicas_[(start + i) % n];
        if (r.inUse)
            return &r;
    }
    return nullptr;
}

void Database::replicaFailed(Replica &replica, const std::string &)
{
    // Left out until the next check finds it answering and caught up.
    replica.inUse = false;
    std::lock_guard<std::mutex> lock(replica.mutex);
    replica.problem = "a read failed on it";
}

void Database::noteWriter(const std::string &callerKey)
{
    if (replicas_.empty())
        return;
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> lock(writersMutex_);
    if (now >= nextWriterSweep_) {
        for (auto it = writers_.begin(); it != writers_.end();)
            it = it->second <= now ? writers_.erase(it) : std::next(it);
        nextWriterSweep_ = now + std::chrono::seconds(1);
    }
    writers_[callerKey] = now + maxLag_ + 2 * checkInterval_;
}

bool Database::wroteLately(const std::string &callerKey)
{
    if (replicas_.empty())
        return false;
    std::lock_guard<std::mutex> lock(writersMutex_);
    auto it = writers_.find(callerKey);
    return it != writers_.end() && it->second > std::chrono::steady_clock::now();
}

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
