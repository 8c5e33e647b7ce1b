#include <pqxx/pqxx>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "store/db.h"

namespace tolvana::db {
namespace {

constexpr pqxx::oid kByteaOid = 17;

// PostgreSQL's text form of bytea: \x followed by two hex digits a byte.
std::string byteaText(const std::string &bytes)
{
    static const char *digits = "0123456789abcdef";
    std::string out;
    out.reserve(2 + bytes.size() * 2);
    out += "\\x";
    for (unsigned char b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// SQLSTATE classes that mean the session is over: connection exceptions (08) and the server
// shutting down or restarting (57P01-57P03).
bool sessionEnded(const std::string &state)
{
    return state.rfind("08", 0) == 0 || state == "57P01" || state == "57P02" || state == "57P03";
}

std::string percentEncode(std::string_view s)
{
    static const char *digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char ch : s) {
        if (std::isalnum(ch) || ch == '-' || ch == '.' || ch == '_' || ch == '~') {
            out += static_cast<char>(ch);
        } else {
            out += '%';
            out += digits[ch >> 4];
            out += digits[ch & 15];
        }
    }
    return out;
}

// Whether a statement only reads, so that outside a write transaction it may run on its own: at
// READ COMMITTED every statement of a transaction takes its own snapshot anyway, so a read
// transaction made of such statements sees exactly what they see one by one, without the BEGIN
// and COMMIT round trips. Anything else (a write, a row lock) runs in a real transaction.
bool onlyReads(std::string_view sql)
{
    std::size_t i = 0;
    while (i < sql.size() && std::isspace(static_cast<unsigned char>(sql[i])))
        ++i;
    auto startsWith = [&](std::string_view word) {
        if (sql.size() - i < word.size())
            return false;
        for (std::size_t k = 0; k < word.size(); ++k)
            if (std::toupper(static_cast<unsigned char>(sql[i + k])) != word[k])
                return false;
        return true;
    };
    if (!startsWith("SELECT "))
        return false;
    for (std::string_view locking : {"FOR UPDATE", "FOR SHARE", "FOR NO KEY", "FOR KEY", "NEXTVAL", "SETVAL"}) {
        auto it = std::search(sql.begin(), sql.end(), locking.begin(), locking.end(),
                              [](char a, char b) { return std::toupper(static_cast<unsigned char>(a)) == b; });
        if (it != sql.end())
            return false;
    }
    return true;
}

// Statements the server issues again and again (everything but schema changes) are prepared
// once per connection and then run by name: the server parses and plans them once.
bool preparable(std::string_view sql)
{
    std::size_t i = 0;
    while (i < sql.size() && std::isspace(static_cast<unsigned char>(sql[i])))
        ++i;
    for (std::string_view word : {"SELECT", "INSERT", "UPDATE", "DELETE", "WITH"}) {
        if (sql.size() - i < word.size())
            continue;
        bool same = true;
        for (std::size_t k = 0; k < word.size() && same; ++k)
            same = std::toupper(static_cast<unsigned char>(sql[i + k])) == word[k];
        if (same)
            return true;
    }
    return false;
}

// Past this many distinct statements on one connection, further ones (statements built from many
// optional parts) run unprepared rather than fill the server's memory with plans.
constexpr std::size_t kMaxPrepared = 1000;

class PostgresConnection final : public Connection {
public:
    PostgresConnection(const std::string &url, const Options &options)
    try : conn_(url) {
        // A lost connection is reported, never silently opened again: the transaction it was in,
        // and the statements prepared on it, are gone with it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        conn_.inhibit_reactivation(true);
#pragma GCC diagnostic pop
        if (options.statementTimeoutMs > 0)
            simple("SET statement_timeout = " + std::to_string(options.statementTimeoutMs));
    } catch (const std::exception &e) {
        throw Error(std::string("cannot connect to PostgreSQL: ") + e.what());
    }

    ~PostgresConnection() override { rollback(); }

    Engine engine() const override { return Engine::Postgres; }

    Rows exec(std::string_view sql, const Params &params) override { return run(sql, params, true); }
    Rows execAdHoc(std::string_view sql, const Params &params) override { return run(sql, params, false); }

    void setDeadline(std::optional<std::chrono::steady_clock::time_point> deadline) override { deadline_ = deadline; }

    // A write transaction begins at once; a read one only once a statement needs it (a write in
    // it, or a deadline, which is set for the transaction alone).
    void begin(bool write) override
    {
        state_ = State::Reading;
        if (write)
            open("");
    }

    void commit() override
    {
        const State was = state_;
        state_ = State::None;
        if (was != State::Open)
            return;
        try {
            simple("COMMIT");
        } catch (const pqxx::failure &e) {
            failed(e, "PostgreSQL commit failed: ");
        }
    }

    void rollback() noexcept override
    {
        const State was = state_;
        state_ = State::None;
        if (was != State::Open)
            return;
        try {
            simple("ROLLBACK");
        } catch (...) {
            broken_ = true;
        }
    }

    bool usable() const override { return !broken_ && conn_.is_open(); }

    std::uint64_t roundTrips() const override { return roundTrips_; }

private:
    enum class State { None, Reading, Open };

    // One simple-protocol command (possibly several separated by semicolons), in one round trip.
    void simple(const std::string &sql)
    {
        ++roundTrips_;
        pqxx::nontransaction ntx(conn_);
        ntx.exec(sql);
    }

    void open(const std::string &alsoRun)
    {
        try {
            simple(alsoRun.empty() ? std::string("BEGIN") : "BEGIN; " + alsoRun);
            state_ = State::Open;
        } catch (const pqxx::failure &e) {
            failed(e, "PostgreSQL: ");
        }
    }

    Rows run(std::string_view sql, const Params &params, bool prepare)
    {
        std::vector<std::string> texts;
        texts.reserve(params.size());
        std::vector<const char *> values;
        values.reserve(params.size());
        for (const auto &p : params) {
            if (std::holds_alternative<std::nullptr_t>(p)) {
                texts.emplace_back();
            } else if (auto *n = std::get_if<std::int64_t>(&p)) {
                texts.emplace_back(std::to_string(*n));
            } else if (auto *b = std::get_if<Blob>(&p)) {
                texts.emplace_back(byteaText(b->bytes));
            } else {
                texts.emplace_back(std::get<std::string>(p));
            }
        }
        for (std::size_t i = 0; i < params.size(); ++i)
            values.push_back(std::holds_alternative<std::nullptr_t>(params[i]) ? nullptr : texts[i].c_str());
        const std::string query(sql);
        if (deadline_) {
            // What is left of the time, for this statement alone; the setting ends with the
            // transaction.
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(*deadline_ - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                throw Timeout("PostgreSQL: the statement's time ran out before it started");
            const std::string limit = "SET LOCAL statement_timeout = " + std::to_string(left.count());
            if (state_ == State::Open) {
                try {
                    simple(limit);
                } catch (const pqxx::failure &e) {
                    failed(e, "PostgreSQL: ");
                }
            } else if (state_ == State::Reading) {
                open(limit);
            }
        } else if (state_ == State::Reading && !onlyReads(query)) {
            open("");
        }
        try {
            pqxx::result r;
            ++roundTrips_;
            pqxx::nontransaction ntx(conn_);
            const std::string *name = prepare && preparable(query) ? preparedName(query) : nullptr;
            if (name)
                r = ntx.exec_prepared(*name, pqxx::prepare::make_dynamic_params(values));
            else
                r = ntx.exec_params(query, pqxx::prepare::make_dynamic_params(values));
            Rows rows;
            rows.reserve(r.size());
            for (const auto &row : r) {
                std::vector<std::optional<std::string>> out;
                out.reserve(row.size());
                for (const auto &f : row) {
                    if (f.is_null()) {
                        out.emplace_back(std::nullopt);
                    } else if (f.type() == kByteaOid) {
                        pqxx::binarystring bytes(f);
                        out.emplace_back(bytes.str());
                    } else {
                        out.emplace_back(std::string(f.c_str(), f.size()));
                    }
                }
                rows.emplace_back(std::move(out));
            }
            return rows;
        } catch (const pqxx::unique_violation &e) {
            throw UniqueViolation(std::string("PostgreSQL: ") + e.what());
        } catch (const pqxx::failure &e) {
            failed(e, "PostgreSQL: ");
        }
    }

    // The name the statement is prepared under on this connection (libpqxx sends its definition
    // with the first use), or null once the connection holds as many as it keeps.
    const std::string *preparedName(const std::string &sql)
    {
        if (auto it = prepared_.find(sql); it != prepared_.end())
            return &it->second;
        if (prepared_.size() >= kMaxPrepared)
            return nullptr;
        std::string name = "tolvana_" + std::to_string(prepared_.size() + 1);
        conn_.prepare(name, sql);
        return &prepared_.emplace(sql, std::move(name)).first->second;
    }

    // A failure that ended the session marks the connection dead and says so to the pool.
    [[noreturn]] void failed(const pqxx::failure &e, const char *what)
    {
        bool lost = dynamic_cast<const pqxx::broken_connection *>(&e) != nullptr;
        if (auto *sql = dynamic_cast<const pqxx::sql_error *>(&e)) {
            lost = lost || sessionEnded(sql->sqlstate());
            // query_canceled: statement_timeout (or an operator's pg_cancel_backend) stopped it.
            if (sql->sqlstate() == "57014" && !lost)
                throw Timeout(what + std::string(e.what()));
        }
        if (lost || !conn_.is_open()) {
            broken_ = true;
            throw ConnectionLost(std::string("PostgreSQL connection lost: ") + e.what());
        }
        throw Error(what + std::string(e.what()));
    }

    pqxx::connection conn_;
    State state_ = State::None;
    std::unordered_map<std::string, std::string> prepared_;
    std::optional<std::chrono::steady_clock::time_point> deadline_;
    std::uint64_t roundTrips_ = 0;
    bool broken_ = false;
};

} // namespace

std::unique_ptr<Connection> openPostgres(const std::string &url, const Options &options)
{
    return std::make_unique<PostgresConnection>(url, options);
}

std::string postgresConnectionUrl(const std::string &url, const Options &options)
{
    const auto scheme = url.find("://");
    const std::size_t hostStart = scheme == std::string::npos ? 0 : scheme + 3;
    const std::size_t hostEnd = std::min(url.find_first_of("/?#", hostStart), url.size());
    const std::string authority = url.substr(hostStart, hostEnd - hostStart);
    const auto at = authority.rfind('@');
    const auto query = url.find('?');
    const std::string params = query == std::string::npos ? "" : "&" + url.substr(query + 1);
    if ((at != std::string::npos && authority.substr(0, at).find(':') != std::string::npos)
        || params.find("&password=") != std::string::npos)
        throw Error("the database URL must not carry a password (it would show in the process list): put it in a "
                    "password file named by PGPASSFILE (~/.pgpass by default) or in TOLVANA_DATABASE_PASSWORD");
    std::string out = url;
    char sep = query == std::string::npos ? '?' : '&';
    auto add = [&](const std::string &key, const std::string &value) {
        if (value.empty() || params.find("&" + key + "=") != std::string::npos)
            return;
        out += sep;
        out += key + "=" + value;
        sep = '&';
    };
    add("connect_timeout", options.connectTimeoutS > 0 ? std::to_string(options.connectTimeoutS) : "");
    add("keepalives", "1");
    add("keepalives_idle", std::to_string(options.keepaliveIdleS));
    add("keepalives_interval", std::to_string(options.keepaliveIntervalS));
    add("keepalives_count", std::to_string(options.keepaliveCount));
    // Unacknowledged writes give up after as long as the keepalives would take to notice.
    add("tcp_user_timeout",
        std::to_string(1000 * (options.keepaliveIdleS + options.keepaliveIntervalS * options.keepaliveCount)));
    add("application_name", "tolvana-server");
    add("sslmode", options.sslmode);
    add("password", options.password.empty() ? "" : percentEncode(options.password));
    return out;
}

} // namespace tolvana::db
