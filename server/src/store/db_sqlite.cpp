#include <sqlite3.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <optional>
#include <mutex>
#include <string>
#include <unordered_map>

#include "store/db.h"
#include "store/search_store.h"

namespace tolvana::db {
namespace {

// SQLite counts every allocation in process-wide statistics behind one lock, which every worker
// thread takes many times per query; nothing here reads those statistics. This must happen before
// SQLite starts (the first connection opened), and later attempts are refused harmlessly.
void turnOffMemoryStatistics()
{
    static std::once_flag once;
    std::call_once(once, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
}

class SqliteConnection final : public Connection {
public:
    explicit SqliteConnection(const std::string &path)
    {
        turnOffMemoryStatistics();
        int rc = sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                 nullptr);
        if (rc != SQLITE_OK) {
            std::string msg = db_ ? sqlite3_errmsg(db_) : "out of memory";
            sqlite3_close(db_);
            db_ = nullptr;
            throw Error("cannot open SQLite database " + path + ": " + msg);
        }
        sqlite3_extended_result_codes(db_, 1);
        sqlite3_busy_timeout(db_, 5000);
        // A committed purchase or payment survives a power cut, not only a crash of the process: in
        // WAL mode NORMAL may lose the last transactions when the machine goes down.
        exec("PRAGMA synchronous=FULL", {});
        exec("PRAGMA foreign_keys=ON", {});
        // Reads map the file instead of copying each page into the connection's own cache: a
        // search touches a few thousand pages of the full-text index, and every connection then
        // shares the one copy in the operating system's cache. SQLite caps this at its build's limit.
        exec("PRAGMA mmap_size=2147418112", {});
        registerSqliteSearchFunctions(db_);
    }

    ~SqliteConnection() override
    {
        for (auto &[sql, stmt] : cache_)
            sqlite3_finalize(stmt);
        sqlite3_close(db_);
    }

    Engine engine() const override { return Engine::Sqlite; }

    Rows exec(std::string_view sql, const Params &params) override
    {
        if (deadline_ && std::chrono::steady_clock::now() >= *deadline_)
            throw Timeout("SQLite: the statement's time ran out before it started");
        sqlite3_stmt *stmt = prepare(sql);
        struct Reset {
            sqlite3_stmt *s;
            ~Reset()
            {
                sqlite3_reset(s);
                sqlite3_clear_bindings(s);
            }
        } reset {stmt};

        const int count = sqlite3_bind_parameter_count(stmt);
        for (int i = 1; i <= count; ++i) {
            const char *name = sqlite3_bind_parameter_name(stmt, i);
            std::size_t index = 0;
            if (!name || name[0] != '$'
                || std::from_chars(name + 1, name + std::char_traits<char>::length(name), index).ec != std::errc()
                || index == 0 || index > params.size())
                throw Error("statement parameter without a value: " + std::string(sql));
            const Param &p = params[index - 1];
            int rc = SQLITE_OK;
            if (std::holds_alternative<std::nullptr_t>(p)) {
                rc = sqlite3_bind_null(stmt, i);
            } else if (auto *n = std::get_if<std::int64_t>(&p)) {
                rc = sqlite3_bind_int64(stmt, i, *n);
            } else if (auto *b = std::get_if<Blob>(&p)) {
                rc = sqlite3_bind_blob64(stmt, i, b->bytes.data(), b->bytes.size(), SQLITE_STATIC);
            } else {
                const auto &s = std::get<std::string>(p);
                rc = sqlite3_bind_text(stmt, i, s.data(), static_cast<int>(s.size()), SQLITE_STATIC);
            }
            if (rc != SQLITE_OK)
                fail(rc);
        }

        Rows rows;
        const int columns = sqlite3_column_count(stmt);
        for (;;) {
            int rc = sqlite3_step(stmt);
            if (rc == SQLITE_DONE)
                break;
            if (rc != SQLITE_ROW)
                fail(rc);
            std::vector<std::optional<std::string>> values;
            values.reserve(columns);
            for (int c = 0; c < columns; ++c) {
                const int type = sqlite3_column_type(stmt, c);
                if (type == SQLITE_NULL) {
                    values.emplace_back(std::nullopt);
                } else if (type == SQLITE_BLOB) {
                    auto *bytes = static_cast<const char *>(sqlite3_column_blob(stmt, c));
                    values.emplace_back(
                        std::string(bytes ? bytes : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt, c))));
                } else {
                    auto *txt = reinterpret_cast<const char *>(sqlite3_column_text(stmt, c));
                    values.emplace_back(std::string(txt, static_cast<std::size_t>(sqlite3_column_bytes(stmt, c))));
                }
            }
            rows.emplace_back(std::move(values));
        }
        return rows;
    }

