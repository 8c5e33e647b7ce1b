#include "store/migrations.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <thread>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "media.h"
#include "store/media_store.h"
#include "store/picture_store.h"

namespace tolvana {
namespace {

struct Migration {
    int version;
    std::vector<std::string> statements; // "{id}" stands for the engine's auto-numbered key
    // Run after `statements`, on that engine only (full-text search differs between the two).
    std::vector<std::string> sqliteOnly = {};
    std::vector<std::string> postgresOnly = {};
};

const std::vector<Migration> &migrations()
{
    static const std::vector<Migration> list = {
        {1,
         {
             R"(CREATE TABLE users (
                id {id},
                name TEXT NOT NULL,
                username TEXT NOT NULL,
                email TEXT NOT NULL,
                email_key TEXT NOT NULL,
                phone TEXT,
                about TEXT,
                latitude TEXT,
                longitude TEXT,
                country TEXT,
                photo TEXT,
                cover TEXT,
                password_hash TEXT NOT NULL,
                tokens BIGINT NOT NULL DEFAULT 0 CHECK (tokens >= 0),
                created_at BIGINT NOT NULL))",
             "CREATE UNIQUE INDEX users_email_key ON users (email_key)",
             "CREATE UNIQUE INDEX users_username ON users (username)",
             R"(CREATE TABLE auth_tokens (
                token_hash TEXT PRIMARY KEY,
                user_id BIGINT NOT NULL REFERENCES users (id) ON DELETE CASCADE,
                created_at BIGINT NOT NULL))",
             "CREATE INDEX auth_tokens_user ON auth_tokens (user_id)",
             R"(CREATE TABLE categories (
                id {id},
                name TEXT NOT NULL,
                slug TEXT NOT NULL UNIQUE,
                photo TEXT,
                position BIGINT NOT NULL DEFAULT 0))",
             R"(CREATE TABLE products (
                id {id},
                slug TEXT NOT NULL UNIQUE,
                user_id BIGINT NOT NULL REFERENCES users (id) ON DELETE CASCADE,
                category_id BIGINT NOT NULL REFERENCES categories (id),
                name TEXT NOT NULL,
                photo TEXT,
                cover TEXT,
                currency TEXT NOT NULL,
                price TEXT NOT NULL,
                unit TEXT NOT NULL,
                selling BIGINT NOT NULL,
                market TEXT NOT NULL,
                origin TEXT NOT NULL,
                body TEXT NOT NULL,
                required_tokens BIGINT NOT NULL,
                status TEXT NOT NULL,
                created_at BIGINT NOT NULL))",
             "CREATE INDEX products_category ON products (category_id, status)",
             "CREATE INDEX products_user ON products (user_id)",
             R"(CREATE TABLE purchases (
                id {id},
                user_id BIGINT NOT NULL REFERENCES users (id) ON DELETE CASCADE,
                product_id BIGINT NOT NULL REFERENCES products (id) ON DELETE CASCADE,
                tokens_spent BIGINT NOT NULL,
                purchased_at BIGINT NOT NULL,
                expires_at BIGINT NOT NULL))",
             "CREATE INDEX purchases_user ON purchases (user_id, product_id, expires_at)",
             R"(CREATE TABLE payments (
                id {id},
                user_id BIGINT NOT NULL REFERENCES users (id) ON DELETE CASCADE,
                provider TEXT NOT NULL,
                checkout_token TEXT NOT NULL UNIQUE,
                currency TEXT NOT NULL,
                tokens BIGINT NOT NULL,
                amount TEXT NOT NULL,
                title TEXT NOT NULL,
                status TEXT NOT NULL,
                created_at BIGINT NOT NULL,
                completed_at BIGINT))",
         }},
        // Payments through PayPal: the idempotency key of the order, the capture and its own key,
        // why a payment failed, and the refunds and reversals recorded against it (each once).
        {2,
         {
             "ALTER TABLE payments ADD COLUMN request_id TEXT",
             "ALTER TABLE payments ADD COLUMN capture_id TEXT",
             "ALTER TABLE payments ADD COLUMN capture_request_id TEXT",
             "ALTER TABLE payments ADD COLUMN note TEXT",
             "ALTER TABLE payments ADD COLUMN updated_at BIGINT",
             "CREATE INDEX payments_status ON payments (status, created_at)",
             "CREATE INDEX payments_capture ON payments (capture_id)",
             R"(CREATE TABLE payment_refunds (
                refund_id TEXT PRIMARY KEY,
                payment_id BIGINT NOT NULL REFERENCES payments (id) ON DELETE CASCADE,
                kind TEXT NOT NULL,
                amount TEXT NOT NULL,
                tokens_taken BIGINT NOT NULL,
                created_at BIGINT NOT NULL))",
         }},
        // Pictures live in the database so that every instance serves every one of them.
        {5,
         {
             R"(CREATE TABLE pictures (
                name TEXT PRIMARY KEY,
                content_type TEXT NOT NULL,
                bytes {blob} NOT NULL,
                created_at BIGINT NOT NULL))",
         }},
        // Sessions end: a sign-in drops the user's expired tokens, and a password change or the
        // operator drops all of them; both find a user's tokens by the time they were issued.
        {4,
         {
             "CREATE INDEX auth_tokens_user_issued ON auth_tokens (user_id, created_at)",
             "DROP INDEX auth_tokens_user",
         }},
        // Listing search: a publication order for "newest", the price as a number for price
        // filters and sorting, and a full-text index over name, description, market, origin and
        // unit that ignores accents. Existing listings are indexed as part of the step.
        {6,
         {
             "ALTER TABLE products ADD COLUMN published_seq BIGINT",
             "UPDATE products SET published_seq = id WHERE status = 'published'",
         },
         {
             "ALTER TABLE products ADD COLUMN price_value REAL GENERATED ALWAYS AS (CAST(price AS REAL)) VIRTUAL",
             "CREATE INDEX products_published_seq ON products (published_seq)",
             "CREATE INDEX products_price ON products (price_value, id)",
             // Browsing one category in either order reads only the page's rows.
             "CREATE INDEX products_category_seq ON products (category_id, published_seq)",
             "CREATE INDEX products_category_price ON products (category_id, price_value, id)",
             // A listing takes the next place in the publication order whenever it becomes
             // published; writers are serialised on SQLite, so MAX + 1 is unique.
             R"(CREATE TRIGGER products_published_insert AFTER INSERT ON products WHEN NEW.status = 'published'
              BEGIN
                UPDATE products SET published_seq = (SELECT COALESCE(MAX(published_seq), 0) + 1 FROM products)
                WHERE id = NEW.id;
              END)",
             R"(CREATE TRIGGER products_published_update AFTER UPDATE OF status ON products
              WHEN NEW.status = 'published' AND OLD.status IS NOT 'published'
              BEGIN
                UPDATE products SET published_seq = (SELECT COALESCE(MAX(published_seq), 0) + 1 FROM products)
                WHERE id = NEW.id;
              END)",
             R"(CREATE VIRTUAL TABLE products_fts USING fts5(
                name, body, market, origin, unit,
                content = 'products', content_rowid = 'id',
                tokenize = 'unicode61 remove_diacritics 2'))",
             // Only published listings are in the index: searches then need no other table
             // unless they filter, and waiting ones cost nothing.
             R"(CREATE TRIGGER products_fts_insert AFTER INSERT ON products WHEN NEW.status = 'published' BEGIN
                INSERT INTO products_fts (rowid, name, body, market, origin, unit)
                VALUES (NEW.id, NEW.name, NEW.body, NEW.market, NEW.origin, NEW.unit);
              END)",
             R"(CREATE TRIGGER products_fts_delete AFTER DELETE ON products WHEN OLD.status = 'published' BEGIN
                INSERT INTO products_fts (products_fts, rowid, name, body, market, origin, unit)
                VALUES ('delete', OLD.id, OLD.name, OLD.body, OLD.market, OLD.origin, OLD.unit);
              END)",
             R"(CREATE TRIGGER products_fts_update AFTER UPDATE OF name, body, market, origin, unit, status ON products
              BEGIN
                INSERT INTO products_fts (products_fts, rowid, name, body, market, origin, unit)
                SELECT 'delete', OLD.id, OLD.name, OLD.body, OLD.market, OLD.origin, OLD.unit
                WHERE OLD.status = 'published';
                INSERT INTO products_fts (rowid, name, body, market, origin, unit)
                SELECT NEW.id, NEW.name, NEW.body, NEW.market, NEW.origin, NEW.unit
                WHERE NEW.status = 'published';
              END)",
             R"(INSERT INTO products_fts (rowid, name, body, market, origin, unit)
              SELECT id, name, body, market, origin, unit FROM products WHERE status = 'published')",
         },
         {
             "ALTER TABLE products ADD COLUMN price_value DOUBLE PRECISION GENERATED ALWAYS AS (CAST(price AS DOUBLE "
             "PRECISION)) STORED",
             "CREATE INDEX products_published_seq ON products (published_seq)",
             "CREATE INDEX products_price ON products (price_value, id)",
             // Browsing one category in either order reads only the page's rows.
             "CREATE INDEX products_category_seq ON products (category_id, published_seq)",
             "CREATE INDEX products_category_price ON products (category_id, price_value, id)",
             "CREATE SEQUENCE products_published_seq_order",
             "SELECT setval('products_published_seq_order', (SELECT COALESCE(MAX(id), 0) + 1 FROM products), false)",
             R"(CREATE FUNCTION tolvana_mark_published() RETURNS trigger LANGUAGE plpgsql AS $$
              BEGIN
                IF NEW.status = 'published' AND (TG_OP = 'INSERT' OR OLD.status IS DISTINCT FROM 'published') THEN
                  NEW.published_seq := nextval('products_published_seq_order');
                END IF;
                RETURN NEW;
              END $$)",
             R"(CREATE TRIGGER products_published BEFORE INSERT OR UPDATE OF status ON products
              FOR EACH ROW EXECUTE FUNCTION tolvana_mark_published())",
             // unaccent() depends on its dictionary and is therefore not immutable; a wrapper that
             // names the dictionary is, so that it may feed an index.
             "CREATE EXTENSION IF NOT EXISTS unaccent SCHEMA public",
             R"(CREATE FUNCTION tolvana_unaccent(text) RETURNS text
              LANGUAGE sql IMMUTABLE PARALLEL SAFE STRICT
              AS $$ SELECT public.unaccent('public.unaccent'::regdictionary, $1) $$)",
             R"(ALTER TABLE products ADD COLUMN search_doc tsvector GENERATED ALWAYS AS (
                setweight(to_tsvector('simple', tolvana_unaccent(name)), 'A') ||
                setweight(to_tsvector('simple', tolvana_unaccent(market || ' ' || origin)), 'B') ||
                setweight(to_tsvector('simple', tolvana_unaccent(unit)), 'C') ||
                setweight(to_tsvector('simple', tolvana_unaccent(body)), 'D')) STORED)",
             "CREATE INDEX products_search_doc ON products USING GIN (search_doc)",
         }},
        // Searches with words and filters check each matching listing's filter fields: on SQLite
        // they are read from a narrow index of their own rather than from the whole row.
        {7,
         {},
         {
             "CREATE INDEX products_search_fields ON products (id, status, category_id, selling, currency, price)",
         }},
        // A search for one word that many listings have reads the best of them in order from the
        // score each listing gets for each of its words, kept in step by triggers like the
        // full-text index; the index's vocabulary tells which words a prefix stands for.
        {8,
         {},
         {
             R"(CREATE TABLE search_words (
                word TEXT NOT NULL,
                score REAL NOT NULL,
                id INTEGER NOT NULL,
                PRIMARY KEY (word, score, id DESC)) WITHOUT ROWID)",
             "CREATE VIRTUAL TABLE products_fts_vocabulary USING fts5vocab(products_fts, 'row')",
             R"(CREATE TRIGGER search_words_insert AFTER INSERT ON products WHEN NEW.status = 'published' BEGIN
                SELECT tolvana_search_words(1, NEW.id, NEW.name, NEW.body, NEW.market, NEW.origin, NEW.unit);
              END)",
             R"(CREATE TRIGGER search_words_delete AFTER DELETE ON products WHEN OLD.status = 'published' BEGIN
                SELECT tolvana_search_words(-1, OLD.id, OLD.name, OLD.body, OLD.market, OLD.origin, OLD.unit);
              END)",
             R"(CREATE TRIGGER search_words_update AFTER UPDATE OF name, body, market, origin, unit, status ON products
              BEGIN
                SELECT tolvana_search_words(-1, OLD.id, OLD.name, OLD.body, OLD.market, OLD.origin, OLD.unit)
                WHERE OLD.status = 'published';
                SELECT tolvana_search_words(1, NEW.id, NEW.name, NEW.body, NEW.market, NEW.origin, NEW.unit)
                WHERE NEW.status = 'published';
              END)",
             R"(SELECT sum(tolvana_search_words(1, id, name, body, market, origin, unit)) FROM products
              WHERE status = 'published')",
         }},
        // A new listing's slug is found by a range of slugs compared byte by byte; on PostgreSQL the
        // unique index follows the database's collation, which may not be that order.
        {9,
         {},
         {},
         {
             R"(CREATE INDEX products_slug_bytes ON products (slug COLLATE "C"))",
         }},
        // A payment is cancelled only through the buyer's own way back from the provider's page,
        // which carries a key of the payment's; an account's waiting payments are counted.
        {10,
         {
             "ALTER TABLE payments ADD COLUMN cancel_key_hash TEXT",
             "CREATE INDEX payments_user_status ON payments (user_id, status, created_at)",
         }},
        // Outgoing e-mail: each message is written in the transaction of the change it reports
        // and sent afterwards by whichever instance claims it first (a claim is a lease: a sender
        // that died holding one leaves it to the next claim once it runs out).
        {11,
         {
             R"(CREATE TABLE outbox (
                id {id},
                message_id TEXT NOT NULL UNIQUE,
                recipient TEXT NOT NULL,
                subject TEXT NOT NULL,
                body_text TEXT NOT NULL,
                body_html TEXT NOT NULL,
                kind TEXT NOT NULL,
                user_id BIGINT REFERENCES users (id) ON DELETE SET NULL,
                status TEXT NOT NULL,
                attempts BIGINT NOT NULL DEFAULT 0,
                created_at BIGINT NOT NULL,
                window_start BIGINT NOT NULL,
                next_attempt_at BIGINT NOT NULL,
                claimant TEXT,
                claimed_until BIGINT,
                sent_at BIGINT,
                last_error TEXT))",
             "CREATE INDEX outbox_due ON outbox (status, next_attempt_at)",
             "CREATE INDEX outbox_user ON outbox (user_id)",
         }},
        // Moderation: staff roles and bans, why a listing was turned down and by whom, reports of
        // listings by their viewers, the console's own sessions, and the audit trail of every staff
        // action, which nothing changes or removes once written.
        {12,
         {
             "ALTER TABLE users ADD COLUMN role TEXT NOT NULL DEFAULT 'user'",
             "ALTER TABLE users ADD COLUMN banned_at BIGINT",
             "ALTER TABLE products ADD COLUMN review_note TEXT",
             "ALTER TABLE products ADD COLUMN reviewed_by TEXT",
             "ALTER TABLE products ADD COLUMN reviewed_at BIGINT",
             "CREATE INDEX products_status_created ON products (status, id)",
             R"(CREATE TABLE audit_log (
                id {id},
                actor_id BIGINT,
                actor TEXT NOT NULL,
                at BIGINT NOT NULL,
                action TEXT NOT NULL,
                target TEXT NOT NULL,
                note TEXT NOT NULL DEFAULT ''))",
             "CREATE INDEX audit_log_at ON audit_log (at, id)",
             R"(CREATE TABLE reports (
                id {id},
                product_id BIGINT NOT NULL REFERENCES products (id) ON DELETE CASCADE,
                user_id BIGINT NOT NULL REFERENCES users (id) ON DELETE CASCADE,
                reason TEXT NOT NULL,
                details TEXT NOT NULL,
                created_at BIGINT NOT NULL,
                resolved_at BIGINT,
                resolution TEXT))",
             "CREATE UNIQUE INDEX reports_once ON reports (product_id, user_id)",
             "CREATE INDEX reports_open ON reports (resolved_at, created_at)",
             R"(CREATE TABLE admin_sessions (
                token_hash TEXT PRIMARY KEY,
                user_id BIGINT NOT NULL REFERENCES users (id) ON DELETE CASCADE,
                csrf TEXT NOT NULL,
                created_at BIGINT NOT NULL,
                last_seen BIGINT NOT NULL))",
             "CREATE INDEX admin_sessions_user ON admin_sessions (user_id)",
         },
         {
             R"(CREATE TRIGGER audit_log_no_update BEFORE UPDATE ON audit_log
              BEGIN SELECT RAISE(ABORT, 'the audit log is append-only'); END)",
             R"(CREATE TRIGGER audit_log_no_delete BEFORE DELETE ON audit_log
              BEGIN SELECT RAISE(ABORT, 'the audit log is append-only'); END)",
         },
         {
             R"(CREATE FUNCTION tolvana_audit_append_only() RETURNS trigger LANGUAGE plpgsql AS $$
              BEGIN
                RAISE EXCEPTION 'the audit log is append-only';
              END $$)",
             R"(CREATE TRIGGER audit_log_append_only BEFORE UPDATE OR DELETE ON audit_log
              FOR EACH STATEMENT EXECUTE FUNCTION tolvana_audit_append_only())",
         }},
        // Accounts confirm their e-mail address, set a new password with a code sent to it, and
        // can be deleted (the row stays, emptied, for the payments and purchases that name it).
        // Codes are kept as keyed hashes; requests for them are counted per address under a keyed
        // hash of the address.
        {13,
         {
             "ALTER TABLE users ADD COLUMN email_verified BIGINT NOT NULL DEFAULT 0",
             "ALTER TABLE users ADD COLUMN deleted_at BIGINT",
             R"(CREATE TABLE account_codes (
                user_id BIGINT NOT NULL REFERENCES users (id) ON DELETE CASCADE,
                purpose TEXT NOT NULL,
                code_hash TEXT NOT NULL,
                expires_at BIGINT NOT NULL,
                wrong_tries BIGINT NOT NULL DEFAULT 0,
                created_at BIGINT NOT NULL,
                PRIMARY KEY (user_id, purpose)))",
             R"(CREATE TABLE code_requests (
                key_hash TEXT NOT NULL,
                requested_at BIGINT NOT NULL))",
             "CREATE INDEX code_requests_key ON code_requests (key_hash, requested_at)",
             "CREATE INDEX code_requests_at ON code_requests (requested_at)",
         }},
        // A second factor for staff: a TOTP secret per account (sealed with the server's key), the
        // last step used (a code counts once), recovery codes (hashed, used once), and whether a
        // console session has passed the second factor yet.
        {14,
         {
             "ALTER TABLE users ADD COLUMN totp_secret TEXT",
             "ALTER TABLE users ADD COLUMN totp_last_step BIGINT NOT NULL DEFAULT 0",
             "ALTER TABLE admin_sessions ADD COLUMN second_factor BIGINT NOT NULL DEFAULT 0",
             "ALTER TABLE admin_sessions ADD COLUMN pending_secret TEXT",
             "ALTER TABLE admin_sessions ADD COLUMN factor_failures BIGINT NOT NULL DEFAULT 0",
             R"(CREATE TABLE totp_recovery (
                user_id BIGINT NOT NULL REFERENCES users (id) ON DELETE CASCADE,
                code_hash TEXT NOT NULL,
                used_at BIGINT,
                PRIMARY KEY (user_id, code_hash)))",
         }},
        // The listing's life after review: when it was last made visible to buyers and when that
        // period ends (read as expired from then on, and marked so by the sweep, which takes it out
        // of the search index), which end its owner was told of beforehand, and a ledger of what
        // each account added when (listings, uploads) that the hourly rates are counted from, so
        // that every instance counts the same rows and a deleted listing still counts.
        {15,
         {
             "ALTER TABLE products ADD COLUMN published_at BIGINT",
             "ALTER TABLE products ADD COLUMN expires_at BIGINT",
             "ALTER TABLE products ADD COLUMN expiry_noticed BIGINT",
             // Listings published before this step: their publication is known only as the review's
             // (or the post's) time; their first period starts at the first sweep.
             "UPDATE products SET published_at = COALESCE(reviewed_at, created_at) WHERE status IN ('published', "
             "'suspended')",
             "CREATE INDEX products_expiry ON products (status, expires_at)",
             R"(CREATE TABLE account_events (
                user_id BIGINT NOT NULL REFERENCES users (id) ON DELETE CASCADE,
                kind TEXT NOT NULL,
                created_at BIGINT NOT NULL))",
             "CREATE INDEX account_events_user ON account_events (user_id, kind, created_at)",
             "CREATE INDEX account_events_at ON account_events (created_at)",
         }},
        // Saved searches and their alerts: each search is found through one key of its own (a
        // word it needs, the beginning of its last word, or its category) when a listing is
        // published; the listings that matched are recorded with whether their owner has seen
        // them and been e-mailed about them. A daily digest is sent once a day per account. The
        // watch list. Messages of the outbox may carry headers of their own (List-Unsubscribe).
        {25,
         {
             R"(CREATE TABLE saved_searches (
                id {id},
                user_id BIGINT NOT NULL REFERENCES users (id) ON DELETE CASCADE,
                name TEXT NOT NULL,
                q TEXT NOT NULL,
                category_id BIGINT REFERENCES categories (id) ON DELETE CASCADE,
                selling BIGINT,
                currency TEXT NOT NULL,
                min_price TEXT NOT NULL,
                max_price TEXT NOT NULL,
                alert TEXT NOT NULL,
                match_key TEXT NOT NULL,
                match_words TEXT NOT NULL,
                mail_due BIGINT NOT NULL DEFAULT 0,
                mailed_at BIGINT NOT NULL DEFAULT 0,
                created_at BIGINT NOT NULL))",
             "CREATE INDEX saved_searches_user ON saved_searches (user_id, id)",
             "CREATE INDEX saved_searches_key ON saved_searches (match_key)",
             "CREATE INDEX saved_searches_mail_due ON saved_searches (mail_due, alert, mailed_at)",
             R"(CREATE TABLE saved_search_matches (
                id {id},
                search_id BIGINT NOT NULL REFERENCES saved_searches (id) ON DELETE CASCADE,
                product_id BIGINT NOT NULL REFERENCES products (id) ON DELETE CASCADE,
                matched_at BIGINT NOT NULL,
                seen BIGINT NOT NULL DEFAULT 0,
                mailed BIGINT NOT NULL DEFAULT 0))",
             "CREATE INDEX saved_search_matches_search ON saved_search_matches (search_id, seen, id)",
             "CREATE INDEX saved_search_matches_product ON saved_search_matches (product_id)",
             R"(CREATE TABLE alert_digests (
                user_id BIGINT PRIMARY KEY REFERENCES users (id) ON DELETE CASCADE,
                sent_at BIGINT NOT NULL))",
             R"(CREATE TABLE watchlist (
                user_id BIGINT NOT NULL REFERENCES users (id) ON DELETE CASCADE,
                product_id BIGINT NOT NULL REFERENCES products (id) ON DELETE CASCADE,
                created_at BIGINT NOT NULL,
                PRIMARY KEY (user_id, product_id)))",
             "CREATE INDEX watchlist_product ON watchlist (product_id)",
             "ALTER TABLE outbox ADD COLUMN headers TEXT NOT NULL DEFAULT ''",
         }},
        // Sellers' own pictures (a display size and a thumbnail each, in the seller's order) and
        // documents of a listing; the bytes are in `pictures`. A listing's record carries both as
        // it is read (`media`), so that no page of listings reads them one listing at a time.
        {20,
         {
             R"(CREATE TABLE listing_pictures (
                id {id},
                product_id BIGINT NOT NULL REFERENCES products (id) ON DELETE CASCADE,
                position BIGINT NOT NULL,
                display TEXT NOT NULL,
                thumb TEXT NOT NULL,
                width BIGINT NOT NULL,
                height BIGINT NOT NULL,
                created_at BIGINT NOT NULL))",
             "CREATE INDEX listing_pictures_product ON listing_pictures (product_id, position)",
             R"(CREATE TABLE listing_documents (
                id {id},
                product_id BIGINT NOT NULL REFERENCES products (id) ON DELETE CASCADE,
                name TEXT NOT NULL,
                file TEXT NOT NULL UNIQUE,
                bytes BIGINT NOT NULL,
                created_at BIGINT NOT NULL))",
             "CREATE INDEX listing_documents_product ON listing_documents (product_id, id)",
             "ALTER TABLE products ADD COLUMN media TEXT",
         }},
        // Sign-in and registration throttling shared by every instance on PostgreSQL (SQLite counts
        // in memory): the recent failures of each account and address. UNLOGGED: a crash forgets
        // them, which costs a guesser nothing they could not get by waiting out the window.
        // tolvana_throttle_admit() decides and counts an attempt in one round trip, with the rows
        // of its keys locked so that attempts sent at once are counted one after the other.
        {30,
         {},
         {},
         {
             R"(CREATE UNLOGGED TABLE throttle_counts (
                scope TEXT NOT NULL,
                key TEXT NOT NULL,
                times BIGINT[] NOT NULL,
                expires_at BIGINT NOT NULL,
                PRIMARY KEY (scope, key)))",
             "CREATE INDEX throttle_counts_expiry ON throttle_counts (expires_at)",
             R"(CREATE FUNCTION tolvana_throttle_admit(scopes TEXT[], keys TEXT[], limits INT[], now BIGINT, win BIGINT)
                RETURNS BIGINT LANGUAGE plpgsql AS $fn$
                DECLARE
                    i INT;
                    held BIGINT;
                    recent BIGINT[];
                BEGIN
                    IF random() < 0.01 THEN
                        DELETE FROM throttle_counts WHERE expires_at <= now;
                    END IF;
                    INSERT INTO throttle_counts (scope, key, times, expires_at)
                        SELECT s, k, ARRAY[]::BIGINT[], now FROM unnest(scopes, keys) AS x (s, k) ORDER BY s, k
                        ON CONFLICT DO NOTHING;
                    PERFORM 1 FROM throttle_counts c JOIN unnest(scopes, keys) AS x (s, k) ON c.scope = x.s AND c.key = x.k
                        ORDER BY c.scope, c.key FOR UPDATE OF c;
                    FOR i IN 1 .. array_length(scopes, 1) LOOP
                        SELECT ARRAY(SELECT v FROM unnest(c.times) AS v WHERE v > now - win ORDER BY v) INTO recent
                            FROM throttle_counts c WHERE c.scope = scopes[i] AND c.key = keys[i];
                        IF coalesce(array_length(recent, 1), 0) >= limits[i] THEN
                            held := greatest(coalesce(held, 0),
                                             recent[array_length(recent, 1) - limits[i] + 1] + win - now);
                        END IF;
                    END LOOP;
                    IF held IS NULL THEN
                        UPDATE throttle_counts c
                            SET times = ARRAY(SELECT v FROM unnest(c.times) AS v WHERE v > now - win ORDER BY v) || now,
                                expires_at = now + win
                            FROM unnest(scopes, keys) AS x (s, k) WHERE c.scope = x.s AND c.key = x.k;
                    END IF;
                    RETURN held;
                END
                $fn$)",
         }},
        // Tokens given by staff or from the command line, so that the wallet's history explains
        // every change of the balance.
        {35,
         {
             R"(CREATE TABLE token_grants (
                id {id},
                user_id BIGINT NOT NULL REFERENCES users (id) ON DELETE CASCADE,
                tokens BIGINT NOT NULL,
                created_at BIGINT NOT NULL))",
             "CREATE INDEX token_grants_user ON token_grants (user_id, created_at)",
         }},
    };
    return list;
}

