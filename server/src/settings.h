// Every setting of the server, with its default. The command line (and a few TOLVANA_*
// environment variables) fill it in; see the README for the list.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "passwords.h"

namespace tolvana {

struct Settings {
    std::string database; // "sqlite:PATH" or "postgresql://…"; default: SQLite in dataDir
    std::string dataDir = "tolvana-data";
    std::string publicUrl; // origin used in picture URLs; default: http://<listen address>
    std::string listenHost = "127.0.0.1";
    int listenPort = 8080;
    int threads = 64; // requests served at once; idle connections hold none
    // A connection that sends nothing (new, or kept alive between requests) is closed after
    // idleTimeoutMs. From a request's first byte its head must arrive within readTimeoutMs, and
    // its body at no less than minReadRate bytes a second on average after that, so that a client
    // that trickles bytes cannot hold a worker.
    int idleTimeoutMs = 5000;
    int readTimeoutMs = 10000;
    std::int64_t minReadRate = 4096;
    // Head and body of one request together, whatever the rate: a client that trickles just
    // above the minimum rate is still cut off.
    int requestTimeoutMs = 60000;
    // A reply, from its first byte to its last, whatever the rate the client reads at: a client
    // that reads a large picture slowly holds a worker for no longer than this.
    int replyTimeoutMs = 60000;
    // Requests of one client address (as clientAddress() names it, so behind a trusted proxy the
    // forwarded one) being answered at once; one more gets 503 at once. 0: a quarter of the
    // threads, at least 4.
    int clientRequests = 0;
    // On SIGTERM, requests in flight (bodies still arriving included) may take this long; the
    // connections still open then are closed.
    int shutdownTimeoutMs = 10000;
    // Settings meant only for tests (the fast password cost) are refused without this.
    bool allowTestSettings = false;
    PasswordCost passwordCost = PasswordCost::Interactive;
    int minPasswordLength = 8;
    std::int64_t contactDays = 30;     // how long a bought contact stays visible
    std::int64_t contactPrice = 10;    // "required_tokens" of a new listing
    std::int64_t minTokenPurchase = 5; // smallest amount of tokens sold at once
    std::int64_t maxTokenPurchase = 100000;
    std::int64_t tokenPriceCents = 100; // price of one token, in hundredths of the chosen currency
    bool autoApprove = false;           // publish new listings at once (demos)
    // Replies are read a page at a time: a category's listings, and a user's own listings and
    // purchases.
    int categoryPage = 500;
    int ownListPage = 1000;
    // Per account: listings waiting for review at once, listings posted and files (pictures,
    // documents) uploaded within any hour (0: no limit).
    int waitingListings = 20;
    int newListingsPerHour = 30;
    int uploadsPerHour = 120;
    // A published listing is shown for listingDays from its approval or renewal, then expires;
    // its owner is told expiryNoticeDays before. An edit of a listing buyers saw sends it back
    // for review (unless autoApprove).
    std::int64_t listingDays = 90;
    std::int64_t expiryNoticeDays = 7;
    int listingSweepSeconds = 60; // how often an instance sweeps (ends, notices)
    bool reapproveEdits = true;
    bool accessLog = true;
    // Sign-ins and sessions: failed sign-ins an account may have within loginWindow seconds (a
    // client address four times as many) before further attempts are held back; a token ends
    // sessionDays after it was issued.
    int loginAttempts = 5;
    std::int64_t loginWindow = 900;
    std::int64_t sessionDays = 30;
    // Passwords checked at once (0: half the cores the process may run on, at least one), so
    // that a storm of sign-ins leaves cores for everything else; four times as many sign-ins may
    // wait for a slot, holding no worker while they wait.
    int hashingSlots = 0;
    // Milliseconds of database work one search may take; a search that needs more is stopped
    // and answered 503, so that a costly query cannot hold cores that other requests need.
    int searchBudgetMs = 2000;
    // Uploaded pictures: decoded at once (0: one per core, at most four; four times as many may
    // wait), memory and time each decode may take.
    int pictureDecodes = 0;
    int pictureMemoryMiB = 96;
    int pictureTimeoutMs = 5000;
    std::string demoEmail = "demo@tolvana.local";
    std::string demoPassword = "tolvana-demo"; // seed gives an account this one only with --demo

