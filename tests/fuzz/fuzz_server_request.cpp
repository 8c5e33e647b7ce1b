// tolvana-server's request handling on arbitrary bytes: the request line, headers and body as
// they would come off a connection, through cpp-httplib's parsing, our routing and every
// endpoint, against a seeded SQLite database, without a socket (HttpServer::respond).
//
// Beyond not crashing: whatever comes back is a proper status line, never a 500 (an endpoint
// that throws on some input is a fault to fix), and never a byte of a file outside the media
// directory (a canary sits next to it, as does the database).
//
// The database keeps what earlier inputs did (accounts, listings, purchases), as a real server
// would. A known token is valid for every input, so that inputs reach the endpoints behind it;
// the seed corpus carries it in its "authorization" headers.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>

#include "db.h"
#include "http_server.h"
#include "migrations.h"
#include "payments.h"
#include "seed.h"
#include "service.h"
#include "util.h"

namespace {

constexpr const char *kToken = "f0220000000000000000000000000000000000000000000000000000000f0220";
constexpr const char *kCanary = "CANARY-OUTSIDE-THE-MEDIA-DIRECTORY";

struct World {
    World()
    {
        char pattern[] = "/tmp/tolvana-fuzz-XXXXXX";
        if (!::mkdtemp(pattern))
            std::abort();
        dir = pattern;
        settings.dataDir = dir.string();
        settings.passwordCost = tolvana::PasswordCost::Minimum;
        settings.accessLog = true; // its lines are built from the request: part of what is fuzzed
        settings.threads = 4;
        settings.publicUrl = "http://127.0.0.1:8080";
        database = tolvana::db::Database::open(settings.databaseUrl());
        tolvana::migrate(*database);
        service = std::make_unique<tolvana::Service>(*database, settings, payments);
        std::ostringstream quiet;
        tolvana::seedDemoData(*database, *service, settings, quiet);
        auto created = service->createUser("Fuzz", "fuzz", "fuzz@example.com", "4912345", "fuzz password");
        userId = std::get<std::int64_t>(created);
        service->grantTokens("fuzz", 1000000);
        std::ofstream(dir / "canary.txt") << kCanary;
        accessLog = std::fopen("/dev/null", "w");
        http = std::make_unique<tolvana::HttpServer>(*service, settings, accessLog);
    }
    ~World()
    {
        http.reset();
        service.reset();
        database.reset();
        if (accessLog)
            std::fclose(accessLog);
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    // A logout in an earlier input revokes the token: bring it back.
    void restoreToken()
    {
        database->write([&](tolvana::db::Connection &c) {
            c.exec(
                "INSERT INTO auth_tokens (token_hash, user_id, created_at) VALUES ($1, $2, 0) ON CONFLICT DO NOTHING",
                {tolvana::sha256Hex(kToken), userId});
        });
    }

    std::filesystem::path dir;
    tolvana::Settings settings;
    std::unique_ptr<tolvana::db::Database> database;
    tolvana::LocalCheckoutProvider payments;
    std::unique_ptr<tolvana::Service> service;
    std::FILE *accessLog = nullptr;
    std::unique_ptr<tolvana::HttpServer> http;
    std::int64_t userId = 0;
};

World &world()
{
    static World w;
    return w;
}

[[noreturn]] void fail(const char *what, const std::string &reply)
{
    std::fprintf(stderr, "fuzz_server_request: %s\n--- reply ---\n%.2000s\n", what, reply.c_str());
    std::abort();
}

bool digits(std::string_view s)
{
    for (char c : s)
        if (c < '0' || c > '9')
            return false;
    return !s.empty();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    world();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    World &w = world();
    w.restoreToken();
    const std::string reply = w.http->respond(std::string_view(reinterpret_cast<const char *>(data), size));
    if (reply.empty())
        return 0; // nothing readable as a request line: the connection just closes

    // One reply, or an interim "100 Continue" and then the reply: each starts with a status line.
    std::size_t at = 0;
    do {
        if (reply.compare(at, 9, "HTTP/1.1 ") != 0 || !digits(std::string_view(reply).substr(at + 9, 3)))
            fail("no status line", reply);
        if (reply.compare(at + 9, 3, "500") == 0)
            fail("a request ended in a server error", reply);
        if (reply.compare(at + 9, 3, "100") != 0)
            break;
        at = reply.find("\r\n\r\n", at);
        if (at == std::string::npos)
            fail("unfinished interim reply", reply);
        at += 4;
    } while (at < reply.size());
    // A file is served only with a success status; a 422 may echo words of the request, the
    // canary's name or the database's header among them, in the field it names.
    const bool served = at < reply.size() && reply.compare(at + 9, 1, "2") == 0;
    if (served && reply.find(kCanary) != std::string::npos)
        fail("a file outside the media directory was served", reply);
    if (served && reply.find("SQLite format 3") != std::string::npos)
        fail("the database file was served", reply);
    return 0;
}