std::string expand(std::string sql, db::Engine engine)
{
    const bool sqlite = engine == db::Engine::Sqlite;
    for (auto [word, type] :
         {std::pair<std::string, std::string> {"{id}", sqlite ? "INTEGER PRIMARY KEY" : "BIGSERIAL PRIMARY KEY"},
          {"{blob}", sqlite ? "BLOB" : "BYTEA"}})
        for (auto pos = sql.find(word); pos != std::string::npos; pos = sql.find(word))
            sql.replace(pos, word.size(), type);
    return sql;
}

// The key of the session lock that instances starting together on PostgreSQL queue on, so
// that one of them migrates and the others then find the versions recorded.
constexpr std::int64_t kMigrationLock = 0x746f6c76616e61; // "tolvana"

// Pictures that earlier versions kept as files under the media directory move into the table:
// each file is removed once its row is committed, so running this again (or after a crash
// half-way) moves only what is left.
void movePictureFiles(db::Connection &c, const std::string &mediaDir)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    if (mediaDir.empty() || !fs::is_directory(mediaDir, ec))
        return;
    std::vector<fs::path> files;
    for (auto it = fs::recursive_directory_iterator(mediaDir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->is_regular_file(ec) && it->path().extension() != ".part")
            files.push_back(it->path());
    for (const auto &file : files) {
        std::ifstream in(file, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (!in.good() && !in.eof())
            throw db::Error("cannot read picture file " + file.string());
        const std::string name = file.lexically_relative(mediaDir).generic_string();
        c.begin(true);
        try {
            PictureStore::put(c, name, bytes, static_cast<std::int64_t>(std::time(nullptr)));
            c.commit();
        } catch (...) {
            c.rollback();
            throw;
        }
        fs::remove(file, ec);
    }
}

} // namespace

