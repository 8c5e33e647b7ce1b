// A tolvana-server running in the test process on a free loopback port, on a fresh SQLite file
// or a fresh PostgreSQL database, with a clock the test can move forward.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "db.h"
#include "http_server.h"
#include "migrations.h"
#include "service.h"

namespace tolvana::test {

using Fields = std::vector<std::pair<std::string, std::string>>;

// The throwaway cluster that tests/server/with-postgres.sh starts; unset when there is none.
inline std::string postgresBase()
{
    // Unset gives an empty string, not null, which EngineTest::SetUp tests to decide whether
    // PostgreSQL runs are skipped.
    const char *v = std::getenv("TOLVANA_TEST_POSTGRES_URL");
    return v ? v : "";
}

// A scratch directory that is removed with the object.
class TempDir {
public:
    // Tries names built from the process id and a counter, such as tolvana-test-4711-0, until one
    // is new. create_directory returns false for a directory that already exists, so a leftover
    // from an earlier process with the same id is passed over, never shared. Other failures throw
    // and end the loop.
    TempDir()
    {
        auto base = std::filesystem::temp_directory_path();
        for (int i = 0;; ++i) {
            path_ = base / ("tolvana-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++));
            if (std::filesystem::create_directory(path_))
                break;
        }
    }
    ~TempDir()
    {
        // With an error code the removal reports failure instead of throwing, which a destructor
        // must not do; a directory that cannot be removed is left behind.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path &path() const { return path_; }

private:
    static std::atomic<int> &counter()
    {
        static std::atomic<int> c {0};
        return c;
    }
    std::filesystem::path path_;
};

// A database of its own for one test: a file in a temp dir, or a new PostgreSQL database.
class ScratchDatabase {
public:
    // For SQLite this only composes the URL, and the file goes away with the directory the caller
    // owns. For PostgreSQL the database is created here, still without tables; the caller runs the
    // migrations.
    explicit ScratchDatabase(db::Engine engine, const std::filesystem::path &dir) : engine_(engine)
    {
        if (engine == db::Engine::Sqlite) {
            url_ = "sqlite:" + (dir / "tolvana.db").string();
        } else {
            name_ = "t_" + std::to_string(::getpid()) + "_" + std::to_string(counter()++);
            admin().exec("CREATE DATABASE " + name_, {});
            url_ = postgresBase() + "/" + name_;
        }
    }
    ~ScratchDatabase()
    {
        // The name is set only for PostgreSQL, so SQLite runs never reach the admin connection.
        // FORCE ends sessions still connected, which would otherwise make the drop fail.
        if (!name_.empty()) {
            try {
                admin().exec("DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)", {});
            } catch (...) { }
        }
    }
    const std::string &url() const { return url_; }

private:
    // One connection for the whole process, opened on first use. It goes to the "postgres"
    // database because PostgreSQL cannot drop the database a session is connected to.
    static db::Connection &admin()
    {
        static auto c = db::openPostgres(postgresBase() + "/postgres");
        return *c;
    }
    static std::atomic<int> &counter()
    {
        static std::atomic<int> c {0};
        return c;
    }
    db::Engine engine_;
    std::string url_, name_;
};

struct ApiReply {
    // The HTTP status, or -1 when no reply came at all.
    int status = 0;
    nlohmann::json json;
    std::string body;
};

// Encodes the fields in the order given: {{"a", "1"}, {"b", "2"}} becomes a=1&b=2. After the first
// pair the body holds at least "=", so the emptiness test puts a separator before every later
// pair.
inline std::string formBody(const Fields &fields)
{
    std::string body;
    for (const auto &[k, v] : fields) {
        if (!body.empty())
            body += '&';
        body += formEncode(k) + "=" + formEncode(v);
    }
    return body;
}

class TestServer {
public:
    // With `accessLog`, the access log is on and written there; otherwise it is off.
    TestServer(db::Engine engine, Settings settings = {}, PaymentProvider *payments = nullptr,
               std::FILE *accessLog = nullptr)
        : scratch_(engine, dir_.path())
    {
        // The data directory, database, password cost and access log are set here whatever the
        // test passed in; the other settings keep the test's values, apart from the default thread
        // count and the public URL below.
        settings.dataDir = dir_.path().string();
        settings.database = scratch_.url();
        settings.passwordCost = PasswordCost::Minimum;
        settings.accessLog = accessLog != nullptr;
        // A thread count left at its default becomes 32; one chosen by the test, such as 4 to make
        // workers scarce, stays.
        if (settings.threads == Settings {}.threads)
            settings.threads = 32;
        database_ = db::Database::open(settings.databaseUrl());
        migrate(*database_);
        payments_ = payments ? payments : &local_;
        // The public URL needs the port, which is known only after binding: bind a first server.
        settings.publicUrl = "http://127.0.0.1:0";
        // The service reads time through now(), so advance() moves its clock without any waiting.
        service_ = std::make_unique<Service>(*database_, settings, *payments_, [this] { return now(); });
        // With e-mail on (a folder, a relay), this instance sends it as serve does.
        if (settings.mailEnabled())
            service_->startMail(mailTransport(settings, ""));
        http_ = std::make_unique<HttpServer>(*service_, settings, accessLog);
        if (!http_->bind("127.0.0.1", 0))
            throw std::runtime_error("cannot bind a loopback port");
        // Port 0 let the system pick a free port; the real one goes into the service and the
        // stored settings before the thread starts serving.
        settings.publicUrl = "http://127.0.0.1:" + std::to_string(http_->port());
        settings_ = settings;
        service_->setPublicUrl(settings.publicUrl);
        thread_ = std::thread([this] { http_->run(); });
        // run() occupies its own thread, so the constructor polls until the server reports that it
        // is running; a test can connect as soon as it has the object.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!http_->running()) {
            if (std::chrono::steady_clock::now() > deadline)
                throw std::runtime_error("server did not start");
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    ~TestServer() { stop(); }

    // Stops serving as on SIGTERM (requests in flight get the shutdown timeout); returns once the
    // server has stopped. The database stays open.
    void stop()
    {
        // Makes a second call harmless: a test may stop the server itself, and the destructor
        // calls this again.
        if (!thread_.joinable())
            return;
        http_->stop();
        thread_.join();
    }

    int port() const { return http_->port(); }
    db::Database &database() { return *database_; }
    Service &service() { return *service_; }
    const Settings &settings() const { return settings_; }
    const std::filesystem::path &dataDir() const { return dir_.path(); }

    // Wall-clock seconds plus the offset. Advances add up: two of 60 seconds put the clock 120
    // seconds ahead. The offset is atomic because the test changes it while server threads may
    // read it.
    std::int64_t now() const { return static_cast<std::int64_t>(std::time(nullptr)) + offset_.load(); }
    void advance(std::chrono::seconds by) { offset_ += by.count(); }

    ApiReply get(const std::string &path, const std::string &token = {})
    {
        // A new client for each call, so no connection or header carries over from one request to
        // the next.
        httplib::Client c("127.0.0.1", port());
        httplib::Headers h;
        if (!token.empty())
            h.emplace("authorization", token);
        h.emplace("accept", "application/json");
        return wrap(c.Get(path, h));
    }

    ApiReply post(const std::string &path, const Fields &fields, const std::string &token = {})
    {
        return postRaw(path, formBody(fields), token);
    }

    ApiReply postRaw(const std::string &path, const std::string &body, const std::string &token = {})
    {
        httplib::Client c("127.0.0.1", port());
        c.set_read_timeout(30, 0);
        httplib::Headers h;
        if (!token.empty())
            h.emplace("authorization", token);
        h.emplace("accept", "application/json");
        return wrap(c.Post(path, h, body, "application/x-www-form-urlencoded; charset=utf-8"));
    }

    // Registers an account and returns its token.
    std::string signUp(const std::string &username, const std::string &password = "correct horse")
    {
        // The e-mail address is derived from the username, so a different username is enough to
        // make a second account distinct.
        auto r = post("/api/auth/register",
                      {{"name", "User " + username},
                       {"username", username},
                       {"phone", "4912345"},
                       {"email", username + "@example.com"},
                       {"password", password},
                       {"password_confirmation", password}});
        if (r.status != 200)
            throw std::runtime_error("registration failed: " + r.body);
        return r.json.at("token").get<std::string>();
    }

    std::int64_t userId(const std::string &username)
    {
        return database_->read([&](db::Connection &c) {
            return c.exec("SELECT id FROM users WHERE username = $1", {username}).at(0).integer(0);
        });
    }

    std::int64_t balance(const std::string &username)
    {
        return database_->read([&](db::Connection &c) {
            return c.exec("SELECT tokens FROM users WHERE username = $1", {username}).at(0).integer(0);
        });
    }

    // Writes the balance straight to the table, replacing the old value rather than adding to it.
    // An unknown username matches no row and changes nothing.
    void setBalance(const std::string &username, std::int64_t tokens)
    {
        database_->write([&](db::Connection &c) {
            c.exec("UPDATE users SET tokens = $1 WHERE username = $2", {tokens, username});
        });
    }

    std::int64_t addCategory(const std::string &name, const std::string &slug)
    {
        return database_->write([&](db::Connection &c) {
            // The photo is only a path made from the slug, "machinery" giving
            // categories/machinery.png; no picture is stored for it.
            return c
                .exec("INSERT INTO categories (name, slug, photo, position) VALUES ($1, $2, $3, 0) RETURNING id",
                      {name, slug, "categories/" + slug + ".png"})
                .at(0)
                .integer(0);
        });
    }

    // Posts a listing through the API and publishes it; returns the listing as the API sent it.
    nlohmann::json publishListing(const std::string &token, std::int64_t category, const std::string &name,
                                  const std::string &kind = "Sell")
    {
        auto r = post("/api/products/new",
                      {{"name", name},
                       {"currency", "USD"},
                       {"market", "Europe"},
                       {"price", "120"},
                       {"unit", "Tons"},
                       {"body", "Plenty of it."},
                       {"selling", kind},
                       {"origin", "Norway"},
                       {"category", std::to_string(category)}},
                      token);
        if (r.status != 200)
            throw std::runtime_error("listing failed: " + r.body);
        // Approval goes directly to the service, not over HTTP. The JSON returned is the reply to
        // the post, made before the approval, so it does not reflect the published state.
        service_->review(r.json["data"]["slug"], Service::Review::Approve);
        return r.json["data"];
    }

private:
    static ApiReply wrap(const httplib::Result &res)
    {
        ApiReply out;
        if (!res) {
            out.status = -1;
            return out;
        }
        out.status = res->status;
        out.body = res->body;
        // Parsing without exceptions: a body that is not JSON yields a discarded value, and the
        // test can still look at the status and the raw body.
        out.json = nlohmann::json::parse(res->body, nullptr, false);
        return out;
    }

    // Order matters here. The scratch database needs the directory's path, so the directory is
    // built first; destruction runs backwards, so the server, service and open database go before
    // the scratch database is dropped and the directory removed.
    TempDir dir_;
    ScratchDatabase scratch_;
    std::unique_ptr<db::Database> database_;
    LocalCheckoutProvider local_;
    PaymentProvider *payments_ = nullptr;
    std::unique_ptr<Service> service_;
    std::unique_ptr<HttpServer> http_;
    std::thread thread_;
    Settings settings_;
    std::atomic<std::int64_t> offset_ {0};
};

// Runs a test body once per storage engine; PostgreSQL runs are skipped when no cluster was
// started for them (tests/server/with-postgres.sh starts one whenever PostgreSQL is installed).
class EngineTest : public ::testing::TestWithParam<db::Engine> {
protected:
    void SetUp() override
    {
        // The skip returns from this function only. A derived SetUp that calls it must check
        // IsSkipped() before touching the database.
        if (GetParam() == db::Engine::Postgres && postgresBase().empty())
            GTEST_SKIP() << "PostgreSQL binaries not found: no throwaway cluster was started";
    }
};

// Becomes the suffix of each parameterised test's name, where GoogleTest accepts only letters,
// digits and underscores.
inline std::string engineName(const ::testing::TestParamInfo<db::Engine> &info)
{
    return info.param == db::Engine::Sqlite ? "Sqlite" : "Postgres";
}

} // namespace tolvana::test