    void setDeadline(std::optional<std::chrono::steady_clock::time_point> deadline) override
    {
        deadline_ = deadline;
        if (deadline)
            sqlite3_progress_handler(db_, kProgressSteps, &SqliteConnection::pastDeadline, this);
        else
            sqlite3_progress_handler(db_, 0, nullptr, nullptr);
    }

    void begin(bool write) override { exec(write ? "BEGIN IMMEDIATE" : "BEGIN", {}); }
    void commit() override { exec("COMMIT", {}); }
    void rollback() noexcept override
    {
        if (!sqlite3_get_autocommit(db_))
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }

private:
    sqlite3_stmt *prepare(std::string_view sql)
    {
        std::string key(sql);
        if (auto it = cache_.find(key); it != cache_.end())
            return it->second;
        sqlite3_stmt *stmt = nullptr;
        int rc = sqlite3_prepare_v2(db_, key.c_str(), static_cast<int>(key.size()), &stmt, nullptr);
        if (rc != SQLITE_OK) {
            throw Error(std::string("SQLite: ") + sqlite3_errmsg(db_) + " in: " + key);
        }
        cache_.emplace(std::move(key), stmt);
        return stmt;
    }

    // SQLite asks this every kProgressSteps steps of a statement's program; non-zero stops the
    // statement with SQLITE_INTERRUPT.
    static int pastDeadline(void *self)
    {
        const auto &deadline = static_cast<SqliteConnection *>(self)->deadline_;
        return deadline && std::chrono::steady_clock::now() >= *deadline ? 1 : 0;
    }

    [[noreturn]] void fail(int rc)
    {
        std::string msg = std::string("SQLite: ") + sqlite3_errmsg(db_);
        if (rc == SQLITE_INTERRUPT && deadline_)
            throw Timeout(msg);
        if (rc == SQLITE_CONSTRAINT_UNIQUE || rc == SQLITE_CONSTRAINT_PRIMARYKEY)
            throw UniqueViolation(msg);
        throw Error(msg);
    }

    // A few microseconds of work between looks at the clock.
    static constexpr int kProgressSteps = 1000;

    sqlite3 *db_ = nullptr;
    std::optional<std::chrono::steady_clock::time_point> deadline_;
    std::unordered_map<std::string, sqlite3_stmt *> cache_;
};

} // namespace

std::unique_ptr<Connection> openSqlite(const std::string &path) { return std::make_unique<SqliteConnection>(path); }

std::optional<std::string> sqliteQuickCheck(const std::string &path, const std::atomic<bool> *stop)
{
    sqlite3 *db = nullptr;
    struct Close {
        sqlite3 *&db;
        ~Close() { sqlite3_close(db); }
    } close {db};
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK)
        return std::string("cannot open it: ") + (db ? sqlite3_errmsg(db) : "out of memory");
    sqlite3_busy_timeout(db, 5000);
    if (stop)
        sqlite3_progress_handler(
            db, 10000, [](void *flag) { return static_cast<const std::atomic<bool> *>(flag)->load() ? 1 : 0; },
            const_cast<std::atomic<bool> *>(stop));
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA quick_check", -1, &stmt, nullptr) != SQLITE_OK)
        return std::string(sqlite3_errmsg(db));
    std::string first;
    int complaints = 0, rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0));
        std::string line = text ? text : "";
        if (line == "ok")
            continue;
        if (complaints++ == 0)
            first = line;
    }
    const std::string failure = rc == SQLITE_DONE ? "" : sqlite3_errmsg(db);
    sqlite3_finalize(stmt);
    if ((rc == SQLITE_INTERRUPT && stop && stop->load()) || (rc & 0xff) == SQLITE_BUSY || (rc & 0xff) == SQLITE_LOCKED)
        return std::nullopt; // stopped, or not known this time
    if (!failure.empty())
        return failure; // a page it could not read at all (SQLITE_CORRUPT, an I/O error)
    if (complaints == 0)
        return std::nullopt;
    return complaints == 1 ? first : first + " (and " + std::to_string(complaints - 1) + " more)";
}

} // namespace tolvana::db