int latestSchemaVersion()
{
    // Steps are appended as they are written, not in the order of their numbers.
    int newest = 0;
    for (const auto &m : migrations())
        newest = std::max(newest, m.version);
    return newest;
}

int migrate(db::Database &database, const std::string &mediaDir)
{
    // Every step on one connection, which on PostgreSQL holds the migration lock throughout.
    auto c = database.lease();
    const bool postgres = database.engine() == db::Engine::Postgres;
    auto inTransaction = [&](auto &&fn) {
        c->begin(true);
        try {
            auto result = fn();
            c->commit();
            return result;
        } catch (...) {
            c->rollback();
            throw;
        }
    };
    if (postgres) {
        // Polled rather than waited on, so that a long migration elsewhere does not run into this
        // session's statement timeout.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(30);
        while (!c->exec("SELECT pg_try_advisory_lock($1)", {kMigrationLock}).at(0).boolean(0)) {
            if (std::chrono::steady_clock::now() > deadline)
                throw db::Error("another instance has held the migration lock for 30 minutes");
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    struct Unlock {
        db::Connection &c;
        bool on;
        ~Unlock()
        {
            if (!on)
                return;
            try {
                c.exec("SELECT pg_advisory_unlock($1)", {kMigrationLock});
            } catch (...) {
                // A lost session gives its locks back by itself.
            }
        }
    } unlock {*c, postgres};

    inTransaction([&] {
        c->exec(
            "CREATE TABLE IF NOT EXISTS schema_migrations (version BIGINT PRIMARY KEY, applied_at BIGINT NOT NULL)");
        return 0;
    });
    int applied = 0;
    bool adoptPhotos = false;
    for (const auto &m : migrations()) {
        bool done = inTransaction([&] {
            auto rows = c->exec("SELECT version FROM schema_migrations WHERE version = $1", {std::int64_t {m.version}});
            if (!rows.empty())
                return false;
            for (const auto &s : m.statements)
                c->exec(expand(s, database.engine()));
            for (const auto &s : database.engine() == db::Engine::Sqlite ? m.sqliteOnly : m.postgresOnly)
                c->exec(expand(s, database.engine()));
            c->exec("INSERT INTO schema_migrations (version, applied_at) VALUES ($1, $2)",
                    {std::int64_t {m.version}, static_cast<std::int64_t>(std::time(nullptr))});
            return true;
        });
        if (done)
            ++applied;
        adoptPhotos = adoptPhotos || (done && m.version == 20);
    }
    movePictureFiles(*c, mediaDir);
    // Listings that had a photo of their own before pictures were kept per listing show it as
    // their first picture, once.
    if (adoptPhotos)
        inTransaction(
            [&] { return MediaStore(*c).adoptPhotos(pictureSize, static_cast<std::int64_t>(std::time(nullptr))); });
    return applied;
}

} // namespace tolvana