    // Payments: "" (none: no tokens are sold), "local" (the local checkout page, tokens are free:
    // development, demos, tests) or "paypal". PayPal's secret is not kept here: it goes straight
    // into the PayPal client, so that no copy of the settings carries it.
    std::string payments;
    std::string paypalClientId;
    std::string paypalSecretFile;
    std::string paypalApiBase = "https://api-m.sandbox.paypal.com";
    std::string paypalWebhookId;
    std::int64_t paypalTimeoutSeconds = 20;
    // Payments one account may have waiting at once (pending, started within the last hour): at
    // the limit, asking again for the same purchase gives the waiting one back, anything else 429.
    int maxPendingPayments = 3;
    // PayPal's notifications handled at once (each asks PayPal whether it sent it); one more is
    // answered 503 at once, and PayPal sends it again later.
    int paypalVerifications = 4;
    // How far a notification's transmission time may lie from this server's clock, in seconds.
    std::int64_t paypalWebhookWindowSeconds = 600;
    // Several instances on one PostgreSQL behind a proxy. The database password is never a
    // command-line option: it comes from TOLVANA_DATABASE_PASSWORD or libpq's password file.
    int dbConnectTimeoutS = 5;
    int dbStatementTimeoutS = 30;
    std::string dbSslmode; // libpq sslmode; empty: libpq's default
    std::string databasePassword;
    // PostgreSQL hot standbys that the catalogue, category pages, search and pictures are read
    // from; one lagging more than replicaMaxLagS seconds behind the primary, or not answering, is
    // left out until it catches up.
    std::vector<std::string> databaseReplicas;
    int replicaMaxLagS = 5;
    std::vector<std::string> trustedProxies; // only these peers' X-Forwarded-For is believed
    // SQLite: seconds between two quick integrity checks of the file for the health check (the
    // server checks it before serving, too).
    int integrityCheckSeconds = 600;

    // E-mail: through an SMTP relay (smtpUrl) or into a folder of .eml files (mailDir); with
    // neither, e-mail is off. The SMTP password is never kept here: it goes straight into the
    // transport. A message that cannot be sent is tried again after mailRetrySeconds, then after
    // twice as long each time (at most an hour apart), for mailRetryWindow seconds; then it is
    // marked failed.
    std::string mailFrom;
    std::string smtpUrl;
    bool smtpInsecure = false;
    std::string smtpUser;
    std::string smtpPasswordFile;
    std::string smtpCaFile;
    int smtpTimeoutS = 30;
    std::string mailDir;
    std::int64_t mailRetrySeconds = 60;
    std::int64_t mailRetryWindow = 86400;
    int mailPollMs = 1000;       // how often the sender looks for due messages queued elsewhere
    int alertMailIntervalS = 60; // how often an instance looks for e-mail alerts of saved searches that are due
    // Accounts whose e-mail address is not confirmed may not post listings or buy contacts.
    bool requireVerifiedEmail = false;
    // Staff sign in to the console with a second factor (TOTP); those without one must set it up
    // before anything else.
    bool adminRequireTotp = false;
    // The key of the hashes that reset and confirmation codes are kept as; empty: dataDir/code.key
    // (made on first use). Several instances on one database need the same file.
    std::string codeKeyFile;
    std::string codeKeyPath() const { return codeKeyFile.empty() ? dataDir + "/code.key" : codeKeyFile; }

    bool mailEnabled() const { return !smtpUrl.empty() || !mailDir.empty(); }
    std::string databaseUrl() const { return database.empty() ? "sqlite:" + dataDir + "/tolvana.db" : database; }
    std::string mediaDir() const { return dataDir + "/media"; }
};

} // namespace tolvana
